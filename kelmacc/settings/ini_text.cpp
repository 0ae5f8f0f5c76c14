// The INI text reader and editor shared by the settings file's reader and
// writer on every system.
//
// The file is never copied or split into lines: a scanner walks its code
// units (bytes, or 16-bit units of either byte order) in place, and only the
// few units of a value read or of a line written are converted.
#include "kelmacc/settings/ini_text.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <utility>

#include "kelmacc/base/error.h"

namespace kelmacc {
namespace {

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LeMark = "\xFF\xFE";
constexpr std::string_view kUtf16BeMark = "\xFE\xFF";

constexpr size_t kNone = static_cast<size_t>(-1);

bool IsBlank(uint32_t unit) {
  return unit == ' ' || unit == '\t' || unit == '\v';
}

uint32_t FoldAscii(uint32_t unit) {
  return unit >= 'A' && unit <= 'Z' ? unit - 'A' + 'a' : unit;
}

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

// The code point of the valid UTF-8 sequence at `text[pos]` and its length;
// nothing for any other bytes (surrogates and overlong forms included).
std::optional<std::pair<uint32_t, size_t>> NextCodePoint(std::string_view text,
                                                         size_t pos) {
  const auto byte = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<unsigned char>(text[i]));
  };
  const uint32_t lead = byte(pos);
  if (lead < 0x80) return std::pair{lead, size_t{1}};
  size_t length = 0;
  uint32_t code_point = 0;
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
  if (pos + length > text.size()) return std::nullopt;
  for (size_t i = 1; i < length; ++i) {
    const uint32_t next = byte(pos + i);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    code_point = (code_point << 6) | (next & 0x3F);
  }
  if (code_point < minimum || code_point > 0x10FFFF) return std::nullopt;
  if (code_point >= 0xD800 && code_point < 0xE000) return std::nullopt;
  return std::pair{code_point, length};
}

bool IsValidUtf8(std::string_view text) {
  for (size_t pos = 0; pos < text.size();) {
    const auto next = NextCodePoint(text, pos);
    if (!next) return false;
    pos += next->second;
  }
  return true;
}

