// The settings file on Windows (run under Wine): the library's calls through
// kernel32, and the library's own INI reader and writer (which the POSIX
// build uses) compared with GetPrivateProfileStringA and
// WritePrivateProfileStringA on one corpus of files.
#include <gtest/gtest.h>
#include <windows.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/win32_text.h"
#include "settings/ini_file.h"
#include "settings/ini_text.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

template <typename Call>
int32_t ErrorNumber(Call&& call) {
  return testing::ErrorOf(std::forward<Call>(call)).number();
}

constexpr char kMissing[] = "\x01missing\x02";

// kernel32's own answer, bytes as they are (no code page conversion).
std::optional<std::string> Kernel32Value(const std::string& file,
                                         const std::string& section,
                                         const std::string& key) {
  char buffer[kMaxIniValueLength + 1];
  const DWORD length =
      ::GetPrivateProfileStringA(section.c_str(), key.c_str(), kMissing, buffer,
                                 sizeof buffer, file.c_str());
  std::string value(buffer, length);
  if (value == kMissing) return std::nullopt;
  return value;
}

std::string Show(const std::optional<std::string>& value) {
  return value ? "\"" + *value + "\"" : "(missing)";
}

struct Query {
  const char* section;
  const char* key;
};

struct CorpusFile {
  const char* name;
  std::string content;
  std::vector<Query> queries;
};

const std::vector<CorpusFile>& Corpus() {
  static const std::vector<CorpusFile> corpus = {
      {"plain",
       "[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=A17\r\n",
       {{"Temp", "BusDate"},
        {"Temp", "StaffReturnCode"},
        {"Temp", "Nope"},
        {"Other", "BusDate"}}},
      {"letter case",
       "[TEMP]\r\nbusdate=2014-03-15\r\n",
       {{"Temp", "BusDate"}, {"temp", "BUSDATE"}}},
      {"blanks around names and values",
       "  [ Temp ]  \r\n  BusDate  =   2014-03-15   \r\n\tTab\t=\tx\t\r\n",
       {{"Temp", "BusDate"}, {"Temp", "Tab"}}},
      {"quotes",
       "[Temp]\r\nA=\"quoted\"\r\nB='single'\r\nC=\"open\r\nD=\"a\" b\"\r\n"
       "E=\"\"\r\nF='mixed\"\r\n",
       {{"Temp", "A"},
        {"Temp", "B"},
        {"Temp", "C"},
        {"Temp", "D"},
        {"Temp", "E"},
        {"Temp", "F"}}},
      {"empty and missing values",
       "[Temp]\r\nEmpty=\r\nBlank=   \r\nNoEquals\r\n",
       {{"Temp", "Empty"}, {"Temp", "Blank"}, {"Temp", "NoEquals"}}},
      {"equals signs in the value", "[Temp]\r\nK=a=b==c\r\n", {{"Temp", "K"}}},
      {"the first of two sections and of two keys",
       "[Temp]\r\nK=first\r\nK=second\r\n[Temp]\r\nK=third\r\nL=later\r\n",
       {{"Temp", "K"}, {"Temp", "L"}}},
      {"a key of another section",
       "[A]\r\nK=1\r\n[B]\r\nK=2\r\n",
       {{"A", "K"}, {"B", "K"}}},
      {"LF line ends",
       "[Temp]\nBusDate=2014-03-15\nK=v\n",
       {{"Temp", "BusDate"}, {"Temp", "K"}}},
      {"no line end at the end", "[Temp]\r\nK=last", {{"Temp", "K"}}},
      {"entries before any section",
       "K=orphan\r\n[Temp]\r\nK=kept\r\n",
       {{"Temp", "K"}}},
      {"text after the section name",
       "[Temp] trailing\r\nK=v\r\n",
       {{"Temp", "K"}}},
      {"semicolon lines are keys too",
       "[Temp]\r\n;K=commented\r\nK=v\r\n",
       {{"Temp", "K"}, {"Temp", ";K"}}},
      {"a blank inside a key",
       "[Temp]\r\nStaff Code=7\r\n",
       {{"Temp", "Staff Code"}, {"Temp", "Staff"}}},
      {"UTF-8 byte-order mark",
       "\xEF\xBB\xBF[Temp]\r\nBusDate=2014-03-15\r\n",
       {{"Temp", "BusDate"}}},
      {"8-bit bytes pass through",
       "[Temp]\r\nName=Zo\xEB\r\n",
       {{"Temp", "Name"}}},
      {"a long value is cut to 254 bytes",
       "[Temp]\r\nLong=" + std::string(300, 'x') + "\r\n",
       {{"Temp", "Long"}}},
      {"empty file", "", {{"Temp", "K"}}},
  };
  return corpus;
}

