/*
 * Exercises reading and writing single keys of an INI settings file through the library's public
 * functions, on real files in temporary directories. Reads are checked against a table-driven
 * corpus, both on the text in memory and through a file on disk. Writes are checked by comparing
 * the whole file with its expected bytes and then reading the key back, so a write that finds its
 * key but disturbs a neighbouring line still fails. The remaining tests cover refused arguments,
 * failed writes, UTF-16 files, symbolic links and the host's wrappers for the business date and
 * staff code.
 */
#include "kelmacc/settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/host_settings.h"
#include "support/error_of.h"
#include "support/ini_corpus.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::Utf16File;
using testing::WriteFile;

// One key asked of a file of the golden corpus (tests/data/ini).
struct CorpusCase {
  std::string name;  // the file's stem, and which of its reads
  std::string bytes;
  testing::IniCorpusRead read;
};

// Shown by the test list and in failures instead of the case's bytes.
void PrintTo(const CorpusCase& c, std::ostream* out) {
  *out << c.name << " (table.txt:" << c.read.line << ")";
}

// Called while gtest registers the parameterized tests, before any of them runs, so an exception
// that escaped here would end the program without a test report. On failure the cases gathered so
// far are returned.
std::vector<CorpusCase> CorpusCases() {
  std::vector<CorpusCase> cases;
  try {
    for (const testing::IniCorpusFile& file :
         testing::ReadIniCorpus(testing::IniCorpusDir())) {
      for (size_t i = 0; i < file.reads.size(); ++i) {
        std::string name = testing::IniCorpusStem(file);
        // Test names must be unique within the suite, so the number is added only when a file has
        // several reads: three reads of one file become stem_1, stem_2 and stem_3, while a single
        // read keeps the bare stem.
        if (file.reads.size() > 1) name += "_" + std::to_string(i + 1);
        cases.push_back({name, file.bytes, file.reads[i]});
      }
    }
  } catch (const std::exception&) {
    // IniCorpus.ReadsWhole reports it.
  }
  return cases;
}

TEST(IniCorpus, ReadsWhole) {
  std::vector<testing::IniCorpusFile> files;
  // Makes visible the failure that CorpusCases swallows. If the read throws, `files` also stays
  // empty, and the next check catches a corpus that loads without error but holds nothing.
  EXPECT_NO_THROW(files = testing::ReadIniCorpus(testing::IniCorpusDir()));
  EXPECT_FALSE(files.empty());
}

class ReadIniValueTest : public ::testing::TestWithParam<CorpusCase> {};

// The reader gives the corpus's answer (Windows', but for the differences the
// library keeps) for every key: from the file's text, and through a file on
// disk.
TEST_P(ReadIniValueTest, ReadsLikeThePrivateProfileFunctions) {
  const testing::IniCorpusRead& read = GetParam().read;
  EXPECT_EQ(FindIniValueInText(GetParam().bytes, read.section, read.key),
            read.answer);
  TempDir dir;
  const std::string file = dir.File("settings.ini");
  WriteFile(file, GetParam().bytes);
  // The optional value tells a missing key from a key with an empty value. ReadIniValue below
  // returns a plain string, where both are "", hence the value_or.
  EXPECT_EQ(LookUpIniValue(read.section, read.key, file).value, read.answer);
  EXPECT_EQ(ReadIniValue(read.section, read.key, file),
            read.answer.value_or(""));
}

INSTANTIATE_TEST_SUITE_P(Corpus, ReadIniValueTest,
                         ::testing::ValuesIn(CorpusCases()),
                         [](const ::testing::TestParamInfo<CorpusCase>& info) {
                           // gtest accepts only letters, digits and underscores in these names, so
                           // the stems of the corpus files have to keep to them.
                           return info.param.name;
                         });

TEST(ReadIniValue, MissingFileReadsEmpty) {
  TempDir dir;
  // A file that does not exist is no error for a reader; a path that exists but cannot be read is
  // one, as the last HostSettings test shows.
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", dir.File("none.ini")), "");
}

