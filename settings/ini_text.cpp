// The INI text reader and editor shared by the settings file's reader and
// writer.
#include "settings/ini_text.h"

#include <cstdint>
#include <vector>

#include "base/ascii.h"
#include "base/error.h"
#include "base/text.h"

namespace kelmacc {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeBom = "\xFF\xFE";

// Which byte-order mark the file had; Encode puts the same one back. Without a mark the bytes pass
// through unconverted.
enum class Encoding { kBytes, kUtf8Bom, kUtf16Le };

// A file's text without its byte-order mark. A UTF-16LE file's text is held as
// UTF-8, with a lone surrogate held as its own three-byte sequence (as UTF-8
// would encode it if it allowed it), so that every line reads back to the same
// 16-bit units; an odd last byte is kept aside.
struct FileText {
  Encoding encoding = Encoding::kBytes;
  std::string text;
  std::string odd_byte;
};

// Puts the top bits in the lead byte and six bits in each byte after it: U+20AC becomes E2 82 AC.
// Surrogates are not refused, which DecodeUtf16Le relies on for lone ones.
void AppendUtf8(uint32_t code_point, std::string& out) {
  if (code_point < 0x80) {
    out.push_back(static_cast<char>(code_point));
  } else if (code_point < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (code_point >> 6)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else if (code_point < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (code_point >> 12)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (code_point >> 18)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((code_point >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (code_point & 0x3F)));
  }
}

std::string DecodeUtf16Le(std::string_view bytes, std::string& odd_byte) {
  std::string out;
  out.reserve(bytes.size());
  const size_t units = bytes.size() / 2;
  auto unit = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i])) |
           static_cast<uint32_t>(static_cast<unsigned char>(bytes[2 * i + 1]))
               << 8;
  };
  for (size_t i = 0; i < units; ++i) {
    const uint32_t u = unit(i);
    // A high surrogate counts as a pair only when a low one follows: D83D DE00 gives 0x10000 +
    // 0xF400 + 0x200 = U+1F600, and the extra ++i steps over the low unit.
    if (u >= 0xD800 && u < 0xDC00 && i + 1 < units) {
      const uint32_t low = unit(i + 1);
      if (low >= 0xDC00 && low < 0xE000) {
        AppendUtf8(0x10000 + ((u - 0xD800) << 10) + (low - 0xDC00), out);
        ++i;
        continue;
      }
    }
    // A surrogate without its partner lands here too: D800 becomes ED A0 80, which EncodeUtf16Le
    // turns back into D800.
    AppendUtf8(u, out);
  }
  odd_byte = std::string(bytes.substr(units * 2));
  return out;
}

// The code point of the sequence at `text[pos]` and its length, for the text
// DecodeUtf16Le makes and for valid UTF-8; nothing for any other bytes.
// `allow_surrogates` accepts the three-byte form of a lone surrogate.
std::optional<std::pair<uint32_t, size_t>> NextCodePoint(
    std::string_view text, size_t pos, bool allow_surrogates) {
  const auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[i]));
  };
  const uint32_t lead = byte(pos);
  if (lead < 0x80) return std::pair{lead, size_t{1}};
  size_t length = 0;
  uint32_t code_point = 0;
  // The smallest code point that needs this length. It refuses overlong forms: C1 81 would decode
  // to 0x41, below the 0x80 of a two-byte sequence.
  uint32_t minimum = 0;
  if ((lead & 0xE0) == 0xC0) {
    length = 2, code_point = lead & 0x1F, minimum = 0x80;
  } else if ((lead & 0xF0) == 0xE0) {
    length = 3, code_point = lead & 0x0F, minimum = 0x800;
  } else if ((lead & 0xF8) == 0xF0) {
    length = 4, code_point = lead & 0x07, minimum = 0x10000;
  } else {
    return std::nullopt;
  }
  // A sequence cut off by the end of the text is refused before its later bytes are read.
  if (pos + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const uint32_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF) return std::nullopt;
  if (code_point >= 0xD800 && code_point < 0xE000 && !allow_surrogates) {
    return std::nullopt;
  }
  return std::pair{code_point, length};
}

// Strict check for text from the caller, so lone surrogates fail here although the file's own text
// may hold them.
bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const auto next = NextCodePoint(text, pos, /*allow_surrogates=*/false);
    if (!next) return false;
    pos += next->second;
  }
  return true;
}

