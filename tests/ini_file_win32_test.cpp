// The settings file on Windows (run under Wine): the library's reads through
// kernel32 and its own writer, the INI text core (which the POSIX build uses
// for reading too) compared with GetPrivateProfileStringA and
// WritePrivateProfileStringA on one corpus of files, and the writer against
// crashes, readers and other writers in other processes.
//
// Where Wine and Windows differ, the library does what Windows does, and the
// test names the difference.
#include <gtest/gtest.h>
#include <windows.h>
// After windows.h, which it needs.
#include <sddl.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <iostream>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/base/text.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/settings/host_settings.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/ini_text.h"
#include "kelmacc/settings/settings_file_common.h"
#include "kelmacc/settings/settings_file_win32.h"
#include "support/error_of.h"
#include "support/ini_corpus.h"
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

// A file of the golden corpus (tests/data/ini) and the keys asked of it.
struct CorpusFile {
  std::string name;
  std::string content;
  std::vector<testing::IniCorpusRead> queries;
};

const std::vector<CorpusFile>& Corpus() {
  static const std::vector<CorpusFile> corpus = [] {
    std::vector<CorpusFile> files;
    for (testing::IniCorpusFile& file :
         testing::ReadIniCorpus(testing::IniCorpusDir())) {
      files.push_back(
          {file.name, std::move(file.bytes), std::move(file.reads)});
    }
    return files;
  }();
  return corpus;
}

// What GetPrivateProfileStringA gives for `value` read from the file
// `bytes`: a UTF-16 file's text comes back in the system's ANSI code page.
// Nothing when the code page lacks a character of it: the function then
// gives '?' for it, and comparing says nothing about the reader.
std::optional<std::optional<std::string>> AsKernel32GivesIt(
    std::string_view bytes, const std::optional<std::string>& value) {
  const IniEncoding encoding = IniEncodingOf(bytes);
  if (!value || (encoding != IniEncoding::kUtf16Le &&
                 encoding != IniEncoding::kUtf16Be)) {
    return value;
  }
  std::optional<std::string> ansi = win32::Utf8ToAnsi(*value);
  if (!ansi) return std::nullopt;
  return ansi;
}

std::string Where(const CorpusFile& c, const testing::IniCorpusRead& q) {
  return c.name + " (table.txt:" + std::to_string(q.line) + "): [" + q.section +
         "] " + q.key;
}

TEST(IniFileOnWindows, TheCorpusReadsWhole) {
  EXPECT_NO_THROW(Corpus());
  EXPECT_FALSE(Corpus().empty());
}