// What a write of one key makes of a file: every other byte stays.
TEST(WriteIniValue, WritesTheKeyAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    // Not the same as an empty string, which would create a file of no bytes before the write.
    std::optional<std::string> before;  // nothing: no file
    const char* value;                  // of StaffReturnCode in [Temp]
    std::string after;
  };
  // The expected texts fix where a line goes and what it looks like. A replaced line loses its
  // blanks but keeps the file's spelling: "  staffreturncode = OLD" becomes
  // "staffreturncode=S002". A new key goes after the last non-blank line of its section, before
  // the blank line that separates it from [Host]. Where two sections are called [Temp], only the
  // first counts, so the key is added there although the second already has it. Added lines end in
  // CR LF even in a file that uses other line ends.
  const Case cases[] = {
      {"new_file", std::nullopt, "S001", "[Temp]\r\nStaffReturnCode=S001\r\n"},
      {"replace_in_place",
       "; host settings\n"
       "[Host]\r\n"
       "Printer = LPT1 \r\n"
       "\r\n"
       "[temp]\r\n"
       "BusDate=2014-03-15\r\n"
       "  staffreturncode = OLD\r\n"
       "Other=\"x\"\n"
       "[Last]\r"
       "Z=1",
       "S002",
       "; host settings\n"
       "[Host]\r\n"
       "Printer = LPT1 \r\n"
       "\r\n"
       "[temp]\r\n"
       "BusDate=2014-03-15\r\n"
       "staffreturncode=S002\r\n"
       "Other=\"x\"\n"
       "[Last]\r"
       "Z=1"},
      {"append_key_at_the_end_of_its_section",
       "[Temp]\r\nBusDate=2014-03-15\r\n\r\n[Host]\r\nA=1\r\n", "S003",
       "[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=S003\r\n\r\n"
       "[Host]\r\nA=1\r\n"},
      {"append_section_after_a_last_line_without_line_end", "[Host]\r\nA=1",
       "S004", "[Host]\r\nA=1\r\n[Temp]\r\nStaffReturnCode=S004\r\n"},
      {"key_in_a_last_section_without_line_end",
       "\xEF\xBB\xBF[Temp]\nBusDate=2014-03-15", "",
       "\xEF\xBB\xBF[Temp]\nBusDate=2014-03-15\r\nStaffReturnCode=\r\n"},
      {"first_section_of_the_name",
       "[Temp]\r\nA=1\r\n[Temp]\r\nStaffReturnCode=old\r\n", "new",
       "[Temp]\r\nA=1\r\nStaffReturnCode=new\r\n[Temp]\r\n"
       "StaffReturnCode=old\r\n"},
  };
  for (const Case& c : cases) {
    // A fresh directory for each case, so that no settings file of an earlier case is there when
    // "new_file" expects none.
    TempDir dir;
    const std::string file = dir.File("host.ini");
    if (c.before) WriteFile(file, *c.before);
    WriteIniValue("Temp", "StaffReturnCode", c.value, file);
    EXPECT_EQ(ReadFile(file), c.after) << c.name;
    // For the case with an empty value this read would also pass if the key were missing; the byte
    // comparison above is what proves that its line was written.
    EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), c.value) << c.name;
  }
}