std::string EncodeUtf16Le(std::string_view text) {
  std::string out;
  out.reserve(text.size() * 2);
  auto put = [&](uint32_t unit) {
    out.push_back(static_cast<char>(unit & 0xFF));
    out.push_back(static_cast<char>(unit >> 8));
  };
  for (size_t pos = 0; pos < text.size();) {
    const auto next = NextCodePoint(text, pos, /*allow_surrogates=*/true);
    // The text comes from DecodeUtf16Le and checked UTF-8; a byte that is
    // neither still must not vanish.
    const uint32_t code_point = next ? next->first : 0xFFFD;
    pos += next ? next->second : 1;
    if (code_point >= 0x10000) {
      // Reverses the sum in DecodeUtf16Le: for U+1F600 the rest is 0xF600, whose top bits 0x3D
      // give D83D and whose low ten bits 0x200 give DE00.
      put(0xD800 + ((code_point - 0x10000) >> 10));
      put(0xDC00 + ((code_point - 0x10000) & 0x3FF));
    } else {
      put(code_point);
    }
  }
  return out;
}

// The mark alone decides the encoding. A file shorter than a mark cannot match it, as substr stops
// at the end, and an empty file comes out as kBytes with no text.
FileText Decode(std::string_view bytes) {
  FileText file;
  if (bytes.substr(0, kUtf16LeBom.size()) == kUtf16LeBom) {
    file.encoding = Encoding::kUtf16Le;
    file.text = DecodeUtf16Le(bytes.substr(kUtf16LeBom.size()), file.odd_byte);
  } else if (bytes.substr(0, kUtf8Bom.size()) == kUtf8Bom) {
    file.encoding = Encoding::kUtf8Bom;
    file.text = std::string(bytes.substr(kUtf8Bom.size()));
  } else {
    file.text = std::string(bytes);
  }
  return file;
}

// The odd byte goes last, where Decode found it, so an unedited UTF-16 text encodes to its
// original bytes.
std::string Encode(const FileText& file) {
  switch (file.encoding) {
    case Encoding::kUtf16Le:
      return std::string(kUtf16LeBom) + EncodeUtf16Le(file.text) +
             file.odd_byte;
    case Encoding::kUtf8Bom:
      return std::string(kUtf8Bom) + file.text;
    case Encoding::kBytes:
      break;
  }
  return file.text;
}

// A value read from a UTF-16 file: cut at a character boundary, lone
// surrogates as U+FFFD.
std::string Utf8Value(std::string_view value) {
  if (value.size() > kMaxIniValueLength) {
    size_t cut = kMaxIniValueLength;
    // Steps back while the first byte left out is a continuation byte. With a limit of 254, a
    // three-byte character at offset 253 makes cut go from 254 to 253, dropping the whole
    // character.
    while (cut > 0 && (static_cast<unsigned char>(value[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    value = value.substr(0, cut);
  }
  std::string out;
  out.reserve(value.size());
  for (size_t pos = 0; pos < value.size();) {
    const auto next = NextCodePoint(value, pos, /*allow_surrogates=*/true);
    const size_t length = next ? next->second : 1;
    // The three-byte form of a lone surrogate is not valid UTF-8, so it is replaced here and does
    // not reach the caller.
    if (!next || (next->first >= 0xD800 && next->first < 0xE000)) {
      out += "\xEF\xBF\xBD";
    } else {
      out.append(value.substr(pos, length));
    }
    pos += length;
  }
  return out;
}

struct Line {
  std::string text;    // without its line end
  std::string ending;  // "\r\n", "\n", "\r" or "" for a last line without one
};

// Keeps each line's own ending so that SetIniValueInText can join the lines back without altering
// the ones it leaves alone. The text holds no mark here, so a header on the first line is found
// like the others.
std::vector<Line> SplitLines(std::string_view content) {
  std::vector<Line> lines;
  size_t start = 0;
  while (start < content.size()) {
    const size_t end = content.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({std::string(content.substr(start)), ""});
      break;
    }
    size_t next = end + 1;
    if (content[end] == '\r' && next < content.size() && content[next] == '\n')
      ++next;
    lines.push_back({std::string(content.substr(start, end - start)),
                     std::string(content.substr(end, next - end))});
    start = next;
  }
  return lines;
}

// The name of a section line "[name]", or nothing for any other line.
std::optional<std::string_view> SectionName(std::string_view line) {
  line = Trim(line);
  if (line.empty() || line.front() != '[') return std::nullopt;
  const size_t close = line.find(']');
  // A missing "]" takes the rest of the line as the name, so "[Main" names Main. "[]" gives an
  // empty name, which is still a section line and ends the section above.
  const std::string_view name = close == std::string_view::npos
                                    ? line.substr(1)
                                    : line.substr(1, close - 1);
  return Trim(name);
}

// The key of an entry line "key=value", or nothing for a line without "=".
std::optional<std::string_view> EntryKey(std::string_view line) {
  const size_t equals = line.find('=');
  if (equals == std::string_view::npos) return std::nullopt;
  return Trim(line.substr(0, equals));
}

// Called only for lines where EntryKey found a "=". The first one splits the line, so "a=b=c" has
// the value b=c; blanks inside a pair of quotes survive, as the trim comes before the quotes go.
std::string_view EntryValue(std::string_view line) {
  std::string_view value = Trim(line.substr(line.find('=') + 1));
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    value = value.substr(1, value.size() - 2);
  }
  return value;
}

// Index of the first section line named `section`, if any.
std::optional<size_t> FindSection(const std::vector<Line>& lines,
                                  std::string_view section) {
  for (size_t i = 0; i < lines.size(); ++i) {
    const auto name = SectionName(lines[i].text);
    // The first section of that name wins; keys under a repeated one are not looked at.
    if (name && EqualsIgnoringAsciiCase(*name, section)) return i;
  }
  return std::nullopt;
}

// One past the last line of the section that starts at `header`.
size_t SectionEnd(const std::vector<Line>& lines, size_t header) {
  size_t i = header + 1;
  while (i < lines.size() && !SectionName(lines[i].text)) ++i;
  return i;
}

std::optional<size_t> FindKey(const std::vector<Line>& lines, size_t header,
                              std::string_view key) {
  // The search ends at the next section line, so the same key in another section is not taken.
  const size_t end = SectionEnd(lines, header);
  for (size_t i = header + 1; i < end; ++i) {
    const auto name = EntryKey(lines[i].text);
    if (name && EqualsIgnoringAsciiCase(*name, key)) return i;
  }
  return std::nullopt;
}

void RefuseBadText(std::string_view what, std::string_view text,
                   Encoding encoding) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) !=
      std::string_view::npos) {
    throw Error(kInvalidArgument,
                "Invalid procedure call or argument: the settings " +
                    std::string(what) +
                    " may not hold a line break or a NUL character");
  }
  // Only UTF-16 needs conversion; in the other encodings the bytes are stored as given. Without
  // this check EncodeUtf16Le would store U+FFFD in place of bad bytes.
  if (encoding == Encoding::kUtf16Le && !IsValidUtf8(text)) {
    throw Error(kInvalidArgument,
                "Invalid procedure call or argument: the settings " +
                    std::string(what) +
                    " is not UTF-8 text and cannot be stored in a UTF-16 "
                    "settings file");
  }
}

}  // namespace

