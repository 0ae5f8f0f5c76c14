/*
 * Reads and writes single values of an INI file by splitting its bytes into lines that keep their
 * own line ends. Both directions share the same search: the first matching section line, then the
 * first matching key before the next section line. A missing file reads as no value, while a write
 * starts from empty text. The write edits only the lines it must, joins them all again and hands
 * the result to ReplaceFileAtomically, which puts a finished temporary file over the old one.
 */
#include "settings/ini_file.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "base/ascii.h"
#include "base/error.h"
#include "base/text.h"
#include "settings/settings_path.h"

namespace kelmacc {
namespace {

constexpr std::string_view kUtf8Bom = "\xEF\xBB\xBF";

struct Line {
  std::string text;    // without its line end
  std::string ending;  // "\r\n", "\n", "\r" or "" for a last line without one
};

// Joining each line's text and ending gives the content back byte for byte, which lets a write
// leave other lines alone. "a\r\n\nb" becomes a with CR LF, an empty line with LF, and b with no
// ending. Empty content gives no lines, and a final line end adds no empty line after it.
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

std::string_view EntryValue(std::string_view line) {
  std::string_view value = Trim(line.substr(line.find('=') + 1));
  // Only one matching pair of quotes goes, after the trim, so blanks inside the quotes stay. The
  // size test keeps a lone quote from counting as both its own opening and closing.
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
  const size_t end = SectionEnd(lines, header);
  for (size_t i = header + 1; i < end; ++i) {
    const auto name = EntryKey(lines[i].text);
    if (name && EqualsIgnoringAsciiCase(*name, key)) return i;
  }
  return std::nullopt;
}

std::string StripBom(std::string content) {
  if (content.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0) {
    content.erase(0, kUtf8Bom.size());
  }
  return content;
}

Error FileError(const std::string& file, const std::string& what, int error) {
  return Error(kPathFileAccessError, "Path/File access error: cannot " + what +
                                         " the settings file " + file + ": " +
                                         std::strerror(error));
}

// The file's bytes; nothing when it does not exist. Throws when it exists but
// cannot be read, so that a write never replaces text it could not see.
std::optional<std::string> ReadWholeFile(const std::string& file,
                                         bool throw_on_error) {
  std::error_code ec;
  if (!std::filesystem::exists(file, ec)) {
    if (ec && throw_on_error) throw FileError(file, "read", ec.value());
    return std::nullopt;
  }
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    if (throw_on_error) throw FileError(file, "read", errno);
    return std::nullopt;
  }
  std::string content((std::istreambuf_iterator<char>(in)),
                      std::istreambuf_iterator<char>());
  if (in.bad()) {
    if (throw_on_error) throw FileError(file, "read", errno);
    return std::nullopt;
  }
  return content;
}

void RefuseLineBreaks(std::string_view what, std::string_view text) {
  // The explicit length of 3 brings the NUL into the set; the literal alone would end before it.
  if (text.find_first_of(std::string_view("\r\n\0", 3)) !=
      std::string_view::npos) {
    throw Error(kInvalidArgument,
                "Invalid procedure call or argument: the settings " +
                    std::string(what) +
                    " may not hold a line break or a NUL character");
  }
}

#ifndef _WIN32
// Writes `content` to a new file beside `target` and renames it over
// `target`. The new file takes the old file's permission bits, or those a new
// file would get under the process's umask.
void ReplaceFileAtomically(const std::string& target,
                           const std::string& content) {
  struct stat old_stat {};
  const bool existed = ::stat(target.c_str(), &old_stat) == 0;
  // rename() needs write permission on the directory, not on the file, so a write-protected file
  // is refused here instead of being replaced.
  if (existed && ::access(target.c_str(), W_OK) != 0) {
    throw FileError(target, "write", errno);
  }
  std::random_device random;
  std::string temp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; ++attempt) {
    temp = target + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(random() % 1000000);
    // O_EXCL makes open() fail on a name already taken, so no other file is overwritten; only that
    // failure draws a new number, up to 16 tries.
    fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) throw FileError(target, "write", errno);
  // Takes the error as an argument because close() and unlink() may change errno. It always
  // throws, so the code after a call does not run.
  auto fail = [&](int error) {
    ::close(fd);
    ::unlink(temp.c_str());
    throw FileError(target, "write", error);
  };
  if (existed && ::fchmod(fd, old_stat.st_mode & 07777) != 0) fail(errno);
  size_t written = 0;
  while (written < content.size()) {
    // write() may take fewer bytes than asked, so the loop goes on from what was written; a signal
    // before any byte (EINTR) is only a retry.
    const ssize_t n =
        ::write(fd, content.data() + written, content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail(errno);
    }
    written += static_cast<size_t>(n);
  }
  // Flushed to the disk before the rename, so that the target's name does not come to stand for
  // text that a crash could still lose.
  if (::fsync(fd) != 0) fail(errno);
  // fail() is not used from here on, as it would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(temp.c_str());
    throw FileError(target, "write", errno);
  }
  if (::rename(temp.c_str(), target.c_str()) != 0) {
    const int error = errno;
    ::unlink(temp.c_str());
    throw FileError(target, "write", error);
  }
}
#else
void ReplaceFileAtomically(const std::string& target,
                           const std::string& content) {
  const std::string temp = target + ".tmp";
  {
    // The block closes the stream before the rename, as Windows does not rename a file that this
    // stream holds open.
    std::ofstream out(temp, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.flush();
    if (!out) {
      std::error_code ignored;
      std::filesystem::remove(temp, ignored);
      throw FileError(target, "write", errno);
    }
  }
  std::error_code ec;
  std::filesystem::rename(temp, target, ec);
  if (ec) {
    std::filesystem::remove(temp, ec);
    throw FileError(target, "write", EACCES);
  }
}
#endif

}  // namespace

