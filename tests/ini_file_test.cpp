#include "settings/ini_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <optional>

#include "base/error.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::Utf16File;
using testing::WriteFile;

struct ReadCase {
  const char* name;
  std::string content;
  const char* section;
  const char* key;
  std::string expected;
};

// Shown by the test list and in failures instead of the case's bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadIniValueTest : public ::testing::TestWithParam<ReadCase> {};

TEST_P(ReadIniValueTest, ReadsLikeThePrivateProfileFunctions) {
  TempDir dir;
  const std::string file = dir.File("settings.ini");
  WriteFile(file, GetParam().content);
  EXPECT_EQ(ReadIniValue(GetParam().section, GetParam().key, file),
            GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Files, ReadIniValueTest,
    ::testing::Values(
        ReadCase{"plain", "[Temp]\r\nBusDate=2014-03-15\r\n", "Temp", "BusDate",
                 "2014-03-15"},
        ReadCase{"section_case", "[TEMP]\r\nBusDate=x\r\n", "Temp", "BusDate",
                 "x"},
        ReadCase{"key_case", "[temp]\r\nbusdate=x\r\n", "Temp", "BUSDATE", "x"},
        ReadCase{"blanks", "  [ Temp ]  \r\n  BusDate  =   2014-03-15  \r\n",
                 "Temp", "BusDate", "2014-03-15"},
        ReadCase{"tabs", "[Temp]\r\n\tBusDate\t=\tx y\t\r\n", "Temp", "BusDate",
                 "x y"},
        ReadCase{"double_quotes", "[Temp]\r\nBusDate=\"2014-03-15\"\r\n",
                 "Temp", "BusDate", "2014-03-15"},
        ReadCase{"single_quotes", "[Temp]\r\nBusDate= ' a b ' \r\n", "Temp",
                 "BusDate", " a b "},
        ReadCase{"unmatched_quotes", "[Temp]\r\nBusDate=\"abc'\r\n", "Temp",
                 "BusDate", "\"abc'"},
        ReadCase{"lone_quote", "[Temp]\r\nBusDate=\"\r\n", "Temp", "BusDate",
                 "\""},
        ReadCase{"first_section_only",
                 "[Temp]\r\nOther=1\r\n[Temp]\r\nBusDate=second\r\n", "Temp",
                 "BusDate", ""},
        ReadCase{"first_key_wins", "[Temp]\r\nBusDate=a\r\nBusDate=b\r\n",
                 "Temp", "BusDate", "a"},
        ReadCase{"other_section", "[Host]\r\nBusDate=x\r\n[Temp]\r\nA=1\r\n",
                 "Temp", "BusDate", ""},
        ReadCase{"key_before_any_section", "BusDate=x\r\n[Temp]\r\n", "Temp",
                 "BusDate", ""},
        ReadCase{"missing_section", "[Host]\r\nA=1\r\n", "Temp", "BusDate", ""},
        ReadCase{"empty_value", "[Temp]\r\nBusDate=\r\n", "Temp", "BusDate",
                 ""},
        ReadCase{"value_with_equals", "[Temp]\r\nK=a=b\r\n", "Temp", "K",
                 "a=b"},
        ReadCase{"lf_endings", "[Host]\nA=1\n[Temp]\nBusDate=lf\n", "Temp",
                 "BusDate", "lf"},
        ReadCase{"cr_endings", "[Host]\rA=1\r[Temp]\rBusDate=cr\r", "Temp",
                 "BusDate", "cr"},
        ReadCase{"no_final_line_end", "[Temp]\r\nBusDate=end", "Temp",
                 "BusDate", "end"},
        ReadCase{"bom", "\xEF\xBB\xBF[Temp]\r\nBusDate=bom\r\n", "Temp",
                 "BusDate", "bom"},
        ReadCase{"comment_is_not_the_key", "[Temp]\r\n;BusDate=x\r\n", "Temp",
                 "BusDate", ""},
        // Values are cut after 254 characters: the 255th (a distinct 'X')
        // and everything after it never come back.
        ReadCase{"value_of_253",
                 "[Temp]\r\nK=" + std::string(252, 'v') + "Z\r\n", "Temp", "K",
                 std::string(252, 'v') + "Z"},
        ReadCase{"value_of_254",
                 "[Temp]\r\nK=" + std::string(253, 'v') + "Z\r\n", "Temp", "K",
                 std::string(253, 'v') + "Z"},
        ReadCase{"value_of_255",
                 "[Temp]\r\nK=" + std::string(254, 'v') + "X\r\n", "Temp", "K",
                 std::string(254, 'v')},
        ReadCase{"value_of_300",
                 "[Temp]\r\nK=" + std::string(253, 'v') + "ZX" +
                     std::string(45, 'y') + "\r\n",
                 "Temp", "K", std::string(253, 'v') + "Z"},
        ReadCase{"eight_bit_bytes", "[Temp]\r\nK=caf\xE9\r\n", "Temp", "K",
                 "caf\xE9"},
        // UTF-16LE files, read as the Windows profile functions read them; the
        // value comes back as UTF-8.
        ReadCase{"utf16", Utf16File(u"[Temp]\r\nBusDate=2014-03-15\r\n"),
                 "Temp", "BusDate", "2014-03-15"},
        ReadCase{
            "utf16_text",
            Utf16File(u"[Host]\nA=1\n[TEMP]\n Name = \"Zo\u00EB \u4E2D\" \n"),
            "Temp", "name", "Zo\xC3\xAB \xE4\xB8\xAD"},
        ReadCase{"utf16_surrogate_pair",
                 Utf16File(u"[Temp]\r\nK=\U0001F600\r\n"), "Temp", "K",
                 "\xF0\x9F\x98\x80"},
        ReadCase{"utf16_lone_surrogate",
                 Utf16File(std::u16string(u"[Temp]\r\nK=a") + char16_t{0xD800} +
                           u"b\r\n"),
                 "Temp", "K",
                 "a\xEF\xBF\xBD"
                 "b"},
        ReadCase{"utf16_long_value_cut_between_characters",
                 Utf16File(u"[Temp]\r\nK=" + std::u16string(100, u'\u4E2D')),
                 "Temp", "K",
                 [] {
                   std::string v;
                   for (int i = 0; i < 84; ++i) v += "\xE4\xB8\xAD";
                   return v;
                 }()},
        ReadCase{"utf16_mark_only", "\xFF\xFE", "Temp", "K", ""},
        ReadCase{"utf16be",
                 Utf16File(u"[Temp]\r\nBusDate=2014-03-15\r\n", true), "Temp",
                 "BusDate", "2014-03-15"},
        ReadCase{"utf16be_text",
                 Utf16File(
                     u"[Host]\nA=1\n[TEMP]\n Name = \"Zo\u00EB \U0001F600\" \n",
                     true),
                 "Temp", "name", "Zo\xC3\xAB \xF0\x9F\x98\x80"},
        ReadCase{"utf16be_mark_only", "\xFE\xFF", "Temp", "K", ""},
        // Windows' rules (each also in the writer's table below): a line
        // whose first character after its blanks is ';' is a comment, never
        // a key; a vertical tab is a blank; blanks around the caller's names
        // carry no meaning.
        ReadCase{"comment_is_never_a_key", "[Temp]\r\n;BusDate=x\r\n", "Temp",
                 ";BusDate", ""},
        ReadCase{"comment_after_blanks", "[Temp]\r\n \t;K = v\r\n", "Temp",
                 ";K", ""},
        ReadCase{"comment_of_blanks_and_key", "[Temp]\r\n; K=v\r\n", "Temp",
                 "; K", ""},
        ReadCase{"semicolon_inside_a_key", "[Temp]\r\nK;=v\r\n", "Temp", "K;",
                 "v"},
        ReadCase{"semicolon_starting_a_value", "[Temp]\r\nK=;v\r\n", "Temp",
                 "K", ";v"},
        ReadCase{"vertical_tab_around_key_and_value",
                 "[Temp]\r\n\vBusDate\v=\v x\vy \v\r\n", "Temp", "BusDate",
                 "x\vy"},
        ReadCase{"vertical_tab_around_section", "\v[\vTemp\v]\r\nK=v\r\n",
                 "Temp", "K", "v"},
        ReadCase{"vertical_tab_inside_quotes", "[Temp]\r\nK=\"\va\v\"\r\n",
                 "Temp", "K", "\va\v"},
        ReadCase{"blanks_around_the_callers_names",
                 "[Temp]\r\nBusDate=2014-03-15\r\n", " \tTemp\v ",
                 "\v BusDate\t", "2014-03-15"},
        ReadCase{"blanks_inside_the_callers_names_count",
                 "[Temp]\r\nBus Date=x\r\n", "Temp", "BusDate", ""},
        ReadCase{"comment_in_utf16be",
                 Utf16File(u"[Temp]\r\n ;K=v\r\nK=w\r\n", true), "Temp", "K",
                 "w"},
        ReadCase{"utf16_odd_last_byte",
                 Utf16File(u"[Temp]\r\nK=v\r\n") + "\x41", "Temp", "K", "v"}),
    [](const ::testing::TestParamInfo<ReadCase>& info) {
      return std::string(info.param.name);
    });

TEST(ReadIniValue, MissingFileReadsEmpty) {
  TempDir dir;
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", dir.File("none.ini")), "");
}

// What a write of one key makes of a file: every other byte stays.
TEST(WriteIniValue, WritesTheKeyAndKeepsEveryOtherByte) {
  struct Case {
    const char* name;
    std::optional<std::string> before;  // nothing: no file
    const char* value;                  // of StaffReturnCode in [Temp]
    std::string after;
  };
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
    TempDir dir;
    const std::string file = dir.File("host.ini");
    if (c.before) WriteFile(file, *c.before);
    WriteIniValue("Temp", "StaffReturnCode", c.value, file);
    EXPECT_EQ(ReadFile(file), c.after) << c.name;
    EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), c.value) << c.name;
  }
}

