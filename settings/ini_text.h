// The INI text format of the host's settings file, on the file's bytes.
//
// The reader gives the results of the Windows private-profile functions:
// section and key names compare without regard to ASCII letter case, blanks
// around keys and values carry no meaning, a value in a matching pair of single
// or double quotes is read without them, only the first section of a name is
// used, values are cut to 254 bytes, and lines may end in CR LF, LF or CR.
//
// Encodings, told apart by the file's first bytes as Windows tells them:
//   - no byte-order mark: 8-bit text, passed through as bytes;
//   - EF BB BF (UTF-8 mark): 8-bit text after the mark, which stays in place;
//   - FF FE (UTF-16LE mark): UTF-16LE text. Values are read as UTF-8 (a
//     lone surrogate reads as U+FFFD) and written from UTF-8; the file stays
//     UTF-16LE with its mark, and every line the write does not touch keeps
//     its bytes.
#ifndef KELMACC_SETTINGS_INI_TEXT_H_
#define KELMACC_SETTINGS_INI_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmacc {

// The longest value the reader returns (a 255-byte buffer less its NUL).
inline constexpr size_t kMaxIniValueLength = 254;

// The value of `key` in `section` of the file whose bytes are `file_bytes`,
// cut to kMaxIniValueLength bytes (in a UTF-16 file, at a character boundary);
// nothing when the section or the key is missing.
std::optional<std::string> FindIniValueInText(std::string_view file_bytes,
                                              std::string_view section,
                                              std::string_view key);

// The bytes of the file after storing `value` as the value of `key` in
// `section`: replaces the line of a present key in place, appends a missing key
// after the last entry of its section, and appends a missing section. Every
// other line keeps its bytes; written lines end in CR LF; the encoding stays.
//
// Throws Error 5 when section, key or value holds CR, LF or NUL (the text would
// add lines of its own to the file), and for a UTF-16 file when one of them is
// not valid UTF-8.
std::string SetIniValueInText(std::string_view file_bytes,
                              std::string_view section, std::string_view key,
                              std::string_view value);

}  // namespace kelmacc

#endif  // KELMACC_SETTINGS_INI_TEXT_H_
