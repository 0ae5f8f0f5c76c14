// Access to the host's INI settings file and the business date in it.
//
// The reader and writer are the library's own and give the results of the
// Windows private-profile functions on the INI text format: section and key
// names compare without regard to ASCII letter case, blanks around keys and
// values carry no meaning, a value in a matching pair of single or double
// quotes is read without them, only the first section of a name is used,
// values are cut to 254 characters, a UTF-8 byte-order mark is tolerated and
// lines may end in CR LF, LF or CR. Texts are 8-bit and passed through as
// bytes.
#ifndef KELMACC_SETTINGS_INI_FILE_H_
#define KELMACC_SETTINGS_INI_FILE_H_

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kelmacc {

// The longest value ReadIniValue returns (a 255-byte buffer less its NUL).
inline constexpr size_t kMaxIniValueLength = 254;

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

// Stores `value` as the value of `key` in `section` of `file`: replaces the
// line of a present key in place, appends a missing key after the last entry of
// its section, and appends a missing section (or creates the file). Every other
// line of the file keeps its bytes. Written lines end in CR LF.
//
// The file is replaced atomically: the new text goes to a temporary file in the
// same directory, which is then renamed over the old one, so a crash or a full
// disk never leaves the file cut short.
//
// Throws Error 5 when section, key or value holds CR, LF or NUL (the text would
// add lines of its own to the file), and Error 75 "Path/File access error" when
// the file cannot be read or written; the file is then unchanged.
void WriteIniValue(std::string_view section, std::string_view key,
                   std::string_view value, const std::string& file);

}  // namespace kelmacc

#endif  // KELMACC_SETTINGS_INI_FILE_H_