TEST(IniFileOnWindows, OurReaderAnswersAsGetPrivateProfileStringA) {
  TempDir dir;
  const std::string file = dir.File("corpus.ini");
  for (const CorpusFile& c : Corpus()) {
    WriteFile(file, c.content);
    for (const Query& q : c.queries) {
      const auto ours = FindIniValueInText(c.content, q.section, q.key);
      const auto kernel32 = Kernel32Value(file, q.section, q.key);
      EXPECT_EQ(Show(ours), Show(kernel32))
          << c.name << ": [" << q.section << "] " << q.key;
    }
  }
}

TEST(IniFileOnWindows, Kernel32ReadsWhatOurWriterWrote) {
  TempDir dir;
  const std::string file = dir.File("ours.ini");
  struct Step {
    const char* section;
    const char* key;
    const char* value;
  };
  const Step steps[] = {
      {"Temp", "BusDate", "2014-03-15"},
      {"Temp", "StaffReturnCode", "A17"},
      {"Other", "K", "v"},
      {"Temp", "BusDate", "2014-03-16"},
      {"temp", "staffreturncode", ""},
      {"Temp", "Spaced", "a b  c"},
  };
  for (const CorpusFile& c : Corpus()) {
    std::string text = c.content;
    for (const Step& s : steps) {
      text = SetIniValueInText(text, s.section, s.key, s.value);
      WriteFile(file, text);
      EXPECT_EQ(Show(Kernel32Value(file, s.section, s.key)),
                Show(std::string(s.value)))
          << c.name << ": [" << s.section << "] " << s.key;
      // Every answer of the corpus file that the step did not change stays.
      for (const Query& q : c.queries) {
        EXPECT_EQ(Show(Kernel32Value(file, q.section, q.key)),
                  Show(FindIniValueInText(text, q.section, q.key)))
            << c.name << " after " << s.key << ": [" << q.section << "] "
            << q.key;
      }
    }
  }
}

TEST(IniFileOnWindows, OurReaderReadsWhatWritePrivateProfileStringAWrote) {
  TempDir dir;
  const std::string file = dir.File("kernel32.ini");
  for (const CorpusFile& c : Corpus()) {
    WriteFile(file, c.content);
    ASSERT_TRUE(::WritePrivateProfileStringA("Temp", "StaffReturnCode", "B42",
                                             file.c_str()));
    ASSERT_TRUE(
        ::WritePrivateProfileStringA("New", "Key", "new value", file.c_str()));
    const std::string written = ReadFile(file);
    EXPECT_EQ(Show(FindIniValueInText(written, "Temp", "StaffReturnCode")),
              "\"B42\"")
        << c.name;
    EXPECT_EQ(Show(FindIniValueInText(written, "New", "Key")), "\"new value\"")
        << c.name;
    for (const Query& q : c.queries) {
      EXPECT_EQ(Show(FindIniValueInText(written, q.section, q.key)),
                Show(Kernel32Value(file, q.section, q.key)))
          << c.name << ": [" << q.section << "] " << q.key;
    }
  }
}

// Cases our mends decide, where the library does not simply pass on what
// kernel32 does.
TEST(IniFileOnWindows, LineBreaksAndNulAreRefusedBeforeTheCall) {
  // kernel32 would write a value with CR LF as two lines, the second a key of
  // its own; the library refuses it with error 5 and the file stays as it was.
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  const std::string before = "[Temp]\r\nBusDate=2014-03-15\r\n";
  WriteFile(file, before);
  const std::string nul("a\0b", 3);
  const Query bad[] = {{"Temp", "K\r\nBusDate"}, {"Te\nmp", "K"}};
  for (const Query& q : bad) {
    EXPECT_EQ(ErrorNumber([&] { WriteIniValue(q.section, q.key, "v", file); }),
              kInvalidArgument)
        << q.key;
  }
  for (const std::string& value :
       {std::string("1\r\nBusDate=1999-01-01"), std::string("1\r2"), nul}) {
    EXPECT_EQ(ErrorNumber([&] {
                WriteIniValue("Temp", "StaffReturnCode", value, file);
              }),
              kInvalidArgument);
  }
  EXPECT_EQ(ReadFile(file), before);
}