TEST(IniFileOnWindows, OurReaderAnswersAsGetPrivateProfileStringA) {
  TempDir dir;
  const std::string file = dir.File("corpus.ini");
  for (const CorpusFile& c : Corpus()) {
    WriteFile(file, c.content);
    for (const testing::IniCorpusRead& q : c.queries) {
      // Ours gives the corpus's answer (Windows', but for the differences
      // the library keeps).
      EXPECT_EQ(Show(FindIniValueInText(c.content, q.section, q.key)),
                Show(q.answer))
          << Where(c, q);
      // kernel32 gives it too; where Wine answers otherwise, it gives the
      // answer the corpus notes for Wine (else the note is stale).
      const auto expected =
          AsKernel32GivesIt(c.content, q.wine_differs ? q.wine : q.answer);
      if (!expected) continue;
      EXPECT_EQ(Show(Kernel32Value(file, q.section, q.key)), Show(*expected))
          << Where(c, q)
          << (q.wine_differs ? ": Wine differs: " + q.wine_why : "");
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
      for (const testing::IniCorpusRead& q : c.queries) {
        if (q.wine_differs) continue;
        const auto expected =
            AsKernel32GivesIt(text, FindIniValueInText(text, q.section, q.key));
        if (!expected) continue;
        EXPECT_EQ(Show(Kernel32Value(file, q.section, q.key)), Show(*expected))
            << Where(c, q) << " after " << s.key;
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
    for (const testing::IniCorpusRead& q : c.queries) {
      if (q.wine_differs) continue;
      const auto expected = AsKernel32GivesIt(
          written, FindIniValueInText(written, q.section, q.key));
      if (!expected) continue;
      EXPECT_EQ(Show(*expected), Show(Kernel32Value(file, q.section, q.key)))
          << Where(c, q);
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
  struct Name {
    const char* section;
    const char* key;
  };
  const Name bad[] = {{"Temp", "K\r\nBusDate"}, {"Te\nmp", "K"}};
  for (const Name& q : bad) {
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
      EXPECT_EQ(e.description().find(win32::SystemErrorText(ERROR_SUCCESS)),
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
    EXPECT_NE(
        e.description().find(win32::SystemErrorText(ERROR_PATH_NOT_FOUND)),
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

// The lines of a file as Wine's WritePrivateProfileStringA leaves the lines
// it did not change: Wine rewrites every line of the file on a write (blanks
// around names, '=' and values trimmed, blank lines dropped), where Windows
// and the library keep them byte for byte. Compared in this form, the two
// files must agree line for line.
std::vector<std::string> AsWineRewritesThem(std::string_view bytes) {
  constexpr std::string_view kBlanksAndVerticalTab(" \t\v", 3);
  const auto trim = [&](std::string_view text) {
    return std::string(Trim(text, kBlanksAndVerticalTab));
  };
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find_first_of("\r\n", start);
    if (end == std::string_view::npos) end = bytes.size();
    std::string line = trim(bytes.substr(start, end - start));
    const size_t equals = line.find('=');
    if (!line.empty() && line[0] == '[') {
      // A section line: its name, trimmed, and nothing after the ']'.
      const size_t close = line.find(']');
      line = "[" + trim(std::string_view(line).substr(1, close - 1)) + "]";
    } else if (equals != std::string::npos) {
      line = trim(std::string_view(line).substr(0, equals)) + "=" +
             trim(std::string_view(line).substr(equals + 1));
    }
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

TEST(IniFileOnWindows, OurWriterWritesTheLineWritePrivateProfileStringAWrites) {
  TempDir dir;
  const std::string file = dir.File("kernel32.ini");
  struct Change {
    const char* section;
    const char* key;
    const char* value;
  };
  const Change changes[] = {
      {"Temp", "StaffReturnCode", "B42"},  // a new key, or a present one
      {"Temp", "BusDate", "2014-03-16"},   // present in most files
      {"temp", "busdate", "x y"},          // the file's spelling stays
      {"New", "Key", "new value"},         // a new section
  };
  for (const CorpusFile& c : Corpus()) {
    // Wine reads past a UTF-8 mark but writes the file back without it in
    // the ANSI code page: it mixes encodings, which the library never does.
    if (IniEncodingOf(c.content) == IniEncoding::kUtf8Mark) continue;
    for (const Change& change : changes) {
      // A key that already holds the value: Wine leaves the file as it is,
      // so there is no written line to compare.
      if (FindIniValueInText(c.content, change.section, change.key) ==
          change.value) {
        continue;
      }
      const std::string label =
          c.name + ": [" + change.section + "] " + change.key;
      const IniEdit edit =
          PlanIniValueEdit(c.content, change.section, change.key, change.value);
      const std::string ours = ApplyIniEdit(c.content, edit);
      WriteFile(file, c.content);
      ASSERT_TRUE(::WritePrivateProfileStringA(change.section, change.key,
                                               change.value, file.c_str()));
      const std::string kernel32 = ReadFile(file);
      // Every byte outside the change stays; the change is whole lines.
      EXPECT_EQ(ours.substr(0, edit.offset), c.content.substr(0, edit.offset))
          << label;
      EXPECT_EQ(ours.substr(edit.offset + edit.inserted.size()),
                c.content.substr(edit.offset + edit.removed))
          << label;
      // The lines written are the bytes kernel32 wrote for them, code page,
      // CR LF and the key's spelling included (a leading CR LF ends a last
      // line that had none).
      std::string written = edit.inserted;
      const std::string crlf = IniEncodingOf(c.content) == IniEncoding::kBytes
                                   ? "\r\n"
                                   : std::string();
      if (!crlf.empty() && written.starts_with(crlf) && written != crlf) {
        written = written.substr(crlf.size());
      }
      EXPECT_NE(kernel32.find(written), std::string::npos)
          << label << ": ours wrote " << written << "kernel32 wrote "
          << kernel32;
      // In the same place: line for line, once Wine's rewrites of the lines
      // it did not change are applied to ours too.
      if (IniEncodingOf(c.content) == IniEncoding::kBytes) {
        EXPECT_EQ(AsWineRewritesThem(ours), AsWineRewritesThem(kernel32))
            << label;
      }
    }
  }
}

TEST(IniFileOnWindows, OurWriterKeepsTheRulesWindowsKeepsForNamesAndKeys) {
  // Windows' rules, which Wine's WritePrivateProfileStringA does not keep (it
  // strips every blank around the caller's names and appends a key that
  // begins with ';' after the section's comments): the library's writer
  // keeps them on Windows as on Linux. Wine's reads of the same names are the
  // corpus's `wine` lines.
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  for (const testing::IniWriteRule& rule : testing::IniWriteRules()) {
    WriteFile(file, rule.before);
    WriteIniValue(rule.section, rule.key, "new", file);
    EXPECT_EQ(ReadFile(file), rule.after) << rule.name;
    EXPECT_EQ(FindIniValueInText(rule.after, rule.section, rule.key),
              rule.read_back)
        << rule.name;
  }
}

TEST(IniFileOnWindows, AUtf16FileKeepsItsByteOrderAndMark) {
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  const auto utf16 = testing::Utf16File;
  for (const bool big_endian : {false, true}) {
    WriteFile(file,
              utf16(u"[Temp]\r\n  BusDate = 2014-03-15 \r\n", big_endian));
    WriteIniValue("Temp", "StaffReturnCode", "S\xC3\xA9", file);
    EXPECT_EQ(ReadFile(file), utf16(u"[Temp]\r\n  BusDate = 2014-03-15 \r\n"
                                    u"StaffReturnCode=S\u00E9\r\n",
                                    big_endian))
        << (big_endian ? "big-endian" : "little-endian");
    EXPECT_EQ(ReadIniValue("Temp", "BusDate", file), "2014-03-15");
    EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S\xC3\xA9");
  }
}

std::set<std::string> Names(const std::string& dir) {
  return testing::FileNames(dir);
}

TEST(IniFileOnWindows, AWriteKeepsTheFilesAttributesAndAccessList) {
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  ASSERT_TRUE(::SetFileAttributesA(
      file.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  // A protected list of its own: this user may do anything, everyone else
  // only read. (Wine maps the list onto the file's mode bits, so a list that
  // does not let this user write makes the file read-only.)
  std::string user_sid;
  {
    win32::KernelHandle token;
    ASSERT_TRUE(
        ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, token.Put()));
    unsigned char buffer[256];
    DWORD size = 0;
    ASSERT_TRUE(::GetTokenInformation(token.get(), TokenUser, buffer,
                                      sizeof buffer, &size));
    win32::LocalMemory<char> text;
    ASSERT_TRUE(::ConvertSidToStringSidA(
        reinterpret_cast<TOKEN_USER*>(buffer)->User.Sid, text.Put()));
    user_sid = text.get();
  }
  win32::LocalMemory<void> set;
  ASSERT_TRUE(::ConvertStringSecurityDescriptorToSecurityDescriptorA(
      ("D:P(A;;FA;;;" + user_sid + ")(A;;FR;;;WD)").c_str(), SDDL_REVISION_1,
      set.Put(), nullptr));
  const bool acl_stored =
      ::SetFileSecurityA(file.c_str(), DACL_SECURITY_INFORMATION, set.get());
  const auto acl = [&] {
    DWORD needed = 0;
    ::GetFileSecurityA(file.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0,
                       &needed);
    std::vector<unsigned char> descriptor(needed);
    win32::LocalMemory<char> text;
    std::string result;
    if (needed > 0 &&
        ::GetFileSecurityA(file.c_str(), DACL_SECURITY_INFORMATION,
                           descriptor.data(), needed, &needed) &&
        ::ConvertSecurityDescriptorToStringSecurityDescriptorA(
            descriptor.data(), SDDL_REVISION_1, DACL_SECURITY_INFORMATION,
            text.Put(), nullptr)) {
      result = text.get();
    }
    return result;
  };
  const std::string before = acl();
  const std::vector<std::string> notices =
      WriteIniValue("Temp", "StaffReturnCode", "S001", file);
  EXPECT_TRUE(notices.empty()) << notices.front();
  EXPECT_EQ(::GetFileAttributesA(file.c_str()),
            static_cast<DWORD>(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
  if (acl_stored) {
    EXPECT_NE(before.find(user_sid), std::string::npos) << before;
    EXPECT_EQ(acl(), before);
  }
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S001");
  ::SetFileAttributesA(file.c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(IniFileOnWindows,
     AWriteWaitsForTheMutexGivesUpInTimeAndTakesAnAbandonedOne) {
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  // Another spelling of the same file names the same mutex.
  const std::wstring name = win32::SettingsMutexName(file);
  std::string other = file;
  std::transform(other.begin(), other.end(), other.begin(), ::toupper);
  EXPECT_EQ(win32::SettingsMutexName(other), name);
  EXPECT_NE(win32::SettingsMutexName(file + "x"), name);

  const win32::KernelHandle held(::CreateMutexW(nullptr, TRUE, name.c_str()));
  ASSERT_TRUE(held);
  settings_file::internal::SetWaitsForTesting(300, 0);
  std::string description;
  Cause cause = Cause::kUnknown;
  std::thread writer([&] {
    try {
      WriteIniValue("Temp", "StaffReturnCode", "S001", file);
    } catch (const Error& e) {
      description = e.description();
      cause = e.cause();
    }
  });
  writer.join();
  settings_file::internal::SetWaitsForTesting(0, 0);
  EXPECT_EQ(description,
            settings_file::LockTimeoutError(file, 300).description());
  EXPECT_EQ(cause, Cause::kSettingsBusy);
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "");
  ::ReleaseMutex(held.get());

  // A holder that ends without letting go: the mutex is abandoned, and the
  // next write takes it and goes on.
  std::thread dying([&] {
    HANDLE mutex = ::CreateMutexW(nullptr, FALSE, name.c_str());
    ::WaitForSingleObject(mutex, INFINITE);
  });
  dying.join();
  WriteIniValue("Temp", "StaffReturnCode", "S002", file);
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "S002");
}

// Another process of the test's helper program (settings_writer_win32.cpp).
class Helper {
 public:
  // Starts the helper with `mode`, then its arguments; waits until its loop
  // has begun.
  Helper(const std::string& mode, const std::string& args) {
    static int serial = 0;
    const std::string event = "kelmacc-test-" +
                              std::to_string(::GetCurrentProcessId()) + "-" +
                              std::to_string(++serial);
    started_.Reset(::CreateEventA(nullptr, TRUE, FALSE, event.c_str()));
    std::string command = std::string("\"Z:") + KELMACC_SETTINGS_WRITER_EXE +
                          "\" " + mode + " " + event + " " + args;
    STARTUPINFOA startup = {};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION process = {};
    // Under Wine on a loaded machine, CreateProcess at times fails with
    // ERROR_INTERNAL_ERROR: the new process ended before its start-up was
    // done, before any code of the helper ran. Seen in full runs of the
    // Windows suites beside this test's 200 starts (at kill 52 to 84), never
    // in thousands of starts of the test alone; Windows documents no such
    // failure. Such a lost start is made again, at most twice, and counted;
    // any other failure, or a third lost start in a row, fails the test.
    for (int attempt = 0;; ++attempt) {
      if (::CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0,
                           nullptr, nullptr, &startup, &process)) {
        break;
      }
      const DWORD error = ::GetLastError();
      if (error != ERROR_INTERNAL_ERROR || attempt == 2) {
        ADD_FAILURE() << "cannot start " << command << ": " << error;
        return;
      }
      ++lost_starts;
    }
    const win32::KernelHandle thread(process.hThread);
    process_.Reset(process.hProcess);
    const HANDLE both[] = {started_.get(), process_.get()};
    ::WaitForMultipleObjects(2, both, FALSE, 60000);
  }
  ~Helper() {
    if (process_) {
      ::TerminateProcess(process_.get(), 99);
      ::WaitForSingleObject(process_.get(), 10000);
    }
  }
  Helper(const Helper&) = delete;
  Helper& operator=(const Helper&) = delete;

  // Starts that Wine lost before the helper ran (see the constructor).
  static inline int lost_starts = 0;

  bool started() const {
    return ::WaitForSingleObject(started_.get(), 0) == WAIT_OBJECT_0;
  }
  // Ends it as a crash would: no code of its own runs.
  void Kill() {
    ::TerminateProcess(process_.get(), 9);
    ::WaitForSingleObject(process_.get(), 10000);
  }
  // Its exit code once it has ended by itself (or 259 after `ms`).
  DWORD Wait(DWORD ms) {
    ::WaitForSingleObject(process_.get(), ms);
    DWORD code = STILL_ACTIVE;
    ::GetExitCodeProcess(process_.get(), &code);
    return code;
  }

 private:
  win32::KernelHandle started_;
  win32::KernelHandle process_;
};

TEST(IniFileOnWindows, TwoHundredKillsDuringSavesLeaveTheFileWhole) {
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  const std::string host =
      "; the host's\r\n[Temp]\r\n  BusDate  =  2014-03-15  \r\n";
  const std::string rest = "\r\n[Host]\r\nPrinter=LPT1\r\n";
  WriteFile(file, host + rest);
  std::mt19937 random(20);
  int left_temporary_files = 0;
  for (int kill = 0; kill < 200; ++kill) {
    {
      Helper saver("save-loop", file + " StaffReturnCode 0");
      ASSERT_TRUE(saver.started()) << "kill " << kill;
      ::Sleep(random() % 8);
      saver.Kill();
    }
    // The old text or the new one, whole: the host's lines as they were and
    // some value of ours.
    const std::string text = ReadFile(file);
    ASSERT_EQ(text.rfind(host, 0), 0u) << "kill " << kill << ": " << text;
    ASSERT_NE(text.find("\r\nStaffReturnCode="), std::string::npos) << text;
    ASSERT_TRUE(text.ends_with(rest)) << "kill " << kill << ": " << text;
    ASSERT_EQ(Kernel32Value(file, "Temp", "BusDate"), "2014-03-15");
    bool temporary = false;
    for (const std::string& name : Names(dir.path())) {
      if (name == "kelm7Temp.ini") continue;
      ASSERT_TRUE(settings_file::IsTemporaryName(name, "kelm7Temp.ini", true))
          << "kill " << kill << " left " << name;
      temporary = true;
    }
    left_temporary_files += temporary;
  }
  std::cout << left_temporary_files << " of 200 kills left a temporary file; "
            << Helper::lost_starts << " helper starts lost by Wine\n";
  WriteIniValue("Temp", "StaffReturnCode", "after", file);
  EXPECT_EQ(Names(dir.path()), std::set<std::string>{"kelm7Temp.ini"});
  EXPECT_EQ(ReadFile(file), host + "StaffReturnCode=after\r\n" + rest);
}

TEST(IniFileOnWindows, AReaderBesideASaveLoopAlwaysFindsBusDate) {
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n");
  // One reader in another process, one in this one (the host's own thread).
  Helper reader("read-loop", file + " 2000");
  ASSERT_TRUE(reader.started());
  std::atomic<bool> saving{true};
  long misses = 0;
  long reads = 0;
  std::thread local([&] {
    while (saving) {
      ++reads;
      if (Kernel32Value(file, "Temp", "BusDate") != "2014-03-15") ++misses;
    }
  });
  std::vector<std::string> failures;
  for (int i = 0; i < 100; ++i) {
    try {
      WriteIniValue("Temp", "StaffReturnCode", std::to_string(i), file);
    } catch (const Error& e) {
      failures.push_back(e.description());
    }
  }
  saving = false;
  local.join();
  EXPECT_TRUE(failures.empty())
      << failures.size() << " failed, first: " << failures.front();
  EXPECT_EQ(misses, 0) << "of " << reads;
  EXPECT_EQ(reader.Wait(60000), 0u) << "the other process missed BusDate";
  EXPECT_EQ(ReadIniValue("Temp", "StaffReturnCode", file), "99");
}

TEST(IniFileOnWindows, TwoProcessesOfTwoThreadsLoseNoWrite) {
  TempDir dir;
  const std::string file = dir.File("kelm7Temp.ini");
  WriteFile(file, "[Temp]\r\nBusDate=2014-03-15\r\n[Host]\r\nPrinter=LPT1\r\n");
  {
    Helper first("writers", file + " P0T 200");
    Helper second("writers", file + " P1T 200");
    EXPECT_EQ(first.Wait(100000), 0u);
    EXPECT_EQ(second.Wait(100000), 0u);
  }
  for (const char* key : {"P0T0", "P0T1", "P1T0", "P1T1"}) {
    EXPECT_EQ(ReadIniValue("Temp", key, file), "v199") << key;
  }
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", file), "2014-03-15");
  EXPECT_EQ(ReadIniValue("Host", "Printer", file), "LPT1");
}

}  // namespace
}  // namespace kelmacc