// Windows' rules for the line a write changes or adds (the golden corpus,
// tests/data/ini, has the same rules for reading).
TEST(WriteIniValue, WritesTheLineAsWindowsDoes) {
  struct Case {
    const char* name;
    // The file exists in each of these cases, even when this is empty. Blanks and vertical tabs
    // around a name are ignored when it is matched, so "\v[ Temp\v]" is found as Temp, and the
    // section line itself stays untouched.
    std::string before;
    const char* section;
    const char* key;
    std::string after;
  };
  // A comment's key (";K") is written as Windows writes it, and never reads
  // back: it is a comment.
  const Case cases[] = {
      {"replacing_keeps_the_files_spelling_of_the_key",
       "[TEMP]\r\nstaffRETURNcode=old\r\n", "Temp", "StaffReturnCode",
       "[TEMP]\r\nstaffRETURNcode=new\r\n"},
      {"replacing_writes_the_line_without_blanks",
       "[Temp]\r\n  StaffReturnCode  =  old  \n[Host]\r\n", "Temp",
       "StaffReturnCode", "[Temp]\r\nStaffReturnCode=new\r\n[Host]\r\n"},
      {"a_comment_is_not_replaced",
       "[Temp]\r\n;StaffReturnCode=old\r\n\r\n[Host]\r\n", "Temp",
       "StaffReturnCode",
       "[Temp]\r\n;StaffReturnCode=old\r\nStaffReturnCode=new\r\n\r\n"
       "[Host]\r\n"},
      {"vertical_tabs_around_the_key_in_the_file",
       "[Temp]\r\n\vStaffReturnCode\v=old\r\n", "Temp", "StaffReturnCode",
       "[Temp]\r\nStaffReturnCode=new\r\n"},
      {"vertical_tabs_around_the_section_in_the_file", "\v[ Temp\v]\r\nA=1\r\n",
       "Temp", "StaffReturnCode",
       "\v[ Temp\v]\r\nA=1\r\nStaffReturnCode=new\r\n"},
      {"a_file_of_only_a_utf8_mark_gets_no_empty_line", "\xEF\xBB\xBF", "Temp",
       "StaffReturnCode", "\xEF\xBB\xBF[Temp]\r\nStaffReturnCode=new\r\n"},
      {"an_empty_file_gets_no_empty_line", "", "Temp", "StaffReturnCode",
       "[Temp]\r\nStaffReturnCode=new\r\n"},
      {"a_utf8_mark_before_the_section", "\xEF\xBB\xBF[Temp]\r\nA=1\r\n",
       "Temp", "StaffReturnCode",
       "\xEF\xBB\xBF[Temp]\r\nA=1\r\nStaffReturnCode=new\r\n"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const std::string file = dir.File("host.ini");
    WriteFile(file, c.before);
    WriteIniValue(c.section, c.key, "new", file);
    EXPECT_EQ(ReadFile(file), c.after) << c.name;
    EXPECT_EQ(ReadIniValue(c.section, c.key, file),
              c.key[0] == ';' ? "" : "new")
        << c.name;
  }
}

TEST(WriteIniValue, KeepsTheRulesWindowsKeepsForNamesAndCommentKeys) {
  for (const testing::IniWriteRule& rule : testing::IniWriteRules()) {
    TempDir dir;
    const std::string file = dir.File("host.ini");
    WriteFile(file, rule.before);
    WriteIniValue(rule.section, rule.key, "new", file);
    EXPECT_EQ(ReadFile(file), rule.after) << rule.name;
    // Looked up as an optional rather than through ReadIniValue, so that a rule can tell a key
    // that never reads back from one that reads back empty.
    EXPECT_EQ(LookUpIniValue(rule.section, rule.key, file).value,
              rule.read_back)
        << rule.name;
  }
}

TEST(WriteIniValue, RefusesLineBreaksAndNul) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  // Written into a line, the first text would end it early and add a second BusDate key. The last
  // one needs its explicit length, because a string built from the literal alone would stop at the
  // NUL.
  const std::string bad[] = {"a\r\nBusDate=1999-01-01", "a\n", "a\rb",
                             std::string("a\0b", 3)};
  for (const std::string& text : bad) {
    // Puts the bad text in the section, the key and the value in turn, with the other two valid,
    // so each error belongs to one argument. That makes four texts times three places, twelve
    // refused calls, and the comparison after the loops shows that none of them changed the file.
    for (int where = 0; where < 3; ++where) {
      EXPECT_EQ(testing::ErrorOf([&] {
                  WriteIniValue(where == 0 ? text : "Temp",
                                where == 1 ? text : "StaffReturnCode",
                                where == 2 ? text : "S", file);
                }).number(),
                kInvalidArgument)
          << "argument " << where;
    }
  }
  EXPECT_EQ(ReadFile(file), "[Temp]\r\nBusDate=2014-03-15\r\n");
}

