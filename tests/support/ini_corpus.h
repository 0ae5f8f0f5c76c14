// The settings file's golden corpus (tests/data/ini): files and what Windows'
// GetPrivateProfileString answers for the keys asked of them, marking where
// Wine's kernel32 answers otherwise. tests/data/ini/table.txt describes the
// format. Needs nothing of GoogleTest, so that the fuzzers' seed maker reads
// the same corpus.
#ifndef KELMACC_TESTS_SUPPORT_INI_CORPUS_H_
#define KELMACC_TESTS_SUPPORT_INI_CORPUS_H_

#include <optional>
#include <string>
#include <vector>

namespace kelmacc::testing {

// One key asked of a file.
struct IniCorpusRead {
  std::string section;
  std::string key;
  // The library's answer, which is Windows' (nothing: the key is missing).
  std::optional<std::string> answer;
  // Where the library keeps an answer of its own instead: Windows' and why.
  bool windows_differs = false;
  std::optional<std::string> windows;
  std::string windows_why;
  // Where Wine's kernel32 answers otherwise: its answer and why.
  bool wine_differs = false;
  std::optional<std::string> wine;
  std::string wine_why;
  int line = 0;  // in the table
};

// A write the fuzzer starts from.
struct IniCorpusChange {
  std::string section;
  std::string key;
  std::string value;
};

struct IniCorpusFile {
  std::string name;  // in files/, e.g. "plain.ini"
  std::string bytes;
  std::vector<IniCorpusRead> reads;
  std::vector<IniCorpusChange> changes;
};

// A write of the rules Windows keeps for the caller's names and for keys that
// begin with ';': the file before, the write of the value "new", the file
// after, and what a read with the same names then gives (nothing: missing).
// The Linux writer's suite and the Windows suite under Wine both check the
// library's writer against it.
struct IniWriteRule {
  const char* name;
  std::string before;
  const char* section;
  const char* key;
  std::string after;
  std::optional<std::string> read_back;
};
const std::vector<IniWriteRule>& IniWriteRules();

// The corpus in `dir` (its table.txt and files/), files in the order the
// table first names them. Throws std::runtime_error naming the table's line
// when a line is malformed or names a file that cannot be read.
std::vector<IniCorpusFile> ReadIniCorpus(const std::string& dir);

// Where the corpus is: KELMACC_INI_CORPUS_DIR, as the build gives it.
std::string IniCorpusDir();

// The file's name without ".ini", for test names ("plain").
std::string IniCorpusStem(const IniCorpusFile& file);

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_INI_CORPUS_H_
