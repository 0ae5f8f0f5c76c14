// kelmacc-host end to end: the test build of the program (which takes its
// settings file on the command line) run as a process on the demo store.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "kelmacc/settings/ini_file.h"
#include "support/demo_store.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

// An exit code of -1 means that the command did not end by a normal exit.
struct Outcome {
  int exit_code = -1;
  std::string out;
  std::string err;
};

// Makes one shell word of the text. Within single quotes only the quote itself is special, so each
// is written as close, escaped quote, reopen: 12'34 becomes '12'\''34'.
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
  // Runs the host through the shell and returns its exit code and both output streams. Input and
  // output go through files in the test's own directory, which each call overwrites, so read an
  // Outcome and not the files of an earlier run. Pass with_settings as false when the test names
  // its own settings file or wants none.
  Outcome Run(const std::vector<std::string>& args, const std::string& script,
              bool with_settings = true) {
    testing::WriteFile(dir_.File("stdin"), script);
    // Nothing may hang the suite: the host gets a minute.
    std::string command = "XDG_CACHE_HOME=" + Quoted(dir_.File("cache")) +
                          " timeout 60 " + Quoted(KELMACC_HOST_FOR_TESTS);
    if (with_settings) command += " --settings-file " + Quoted(settings_);
    const auto has = [&](const char* option) {
      return std::find(args.begin(), args.end(), option) != args.end();
    };
    // The script comes from standard input unless the test names another source. Listing the cards
    // performs no script.
    if (!has("--script") && !has("--list-cards")) {
      command += " --script -";
    }
    for (const std::string& arg : args) command += " " + Quoted(arg);
    command += " < " + Quoted(dir_.File("stdin")) + " > " +
               Quoted(dir_.File("stdout")) + " 2> " +
               Quoted(dir_.File("stderr"));
    // std::system returns a wait status, not the exit code, so it must be taken apart. A host
    // stopped by the time limit shows up as 124, the code timeout itself uses.
    const int status = std::system(command.c_str());
    Outcome outcome;
    outcome.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    outcome.out = testing::ReadFile(dir_.File("stdout"));
    outcome.err = testing::ReadFile(dir_.File("stderr"));
    return outcome;
  }
  // Returns the last count lines with their line ends, or the whole text if it has fewer. The
  // final line end is stepped over first, as it would otherwise count as a line: for "a\nb\nc\n"
  // and 2 the search goes from 5 to 3 to 1 and gives "b\nc\n".
  static std::string LastLines(const std::string& text, int count) {
    size_t at = text.size();
    if (at > 0 && text[at - 1] == '\n') --at;
    for (int i = 0; i < count && at != std::string::npos && at > 0; ++i) {
      at = text.rfind('\n', at - 1);
    }
    return at == std::string::npos ? text : text.substr(at + 1);
  }

  // Must be declared before settings_, whose initializer asks it for a path. The settings file
  // itself does not exist until a test or the host writes it.
  testing::TempDir dir_;
  std::string settings_ = dir_.File("kelm7Temp.ini");
};

// A fixed date, because the balances depend on the business day.
const std::vector<std::string> kDemoDay = {"--bus-date", "2014-03-15"};

// How `show` sums up a member shown in the Validation window.
std::string ShownMember(const testing::DemoMember& member) {
  // The std::string is needed first, so that the joins that follow work on strings and not on
  // character pointers.
  return std::string(member.name) + " (" + member.staff_code + "), allowance " +
         member.type + " " + member.limit + ", balance " + member.balance;
}

// The shortest complete deduction. No amount is given, so the host's default of 50 is deducted.
// The date from the command line must also end up in the settings file.
TEST_F(HostTest, SwipeAndSave) {
  const Outcome o = Run(kDemoDay, "tab 0\nswipe 1001\nclick CSAVE(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(LastLines(o.out, 2),
            "result: 50\nStaffReturnCode: S001 (written by this deduction)\n");
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", settings_), "2014-03-15");
}