// The 16-bit units of valid UTF-8 text.
std::u16string Utf8ToUtf16(std::string_view text) {
  std::u16string out;
  for (size_t pos = 0; pos < text.size();) {
    const auto next = NextCodePoint(text, pos);
    const uint32_t code_point = next ? next->first : 0xFFFD;
    pos += next ? next->second : 1;
    if (code_point >= 0x10000) {
      out.push_back(
          static_cast<char16_t>(0xD800 + ((code_point - 0x10000) >> 10)));
      out.push_back(
          static_cast<char16_t>(0xDC00 + ((code_point - 0x10000) & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(code_point));
    }
  }
  return out;
}

// A file's text after its mark, as code units of one width and byte order.
// FindLineEnd answers the index of the next CR or LF at or after `from`, or
// size().
class ByteText {
 public:
  static constexpr size_t kWidth = 1;
  explicit ByteText(std::string_view bytes) : bytes_(bytes) {}
  size_t size() const { return bytes_.size(); }
  uint32_t operator[](size_t i) const {
    return static_cast<unsigned char>(bytes_[i]);
  }
  std::string_view bytes() const { return bytes_; }
  size_t FindLineEnd(size_t from) {
    // memchr for each of the two line-end characters, each looked up again
    // only once the scan has passed it: one pass over the file at memchr's
    // speed.
    if (next_cr_ != kNone && (next_cr_ < from || next_cr_ == kUnknown)) {
      next_cr_ = Find('\r', from);
    }
    if (next_lf_ != kNone && (next_lf_ < from || next_lf_ == kUnknown)) {
      next_lf_ = Find('\n', from);
    }
    const size_t end = std::min(next_cr_, next_lf_);
    return end == kNone ? size() : end;
  }

 private:
  static constexpr size_t kUnknown = kNone - 1;
  size_t Find(char c, size_t from) const {
    if (from >= bytes_.size()) return kNone;
    const void* hit =
        std::memchr(bytes_.data() + from, c, bytes_.size() - from);
    return hit == nullptr ? kNone
                          : static_cast<size_t>(static_cast<const char*>(hit) -
                                                bytes_.data());
  }
  std::string_view bytes_;
  size_t next_cr_ = kUnknown;
  size_t next_lf_ = kUnknown;
};

template <bool kBigEndian>
class Utf16Text {
 public:
  static constexpr size_t kWidth = 2;
  // An odd last byte is not part of the text.
  explicit Utf16Text(std::string_view bytes)
      : bytes_(bytes.substr(0, bytes.size() / 2 * 2)) {}
  size_t size() const { return bytes_.size() / 2; }
  uint32_t operator[](size_t i) const {
    const uint32_t first = static_cast<unsigned char>(bytes_[2 * i]);
    const uint32_t second = static_cast<unsigned char>(bytes_[2 * i + 1]);
    return kBigEndian ? (first << 8 | second) : (second << 8 | first);
  }
  std::string_view bytes() const { return bytes_; }
  size_t FindLineEnd(size_t from) const {
    size_t i = from;
    while (i < size() && (*this)[i] != '\r' && (*this)[i] != '\n') ++i;
    return i;
  }
  static void Put(uint32_t unit, std::string& out) {
    const char high = static_cast<char>(unit >> 8);
    const char low = static_cast<char>(unit & 0xFF);
    out.push_back(kBigEndian ? high : low);
    out.push_back(kBigEndian ? low : high);
  }

 private:
  std::string_view bytes_;
};

// A caller's text as the code units it is compared with in the file.
std::u16string Pattern(const ByteText&, std::string_view text) {
  std::u16string units;
  for (const char c : text) units.push_back(static_cast<unsigned char>(c));
  return units;
}
template <bool kBigEndian>
std::u16string Pattern(const Utf16Text<kBigEndian>&, std::string_view text) {
  return Utf8ToUtf16(text);
}

// A caller's text in the file's encoding.
std::string Encode(const ByteText&, std::string_view text) {
  return std::string(text);
}
template <bool kBigEndian>
std::string Encode(const Utf16Text<kBigEndian>&, std::string_view text) {
  std::string out;
  for (const char16_t unit : Utf8ToUtf16(text)) {
    Utf16Text<kBigEndian>::Put(unit, out);
  }
  return out;
}

// Units [begin, end) of a value, as UTF-8 cut to kMaxIniValueLength bytes.
std::string Value(const ByteText& text, size_t begin, size_t end) {
  return std::string(
      text.bytes().substr(begin, std::min(end - begin, kMaxIniValueLength)));
}
template <bool kBigEndian>
std::string Value(const Utf16Text<kBigEndian>& text, size_t begin, size_t end) {
  // Every unit makes at least one byte: a few more units than the limit
  // always reach it, a surrogate pair at the cut included.
  end = std::min(end, begin + kMaxIniValueLength + 2);
  std::string out;
  for (size_t i = begin; i < end; ++i) {
    const uint32_t unit = text[i];
    if (unit >= 0xD800 && unit < 0xDC00 && i + 1 < end &&
        text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
      AppendUtf8(0x10000 + ((unit - 0xD800) << 10) + (text[i + 1] - 0xDC00),
                 out);
      ++i;
    } else if (unit >= 0xD800 && unit < 0xE000) {
      AppendUtf8(0xFFFD, out);
    } else {
      AppendUtf8(unit, out);
    }
  }
  if (out.size() > kMaxIniValueLength) {
    size_t cut = kMaxIniValueLength;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xC0) == 0x80) {
      --cut;
    }
    out.resize(cut);
  }
  return out;
}

// The spaces around the caller's section and key names carry no meaning, as
// Windows strips them; a tab or vertical tab there stays part of the name.
std::string_view TrimSpaces(std::string_view text) {
  size_t first = 0;
  size_t last = text.size();
  while (first < last && text[first] == ' ') ++first;
  while (last > first && text[last - 1] == ' ') --last;
  return text.substr(first, last - first);
}

template <class Text>
bool SameName(const Text& text, size_t begin, size_t end,
              const std::u16string& name) {
  if (end - begin != name.size()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (FoldAscii(text[begin + i]) != FoldAscii(name[i])) return false;
  }
  return true;
}

