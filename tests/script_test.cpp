// The host simulator's script parser and reader, without a process: one line
// to one action, a line at a time from a stream, and played on the headless
// toolkit as the windows ask.
#include "host/script.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "kelmacc/ui/form.h"
#include "kelmacc/ui/headless/headless_toolkit.h"

namespace kelmacc::host {
namespace {

using Kind = ScriptAction::Kind;

// A row names only the fields its action uses. The test still compares the defaults, so for "show"
// the parser must leave the control empty, the number 0 and the text empty.
struct LineCase {
  const char* line;
  Kind kind;
  ui::ControlId control = {};
  int number = 0;
  std::string text = {};
};

// Rows with stray blanks, tabs and a trailing CR pin what is trimmed around a name: "
// click\tTBUT(7)  " must give the control TBUT with index 7, just as if it had been written
// plainly.
TEST(ParseScriptLine, EveryActionAndItsArgument) {
  const LineCase cases[] = {
      {"click CSAVE(2)", Kind::kClick, {"CSAVE", 2}},
      {"click Command1", Kind::kClick, {"Command1"}},
      {"  click\tTBUT(7)  ", Kind::kClick, {"TBUT", 7}},
      {"click POK\r", Kind::kClick, {"POK"}},
      {"tab 0", Kind::kTab, {}, 0},
      {"tab 12", Kind::kTab, {}, 12},
      {"key Enter", Kind::kKey, {}, ui::kKeyEnter},
      {"key Esc", Kind::kKey, {}, ui::kKeyEscape},
      {"key Tab", Kind::kKey, {}, ui::kKeyTab},
      // The text of type and swipe is the rest of the line after one blank,
      // verbatim: blanks, quotes and a '#' included.
      {"type 12.50", Kind::kType, {}, 0, "12.50"},
      {"type  two  blanks ", Kind::kType, {}, 0, " two  blanks "},
      {"swipe 12'34", Kind::kSwipe, {}, 0, "12'34"},
      {"swipe #1001\r", Kind::kSwipe, {}, 0, "#1001"},
      {"show", Kind::kShow},
      {"dump", Kind::kDump},
      {" dump \r", Kind::kDump},
  };
  for (const LineCase& c : cases) {
    // The 7 is an arbitrary line number. The parser sees one line and cannot know its position, so
    // it has to hand the caller's number back in the action.
    const std::optional<ScriptAction> action = ParseScriptLine(c.line, 7);
    // A fatal check, because the lines below dereference the optional.
    ASSERT_TRUE(action.has_value()) << c.line;
    EXPECT_EQ(action->kind, c.kind) << c.line;
    EXPECT_EQ(action->line, 7) << c.line;
    EXPECT_EQ(action->control, c.control) << c.line;
    EXPECT_EQ(action->number, c.number) << c.line;
    EXPECT_EQ(action->text, c.text) << c.line;
  }
}

// The '#' still marks a comment after leading blanks, so "  # click X" must not turn into a click.
TEST(ParseScriptLine, BlankLinesAndCommentsAreNoActions) {
  for (const char* line :
       {"", "   ", "\t", "\r", "# a comment", "  # click X", "#"}) {
    EXPECT_FALSE(ParseScriptLine(line, 1).has_value()) << '"' << line << '"';
  }
}

TEST(ParseScriptLine, ALineThatIsNoActionNamesItsNumberAndWhy) {
  struct Case {
    const char* line;
    const char* message;
  };
  // Each message is only the beginning of the expected text, so one row can spell out the list of
  // actions and the next stop before it. "CLICK" and "key enter" pin that case matters, and
  // 99999999999 is a number too large for a 32-bit int.
  const Case cases[] = {
      {"jump",
       "script line 3: unknown action \"jump\" (click, tab, type, key, "
       "swipe, show, dump)"},
      {"CLICK CSAVE(2)", "script line 3: unknown action \"CLICK\""},
      {"click", "script line 3: click needs a control name, e.g. CSAVE(2)"},
      {"click TXT(", "script line 3: click needs a control name"},
      {"tab", "script line 3: tab needs a tab number, e.g. tab 0"},
      {"tab -1", "script line 3: tab needs a tab number"},
      {"tab 1x", "script line 3: tab needs a tab number"},
      {"tab 99999999999", "script line 3: tab needs a tab number"},
      {"key Space", "script line 3: key needs Enter, Esc or Tab"},
      {"key enter", "script line 3: key needs Enter, Esc or Tab"},
      {"type", "script line 3: type needs a text"},
      {"swipe ", "script line 3: swipe needs a text"},
      {"dump now", "script line 3: dump takes nothing"},
      {"show all", "script line 3: show takes nothing"},
  };
  for (const Case& c : cases) {
    try {
      ParseScriptLine(c.line, 3);
      // Reached only when the parser accepted the line; without it a missing exception would pass
      // unnoticed.
      ADD_FAILURE() << "parsed: " << c.line;
    } catch (const ScriptSyntaxError& e) {
      // Searching backwards from position 0 can match only at the start, so this is a starts-with
      // test: 0 on a match, npos otherwise.
      EXPECT_EQ(std::string(e.what()).rfind(c.message, 0), 0u)
          << c.line << ": " << e.what();
    }
  }
}

TEST(ScriptReader, ReadsALineAtATimeAndCountsEveryLine) {
  std::istringstream in("# demo\n\ntab 0\r\nswipe 1001\n  \nclick CSAVE(2)");
  ScriptReader reader(in);
  std::vector<std::pair<Kind, int>> read;
  while (auto action = reader.Next())
    read.emplace_back(action->kind, action->line);
  EXPECT_EQ(read, (std::vector<std::pair<Kind, int>>{
                      {Kind::kTab, 3}, {Kind::kSwipe, 4}, {Kind::kClick, 6}}));
  EXPECT_FALSE(reader.Next().has_value());  // stays at the end
}

TEST(ScriptReader, RefusesALineLongerThanTheLimit) {
  // "type " and the text: exactly the limit, one byte over it, and the limit
  // with a CR before the line end (the CR is part of the line end).
  const std::string at_limit =
      "type " + std::string(kMaxScriptLineLength - 5, 'x');
  struct Case {
    const char* name;
    std::string script;
    bool refused;
  };
  const Case cases[] = {
      {"at_the_limit", "dump\n" + at_limit + "\n", false},
      {"at_the_limit_with_cr_lf", "dump\n" + at_limit + "\r\n", false},
      {"at_the_limit_at_the_end", "dump\n" + at_limit, false},
      {"one_over", "dump\n" + at_limit + "y\n", true},
      {"one_over_with_cr_lf", "dump\n" + at_limit + "y\r\n", true},
      {"endless_line", "dump\n" + std::string(100000, '\0'), true},
  };
  for (const Case& c : cases) {
    std::istringstream in(c.script);
    ScriptReader reader(in);
    ASSERT_TRUE(reader.Next().has_value()) << c.name;  // the dump
    if (!c.refused) {
      const std::optional<ScriptAction> type = reader.Next();
      ASSERT_TRUE(type.has_value()) << c.name;
      // Five bytes of the limit go to "type ", leaving 4091 of 4096 for the text. The count also
      // shows that the CR before the line end was not kept.
      EXPECT_EQ(type->text.size(), kMaxScriptLineLength - 5) << c.name;
      continue;
    }
    try {
      // The refusal must leave the stream unfailed: on a failed stream tellg gives -1, which as a
      // size_t would break the bound checked below.
      reader.Next();
      ADD_FAILURE() << c.name << ": read";
    } catch (const ScriptSyntaxError& e) {
      EXPECT_EQ(std::string(e.what()),
                "script line 2: longer than 4096 bytes; a script line is at "
                "most that long")
          << c.name;
    }
    // Not a byte past the limit (and the line end it allows) was read.
    EXPECT_LE(static_cast<size_t>(in.tellg()), 5 + kMaxScriptLineLength + 2)
        << c.name;
  }
}

TEST(ParseScript, AWholeScriptIsItsActionsInOrder) {
  const std::vector<ScriptAction> actions =
      ParseScript("tab 1\nclick TBUT(1)\n# done\nclick POK\n");
  ASSERT_EQ(actions.size(), 3u);
  EXPECT_EQ(actions[0].kind, Kind::kTab);
  EXPECT_EQ(actions[1].control, (ui::ControlId{"TBUT", 1}));
  EXPECT_EQ(actions[2].line, 4);
}

// A window with one button that closes it.
class CloseOnClick : public ui::FormHandler {
 public:
  // The control is ignored because the layout used here has a single button. Unloading the form is
  // what lets ShowModal return.
  void Click(ui::Form& form, const ui::ControlId&) override { form.Unload(); }
};

// The name "Close" has to be the same in the control, the tab order and the script's click, and it
// appears with "ONE" in the text the tests expect from show.
ui::FormLayout OneButton() {
  ui::FormLayout layout{.name = "ONE"};
  layout.controls = {{.id = {"Close"}, .kind = ui::ControlKind::kButton}};
  layout.tab_order = {{"Close"}};
  return layout;
}

TEST(PlayScript, TheWindowsReadOnlyTheLinesTheyAskFor) {
  std::istringstream in("show\nclick Close\nnot an action\n");
  ScriptReader reader(in);
  ui::HeadlessToolkit toolkit;
  std::ostringstream out;
  std::ostringstream err;
  // This only connects the script to the toolkit; lines are read while ShowModal runs. It
  // therefore comes before ShowModal, and the reader and both streams must outlive the windows
  // shown.
  PlayScript(reader, toolkit, out, err);
  CloseOnClick handler;
  toolkit.ShowModal(OneButton(), handler);
  EXPECT_EQ(out.str(), "ONE: focus on Close\n");
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(reader.line(), 2);  // the bad third line was never read
  // A window that asks again reads on, and meets the bad line.
  EXPECT_THROW(toolkit.ShowModal(OneButton(), handler), ScriptSyntaxError);
  // The refused line has been read, so it counts.
  EXPECT_EQ(reader.line(), 3);
}

TEST(PlayScript, TheEndOfTheInputWhileAWindowIsOpenIsAnError) {
  // The script shows the window but never clicks Close, so the next request for a line finds the
  // end of the input.
  std::istringstream in("show\n");
  ScriptReader reader(in);
  ui::HeadlessToolkit toolkit;
  std::ostringstream out;
  std::ostringstream err;
  PlayScript(reader, toolkit, out, err);
  CloseOnClick handler;
  try {
    toolkit.ShowModal(OneButton(), handler);
    ADD_FAILURE() << "returned";
  } catch (const ui::ScriptError& e) {
    EXPECT_EQ(std::string(e.what()),
              "The script ended while window ONE is still open");
  }
}

}  // namespace
}  // namespace kelmacc::host