TEST(WriteIniValue, ReportsAFailureAndLeavesTheFileAsItWas) {
  if (::geteuid() == 0) {
    // Root writes through permission bits; use a directory that cannot exist.
    TempDir dir;
    // A regular file stands where the path needs a directory, which makes the open fail for root
    // too.
    WriteFile(dir.File("plain"), "x");
    const Error e = testing::ErrorOf([&] {
      WriteIniValue("Temp", "StaffReturnCode", "S", dir.File("plain/sub.ini"));
    });
    EXPECT_EQ(e.number(), kPathFileAccessError);
    EXPECT_NE(e.description().find("plain/sub.ini"), std::string::npos);
    return;
  }
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nStaffReturnCode=old\r\n");
  // Mode 0500 lets the owner list and enter the directory but not create anything in it. The
  // settings file itself stays writable, so the error comes from the write's need to make files
  // beside it. The mode is put back before the file is checked.
  ASSERT_EQ(::chmod(dir.path().c_str(), 0500), 0);
  EXPECT_EQ(testing::ErrorOf([&] {
              WriteIniValue("Temp", "StaffReturnCode", "new", file);
            }).number(),
            kPathFileAccessError);
  ::chmod(dir.path().c_str(), 0700);
  EXPECT_EQ(ReadFile(file), "[Temp]\r\nStaffReturnCode=old\r\n");
}

TEST(WriteIniValue, ReplacesTheFileWithoutLeavingTemporaryFiles) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  // With the common umask of 022 a newly created file gets 0644, so a replacement that did not
  // take over the old file's mode would show up at the end of this test.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  WriteIniValue("Temp", "StaffReturnCode", "S", file);
  // The settings file and the writers' lock file beside it.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "host.ini" || name == "host.ini.lock") << name;
    ++entries;
  }
  // Names in a directory are distinct and only two are accepted above, so a count of two means
  // that both files are there and nothing else is.
  EXPECT_EQ(entries, 2u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  // The mask drops the file type bits that st_mode also carries.
  EXPECT_EQ(st.st_mode & 0777, 0640u);
}

TEST(WriteIniValue, KeepsAUtf16FileUtf16InItsByteOrder) {
  // Every line the write does not touch keeps its 16-bit units, a lone
  // surrogate and an odd last byte included.
  const std::u16string lone = std::u16string(u"Odd=") + char16_t{0xDC00};
  struct Case {
    const char* name;
    std::u16string before;
    const char* section;
    const char* key;
    // In UTF-8, as callers pass it, while the file's text before and after is UTF-16: the bytes C3
    // A9 have to become the one unit 00E9, and F0 9F 98 80 the surrogate pair for U+1F600.
    const char* value;
    std::u16string after;
  };
  const Case cases[] = {
      {"replace", u"[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=old\r\n",
       "Temp", "StaffReturnCode", "S\xC3\xA9",
       u"[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=S\u00E9\r\n"},
      {"append_key", u"[Temp]\nBusDate=x\n\n[Host]\n" + lone + u"\n", "Temp",
       "StaffReturnCode", "S001",
       u"[Temp]\nBusDate=x\nStaffReturnCode=S001\r\n\n[Host]\n" + lone + u"\n"},
      {"append_section", u"[Host]\r\nName=\u4E2D\U0001F600", "Temp",
       "StaffReturnCode", "\xF0\x9F\x98\x80",
       u"[Host]\r\nName=\u4E2D\U0001F600\r\n[Temp]\r\n"
       u"StaffReturnCode=\U0001F600\r\n"},
      {"mark_only", u"", "Temp", "K", "v", u"[Temp]\r\nK=v\r\n"},
  };
  for (const bool big_endian : {false, true}) {
    for (const Case& c : cases) {
      TempDir dir;
      const std::string file = dir.File("host.ini");
      // The extra 7F gives the file an odd number of bytes, so its last byte is half a unit. It
      // has to stay last: appended lines go in before it, even when the text before it is empty.
      WriteFile(file, Utf16File(c.before, big_endian) + "\x7F");
      WriteIniValue(c.section, c.key, c.value, file);
      EXPECT_EQ(ReadFile(file), Utf16File(c.after, big_endian) + "\x7F")
          << c.name << (big_endian ? " (big-endian)" : "");
      // Reading converts back, so the caller gets the same UTF-8 bytes that were written.
      EXPECT_EQ(ReadIniValue(c.section, c.key, file), c.value) << c.name;
    }
  }
}