// Where a key is, or where a missing one goes, in units of the text.
struct Place {
  bool section_found = false;
  // The key's line: [line_begin, line_next) with its line end; the key's own
  // units [key_begin, key_end); its value's units after the '='
  // [value_begin, value_end), blanks trimmed.
  bool key_found = false;
  size_t line_begin = 0, line_next = 0;
  size_t key_begin = 0, key_end = 0;
  size_t value_begin = 0, value_end = 0;
  // Where a missing key goes (after the last line of its section that is not
  // blank), and whether that line lacks a line end (the file's last line).
  size_t insert_at = 0;
  bool insert_needs_line_end = false;
  // The same after the last line of the section that is neither blank nor a
  // comment (the section's own line at least): where a missing key that
  // begins with ';' goes, as Windows places it.
  size_t insert_before_comments_at = 0;
  bool insert_before_comments_needs_line_end = false;
};

template <class Text>
Place Locate(Text& text, const std::u16string& section,
             const std::u16string& key) {
  Place place;
  bool in_section = false;
  for (size_t begin = 0; begin < text.size();) {
    const size_t end = text.FindLineEnd(begin);
    size_t next = end;
    if (end < text.size()) {
      next = end + 1;
      if (text[end] == '\r' && next < text.size() && text[next] == '\n') ++next;
    }
    size_t first = begin;
    while (first < end && IsBlank(text[first])) ++first;
    if (first < end && text[first] == '[') {
      // Only the first section of the name counts: the search ends at the
      // section line after it.
      if (in_section) break;
      size_t close = first + 1;
      while (close < end && text[close] != ']') ++close;
      size_t name_begin = first + 1;
      size_t name_end = close;
      while (name_begin < name_end && IsBlank(text[name_begin])) ++name_begin;
      while (name_end > name_begin && IsBlank(text[name_end - 1])) --name_end;
      if (SameName(text, name_begin, name_end, section)) {
        in_section = true;
        place.section_found = true;
        place.insert_at = next;
        place.insert_needs_line_end = next == end;
        place.insert_before_comments_at = next;
        place.insert_before_comments_needs_line_end = next == end;
      }
    } else if (in_section && first < end) {
      place.insert_at = next;
      place.insert_needs_line_end = next == end;
      if (text[first] != ';') {
        place.insert_before_comments_at = next;
        place.insert_before_comments_needs_line_end = next == end;
        size_t equals = first;
        while (equals < end && text[equals] != '=') ++equals;
        if (equals < end) {
          size_t key_end = equals;
          while (key_end > first && IsBlank(text[key_end - 1])) --key_end;
          if (SameName(text, first, key_end, key)) {
            size_t value_begin = equals + 1;
            size_t value_end = end;
            while (value_begin < end && IsBlank(text[value_begin])) {
              ++value_begin;
            }
            while (value_end > value_begin && IsBlank(text[value_end - 1])) {
              --value_end;
            }
            place.key_found = true;
            place.line_begin = begin;
            place.line_next = next;
            place.key_begin = first;
            place.key_end = key_end;
            place.value_begin = value_begin;
            place.value_end = value_end;
            return place;
          }
        }
      }
    }
    begin = next;
  }
  if (!place.section_found) {
    place.insert_at = text.size();
    place.insert_needs_line_end = text.size() > 0 &&
                                  text[text.size() - 1] != '\r' &&
                                  text[text.size() - 1] != '\n';
  }
  return place;
}

template <class Text>
std::optional<std::string> Find(Text text, std::string_view section,
                                std::string_view key) {
  const Place place = Locate(text, Pattern(text, TrimSpaces(section)),
                             Pattern(text, TrimSpaces(key)));
  if (!place.key_found) return std::nullopt;
  size_t begin = place.value_begin;
  size_t end = place.value_end;
  if (end - begin >= 2 && (text[begin] == '"' || text[begin] == '\'') &&
      text[end - 1] == text[begin]) {
    ++begin, --end;
  }
  return Value(text, begin, end);
}