std::optional<std::string> FindIniValue(std::string_view section,
                                        std::string_view key,
                                        const std::string& file) {
  const auto content = ReadWholeFile(file, /*throw_on_error=*/false);
  if (!content) return std::nullopt;
  const std::vector<Line> lines = SplitLines(StripBom(*content));
  const auto header = FindSection(lines, section);
  if (!header) return std::nullopt;
  const auto entry = FindKey(lines, *header, key);
  if (!entry) return std::nullopt;
  return std::string(
      EntryValue(lines[*entry].text).substr(0, kMaxIniValueLength));
}

std::string ReadIniValue(std::string_view section, std::string_view key,
                         const std::string& file) {
  return FindIniValue(section, key, file).value_or(std::string());
}

void WriteIniValue(std::string_view section, std::string_view key,
                   std::string_view value, const std::string& file) {
  // Checked before the file is touched: a value of "1" followed by LF and "[X]" would otherwise
  // start a section.
  RefuseLineBreaks("section", section);
  RefuseLineBreaks("key", key);
  RefuseLineBreaks("value", value);

  // Write through a symbolic link to the file it names, as the host sees it.
  std::string target = file;
  std::error_code ec;
  // A rename over the link itself would put a plain file in its place and leave the linked file
  // unchanged.
  if (std::filesystem::is_symlink(file, ec)) {
    const auto resolved = std::filesystem::weakly_canonical(file, ec);
    if (!ec) target = resolved.string();
  }

  const std::string content =
      ReadWholeFile(target, /*throw_on_error=*/true).value_or(std::string());
  std::vector<Line> lines = SplitLines(content);
  // A byte-order mark stays where it is, in front of the first line; it must
  // not hide a section header on that line from the search.
  const bool bom = content.compare(0, kUtf8Bom.size(), kUtf8Bom) == 0;
  // The mark made the content non-empty, so there is a first line. It goes back in front of the
  // same line below, since new lines are added only after an existing one.
  if (bom) lines.front().text.erase(0, kUtf8Bom.size());

  const std::string entry = std::string(key) + "=" + std::string(value);
  const auto header = FindSection(lines, section);
  if (!header) {
    if (!lines.empty() && lines.back().ending.empty()) {
      lines.back().ending = "\r\n";
    }
    lines.push_back({"[" + std::string(section) + "]", "\r\n"});
    lines.push_back({entry, "\r\n"});
  } else if (const auto found = FindKey(lines, *header, key)) {
    lines[*found] = {entry, "\r\n"};
  } else {
    // Finds the last line that is not blank, so the entry goes above the blank lines that part the
    // sections. For "[A]", "x=1", "", "[B]", last is 1 and the entry gets index 2, still above the
    // blank. A section with nothing in it keeps the header as last.
    size_t last = *header;
    const size_t end = SectionEnd(lines, *header);
    for (size_t i = *header + 1; i < end; ++i) {
      if (!Trim(lines[i].text).empty()) last = i;
    }
    if (lines[last].ending.empty()) lines[last].ending = "\r\n";
    lines.insert(lines.begin() + static_cast<std::ptrdiff_t>(last) + 1,
                 {entry, "\r\n"});
  }
  if (bom) lines.front().text.insert(0, kUtf8Bom);

  std::string updated;
  updated.reserve(content.size() + entry.size() + 16);
  for (const Line& line : lines) updated += line.text + line.ending;
  ReplaceFileAtomically(target, updated);
}

}  // namespace kelmacc
