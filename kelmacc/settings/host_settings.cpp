/*
 * Keeps one notice handler for the whole process behind a mutex and hands it the notices that
 * settings writes return. Outside Windows it also gives the host its two keys through the
 * library's own INI reader and writer.
 */
#include "kelmacc/settings/host_settings.h"

#if defined(_WIN32)
#include <windows.h>
#endif

#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_file_common.h"
#include "kelmacc/settings/settings_path.h"

#if defined(_WIN32)
#include "kelmacc/base/win32_text.h"
#endif

namespace kelmacc {
namespace {

std::mutex handler_mutex;
std::shared_ptr<const SettingsNoticeHandler> notice_handler;

}  // namespace

void SetSettingsNoticeHandler(SettingsNoticeHandler handler) {
  std::shared_ptr<const SettingsNoticeHandler> shared;
  // An empty handler is stored as a null pointer, which ReportNotices takes as the default.
  if (handler) {
    shared = std::make_shared<const SettingsNoticeHandler>(std::move(handler));
  }
  const std::lock_guard<std::mutex> hold(handler_mutex);
  notice_handler = std::move(shared);
}

namespace settings_file {

void ReportNotices(const std::vector<std::string>& notices) {
  if (notices.empty()) return;
  std::shared_ptr<const SettingsNoticeHandler> handler;
  {
    // The lock covers only the pointer copy, so a handler may itself call SetSettingsNoticeHandler
    // without deadlock, and the copy keeps it alive if it is replaced meanwhile.
    const std::lock_guard<std::mutex> hold(handler_mutex);
    handler = notice_handler;
  }
  for (const std::string& notice : notices) {
    if (handler) {
      try {
        (*handler)(notice);
      } catch (...) {
        // A notice never turns a write that worked into a failure.
      }
      continue;
    }
#if defined(_WIN32)
    ::OutputDebugStringW(win32::Widen("kelmacc: " + notice + "\n").c_str());
#endif
  }
}

}  // namespace settings_file

#if !defined(_WIN32)

std::string SettingsFilePath() { return SettingsPath(); }

void WriteBusinessDate(const std::string& path,
                       std::string_view business_date) {
  WriteIniValue("Temp", "BusDate", business_date, path);
}

std::string ReadStaffReturnCode(const std::string& path) {
  IniLookup found = LookUpIniValue("Temp", "StaffReturnCode", path);
  // Checked before the value, which is also absent here: an unreadable file would otherwise pass
  // for an empty staff code.
  if (!found.problem.empty()) {
    throw settings_file::AccessError(path, "read", found.problem);
  }
  return found.value.value_or(std::string());
}

#endif

}  // namespace kelmacc