// The first four keys enter card 1002 and POK accepts it. Command1 then opens the amount keypad,
// where 8 replaces the 12.50 of the command line, so the result is 8.
TEST_F(HostTest, KeypadPathAndTheAmountKeypad) {
  const Outcome o = Run({"--bus-date", "2014-03-15", "--amount", "12.50"},
                        "# the keypad path\n"
                        "click TBUT(1)\nclick TBUT(0)\nclick TBUT(0)\n"
                        "click TBUT(2)\nclick POK\n"
                        "click Command1\nclick TBUT(8)\nclick POK\n"
                        "dump\nclick CSAVE(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // The dump is taken before Save, so it shows the new amount and the member's balance as the
  // cashier sees them.
  EXPECT_NE(o.out.find("\"TXT(5)\":{\"text\":\"8.00\""), std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(std::string("\"TXT(4)\":{\"text\":\"") +
                       testing::DemoCard("1002").balance + "\""),
            std::string::npos);
  EXPECT_EQ(LastLines(o.out, 2),
            "result: 8\nStaffReturnCode: S002 (written by this deduction)\n");
}

// A code left by an earlier deduction must not be mistaken for a result of this one. The host
// therefore says whether the code was written now, and names the old value if the file has one.
TEST_F(HostTest, ExitLeavesTheStaffCodeAlone) {
  testing::WriteFile(settings_, "[Temp]\r\nStaffReturnCode=S999\r\n");
  const Outcome o = Run(kDemoDay, "tab 0\nswipe 1001\nclick CEXIT(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(
      LastLines(o.out, 2),
      "result: ERROR\nStaffReturnCode: not written by this deduction; the "
      "settings file keeps an earlier value, S999\n");
  // The same exit with a settings file that does not exist yet: there is no earlier value to
  // mention.
  const Outcome fresh = Run(
      {"--bus-date", "2014-03-15", "--settings-file", dir_.File("other.ini")},
      "click CEXIT(2)\n", /*with_settings=*/false);
  EXPECT_EQ(
      LastLines(fresh.out, 2),
      "result: ERROR\nStaffReturnCode: not written by this deduction (the "
      "settings file has none)\n");
}

TEST_F(HostTest, StartedWithoutABusinessDateTheDemoStoreRunsOnItsOwnDay) {
  // The balances docs/host-simulator.md lists hold for the command it shows:
  // the demo store's business date is written, and said, when none is given.
  const Outcome o = Run({}, "tab 0\nswipe 1001\nshow\nclick CSAVE(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("BusDate: 2014-03-15 written to " + settings_ +
                       " (the demo store's business date)\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(ShownMember(testing::DemoCard("1001"))),
            std::string::npos)
      << o.out;
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", settings_), "2014-03-15");
}

TEST_F(HostTest, ALookPrintsTheMessageBoxesShownSinceTheLastOne) {
  // Fifteen nines are more than the largest amount, 922337203685477.5807, so POK brings up a
  // message box and leaves the keypad open with its amount. Two looks follow, to tell a box that
  // is new from one already printed.
  std::string script = "click Command1\n";
  for (int i = 0; i < 15; ++i) script += "click TBUT(9)\n";
  script += "click POK\nshow\nshow\nclick PCLEAR\nclick CEXIT(2)\n";
  const Outcome o = Run(kDemoDay, script);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  const std::string box =
      "message box: The amount is too large: at most 922337203685477 / "
      "Overflow: 999999999999999 is more than the largest amount, "
      "922337203685477.5807 (error 6)\nMNQTY: amount 999999999999999\n";
  // The position is kept so that the second search starts behind the first box; from the start it
  // would find the same one again.
  const size_t first = o.out.find(box);
  ASSERT_NE(first, std::string::npos) << o.out;
  // The second look has no new box to print.
  EXPECT_EQ(o.out.find("message box:", first + box.size()), std::string::npos)
      << o.out;
}

// The refused click on Save is only noted on the error stream. The script goes on to Exit, and the
// run still ends with code 0.
TEST_F(HostTest, AMissingCardShowsTheErrorPanel) {
  const Outcome o = Run(
      kDemoDay, "tab 0\nswipe 4242\ndump\nclick CSAVE(2)\nclick CEXIT(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_NE(o.out.find("\"ErrFrm\":{\"text\":\"\",\"enabled\":true,"
                       "\"visible\":true"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.err.find("CSAVE(2) in MNACC took no click"), std::string::npos);
  EXPECT_EQ(
      LastLines(o.out, 2),
      "result: ERROR\nStaffReturnCode: not written by this deduction (the "
      "settings file has none)\n");
}

TEST_F(HostTest, AClickOnTheWindowBeneathTheKeypadIsRefused) {
  // Save and Exit of MNACC take nothing while the keypad is open over it;
  // the run goes on, and the keypad's tick then gives its amount to Save.
  const Outcome o = Run(kDemoDay,
                        "tab 0\nswipe 1001\nclick Command1\nclick TBUT(5)\n"
                        "click CSAVE(2)\nclick CEXIT(2)\nshow\nclick POK\n"
                        "click CSAVE(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // Each refused click is reported with its place in the script and the window that covers MNACC.
  // The click on TBUT(5) is the fourth step, so Save and Exit are the fifth and sixth.
  EXPECT_NE(o.err.find("script line 5: CSAVE(2) in MNACC took no click: "
                       "MNQTY is open over it"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("script line 6: CEXIT(2) in MNACC took no click: "
                       "MNQTY is open over it"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.out.find("MNQTY: amount 5\n"), std::string::npos) << o.out;
  // The result is 5 and not the default 50: the keypad's amount survived the two refused clicks.
  EXPECT_EQ(LastLines(o.out, 2),
            "result: 5\nStaffReturnCode: S001 (written by this deduction)\n");
}

TEST_F(HostTest, Error13NamesTheBusinessDateReadAndTheAcceptedForms) {
  // Kept apart because every case ends with the same list; only the middle part of the message
  // differs.
  const std::string forms =
      "; accepted forms: 2014-03-15, 2014/03/15, 2014.03.15, 2014-3-5 (year "
      "first), 15 March 2014, 15-Mar-2014, March 15, 2014; a time of day may "
      "follow\n";
  struct Case {
    const char* settings;
    const char* what;  // what the host says BusDate holds
  };
  // A missing key and an empty value are told apart in the message. The day-first form is refused,
  // since only forms that put the year first or spell out the month are accepted.
  for (const Case& c : {
           Case{"[Temp]\r\nOther=1\r\n", " is missing"},
           Case{"[Temp]\r\nBusDate=15/03/2014\r\n",
                " reads \"15/03/2014\", which is not a date"},
           Case{"[Temp]\r\nBusDate=\r\n", " reads \"\", which is not a date"},
       }) {
    testing::WriteFile(settings_, c.settings);
    // Without this option the host would write a business date of its own and the bad value would
    // not be read.
    const Outcome o = Run({"--keep-bus-date"}, "click CEXIT(2)\n");
    EXPECT_EQ(o.exit_code, 1);
    // The library's own number and description first, then the host's help.
    EXPECT_EQ(o.err,
              "error 13: Type mismatch\nkelmacc-host: BusDate in "
              "section [Temp] of " +
                  settings_ + c.what + forms)
        << c.settings;
    EXPECT_EQ(o.out.find("result:"), std::string::npos);
    // The option must leave the file exactly as it was, even when the run fails.
    EXPECT_EQ(testing::ReadFile(settings_), c.settings);
  }
}

// Asking for help is a success, so the text goes to standard output and nothing to the error
// stream. The host must stop there: the settings file it was given is not created.
TEST_F(HostTest, HelpPrintsTheUsageToStandardOutput) {
  for (const char* option : {"--help", "-h"}) {
    const Outcome o = Run({option}, "");
    EXPECT_EQ(o.exit_code, 0) << option;
    EXPECT_EQ(o.out.rfind("usage: kelmacc-host ", 0), 0u) << o.out;
    EXPECT_NE(o.out.find("--list-cards"), std::string::npos);
    EXPECT_EQ(o.err, "");
  }
  EXPECT_FALSE(std::filesystem::exists(settings_));
}

// The listing is checked against the same table of demo members the other tests use, so the two
// cannot drift apart.
TEST_F(HostTest, ListCardsShowsEveryDemoCardWithItsBalance) {
  const Outcome o = Run({"--list-cards"}, "", /*with_settings=*/false);
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // Balances on the demo store's business date, each card on a line of its
  // own in the host's columns.
  EXPECT_NE(o.out.find("cards on the business date 2014-03-15:\n"),
            std::string::npos)
      << o.out;
  EXPECT_NE(o.out.find(std::string("\n") + testing::kDemoInactiveCard +
                       "     not found (inactive)\n"),
            std::string::npos)
      << o.out;
  for (const testing::DemoMember& member : testing::kDemoMembers) {
    char line[160];
    // The line ends at both sides make this a match of a whole line, so an extra column or a wrong
    // width is noticed.
    std::snprintf(line, sizeof line, "\n%-8s %-6s %-16s %-4s %10s %10s\n",
                  member.card, member.staff_code, member.name, member.type,
                  member.limit, member.balance);
    EXPECT_NE(o.out.find(line), std::string::npos) << line << "in\n" << o.out;
  }
  // The count catches surplus lines, which searching for the expected ones would not.
  EXPECT_EQ(std::count(o.out.begin(), o.out.end(), '\n'), 1 + 1 + 1 + 12)
      << o.out;  // the store line, the date, the heads, twelve cards
  // Another day: Alice's bills of the 15th no longer count.
  const Outcome day = Run({"--list-cards", "--bus-date", "2014-03-16"}, "",
                          /*with_settings=*/false);
  // One day later the full limit of 100.00 is available again, so the balance equals the limit.
  EXPECT_NE(day.out.find("\n1001     S001   Alice Tan        D        100.00 "
                         "    100.00\n"),
            std::string::npos)
      << day.out;
  const Outcome bad = Run({"--list-cards", "--bus-date", "16.3.2014"}, "",
                          /*with_settings=*/false);
  // Code 2 stands for a wrong command line, as in the tests of bad arguments below.
  EXPECT_EQ(bad.exit_code, 2);
  EXPECT_NE(bad.err.find("\"16.3.2014\" is not a date"), std::string::npos)
      << bad.err;
  EXPECT_FALSE(std::filesystem::exists(settings_));
}

TEST_F(HostTest, ShowPrintsAShortSummaryOfTheWindow) {
  // Three looks: before a card is read, after it, and with the keypad open. The last shows that
  // the summary is of the window on top.
  const Outcome o = Run(kDemoDay,
                        "show\ntab 0\nswipe 1001\nshow\nclick Command1\n"
                        "click TBUT(2)\nshow\nclick POK\nclick CEXIT(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  // Matched as one piece, so nothing else may be printed between the three summaries. Save becomes
  // enabled only once a member is shown.
  EXPECT_NE(o.out.find("\nMNACC: no member shown, value to deduct 50.00, "
                       "Save disabled\n"
                       "MNACC: " +
                       ShownMember(testing::DemoCard("1001")) +
                       ", value to deduct 50.00, Save enabled\n"
                       "MNQTY: amount 2\n"),
            std::string::npos)
      << o.out;
}

// Arguments are echoed in error messages and may hold a connection string. Each case makes the
// host fail in a way that could repeat the password.
TEST_F(HostTest, NoMessageShowsAPassword) {
  struct Case {
    std::vector<std::string> args;
    const char* shown;  // what the message shows instead
  };
  // The second value is in braces and has a semicolon inside, so masking must run to the closing
  // brace; stopping at the semicolon would be too early. The key keeps its own spelling: PWD,
  // password or Pwd.
  const Case cases[] = {
    // A mistyped option echoed as an unknown argument.
    {{"--odbc=Driver=SQLite3;PWD=secret123"}, "PWD=***"},
    {{"--odbc=DSN=x;password={secret123;x}"}, "password=***"},
    {{"Driver=SQLite3;Pwd=secret123"}, "Pwd=***"},
#if KELMACC_WITH_ODBC
    // A connection that fails: the driver's message, and the string itself.
    {{"--odbc", "Driver=NoSuchDriver;UID=u;PWD=secret123"}, "error "},
#endif
  };
  for (const Case& c : cases) {
    const Outcome o = Run(c.args, "click CEXIT(2)\n");
    EXPECT_NE(o.exit_code, 0) << c.args[0];
    // Both streams are searched, as the password must appear in neither.
    EXPECT_EQ((o.out + o.err).find("secret123"), std::string::npos)
        << o.out << o.err;
    EXPECT_NE(o.err.find(c.shown), std::string::npos) << o.err;
  }
}

TEST_F(HostTest, AnEndlessScriptIsReadALineAtATime) {
  // Zero bytes and no line end: the first line is refused at its limit.
  const Outcome zeros =
      Run({"--script", "/dev/zero", "--bus-date", "2014-03-15"}, "");
  // The limit makes the host give up after a bounded read, before any result is printed; waiting
  // for a line end would go on until the time limit.
  EXPECT_EQ(zeros.exit_code, 2) << zeros.err;
  EXPECT_NE(zeros.err.find("kelmacc-host: script line 1: longer than 4096 "
                           "bytes"),
            std::string::npos)
      << zeros.err;
  EXPECT_EQ(zeros.out.find("result:"), std::string::npos);

  // Endless dumps: the host keeps performing them in bounded memory until it
  // is stopped. Its memory is read twice while it runs: a host that reads the
  // whole input first grows by some 15 MB a second here. (AddressSanitizer's
  // quarantine of freed memory is kept small so that it does not grow.)
  const std::string command =
      "yes dump | ASAN_OPTIONS=${ASAN_OPTIONS:+$ASAN_OPTIONS:}"
      "quarantine_size_mb=1 XDG_CACHE_HOME=" +
      Quoted(dir_.File("cache")) + " " + Quoted(KELMACC_HOST_FOR_TESTS) +
      " --settings-file " + Quoted(settings_) +
      " --bus-date 2014-03-15 --script - > /dev/null 2> " +
      Quoted(dir_.File("stderr")) + " & host=$!; sleep 1; " +
      "grep VmRSS /proc/$host/status > " + Quoted(dir_.File("memory")) +
      "; sleep 3; grep VmRSS /proc/$host/status >> " +
      Quoted(dir_.File("memory")) + "; kill $host; wait $host";
  // The command is quoted as a whole for bash, although it already contains quoted paths; Quoted
  // escapes those quotes again, so they survive the outer shell.
  const int status = std::system(("bash -c " + Quoted(command)).c_str());
  ASSERT_TRUE(WIFEXITED(status));
  // A shell reports a process ended by a signal as 128 plus the signal's number, 143 here. Another
  // code means that the host stopped by itself and the memory figures prove nothing.
  EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << "ended before it was killed";
  long kib[2] = {0, 0};
  std::istringstream memory(testing::ReadFile(dir_.File("memory")));
  std::string label;
  // Each of the two lines reads like "VmRSS: 12345 kB". The third word read is the unit of the
  // first line, the fourth the label of the second.
  ASSERT_TRUE(memory >> label >> kib[0] >> label >> label >> kib[1])
      << memory.str();
  // At most 8 MB of growth in three seconds leaves room for noise, while a host that stored its
  // input would grow by about 45 MB.
  EXPECT_LT(kib[1] - kib[0], 8 * 1024) << memory.str();
  EXPECT_EQ(testing::ReadFile(dir_.File("stderr")), "");
}

// The file is built from the demo store's own script, so its members and results are the known
// ones.
TEST_F(HostTest, OtherStores) {
  const std::string file = dir_.File("store.db");
  testing::WriteSqliteStoreFile(file, testing::ReadSqlScript("demo_store.sql"));
  const Outcome sqlite = Run({"--db", file, "--bus-date", "2014-03-15"},
                             "tab 0\nswipe 1003\nclick CSAVE(2)\n");
  EXPECT_EQ(LastLines(sqlite.out, 2),
            "result: 50\nStaffReturnCode: S003 (written by this deduction)\n")
      << sqlite.err;
#if KELMACC_WITH_ODBC
  // The card number contains a quote, which must get through the shell and the ODBC query
  // unchanged to find its member, S010.
  const Outcome odbc = Run({"--odbc", testing::SqliteOdbcConnectionString(file),
                            "--bus-date", "2014-03-15"},
                           "tab 0\nswipe 12'34\nclick CSAVE(2)\n");
  EXPECT_EQ(LastLines(odbc.out, 2),
            "result: 50\nStaffReturnCode: S010 (written by this deduction)\n")
      << odbc.err;
#endif
  // A store file that does not exist is a failure of the run, code 1, and the message names the
  // file.
  const Outcome missing = Run({"--db", dir_.File("none.db")}, "");
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_NE(missing.err.find("none.db"), std::string::npos);
}

// Faults of the command line and of the script's wording give code 2, unlike failures while
// running, which give 1. The last two argument lists are made of known options that exclude each
// other.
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
  // One fault each: an unknown action, a missing control, a page that is no number, an unknown
  // key, a missing text and a word too many.
  for (const char* script : {"jump\n", "click\n", "tab x\n", "key Space\n",
                             "type\n", "dump now\n"}) {
    const Outcome o = Run({"--script", "-"}, script, true);
    EXPECT_EQ(o.exit_code, 2) << script;
    EXPECT_NE(o.err.find("script line 1"), std::string::npos) << o.err;
  }
}

TEST_F(HostTest, ActionsAfterTheWindowsClosedAreReported) {
  const Outcome o =
      Run(kDemoDay, "click CEXIT(2)\n# nothing more\n\nclick CSAVE(2)\n");
  EXPECT_EQ(o.exit_code, 0) << o.err;
  EXPECT_EQ(o.err,
            "kelmacc-host: the script goes on after the windows closed (line "
            "4 and on were not performed)\n");
  EXPECT_EQ(
      LastLines(o.out, 2),
      "result: ERROR\nStaffReturnCode: not written by this deduction (the "
      "settings file has none)\n");
}

// Without a closing step the deduction has no result, so this is an error and not a warning. In
// the second run Command1 has opened the keypad, so the unknown control is looked for in MNQTY,
// and that is the window named.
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
  // An ordinary file stands where a directory is needed, so creating the path fails for every
  // user. Withdrawn permissions would not stop a test run by root.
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
