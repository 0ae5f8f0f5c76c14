// Access to the host's INI settings file.
//
// Reads go through GetPrivateProfileStringA on Windows and through the
// library's own reader elsewhere, which reads the text format as the Windows
// private-profile functions do (see kelmacc/settings/ini_text.h, which also
// says how files with a UTF-8 or UTF-16 byte-order mark are read and written).
// Writes go through the library's own writer on both. A file that cannot be
// read (a directory at the path, an I/O error, more than 1 GiB) reads as a
// missing file, as those functions answer.
#ifndef KELMACC_SETTINGS_INI_FILE_H_
#define KELMACC_SETTINGS_INI_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/settings/ini_text.h"

namespace kelmacc {

// The settings file's one reader: the value of `key` in `section` of `file`,
// cut to 254 characters; nothing when the file, the section or the key is
// missing (an empty value is an empty text), and why when a file is there but
// cannot be read.
struct IniLookup {
  std::optional<std::string> value;
  // Why the file, which is there, could not be read; empty otherwise.
  std::string problem;
};
IniLookup LookUpIniValue(std::string_view section, std::string_view key,
                         const std::string& file);

// ReadIniValue, over LookUpIniValue: the value, empty when the file
// (or reading it), the section or the key is missing, or the value is empty.
std::string ReadIniValue(std::string_view section, std::string_view key,
                         const std::string& file);

// Stores `value` as the value of `key` in `section` of `file`: replaces the
// line of a present key, adds a missing key after the last line of its
// section, and appends a missing section (or creates the file). Every other
// byte of the file stays; the written line is what WritePrivateProfileStringA
// writes (kelmacc/settings/ini_text.h).
//
// The file is replaced atomically under a lock that other writers of the file
// take too (kelmacc/settings/settings_file.h): a crash, a full disk or a second
// writer never cuts the file short or loses a write, and temporary files that
// crashed writes left behind are removed. On Windows, where no temporary file
// can be made beside the file, WritePrivateProfileStringA writes it in place,
// with a notice.
//
// Throws Error 5 when section, key or value holds CR, LF or NUL (the text would
// add lines of its own to the file) or cannot be stored in the file's encoding;
// Error 75 "Path/File access error", naming the path and the reason, when the
// file cannot be read or replaced, or when another writer held it longer than
// the wait allows (words of their own: settings_file::LockTimeoutError); Error
// 7 when it does not fit in memory. The file is then unchanged.
//
// Returns notices about what the write could not keep or do without failing
// (the file's owner or access list, a write in place); each also goes to the
// host's notice handler (kelmacc/settings/host_settings.h).
std::vector<std::string> WriteIniValue(std::string_view section,
                                       std::string_view key,
                                       std::string_view value,
                                       const std::string& file);

}  // namespace kelmacc

#endif  // KELMACC_SETTINGS_INI_FILE_H_