TEST(WriteIniValue, RefusesTextAUtf16FileCannotHold) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  const std::string before = Utf16File(u"[Temp]\r\nStaffReturnCode=old\r\n");
  WriteFile(file, before);
  // Each value is malformed UTF-8 and so has no UTF-16 form: E9 opens a three-byte sequence that
  // never continues, ED A0 80 encodes the surrogate D800, and C0 AF is an overlong form of "/".
  for (const char* value : {"caf\xE9", "\xED\xA0\x80", "\xC0\xAF"}) {
    EXPECT_EQ(testing::ErrorOf([&] {
                WriteIniValue("Temp", "StaffReturnCode", value, file);
              }).number(),
              kInvalidArgument)
        << value;
  }
  EXPECT_EQ(ReadFile(file), before);
}

TEST(WriteIniValue, WritesThroughASymbolicLink) {
  TempDir dir;
  const std::string real = dir.File("real.ini");
  const std::string link = dir.File("link.ini");
  WriteFile(real, "[Temp]\r\nBusDate=2014-03-15\r\n");
  std::filesystem::create_symlink(real, link);
  WriteIniValue("Temp", "StaffReturnCode", "S", link);
  // Replacing the file under the link's own name would leave a regular file here and the old text
  // in real.ini; this check and the next rule out both.
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", real), "S");
}

// The host's glue: BusDate written and StaffReturnCode read as the library
// writes and reads the settings file.
TEST(HostSettings, WritesBusDateAsTheLibraryWritesAndReadsTheStaffCode) {
  testing::ScopedSettingsFile settings;
  // The host's functions below are given this path, so it has to be the scoped file before
  // anything is written.
  EXPECT_EQ(SettingsFilePath(), settings.path());
  // No file yet: no staff code, and the first write makes the file.
  EXPECT_EQ(ReadStaffReturnCode(SettingsFilePath()), "");
  WriteBusinessDate(SettingsFilePath(), "2014-03-15");
  EXPECT_EQ(settings.Read(), "[Temp]\r\nBusDate=2014-03-15\r\n");

  // The host's other keys and the library's StaffReturnCode stay; the date is
  // replaced in its line.
  settings.Write(
      "; till\r\n[Host]\r\nPrinter=LPT1\r\n[temp]\r\n"
      "  busdate = 2014-03-15 \r\nStaffReturnCode=S001\r\n");
  WriteBusinessDate(SettingsFilePath(), "2014-03-16");
  EXPECT_EQ(settings.Read(),
            "; till\r\n[Host]\r\nPrinter=LPT1\r\n[temp]\r\n"
            "busdate=2014-03-16\r\nStaffReturnCode=S001\r\n");
  EXPECT_EQ(ReadStaffReturnCode(SettingsFilePath()), "S001");
  // Under the writers' lock, through the library's writer.
  EXPECT_TRUE(std::filesystem::exists(settings.path() + ".lock"));

  // A text that would add lines of its own is refused; the file stays.
  const std::string before = settings.Read();
  // Written as it is, this value would end the BusDate line and open a section [X], and the keys
  // that follow it in the file would then belong to that section.
  EXPECT_EQ(testing::ErrorOf([&] {
              WriteBusinessDate(SettingsFilePath(), "2014-03-17\r\n[X]");
            }).number(),
            kInvalidArgument);
  EXPECT_EQ(settings.Read(), before);
}

TEST(HostSettings, AFileThatCannotBeReadIsAnErrorNotAnEmptyCode) {
  testing::ScopedSettingsFile settings;
  // A directory at the path exists but cannot be read as a file, which sets it apart from the
  // missing file that gives an empty code.
  std::filesystem::create_directory(settings.path());
  const Error error =
      testing::ErrorOf([&] { ReadStaffReturnCode(SettingsFilePath()); });
  EXPECT_EQ(error.number(), kPathFileAccessError);
  EXPECT_NE(error.description().find(settings.path()), std::string::npos)
      << error.description();
  // The system's own text for EISDIR, so the message has to carry the reason as well as the path.
  EXPECT_NE(error.description().find("Is a directory"), std::string::npos)
      << error.description();
  // The writer must fail in the same way, not treat the unreadable path as an empty file and start
  // a new one.
  EXPECT_EQ(testing::ErrorOf([&] {
              WriteBusinessDate(SettingsFilePath(), "2014-03-15");
            }).number(),
            kPathFileAccessError);
}

}  // namespace
}  // namespace kelmacc
