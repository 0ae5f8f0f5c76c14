// Fuzzes the settings file's reader and writer. An input is three lines
// (section, key, value) followed by the file's bytes. Checks: no value read is
// longer than 254 bytes; every byte outside the change stays and the change
// adds at most three line ends; a written key reads back as written (when the
// reader can read it back at all: no blanks around the value, no quotes around
// it, a key without "=" that is no comment); no other key changes; the writer
// refuses only what it documents; the file written through the real writer
// has the same bytes.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/ini_text.h"

namespace {

using kelmacc::Error;

void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "check failed: %s\n", what);
    std::abort();
  }
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\v'; }

// Around the caller's names only spaces carry no meaning.
std::string_view TrimSpaces(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
  return text;
}

bool HasBlankEnds(std::string_view text) {
  return !text.empty() && (IsBlank(text.front()) || IsBlank(text.back()));
}

bool HasLineBreakOrNul(std::string_view text) {
  return text.find_first_of(std::string_view("\r\n\0", 3)) !=
         std::string_view::npos;
}

// What the reader can give back unchanged. Spaces around the section and key
// carry no meaning; a tab or vertical tab there stays part of the name, which
// then matches no line (the file's lines lose their blanks).
bool ReadsBackAsWritten(std::string_view section, std::string_view key,
                        std::string_view value) {
  section = TrimSpaces(section);
  key = TrimSpaces(key);
  if (section.empty() || key.empty()) return false;
  if (HasBlankEnds(section) || HasBlankEnds(key)) return false;
  if (HasBlankEnds(value)) return false;
  if (section.find(']') != std::string_view::npos) return false;
  if (key.find('=') != std::string_view::npos || key.front() == '[' ||
      key.front() == ';') {
    return false;
  }
  if (value.size() > kelmacc::kMaxIniValueLength) return false;
  if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
      value.back() == value.front()) {
    return false;
  }
  return true;
}

bool EqualsIgnoringCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

const char* const kSections[] = {"Temp", "Host", "A", "a b", "[x", "temp"};
const char* const kKeys[] = {"BusDate", "StaffReturnCode", "K", "k", "A", ";c"};

std::string TempFile() {
  // A directory of the process's own, removed when the fuzzer exits.
  struct ScratchDir {
    std::string path;
    ~ScratchDir() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  };
  static const ScratchDir dir = [] {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "kelmacc-ini-fuzz-XXXXXX")
            .string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return ScratchDir{pattern};
  }();
  static const std::string path = [] {
    const std::string file = dir.path + "/host.ini";
    return file;
  }();
  return path;
}

void WriteBytes(const std::string& path, const std::string& bytes) {
  FILE* out = std::fopen(path.c_str(), "wb");
  if (out == nullptr) std::abort();
  std::fwrite(bytes.data(), 1, bytes.size(), out);
  std::fclose(out);
}

std::string ReadBytes(const std::string& path) {
  std::string bytes;
  FILE* in = std::fopen(path.c_str(), "rb");
  if (in == nullptr) std::abort();
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, in)) > 0) {
    bytes.append(buffer, n);
  }
  std::fclose(in);
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (int i = 0; i < 3; ++i) {
    const size_t end = input.find('\n', start);
    if (end == std::string_view::npos) return 0;
    parts.push_back(input.substr(start, end - start));
    start = end + 1;
  }
  const std::string_view section = parts[0], key = parts[1], value = parts[2];
  const std::string file(input.substr(start));

  for (const char* s : kSections) {
    for (const char* k : kKeys) {
      const auto found = kelmacc::FindIniValueInText(file, s, k);
      Check(!found || found->size() <= kelmacc::kMaxIniValueLength,
            "a value read is at most 254 bytes");
    }
  }
  if (HasLineBreakOrNul(section) || HasLineBreakOrNul(key) ||
      HasLineBreakOrNul(value)) {
    try {
      kelmacc::SetIniValueInText(file, section, key, value);
      Check(false, "a line break or NUL is refused");
    } catch (const Error& e) {
      Check(e.number() == kelmacc::kInvalidArgument, "refused with error 5");
    }
    return 0;
  }

  kelmacc::IniEdit edit;
  try {
    edit = kelmacc::PlanIniValueEdit(file, section, key, value);
  } catch (const Error& e) {
    // Only a UTF-16 file refuses text that is not UTF-8.
    Check(e.number() == kelmacc::kInvalidArgument, "refused with error 5");
    const kelmacc::IniEncoding encoding = kelmacc::IniEncodingOf(file);
    Check(encoding == kelmacc::IniEncoding::kUtf16Le ||
              encoding == kelmacc::IniEncoding::kUtf16Be,
          "only a UTF-16 file refuses a text");
    return 0;
  }
  Check(edit.offset + edit.removed <= file.size(), "the change is in the file");
  const std::string updated = kelmacc::ApplyIniEdit(file, edit);
  Check(updated == kelmacc::SetIniValueInText(file, section, key, value),
        "the edit is the written text");
  // The removed bytes are at most one line, and what is inserted at most a
  // line end, a section line and a key line (counted in 8-bit files, where a
  // line end is one byte).
  const kelmacc::IniEncoding encoding = kelmacc::IniEncodingOf(file);
  const bool eight_bit = encoding == kelmacc::IniEncoding::kBytes ||
                         encoding == kelmacc::IniEncoding::kUtf8Mark;
  const std::string_view removed =
      std::string_view(file).substr(edit.offset, edit.removed);
  size_t removed_ends = 0;
  for (const char c : removed) removed_ends += c == '\n' || c == '\r';
  Check(!eight_bit || removed_ends <= 2, "at most one line is replaced");
  size_t inserted_ends = 0;
  for (const char c : edit.inserted) inserted_ends += c == '\n';
  Check(!eight_bit || inserted_ends <= 3, "at most three line ends are added");

  if (ReadsBackAsWritten(section, key, value)) {
    const auto read = kelmacc::FindIniValueInText(updated, section, key);
    Check(read.has_value() && *read == value,
          "a written key reads back as written");
    for (const char* s : kSections) {
      for (const char* k : kKeys) {
        if (EqualsIgnoringCase(s, TrimSpaces(section)) &&
            EqualsIgnoringCase(k, TrimSpaces(key))) {
          continue;
        }
        Check(kelmacc::FindIniValueInText(file, s, k) ==
                  kelmacc::FindIniValueInText(updated, s, k),
              "no other key changes");
      }
    }
  }

  // The same through the real file: the reader on every input, the writer
  // (which syncs the file to disk, and is slow for it) on one in 32, picked
  // by the input's bytes so that a run repeats.
  const std::string path = TempFile();
  WriteBytes(path, file);
  Check(kelmacc::LookUpIniValue(section, key, path).value ==
            kelmacc::FindIniValueInText(file, section, key),
        "the file reads as its text");
  uint32_t hash = 2166136261u;
  for (const char c : input)
    hash = (hash ^ static_cast<uint8_t>(c)) * 16777619u;
  if (hash % 32 == 0) {
    kelmacc::WriteIniValue(section, key, value, path);
    Check(ReadBytes(path) == updated, "the written file holds the new text");
  }
  return 0;
}