// Windows' rules for the line a write changes or adds (the reader's table
// above has the same rules for reading).
TEST(WriteIniValue, WritesTheLineAsWindowsDoes) {
  struct Case {
    const char* name;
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
      {"a_comment_after_blanks_is_not_replaced", "[Temp]\r\n\t ;K=old\r\n",
       "Temp", ";K", "[Temp]\r\n\t ;K=old\r\n;K=new\r\n"},
      {"vertical_tabs_around_the_key_in_the_file",
       "[Temp]\r\n\vStaffReturnCode\v=old\r\n", "Temp", "StaffReturnCode",
       "[Temp]\r\nStaffReturnCode=new\r\n"},
      {"vertical_tabs_around_the_section_in_the_file", "\v[ Temp\v]\r\nA=1\r\n",
       "Temp", "StaffReturnCode",
       "\v[ Temp\v]\r\nA=1\r\nStaffReturnCode=new\r\n"},
      {"blanks_around_the_callers_names_are_not_written", "", " Temp\v",
       "\tStaffReturnCode ", "[Temp]\r\nStaffReturnCode=new\r\n"},
      {"blanks_around_the_callers_names_find_the_key",
       "[Temp]\r\nStaffReturnCode=old\r\n", "\vTemp ", " StaffReturnCode\v",
       "[Temp]\r\nStaffReturnCode=new\r\n"},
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

TEST(WriteIniValue, RefusesLineBreaksAndNul) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  const std::string bad[] = {"a\r\nBusDate=1999-01-01", "a\n", "a\rb",
                             std::string("a\0b", 3)};
  for (const std::string& text : bad) {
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
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  WriteIniValue("Temp", "StaffReturnCode", "S", file);
  // The settings file and the writers' lock file beside it.
  size_t entries = 0;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    EXPECT_TRUE(name == "host.ini" || name == "host.ini.lock") << name;
    ++entries;
  }
  EXPECT_EQ(entries, 2u);
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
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
      WriteFile(file, Utf16File(c.before, big_endian) + "\x7F");
      WriteIniValue(c.section, c.key, c.value, file);
      EXPECT_EQ(ReadFile(file), Utf16File(c.after, big_endian) + "\x7F")
          << c.name << (big_endian ? " (big-endian)" : "");
      EXPECT_EQ(ReadIniValue(c.section, c.key, file), c.value) << c.name;
    }
  }
}

TEST(WriteIniValue, RefusesTextAUtf16FileCannotHold) {
  TempDir dir;
  const std::string file = dir.File("host.ini");
  const std::string before = Utf16File(u"[Temp]\r\nStaffReturnCode=old\r\n");
  WriteFile(file, before);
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
  EXPECT_TRUE(std::filesystem::is_symlink(link));
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", real), "S");
}

}  // namespace
}  // namespace kelmacc
