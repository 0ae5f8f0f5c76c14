#include "support/ini_corpus.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <map>
#include <stdexcept>
#include <string_view>

namespace kelmacc::testing {
namespace {

// Reads the tokens of one table line: words, and texts made of "..." pieces
// (escapes, "* N" repeats, "+" joins). A text comes back with `quoted` set.
class LineReader {
 public:
  // Keeps only a view, so the line must outlive the reader and stay unchanged while it is in use.
  LineReader(std::string_view line, int number)
      : rest_(line), number_(number) {}

  bool AtEnd() {
    SkipBlanks();
    return rest_.empty();
  }

  std::string Word() {
    SkipBlanks();
    // A word stops at a space or a quote, but not at '*' or '+'.
    size_t end = 0;
    while (end < rest_.size() && rest_[end] != ' ' && rest_[end] != '"') ++end;
    if (end == 0) Fail("a word expected");
    std::string word(rest_.substr(0, end));
    rest_.remove_prefix(end);
    return word;
  }

  // A text, or nothing for the word `missing`.
  std::optional<std::string> Answer() {
    SkipBlanks();
    // An empty rest goes on to Text, where Piece reports the missing quote.
    if (!rest_.empty() && rest_.front() != '"') {
      if (Word() != "missing") Fail("a text or `missing` expected");
      return std::nullopt;
    }
    return Text();
  }

  std::string Text() {
    SkipBlanks();
    std::string text;
    for (;;) {
      // `"ab" * 3 + "c"` gives "abababc": a count repeats only the piece before it.
      std::string piece = Piece();
      SkipBlanks();
      size_t times = 1;
      if (!rest_.empty() && rest_.front() == '*') {
        rest_.remove_prefix(1);
        const std::string count = Word();
        // std::stoul alone would take "3x" as 3. The '+' in `"ab" * 3+"c"` becomes part of the
        // count and is refused here, so a space is needed before it.
        if (count.find_first_not_of("0123456789") != std::string::npos) {
          Fail("a count expected after '*'");
        }
        times = std::stoul(count);
      }
      for (size_t i = 0; i < times; ++i) text += piece;
      SkipBlanks();
      // Without a '+' the text is over and the rest belongs to the next field: `"a" "b"` is two
      // texts, `"a" + "b"` is one.
      if (rest_.empty() || rest_.front() != '+') return text;
      rest_.remove_prefix(1);
      SkipBlanks();
    }
  }

  // Never returns, so code after a check can rely on it: Piece takes rest_.front() only once an
  // empty rest_ has thrown.
  [[noreturn]] void Fail(const std::string& what) const {
    throw std::runtime_error(
        "tests/data/ini/table.txt:" + std::to_string(number_) + ": " + what);
  }

 private:
  void SkipBlanks() {
    while (!rest_.empty() && rest_.front() == ' ') rest_.remove_prefix(1);
  }

  std::string Piece() {
    if (rest_.empty() || rest_.front() != '"') Fail("'\"' expected");
    rest_.remove_prefix(1);
    std::string piece;
    for (;;) {
      if (rest_.empty()) Fail("a text without its closing '\"'");
      const char c = rest_.front();
      rest_.remove_prefix(1);
      if (c == '"') return piece;
      if (c != '\\') {
        piece += c;
        continue;
      }
      if (rest_.empty()) Fail("an escape at the end of the line");
      const char e = rest_.front();
      rest_.remove_prefix(1);
      switch (e) {
        case 'r':
          piece += '\r';
          break;
        case 'n':
          piece += '\n';
          break;
        case 't':
          piece += '\t';
          break;
        case 'v':
          piece += '\v';
          break;
        case '"':
          piece += '"';
          break;
        case '\\':
          piece += '\\';
          break;
        // Takes exactly two digits, so `\x41B` is the byte 0x41 followed by 'B', where a C++
        // literal would read on through the B.
        case 'x': {
          if (rest_.size() < 2 ||
              !std::isxdigit(static_cast<unsigned char>(rest_[0])) ||
              !std::isxdigit(static_cast<unsigned char>(rest_[1]))) {
            Fail("\\x needs two hex digits");
          }
          piece += static_cast<char>(
              std::stoi(std::string(rest_.substr(0, 2)), nullptr, 16));
          rest_.remove_prefix(2);
          break;
        }
        default:
          Fail(std::string("unknown escape \\") + e);
      }
    }
  }

