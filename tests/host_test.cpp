// kelmacc-host end to end: the test build of the program (which takes its
// settings file on the command line) run as a process on the demo store.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <filesystem>

#include "settings/ini_file.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

std::string Quoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted.push_back(c);
    }
  }
  return quoted + "'";
}

class HostTest : public ::testing::Test {
 protected:
  Outcome Run(const std::vector<std::string>& args, const std::string& script,
              bool with_settings = true) {
    testing::WriteFile(dir_.File("stdin"), script);
    std::string command = "XDG_CACHE_HOME=" + Quoted(dir_.File("cache")) + " " +
                          Quoted(KELMACC_HOST_FOR_TESTS);
    if (with_settings) command += " --settings-file " + Quoted(settings_);
    if (std::find(args.begin(), args.end(), "--script") == args.end()) {
      command += " --script -";
    }
    for (const std::string& arg : args) command += " " + Quoted(arg);
    command += " < " + Quoted(dir_.File("stdin")) + " > " +
               Quoted(dir_.File("stdout")) + " 2> " +
               Quoted(dir_.File("stderr"));
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = testing::ReadFile(dir_.File("stdout"));
    outcome.err = testing::ReadFile(dir_.File("stderr"));
    return outcome;
  }
  static std::string LastLines(const std::string& text, int count) {
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (int i = 0; i < count && at != std::string::npos && at > 0; ++i) {
      at = text.rfind('\n', at - 1);
    }
    return at == std::string::npos ? text : text.substr(at + 1);
  }

  testing::TempDir dir_;
  std::string settings_ = dir_.File("kelm7Temp.ini");
};

const std::vector<std::string> kDemoDay = {"--bus-date", "2014-03-15"};

TEST_F(HostTest, SwipeAndSave) {
  const Outcome o = Run(kDemoDay, "tab 0\nswipe 1001\nclick CSAVE(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(LastLines(o.out, 2), "result: 50\nStaffReturnCode: S001\n");
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", settings_), "2014-03-15");
}

TEST_F(HostTest, KeypadPathAndTheAmountKeypad) {
  const Outcome o = Run({"--bus-date", "2014-03-15", "--amount", "12.50"},
                        "# the keypad path\n"
                        "click TBUT(1)\nclick TBUT(0)\nclick TBUT(0)\n"
                        "click TBUT(2)\nclick POK\n"
                        "click Command1\nclick TBUT(8)\nclick POK\n"
                        "dump\nclick CSAVE(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("\"TXT(5)\":{\"text\":\"8.00\""), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find("\"TXT(4)\":{\"text\":\"454.50\""), std::string::npos);
  EXPECT_EQ(LastLines(o.out, 2), "result: 8\nStaffReturnCode: S002\n");
}

TEST_F(HostTest, ExitLeavesTheStaffCodeAlone) {
  testing::WriteFile(settings_, "[Temp]\r\nStaffReturnCode=S999\r\n");
  const Outcome o = Run(kDemoDay, "tab 0\nswipe 1001\nclick CEXIT(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(LastLines(o.out, 2), "result: ERROR\nStaffReturnCode: S999\n");
  const Outcome fresh = Run(
      {"--bus-date", "2014-03-15", "--settings-file", dir_.File("other.ini")},
      "click CEXIT(2)\n", /*with_settings=*/false);
  EXPECT_EQ(LastLines(fresh.out, 2),
            "result: ERROR\nStaffReturnCode: (none)\n");
}

TEST_F(HostTest, AMissingCardShowsTheErrorPanel) {
  const Outcome o = Run(
      kDemoDay, "tab 0\nswipe 4242\ndump\nclick CSAVE(2)\nclick CEXIT(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("\"ErrFrm\":{\"text\":\"\",\"enabled\":true,"
                       "\"visible\":true"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.err.find("CSAVE(2) in MNACC took no click"), std::string::npos);
  EXPECT_EQ(LastLines(o.out, 2), "result: ERROR\nStaffReturnCode: (none)\n");
}

TEST_F(HostTest, AMissingBusDateIsError13) {
  testing::WriteFile(settings_, "[Temp]\r\nOther=1\r\n");
  const Outcome o = Run({"--keep-bus-date"}, "click CEXIT(2)\n");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_EQ(o.err, "error 13: Type mismatch\n");
  EXPECT_EQ(o.out.find("result:"), std::string::npos);
  EXPECT_EQ(testing::ReadFile(settings_), "[Temp]\r\nOther=1\r\n");
}

TEST_F(HostTest, OtherStores) {
  const std::string file = dir_.File("store.db");
  testing::WriteSqliteStoreFile(file, testing::ReadSqlScript("demo_store.sql"));
  const Outcome sqlite = Run({"--db", file, "--bus-date", "2014-03-15"},
                             "tab 0\nswipe 1003\nclick CSAVE(2)\n");
  EXPECT_EQ(LastLines(sqlite.out, 2), "result: 50\nStaffReturnCode: S003\n")
      << sqlite.err;
#if KELMACC_WITH_ODBC
  const Outcome odbc = Run({"--odbc", testing::SqliteOdbcConnectionString(file),
                            "--bus-date", "2014-03-15"},
                           "tab 0\nswipe 12'34\nclick CSAVE(2)\n");
  EXPECT_EQ(LastLines(odbc.out, 2), "result: 50\nStaffReturnCode: S010\n")
      << odbc.err;
#endif
  const Outcome missing = Run({"--db", dir_.File("none.db")}, "");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("none.db"), std::string::npos);
}

TEST_F(HostTest, BadArgumentsAndScripts) {
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"--amount", "12,50"},
        std::vector<std::string>{"--amount"},
        std::vector<std::string>{"--frobnicate"},
        std::vector<std::string>{"--db", "a", "--odbc", "b"},
        std::vector<std::string>{"--bus-date", "x", "--keep-bus-date"}}) {
    const Outcome o = Run(args, "");
    EXPECT_EQ(o.exit_code, 2) << args[0];
    EXPECT_NE(o.err.find("usage: kelmacc-host"), std::string::npos);
  }
  for (const char* script : {"jump\n", "click\n", "tab x\n", "key Space\n",
                             "type\n", "dump now\n"}) {
    const Outcome o = Run({"--script", "-"}, script, true);
    EXPECT_EQ(o.exit_code, 2) << script;
    EXPECT_NE(o.err.find("script line 1"), std::string::npos) << o.err;
  }
}

TEST_F(HostTest, AScriptThatEndsWithAWindowOpenIsAnError) {
  const Outcome o = Run(kDemoDay, "tab 0\nswipe 1001\n");
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("still open"), std::string::npos) << o.err;
  const Outcome typo = Run(kDemoDay, "click Command1\nclick NOPE\n");
  EXPECT_EQ(typo.exit_code, 1);
  EXPECT_NE(typo.err.find("MNQTY has no control NOPE"), std::string::npos)
      << typo.err;
}

TEST_F(HostTest, AnUnwritableSettingsDirectoryIsNamed) {
  testing::WriteFile(dir_.File("plain"), "x");
  const Outcome o = Run({"--settings-file", dir_.File("plain/sub/k.ini")},
                        "click CEXIT(2)\n", /*with_settings=*/false);
  EXPECT_EQ(o.exit_code, 1);
  EXPECT_NE(o.err.find("cannot write the settings file " +
                       dir_.File("plain/sub/k.ini")),
            std::string::npos)
      << o.err;
}

}  // namespace
}  // namespace kelmacc
