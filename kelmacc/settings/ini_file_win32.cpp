// The settings file on Windows. Reads go through kernel32's
// GetPrivateProfileStringA, the very function the host uses, so that the
// library reads what the host reads. Writes go through the library's own INI
// text core, the one the POSIX build uses, and replace the file atomically
// (settings_file_win32.cpp); only where no temporary file can be made beside
// the file does WritePrivateProfileStringA write it in place.
//
// The library's texts are UTF-8. The ANSI profile functions take the system's
// ANSI code page, and so does a file without a byte-order mark: section, key,
// value and path are converted before each call and the value read after it.
// A file with a UTF-16 or UTF-8 mark gets its texts in its own encoding.
#include <windows.h>

#include <string>
#include <string_view>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_file.h"
#include "kelmacc/settings/settings_file_common.h"

namespace kelmacc {
namespace {

// What the profile function returns for a missing key: its default, which no
// value in a settings file holds (control characters are not typed there).
constexpr char kMissing[] = "\x01kelmacc: no such key\x02";

// The ANSI form of a UTF-8 text, or error 5 naming `what` when it has no such
// form (invalid UTF-8, or a character the code page lacks).
std::string ToAnsiOrRefuse(std::string_view what, std::string_view text) {
  std::optional<std::string> ansi = win32::Utf8ToAnsi(text);
  if (!ansi) {
    throw Error(kInvalidArgument,
                "Invalid procedure call or argument: the settings " +
                    std::string(what) +
                    " cannot be written in the system's ANSI code page");
  }
  return *ansi;
}

// Why an existing file cannot be read, in Windows' words; empty when it can be
// read or is not there.
std::string ReadProblem(const std::string& ansi_path) {
  const win32::KernelHandle file(
      ::CreateFileA(ansi_path.c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (file) return {};
  const DWORD error = ::GetLastError();
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) return {};
  return win32::SystemErrorText(error);
}

Error WriteError(const std::string& file, const std::string& reason) {
  return Error(kPathFileAccessError,
               "Path/File access error: cannot write the settings file " +
                   file + ": " + reason);
}

}  // namespace

IniLookup LookUpIniValue(std::string_view section, std::string_view key,
                         const std::string& file) {
  const std::string ansi_section = ToAnsiOrRefuse("section", section);
  const std::string ansi_key = ToAnsiOrRefuse("key", key);
  const std::string ansi_path = ToAnsiOrRefuse("file name", file);
  char buffer[kMaxIniValueLength + 1];
  const DWORD length = ::GetPrivateProfileStringA(
      ansi_section.c_str(), ansi_key.c_str(), kMissing, buffer, sizeof buffer,
      ansi_path.c_str());
  const std::string value(buffer, length);
  if (value == kMissing) return {std::nullopt, ReadProblem(ansi_path)};
  return {win32::AnsiToUtf8(value), {}};
}

std::vector<std::string> WriteIniValue(std::string_view section,
                                       std::string_view key,
                                       std::string_view value,
                                       const std::string& file) {
  // A line break or NUL would end the text early or add lines of its own to
  // the file: refused before the file is touched.
  PlanIniValueEdit({}, section, key, value);
  // Section and key must have an ANSI form, or the profile functions could
  // not read them back; the value only where the file is ANSI text.
  const std::string ansi_section = ToAnsiOrRefuse("section", section);
  const std::string ansi_key = ToAnsiOrRefuse("key", key);
  const std::optional<std::string> ansi_value = win32::Utf8ToAnsi(value);
  const std::string ansi_path = ToAnsiOrRefuse("file name", file);
  const auto ansi_value_or_refuse = [&] {
    if (!ansi_value) ToAnsiOrRefuse("value", value);
    return *ansi_value;
  };

  const std::vector<std::string> notices = settings_file::Replace(
      file,
      [&](std::string_view bytes, bool) {
        if (IniEncodingOf(bytes) == IniEncoding::kBytes) {
          return PlanIniValueEdit(bytes, ansi_section, ansi_key,
                                  ansi_value_or_refuse());
        }
        return PlanIniValueEdit(bytes, section, key, value);
      },
      [&] {
        if (!::WritePrivateProfileStringA(
                ansi_section.c_str(), ansi_key.c_str(),
                ansi_value_or_refuse().c_str(), ansi_path.c_str())) {
          throw WriteError(file, win32::SystemErrorText(::GetLastError()));
        }
      });
  settings_file::ReportNotices(notices);
  return notices;
}

}  // namespace kelmacc