template <class Text>
IniEdit Plan(Text text, size_t mark_size, std::string_view section,
             std::string_view key, std::string_view value) {
  section = TrimSpaces(section);
  key = TrimSpaces(key);
  const Place place = Locate(text, Pattern(text, section), Pattern(text, key));
  const auto offset = [&](size_t unit) {
    return mark_size + unit * Text::kWidth;
  };
  IniEdit edit;
  if (place.key_found) {
    // The file's spelling of the key, unit for unit.
    edit.offset = offset(place.line_begin);
    edit.removed = (place.line_next - place.line_begin) * Text::kWidth;
    edit.inserted = std::string(
        text.bytes().substr(place.key_begin * Text::kWidth,
                            (place.key_end - place.key_begin) * Text::kWidth));
    edit.inserted += Encode(text, "=" + std::string(value) + "\r\n");
    return edit;
  }
  // A key that begins with ';' makes a comment line; Windows puts it before
  // the comments that end the section.
  const bool comment = place.section_found && key.starts_with(';');
  const bool needs_line_end = comment
                                  ? place.insert_before_comments_needs_line_end
                                  : place.insert_needs_line_end;
  std::string lines = needs_line_end ? "\r\n" : "";
  if (!place.section_found) lines += "[" + std::string(section) + "]\r\n";
  lines += std::string(key) + "=" + std::string(value) + "\r\n";
  edit.offset =
      offset(comment ? place.insert_before_comments_at : place.insert_at);
  edit.inserted = Encode(text, lines);
  return edit;
}

void RefuseBadText(std::string_view what, std::string_view text,
                   IniEncoding encoding) {
  if (text.find_first_of(std::string_view("\r\n\0", 3)) !=
      std::string_view::npos) {
    throw Error(kInvalidArgument,
                "Invalid procedure call or argument: the settings " +
                    std::string(what) +
                    " may not hold a line break or a NUL character");
  }
  if ((encoding == IniEncoding::kUtf16Le ||
       encoding == IniEncoding::kUtf16Be) &&
      !IsValidUtf8(text)) {
    throw Error(kInvalidArgument,
                "Invalid procedure call or argument: the settings " +
                    std::string(what) +
                    " is not UTF-8 text and cannot be stored in a UTF-16 "
                    "settings file");
  }
}

}  // namespace

IniEncoding IniEncodingOf(std::string_view file_bytes) {
  if (file_bytes.starts_with(kUtf16LeMark)) return IniEncoding::kUtf16Le;
  if (file_bytes.starts_with(kUtf16BeMark)) return IniEncoding::kUtf16Be;
  if (file_bytes.starts_with(kUtf8Mark)) return IniEncoding::kUtf8Mark;
  return IniEncoding::kBytes;
}

std::optional<std::string> FindIniValueInText(std::string_view file_bytes,
                                              std::string_view section,
                                              std::string_view key) {
  switch (IniEncodingOf(file_bytes)) {
    case IniEncoding::kUtf16Le:
      return Find(Utf16Text<false>(file_bytes.substr(2)), section, key);
    case IniEncoding::kUtf16Be:
      return Find(Utf16Text<true>(file_bytes.substr(2)), section, key);
    case IniEncoding::kUtf8Mark:
      return Find(ByteText(file_bytes.substr(kUtf8Mark.size())), section, key);
    case IniEncoding::kBytes:
      break;
  }
  return Find(ByteText(file_bytes), section, key);
}

IniEdit PlanIniValueEdit(std::string_view file_bytes, std::string_view section,
                         std::string_view key, std::string_view value) {
  const IniEncoding encoding = IniEncodingOf(file_bytes);
  RefuseBadText("section", section, encoding);
  RefuseBadText("key", key, encoding);
  RefuseBadText("value", value, encoding);
  switch (encoding) {
    case IniEncoding::kUtf16Le:
      return Plan(Utf16Text<false>(file_bytes.substr(2)), 2, section, key,
                  value);
    case IniEncoding::kUtf16Be:
      return Plan(Utf16Text<true>(file_bytes.substr(2)), 2, section, key,
                  value);
    case IniEncoding::kUtf8Mark:
      return Plan(ByteText(file_bytes.substr(kUtf8Mark.size())),
                  kUtf8Mark.size(), section, key, value);
    case IniEncoding::kBytes:
      break;
  }
  return Plan(ByteText(file_bytes), 0, section, key, value);
}

std::string ApplyIniEdit(std::string_view file_bytes, const IniEdit& edit) {
  std::string out;
  out.reserve(file_bytes.size() - edit.removed + edit.inserted.size());
  out.append(file_bytes.substr(0, edit.offset));
  out.append(edit.inserted);
  out.append(file_bytes.substr(edit.offset + edit.removed));
  return out;
}

std::string SetIniValueInText(std::string_view file_bytes,
                              std::string_view section, std::string_view key,
                              std::string_view value) {
  return ApplyIniEdit(file_bytes,
                      PlanIniValueEdit(file_bytes, section, key, value));
}

}  // namespace kelmacc