  std::string_view rest_;
  int number_;
};

}  // namespace

std::vector<IniCorpusFile> ReadIniCorpus(const std::string& dir) {
  std::ifstream table(dir + "/table.txt", std::ios::binary);
  if (!table) throw std::runtime_error("cannot read " + dir + "/table.txt");
  std::vector<IniCorpusFile> files;
  std::map<std::string, size_t> index;
  std::string line;
  for (int number = 1; std::getline(table, line); ++number) {
    // The table is opened in binary, so a CRLF line keeps its '\r'. SkipBlanks passes over spaces
    // only and would leave it as stray text.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    LineReader reader(line, number);
    // AtEnd comes first so that front() is not called on an empty line. A '#' counts as a comment
    // only in the first column.
    if (reader.AtEnd() || line.front() == '#') continue;
    const std::string kind = reader.Word();
    if (kind != "read" && kind != "change") reader.Fail("unknown line " + kind);
    const std::string name = reader.Word();
    // For a name seen before, emplace changes nothing and returns the old entry: lines for a, b, a
    // get indexes 0, 1, 0. Indexes stay valid when files grows, as pointers would not.
    auto [it, added] = index.emplace(name, files.size());
    if (added) {
      // Binary keeps the file's line ends exactly as they are on disk.
      std::ifstream in(dir + "/files/" + name, std::ios::binary);
      if (!in) reader.Fail("cannot read files/" + name);
      files.push_back(
          {name, std::string(std::istreambuf_iterator<char>(in), {}), {}, {}});
    }
    IniCorpusFile& file = files[it->second];
    std::string section = reader.Text();
    std::string key = reader.Text();
    if (kind == "change") {
      file.changes.push_back(
          {std::move(section), std::move(key), reader.Text()});
    } else {
      IniCorpusRead read;
      read.section = std::move(section);
      read.key = std::move(key);
      read.answer = reader.Answer();
      read.line = number;
      // The marks may come in either order; a repeated one fails both conditions and ends in the
      // last branch.
      while (!reader.AtEnd()) {
        const std::string mark = reader.Word();
        if (mark == "windows" && !read.windows_differs) {
          read.windows_differs = true;
          read.windows = reader.Answer();
          read.windows_why = reader.Text();
          // A mark must record a real difference. A missing key and an empty text compare as
          // different, so one may be marked against the other.
          if (read.windows == read.answer)
            reader.Fail("Windows' is the answer");
        } else if (mark == "wine" && !read.wine_differs) {
          read.wine_differs = true;
          read.wine = reader.Answer();
          read.wine_why = reader.Text();
          if (read.wine == read.answer) reader.Fail("Wine's is the answer");
        } else {
          reader.Fail("`windows` or `wine` expected, once each");
        }
      }
      file.reads.push_back(std::move(read));
    }
    // Catches leftovers on a change line; a read line has already been consumed to its end by the
    // loop above.
    if (!reader.AtEnd()) reader.Fail("text after the line's last field");
  }
  return files;
}

std::string IniCorpusDir() {
#ifdef KELMACC_INI_CORPUS_DIR
  const std::string dir = KELMACC_INI_CORPUS_DIR;
#else
  // Relative, so it is found only from the working directory that holds tests.
  const std::string dir = "tests/data/ini";
#endif
#ifdef _WIN32
  // A path of the Linux host, reached under Wine through its drive Z:.
  if (!dir.empty() && dir.front() == '/') return "Z:" + dir;
#endif
  return dir;
}

std::string IniCorpusStem(const IniCorpusFile& file) {
  const std::string& name = file.name;
  // Removes one lower-case suffix at most: "a.ini.ini" becomes "a.ini", and "A.INI" stays whole.
  return name.ends_with(".ini") ? name.substr(0, name.size() - 4) : name;
}

const std::vector<IniWriteRule>& IniWriteRules() {
  static const std::vector<IniWriteRule> rules = {
      // Only spaces around the caller's names carry no meaning.
      {"spaces_around_the_callers_names_are_not_written", "", "  Temp ",
       " StaffReturnCode  ", "[Temp]\r\nStaffReturnCode=new\r\n", "new"},
      {"spaces_around_the_callers_names_find_the_key",
       "[Temp]\r\nStaffReturnCode=old\r\n", " Temp  ", "  StaffReturnCode ",
       "[Temp]\r\nStaffReturnCode=new\r\n", "new"},
      // A tab or a vertical tab stays part of the name: written so, and
      // never matching the file's lines, whose blanks carry no meaning.
      {"tabs_in_the_callers_names_are_written", "", "\tTemp",
       "StaffReturnCode\v", "[\tTemp]\r\nStaffReturnCode\v=new\r\n",
       std::nullopt},
      {"a_tab_before_the_callers_key_does_not_find_the_key",
       "[Temp]\r\nK=old\r\n", "Temp", "\tK", "[Temp]\r\nK=old\r\n\tK=new\r\n",
       std::nullopt},
      {"a_vertical_tab_after_the_callers_key_does_not_find_the_key",
       "[Temp]\r\n\vK\v=old\r\n", "Temp", "K\v",
       "[Temp]\r\n\vK\v=old\r\nK\v=new\r\n", std::nullopt},
      {"a_tab_after_the_callers_section_does_not_find_the_section",
       "[Temp]\r\nK=old\r\n", "Temp\t", "K",
       "[Temp]\r\nK=old\r\n[Temp\t]\r\nK=new\r\n", std::nullopt},
      {"blanks_around_the_files_names_still_carry_no_meaning",
       "\v[\tTemp ]\r\n\t K\v=old\r\n", " Temp", "K ",
       "\v[\tTemp ]\r\nK=new\r\n", "new"},
      // A new key that begins with ';' (a comment line) goes after the
      // section's last line that is neither blank nor a comment.
      {"a_comment_key_goes_before_the_comments_ending_the_section",
       "[Temp]\r\nA=1\r\n;note\r\n\r\n[Host]\r\n", "Temp", ";K",
       "[Temp]\r\nA=1\r\n;K=new\r\n;note\r\n\r\n[Host]\r\n", std::nullopt},
      {"each_new_comment_key_goes_before_the_earlier_ones",
       "[Temp]\r\nA=1\r\n;J=x\r\n", "Temp", ";K",
       "[Temp]\r\nA=1\r\n;K=new\r\n;J=x\r\n", std::nullopt},
      {"a_comment_key_after_blanks_is_not_replaced", "[Temp]\r\n\t ;K=old\r\n",
       "Temp", ";K", "[Temp]\r\n;K=new\r\n\t ;K=old\r\n", std::nullopt},
      {"a_comment_key_in_a_section_of_comments_goes_after_its_name",
       "[Temp]\r\n;a\r\n;b\r\n", "Temp", ";K",
       "[Temp]\r\n;K=new\r\n;a\r\n;b\r\n", std::nullopt},
      {"a_comment_key_after_a_last_line_without_its_end", "[Temp]\r\nA=1\r\n;c",
       "Temp", ";K", "[Temp]\r\nA=1\r\n;K=new\r\n;c", std::nullopt},
      {"a_comment_key_of_a_new_section", "[Host]\r\nA=1\r\n", "Temp", ";K",
       "[Host]\r\nA=1\r\n[Temp]\r\n;K=new\r\n", std::nullopt},
      // Any other new key goes after the section's last line that is not
      // blank, comments included.
      {"an_ordinary_key_goes_after_the_comments",
       "[Temp]\r\nA=1\r\n;note\r\n\r\n[Host]\r\n", "Temp", "K",
       "[Temp]\r\nA=1\r\n;note\r\nK=new\r\n\r\n[Host]\r\n", "new"},
  };
  return rules;
}

}  // namespace kelmacc::testing
