/*
 * Joins the INI text functions to the file layer: a lookup searches the bytes Read returns, and a
 * write lets Replace apply one planned edit.
 */
#include "kelmacc/settings/ini_file.h"

#include "kelmacc/settings/settings_file.h"
#include "kelmacc/settings/settings_file_common.h"

namespace kelmacc {

IniLookup LookUpIniValue(std::string_view section, std::string_view key,
                         const std::string& file) {
  settings_file::ReadResult read = settings_file::Read(file);
  if (!read.bytes) return {std::nullopt, std::move(read.problem)};
  return {FindIniValueInText(*read.bytes, section, key), {}};
}

std::vector<std::string> WriteIniValue(std::string_view section,
                                       std::string_view key,
                                       std::string_view value,
                                       const std::string& file) {
  // Refuse a bad section, key or value before the file is touched.
  PlanIniValueEdit({}, section, key, value);
  std::vector<std::string> notices =
      settings_file::Replace(file, [&](std::string_view bytes, bool) {
        // Planned anew on the bytes Replace passes in, since the edit's offsets fit only those,
        // and only a UTF-16 mark there brings the check for valid UTF-8.
        return PlanIniValueEdit(bytes, section, key, value);
      });
  settings_file::ReportNotices(notices);
  return notices;
}

}  // namespace kelmacc
