// The INI text format of the host's settings file, on the file's bytes.
//
// The reader gives the results of the Windows private-profile functions:
//   - section and key names compare without regard to ASCII letter case;
//   - blanks (space, tab and vertical tab) around the file's section names,
//     keys and values carry no meaning; around the caller's section and key
//     names only spaces carry none (Windows strips only those): a tab or a
//     vertical tab there stays part of the name, is written so, and does not
//     match a line without it;
//   - a line whose first character after its blanks is ';' is a comment,
//     never a key, whatever follows;
//   - a value in a matching pair of single or double quotes is read without
//     them; values are cut to 254 bytes;
//   - only the first section of a name is used, and in it the first key;
//   - lines may end in CR LF, LF or CR.
//
// Encodings, told apart by the file's first bytes:
//   - no byte-order mark: 8-bit text, passed through as bytes;
//   - EF BB BF (UTF-8 mark): 8-bit text after the mark, which stays in place.
//     Windows itself does not read past this mark (its first section is then
//     missed); Wine and this reader do;
//   - FF FE (UTF-16LE mark) and FE FF (UTF-16BE mark): UTF-16 text in that
//     byte order. Values are read as UTF-8 (a lone surrogate reads as U+FFFD)
//     and written from UTF-8; the file keeps its byte order and its mark. An
//     odd last byte stays last.
//
// A write changes one line, or adds one line (a missing key) or two (a
// missing section), and every other byte of the file stays as it was. The
// written line is what WritePrivateProfileStringA writes: "key=value" and CR
// LF; a replaced key keeps the file's spelling of the key; a new key goes
// after the last line of its section that is not blank (a new key that
// begins with ';', which makes a comment line, after the last one that is
// neither blank nor a comment, as Windows places it), a new section at the
// end of the file. A file that holds only a byte-order mark (or nothing) gets
// no empty line before its first section.
//
// Memory: the reader and the planner look at the bytes in place; what they
// make is at most a few lines long, however large the file.
#ifndef KELMACC_SETTINGS_INI_TEXT_H_
#define KELMACC_SETTINGS_INI_TEXT_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kelmacc {

// The longest value the reader returns (a 255-byte buffer less its NUL).
inline constexpr size_t kMaxIniValueLength = 254;

enum class IniEncoding { kBytes, kUtf8Mark, kUtf16Le, kUtf16Be };

// The encoding of a file whose bytes start with `file_bytes`.
IniEncoding IniEncodingOf(std::string_view file_bytes);

// The value of `key` in `section` of the file whose bytes are `file_bytes`,
// cut to kMaxIniValueLength bytes (in a UTF-16 file, at a character boundary);
// nothing when the section or the key is missing.
std::optional<std::string> FindIniValueInText(std::string_view file_bytes,
                                              std::string_view section,
                                              std::string_view key);

// One change of a file's bytes: `removed` bytes at `offset` give way to
// `inserted`.
struct IniEdit {
  size_t offset = 0;
  size_t removed = 0;
  std::string inserted;
};

// The change that stores `value` as the value of `key` in `section` of the
// file whose bytes are `file_bytes` (see above). Texts are UTF-8 for a UTF-16
// file and bytes as the file holds them for any other.
//
// Throws Error 5 when section, key or value holds CR, LF or NUL (the text would
// add lines of its own to the file), and for a UTF-16 file when one of them is
// not valid UTF-8.
IniEdit PlanIniValueEdit(std::string_view file_bytes, std::string_view section,
                         std::string_view key, std::string_view value);

// The bytes of the file after `edit`.
std::string ApplyIniEdit(std::string_view file_bytes, const IniEdit& edit);

// ApplyIniEdit of PlanIniValueEdit.
std::string SetIniValueInText(std::string_view file_bytes,
                              std::string_view section, std::string_view key,
                              std::string_view value);

}  // namespace kelmacc

#endif  // KELMACC_SETTINGS_INI_TEXT_H_