std::optional<std::string> FindIniValueInText(std::string_view file_bytes,
                                              std::string_view section,
                                              std::string_view key) {
  const FileText file = Decode(file_bytes);
  const std::vector<Line> lines = SplitLines(file.text);
  const auto header = FindSection(lines, section);
  if (!header) return std::nullopt;
  const auto entry = FindKey(lines, *header, key);
  if (!entry) return std::nullopt;
  const std::string_view value = EntryValue(lines[*entry].text);
  // Other files' values are returned as their own bytes, cut at a byte count.
  if (file.encoding == Encoding::kUtf16Le) return Utf8Value(value);
  return std::string(value.substr(0, kMaxIniValueLength));
}

std::string SetIniValueInText(std::string_view file_bytes,
                              std::string_view section, std::string_view key,
                              std::string_view value) {
  // Decoded first, because the checks depend on the file's encoding. They come before any edit,
  // and a refusal throws with nothing returned.
  FileText file = Decode(file_bytes);
  RefuseBadText("section", section, file.encoding);
  RefuseBadText("key", key, file.encoding);
  RefuseBadText("value", value, file.encoding);

  std::vector<Line> lines = SplitLines(file.text);
  const std::string entry = std::string(key) + "=" + std::string(value);
  const auto header = FindSection(lines, section);
  if (!header) {
    // Without a line end the new header would run on from the last line's text. An empty file has
    // no last line and gets just the two new ones.
    if (!lines.empty() && lines.back().ending.empty()) {
      lines.back().ending = "\r\n";
    }
    lines.push_back({"[" + std::string(section) + "]", "\r\n"});
    lines.push_back({entry, "\r\n"});
  } else if (const auto found = FindKey(lines, *header, key)) {
    // Replaces the whole line, so the key takes the caller's spelling and any old line end, or
    // none, becomes CR LF.
    lines[*found] = {entry, "\r\n"};
  } else {
    // Blank lines at the section's end stay below the new entry; comment lines count as text, so
    // it goes after them. An empty section keeps the header as last.
    size_t last = *header;
    const size_t end = SectionEnd(lines, *header);
    for (size_t i = *header + 1; i < end; ++i) {
      if (!Trim(lines[i].text).empty()) last = i;
    }
    if (lines[last].ending.empty()) lines[last].ending = "\r\n";
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                 {entry, "\r\n"});
  }

  file.text.clear();
  file.text.reserve(file_bytes.size() + entry.size() + 16);
  for (const Line& line : lines) file.text += line.text + line.ending;
  return Encode(file);
}

}  // namespace kelmacc