TEST(IniFileOnWindows, AReadOnlyFileIsRefusedByTheLibrarysOwnCheck) {
  // Windows refuses to write a read-only file; Wine run as root writes it
  // anyway, so what is tested here is the library's own check, which gives
  // error 75 on both and leaves the file as it was.
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  const std::string before = "[Temp]\r\nBusDate=2014-03-15\r\n";
  WriteFile(file, before);
  ASSERT_TRUE(::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_READONLY));
  try {
    WriteIniValue("Temp", "StaffReturnCode", "A17", file);
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.number(), kPathFileAccessError);
    EXPECT_NE(e.description().find(file), std::string::npos) << e.description();
    EXPECT_NE(e.description().find("read-only"), std::string::npos)
        << e.description();
  }
  ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(ReadFile(file), before);
}

TEST(IniFileOnWindows, AFailedWriteIsError75WithWindowsOwnMessage) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string file;
  };
  const Case cases[] = {
      {"a folder that does not exist", dir.File("no-such-folder\\x.ini")},
      {"a folder at the path", dir.path()},
  };
  for (const Case& c : cases) {
    try {
      WriteIniValue("Temp", "StaffReturnCode", "A17", c.file);
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.number(), kPathFileAccessError) << c.name;
      EXPECT_NE(e.description().find(c.file), std::string::npos)
          << e.description();
      // The reason is the system's, and never a success message.
      EXPECT_EQ(e.description().find(win32::SystemMessage(ERROR_SUCCESS)),
                std::string::npos)
          << e.description();
      EXPECT_EQ(e.description().find("Success"), std::string::npos)
          << e.description();
    }
  }
  // Windows' own words for a missing folder.
  try {
    WriteIniValue("Temp", "K", "v", cases[0].file);
  } catch (const Error& e) {
    EXPECT_NE(e.description().find(win32::SystemMessage(ERROR_PATH_NOT_FOUND)),
              std::string::npos)
        << e.description();
  }
}

TEST(IniFileOnWindows, TextsAreConvertedBetweenUtf8AndTheAnsiCodePage) {
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  // "Zoë" in UTF-8; in the file it is in the system's ANSI code page.
  const std::string utf8 = "Zo\xC3\xAB";
  const std::optional<std::string> ansi = win32::Utf8ToAnsi(utf8);
  if (!ansi) GTEST_SKIP() << "code page " << ::GetACP() << " has no e-umlaut";
  WriteIniValue("Temp", "Name", utf8, file);
  EXPECT_EQ(ReadFile(file), "[Temp]\r\nName=" + *ansi + "\r\n");
  EXPECT_EQ(ReadIniValue("Temp", "Name", file), utf8);
  // A character the code page lacks is refused, not written as "?".
  if (::GetACP() != CP_UTF8 && !win32::Utf8ToAnsi("\xE6\xB1\x89")) {
    EXPECT_EQ(ErrorNumber(
                  [&] { WriteIniValue("Temp", "Name", "\xE6\xB1\x89", file); }),
              kInvalidArgument);
    EXPECT_EQ(ReadIniValue("Temp", "Name", file), utf8);
  }
}

TEST(IniFileOnWindows, FourThreadsSavingAtOnceAllSucceedAndLoseNothing) {
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  constexpr int kThreads = 4;
  constexpr int kSaves = 50;
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kSaves; ++i) {
        try {
          WriteIniValue("Temp", "Code" + std::to_string(t),
                        std::to_string(t * 1000 + i), file);
        } catch (const Error& e) {
          failures[t] = e.description();
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "") << "thread " << t;
    EXPECT_EQ(ReadIniValue("Temp", "Code" + std::to_string(t), file),
              std::to_string(t * 1000 + kSaves - 1));
  }
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", file), "2014-03-15");
}

}  // namespace
}  // namespace kelmacc
