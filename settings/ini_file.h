// Access to the host's INI settings file.
//
// The reader and writer are the library's own and read the text format as the
// Windows private-profile functions do (see settings/ini_text.h, which also
// says how UTF-8 and UTF-16LE files with a byte-order mark are read and
// written). A file that cannot be read (a directory at the path, an I/O error)
// reads as a missing file, as those functions answer.
#ifndef KELMACC_SETTINGS_INI_FILE_H_
#define KELMACC_SETTINGS_INI_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_text.h"

namespace kelmacc {

// The value of `key` in `section` of `file`, cut to 254 characters; empty when
// the file (or reading it), the section or the key is missing, or the value is
// empty.
std::string ReadIniValue(std::string_view section, std::string_view key,
                         const std::string& file);

// Like ReadIniValue, but nothing when the file, the section or the key is
// missing (an empty value is an empty text).
std::optional<std::string> FindIniValue(std::string_view section,
                                        std::string_view key,
                                        const std::string& file);

struct IniLookup {
  // As FindIniValue answers.
  std::optional<std::string> value;
  // Why the file, which is there, could not be read; empty otherwise.
  std::string problem;
};

// Like FindIniValue, and says why a file that is there could not be read.
IniLookup LookUpIniValue(std::string_view section, std::string_view key,
                         const std::string& file);

// Stores `value` as the value of `key` in `section` of `file`: replaces the
// line of a present key in place, appends a missing key after the last entry of
// its section, and appends a missing section (or creates the file). Every other
// line of the file keeps its bytes. Written lines end in CR LF.
//
// The file is replaced atomically: the new text goes to a temporary file in the
// same directory, which is then renamed over the old one, so a crash or a full
// disk never leaves the file cut short; temporary files that crashed writes
// left behind are removed. A symbolic link is written through to its file,
// unless another user planted it in a directory others can write. The file
// keeps its permission bits and, where the process may set them, its owner
// and group.
//
// Throws Error 5 when section, key or value holds CR, LF or NUL (the text would
// add lines of its own to the file) or cannot be stored in the file's encoding,
// and Error 75 "Path/File access error", naming the path and the reason, when
// the file cannot be read or replaced; the file is then unchanged.
//
// Returns notices about what the write could not keep without failing (the
// file's owner); each is also written to standard error for the host's log.
std::vector<std::string> WriteIniValue(std::string_view section,
                                       std::string_view key,
                                       std::string_view value,
                                       const std::string& file);

}  // namespace kelmacc

#endif  // KELMACC_SETTINGS_INI_FILE_H_
