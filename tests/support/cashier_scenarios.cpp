#include "support/cashier_scenarios.h"

#include <gtest/gtest.h>

#include <cctype>

#include "support/demo_store.h"

namespace kelmacc::testing {
namespace {

using Act = ScenarioStep::Act;

// Shorthands for the table's rows.
ScenarioStep Tap(std::string control, ScenarioStep expect = {}) {
  expect.act = Act::kTap;
  expect.control = std::move(control);
  return expect;
}
// Picking "MSR Slot" or "Keypad" gives that tab's card field the focus;
// "Touch Card" leaves it on the tab row.
ScenarioStep PickTab(int tab, ScenarioStep expect = {}) {
  expect.act = Act::kPickTab;
  expect.control = "SSTab1";
  expect.number = tab;
  if (!expect.focus) {
    expect.focus = tab == 0 ? "MsrCardNo" : tab == 1 ? "CARDNO" : "SSTab1";
  }
  return expect;
}
ScenarioStep Type(std::string text, ScenarioStep expect = {}) {
  expect.act = Act::kType;
  expect.text = std::move(text);
  return expect;
}
ScenarioStep Key(int key, ScenarioStep expect = {}) {
  expect.act = Act::kKey;
  expect.number = key;
  return expect;
}
// The reader's field keeps the focus after each swipe (every swipe of the
// table is on "MSR Slot").
ScenarioStep Swipe(std::string card, ScenarioStep expect = {}) {
  expect.act = Act::kSwipe;
  expect.text = std::move(card);
  if (!expect.focus) expect.focus = "MsrCardNo";
  return expect;
}
ScenarioStep CloseBySystem() { return {.act = Act::kClose, .window = ""}; }
ScenarioStep Host(HostAction action) {
  return {.act = Act::kHost, .host = action};
}
// Taps each digit of `digits` on the card keypad (TBUT of MNACC, whose
// digits give CARDNO the focus) or the amount keypad (TBUT of MNQTY, whose
// digits give CTXT the focus): they share the control names.
// `texts`: what shows after the last digit.
using Texts = std::vector<std::pair<std::string, std::string>>;
std::vector<ScenarioStep> Digits(std::string_view digits,
                                 std::string field = "CARDNO",
                                 Texts texts = {}) {
  std::vector<ScenarioStep> steps;
  for (char d : digits) {
    steps.push_back(Tap("TBUT(" + std::string(1, d) + ")", {.focus = field}));
  }
  if (!steps.empty()) steps.back().texts = std::move(texts);
  return steps;
}
// Groups of steps, one after the other.
std::vector<ScenarioStep> Steps(
    std::initializer_list<std::vector<ScenarioStep>> groups) {
  std::vector<ScenarioStep> steps;
  for (const std::vector<ScenarioStep>& group : groups) {
    steps.insert(steps.end(), group.begin(), group.end());
  }
  return steps;
}
// The detail fields tapped one after the other: the focus stays in the
// reader's field.
std::vector<ScenarioStep> TapDetailFields() {
  std::vector<ScenarioStep> steps;
  for (int i = 0; i <= 5; ++i) {
    steps.push_back(
        Tap("TXT(" + std::to_string(i) + ")", {.focus = "MsrCardNo"}));
  }
  return steps;
}

constexpr int kReaderTab = 0;
constexpr int kKeypadTab = 1;
constexpr int kTouchTab = 2;

// The details of the demo store's members on the business date.
const std::vector<std::pair<std::string, std::string>> kAlice =
    DemoCard("1001").NamedFields();
const std::vector<std::pair<std::string, std::string>> kBala =
    DemoCard("1002").NamedFields();
const std::vector<std::pair<std::string, std::string>> kNobody = {
    {"TXT(0)", ""}, {"TXT(1)", ""}, {"TXT(2)", ""},
    {"TXT(3)", ""}, {"TXT(4)", ""},
};
std::vector<std::pair<std::string, std::string>> With(
    std::vector<std::pair<std::string, std::string>> texts,
    std::vector<std::pair<std::string, std::string>> more) {
  texts.insert(texts.end(), more.begin(), more.end());
  return texts;
}

const std::string kOverflowBox =
    "The amount is too large: at most 922337203685477";
const std::string kStoreBusy =
    "The store's database is busy. Try the card again; if it goes on, call "
    "a supervisor.";
const std::string kStoreUnreachable =
    "The store's database cannot be reached. Check the till's connection to "
    "the store, then try again; if it goes on, call a supervisor.";
const std::string kSettingsUnwritable =
    "The deduction could not be saved: the till's settings file cannot be "
    "written. Nothing was charged. Call a supervisor.";

std::vector<CashierScenario> MakeScenarios() {
  std::vector<CashierScenario> table = {
      {.name = "open then exit",
       .steps = {{.window = "MNACC",
                  .focus = "SSTab1",
                  .texts = With(
                      kNobody,
                      {{"TXT(5)", "50.00"}, {"CARDNO", ""}, {"MsrCardNo", ""}}),
                  .enabled = {{"CSAVE(2)", false}, {"CEXIT(2)", true}},
                  .shown = {{"FrmDet", true},
                            {"ErrFrm", false},
                            {"CARDNO", true},
                            {"POK", true}},
                  .selected_tab = kKeypadTab,
                  .message = ""},
                 Tap("CEXIT(2)", {.window = ""})},
       .result = "ERROR"},
      {.name = "swipe on MSR Slot then save",
       .steps = {PickTab(kReaderTab, {.focus = "MsrCardNo",
                                      .shown = {{"CARDNO", false}},
                                      .selected_tab = kReaderTab}),
                 Swipe("1001",
                       {.focus = "MsrCardNo",
                        .texts = With(kAlice,
                                      {{"TXT(5)", "50.00"}, {"MsrCardNo", ""}}),
                        .enabled = {{"CSAVE(2)", true}},
                        .shown = {{"FrmDet", true}, {"ErrFrm", false}}}),
                 Tap("CSAVE(2)", {.window = ""})},
       .result = "50",
       .staff_code = "S001"},
      // The reader's field keeps what a broken swipe left until the tab is
      // tapped again; the tap must empty it and give it the focus, so that
      // the next swipe is looked up.
      {.name = "re-tap the selected tab then swipe",
       .steps = {PickTab(kReaderTab, {.focus = "MsrCardNo"}),
                 Type("99",
                      {.focus = "MsrCardNo", .texts = {{"MsrCardNo", "99"}}}),
                 PickTab(kReaderTab, {.focus = "MsrCardNo",
                                      .texts = {{"MsrCardNo", ""}},
                                      .selected_tab = kReaderTab}),
                 Swipe("1001", {.focus = "MsrCardNo", .texts = kAlice}),
                 Tap("CSAVE(2)", {.window = ""})},
       .result = "50",
       .staff_code = "S001"},
      {.name = "typed card and the tick",
       .steps = Steps({Digits("1002", "CARDNO", {{"CARDNO", "1002"}}),
                       {Tap("POK", {.focus = "POK",
                                    .texts = With(kBala, {{"CARDNO", ""}}),
                                    .enabled = {{"CSAVE(2)", true}}}),
                        Tap("CSAVE(2)", {.window = ""})}}),
       .result = "50",
       .staff_code = "S002"},
      {.name = "missing card then close then swipe",
       .steps = {PickTab(kReaderTab),
                 Swipe("9999", {.focus = "MsrCardNo",
                                .texts = {{"MsrCardNo", ""}},
                                .shown = {{"ErrFrm", true},
                                          {"FrmDet", false},
                                          {"Label1", true},
                                          {"CCLOSE", true},
                                          {"TXT(0)", false}}}),
                 // Close hides itself: the focus passes on to the next
                 // control in tab order that can take it, the reader's
                 // field, so the next swipe is read.
                 Tap("CCLOSE", {.focus = "MsrCardNo",
                                .texts = kNobody,
                                .shown = {{"ErrFrm", false},
                                          {"FrmDet", true},
                                          {"CCLOSE", false}}}),
                 Swipe("1001", {.focus = "MsrCardNo", .texts = kAlice}),
                 Tap("CSAVE(2)", {.window = ""})},
       .result = "50",
       .staff_code = "S001"},
      // The box belongs to the keypad, which stays open behind it with its
      // amount, and the tick keeps the focus; back in MNACC the focus is
      // where it was when the keypad opened.
      {.name = "keypad overflow then a new amount and save",
       .steps =
           Steps({{PickTab(kReaderTab), Swipe("1001", {.texts = kAlice}),
                   Tap("Command1", {.window = "MNQTY", .focus = "Txt"})},
                  Digits("999999999999999", "CTXT"),
                  {Tap("POK", {.window = "MNQTY",
                               .focus = "POK",
                               .texts = {{"CTXT", "999999999999999"}},
                               .message_box = kOverflowBox}),
                   Tap("Command1", {.focus = "CTXT", .texts = {{"CTXT", ""}}})},
                  Digits("20", "CTXT"),
                  {Tap("POK", {.window = "MNACC",
                               .focus = "Command1",
                               .texts = {{"TXT(5)", "20.00"}},
                               .enabled = {{"CSAVE(2)", true}}}),
                   Tap("CSAVE(2)", {.window = ""})}}),
       .result = "20",
       .staff_code = "S001"},
      {.name = "the keypad's cross changes nothing",
       .steps = {PickTab(kReaderTab), Swipe("1001"),
                 Tap("Command1", {.window = "MNQTY", .focus = "Txt"}),
                 Tap("TBUT(5)", {.focus = "CTXT", .texts = {{"CTXT", "5"}}}),
                 Tap("PCLEAR", {.window = "MNACC",
                                .focus = "Command1",
                                .texts = {{"TXT(5)", "50.00"}},
                                .enabled = {{"CSAVE(2)", true}}}),
                 Tap("CSAVE(2)", {.window = ""})},
       .result = "50",
       .staff_code = "S001"},
      // A detail field is for reading: a tap on it takes no focus away from
      // the reader's field, and the next swipe is looked up.
      {.name = "taps on the detail fields then swipe",
       .steps = Steps({{PickTab(kReaderTab), Swipe("1001")},
                       TapDetailFields(),
                       {Swipe("1002", {.texts = kBala}),
                        Tap("CSAVE(2)", {.window = ""})}}),
       .result = "50",
       .staff_code = "S002"},
      // CARDNO holds 15 characters, typed or keyed; the reader's field has no
      // limit.
      {.name = "field limits of typed and keyed card numbers",
       .steps =
           Steps({{Tap("TDEL", {.focus = "CARDNO"}),
                   Type("12345678901234567",
                        {.focus = "CARDNO",
                         .texts = {{"CARDNO", "123456789012345"}}})},
                  Digits("9", "CARDNO", {{"CARDNO", "123456789012345"}}),
                  {Tap("TDEL", {.focus = "CARDNO", .texts = {{"CARDNO", ""}}})},
                  Digits("1234567890123456", "CARDNO",
                         {{"CARDNO", "123456789012345"}}),
                  {PickTab(kReaderTab),
                   Type(std::string(40, '7'),
                        {.focus = "MsrCardNo",
                         .texts = {{"MsrCardNo", std::string(40, '7')}}}),
                   Tap("CEXIT(2)", {.window = ""})}}),
       .result = "ERROR"},
      {.name = "enter and esc press nothing",
       .steps = {Key(13, {.window = "MNACC", .focus = "SSTab1"}),
                 Key(27, {.window = "MNACC", .focus = "SSTab1"}),
                 PickTab(kReaderTab), Swipe("1001", {.texts = kAlice}),
                 Tap("CSAVE(2)", {.window = ""})},
       .result = "50",
       .staff_code = "S001"},
      {.name = "touch card tab changes only the page",
       .steps = {Tap("TBUT(4)",
                     {.focus = "CARDNO", .texts = {{"CARDNO", "4"}}}),
                 PickTab(kTouchTab,
                         {.focus = "SSTab1",
                          .texts = {{"CARDNO", "4"}},
                          .shown = {{"CARDNO", false}, {"MsrCardNo", true}},
                          .selected_tab = kTouchTab}),
                 PickTab(kKeypadTab,
                         {.focus = "CARDNO", .texts = {{"CARDNO", ""}}}),
                 Tap("CEXIT(2)", {.window = ""})},
       .result = "ERROR"},
      {.name = "closed by the system",
       .steps = {PickTab(kReaderTab), Swipe("1001", {.texts = kAlice}),
                 CloseBySystem()},
       .result = "ERROR"},
  };
  // A card that matches nobody leaves no earlier member behind the red
  // panel: the details are emptied and Save follows the Save rule on the
  // emptied fields, so a value to deduct above 0 charges nobody.
  const ScenarioStep alice_then_nobody[] = {
      PickTab(kReaderTab),
      Swipe("1001", {.texts = kAlice, .enabled = {{"CSAVE(2)", true}}}),
      Swipe("9999", {.focus = "MsrCardNo",
                     .texts = kNobody,
                     .shown = {{"ErrFrm", true}, {"FrmDet", false}}}),
  };
  CashierScenario nobody = {
      .name = "member shown then a card of nobody then save",
      .steps = {std::begin(alice_then_nobody), std::end(alice_then_nobody)},
      .result = "50",
      .staff_code = "S001"};
  nobody.steps.back().enabled = {{"CSAVE(2)", false}};
  // A disabled Save takes no tap, and the focus stays in the reader's field.
  nobody.steps.push_back(
      Tap("CSAVE(2)", {.window = "MNACC", .focus = "MsrCardNo"}));
  nobody.steps.push_back(
      Swipe("1001", {.texts = kAlice,
                     .enabled = {{"CSAVE(2)", true}},
                     .shown = {{"ErrFrm", false}, {"FrmDet", true}}}));
  nobody.steps.push_back(Tap("CSAVE(2)", {.window = ""}));
  table.push_back(nobody);
  // With nothing to deduct (0, or a refund of -5) Save stays allowed on the
  // emptied fields and charges nobody: the staff code written is empty.
  for (const auto& [due, result] :
       {std::pair<int64_t, const char*>{0, "0"}, {-5, "-5"}}) {
    CashierScenario zero = {
        .name = std::string("a card of nobody with ") + result + " to deduct",
        .amount_due = due,
        .steps = {std::begin(alice_then_nobody), std::end(alice_then_nobody)},
        .result = result,
        .staff_code = ""};
    zero.steps.back().enabled = {{"CSAVE(2)", true}};
    zero.steps.push_back(Tap("CSAVE(2)", {.window = ""}));
    table.push_back(zero);
  }
  // What the cashier is told when the till's surroundings fail, and that the
  // window goes on once they are back.
  table.push_back(
      {.name = "the store locked at a lookup",
       .steps = {PickTab(kReaderTab), Swipe("1001", {.texts = kAlice}),
                 Host(HostAction::kLockStore),
                 Swipe("1002", {.focus = "MsrCardNo",
                                .texts = With(kNobody, {{"MsrCardNo", ""}}),
                                .enabled = {{"CSAVE(2)", false}},
                                .message = kStoreBusy,
                                .message_detail = "database is locked"}),
                 Host(HostAction::kUnlockStore),
                 Swipe("1002", {.texts = kBala, .message = ""}),
                 Tap("CSAVE(2)", {.window = ""})},
       .result = "50",
       .staff_code = "S002"});
  table.push_back(
      {.name = "the store locked at save",
       .steps = {PickTab(kReaderTab), Swipe("1001", {.texts = kAlice}),
                 Host(HostAction::kLockStore),
                 // Save is disabled with the details emptied: the focus
                 // passes on to the "..." button, and the cashier picks
                 // the reader's tab again for the next swipe.
                 Tap("CSAVE(2)", {.window = "MNACC",
                                  .focus = "Command1",
                                  .texts = kNobody,
                                  .enabled = {{"CSAVE(2)", false}},
                                  .message = kStoreBusy,
                                  .message_detail = "database is locked"}),
                 Host(HostAction::kUnlockStore), PickTab(kReaderTab),
                 Swipe("1001", {.texts = kAlice, .message = ""}),
                 Tap("CSAVE(2)", {.window = ""})},
       .result = "50",
       .staff_code = "S001"});
  table.push_back({.name = "no connection",
                   .connection = false,
                   .steps = {PickTab(kReaderTab),
                             Swipe("1001", {.window = "MNACC",
                                            .texts = kNobody,
                                            .message = kStoreUnreachable}),
                             Tap("CEXIT(2)", {.window = ""})},
                   .result = "ERROR"});
  table.push_back(
      {.name = "the settings file not writable at save",
       .steps = {PickTab(kReaderTab), Swipe("1001", {.texts = kAlice}),
                 Host(HostAction::kBlockSettings),
                 Tap("CSAVE(2)", {.window = "MNACC",
                                  .focus = "CSAVE(2)",
                                  .texts = kAlice,
                                  .message = kSettingsUnwritable,
                                  .message_detail = "(error 75)"}),
                 Host(HostAction::kUnblockSettings),
                 Tap("CSAVE(2)", {.window = ""})},
       .result = "50",
       .staff_code = "S001"});
  return table;
}

std::string FirstLine(std::string_view text) {
  return std::string(text.substr(0, text.find('\n')));
}

std::string SecondLine(std::string_view text) {
  const size_t end = text.find('\n');
  if (end == std::string_view::npos) return {};
  return std::string(text.substr(end + 1));
}

std::string Quoted(std::string_view text) {
  return "\"" + std::string(text) + "\"";
}

// Checks what the innermost window shows against the step's expectations;
// returns the differences, empty when there are none.
std::vector<std::string> Differences(const ScenarioStep& step,
                                     WindowDriver& driver) {
  std::vector<std::string> found;
  const std::string window = driver.WindowName();
  if (step.window && window != *step.window) {
    found.push_back("window " + Quoted(window) + ", expected " +
                    Quoted(*step.window));
  }
  if (window.empty()) return found;
  if (step.focus) {
    const std::optional<ui::ControlId> focus = driver.Focus();
    const std::string shown = focus ? focus->Text() : "";
    if (shown != *step.focus) {
      found.push_back("focus on " + Quoted(shown) + ", expected " +
                      Quoted(*step.focus));
    }
  }
  for (const auto& [control, text] : step.texts) {
    const std::string shown = driver.Text(*ui::ControlId::Parse(control));
    if (shown != text) {
      found.push_back(control + " shows " + Quoted(shown) + ", expected " +
                      Quoted(text));
    }
  }
  for (const auto& [control, enabled] : step.enabled) {
    if (driver.Enabled(*ui::ControlId::Parse(control)) != enabled) {
      found.push_back(control + (enabled ? " disabled" : " enabled"));
    }
  }
  for (const auto& [control, shown] : step.shown) {
    if (driver.Shown(*ui::ControlId::Parse(control)) != shown) {
      found.push_back(control + (shown ? " not shown" : " shown"));
    }
  }
  if (step.selected_tab) {
    const int tab = driver.SelectedTab({"SSTab1"});
    if (tab != *step.selected_tab) {
      found.push_back("tab " + std::to_string(tab) + " selected, expected " +
                      std::to_string(*step.selected_tab));
    }
  }
  if (step.message || step.message_detail) {
    const std::string message = driver.Message();
    if (step.message && FirstLine(message) != *step.message) {
      found.push_back("message " + Quoted(message) + ", expected " +
                      Quoted(*step.message) + " on its first line");
    }
    if (step.message_detail &&
        SecondLine(message).find(*step.message_detail) == std::string::npos) {
      found.push_back("message " + Quoted(message) + ", expected " +
                      Quoted(*step.message_detail) + " on its second line");
    }
  }
  return found;
}

void Perform(const ScenarioStep& step, WindowDriver& driver) {
  switch (step.act) {
    case Act::kNothing:
      break;
    case Act::kTap:
      driver.Tap(*ui::ControlId::Parse(step.control));
      break;
    case Act::kPickTab:
      driver.PickTab(*ui::ControlId::Parse(step.control), step.number);
      break;
    case Act::kType:
      driver.Type(step.text);
      break;
    case Act::kKey:
      driver.Key(step.number);
      break;
    case Act::kSwipe:
      driver.Swipe(step.text);
      break;
    case Act::kClose:
      driver.CloseBySystem();
      break;
    case Act::kTapBeneath:
      driver.TapBeneath(*ui::ControlId::Parse(step.control));
      break;
    case Act::kCloseBeneath:
      driver.CloseBeneathBySystem();
      break;
    case Act::kHost:
      break;  // PlayScenario runs it
  }
}

}  // namespace

std::string ScenarioStep::Describe() const {
  switch (act) {
    case Act::kNothing:
      return "the window as it opened";
    case Act::kTap:
      return "tap " + control;
    case Act::kPickTab:
      return "pick tab " + std::to_string(number) + " of " + control;
    case Act::kType:
      return "type " + Quoted(text);
    case Act::kKey:
      return "key " + std::to_string(number);
    case Act::kSwipe:
      return "swipe " + Quoted(text);
    case Act::kClose:
      return "closed by the system";
    case Act::kTapBeneath:
      return "tap " + control + " of the window beneath";
    case Act::kCloseBeneath:
      return "the close box of the window beneath";
    case Act::kHost:
      return "the host's action " + std::to_string(static_cast<int>(host));
  }
  return "?";
}

const std::vector<CashierScenario>& CashierScenarios() {
  static const std::vector<CashierScenario> table = MakeScenarios();
  return table;
}

void PrintTo(const CashierScenario& scenario, std::ostream* out) {
  *out << scenario.name;
}

std::string ScenarioTestName(const CashierScenario& scenario) {
  std::string name;
  for (char c : scenario.name) {
    name.push_back(std::isalnum(static_cast<unsigned char>(c)) ? c : '_');
  }
  return name;
}

void PlayScenario(const CashierScenario& scenario, WindowDriver& driver,
                  ScenarioHost& host) {
  host.WriteSettings(
      "[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=EARLIER\r\n");
  std::vector<WindowDriver::Step> steps;
  for (size_t i = 0; i < scenario.steps.size(); ++i) {
    const ScenarioStep& step = scenario.steps[i];
    const std::string where =
        "step " + std::to_string(i + 1) + " (" + step.Describe() + ")";
    if (step.act == Act::kHost) {
      steps.push_back([&step, &host](WindowDriver&) { host.Do(step.host); });
    } else {
      steps.push_back([&step](WindowDriver& d) { Perform(step, d); });
    }
    // The box a step shows is read and dismissed in a step of its own: the
    // step that showed it returns only into the box's modal loop, and the
    // window under the box is checked in the step after, once that loop has
    // ended.
    if (step.message_box) {
      steps.push_back([&step, where](WindowDriver& d) {
        std::optional<std::string> box;
        d.Await([&] { return (box = d.TakeMessageBox()).has_value(); });
        EXPECT_EQ(FirstLine(box.value_or("(no message box)")),
                  *step.message_box)
            << where << ": " << box.value_or("");
      });
    }
    steps.push_back([&step, where](WindowDriver& d) {
      if (const std::optional<std::string> box = d.TakeMessageBox()) {
        ADD_FAILURE() << where << " showed a message box: " << *box;
      }
      std::vector<std::string> differences;
      d.Await([&] { return (differences = Differences(step, d)).empty(); });
      for (const std::string& difference : differences) {
        ADD_FAILURE() << where << ": " << difference;
      }
    });
  }
  std::string result = "(no result)";
  driver.Run(
      [&] {
        try {
          result = host.Deduct(Currency::FromUnits(scenario.amount_due),
                               scenario.connection);
        } catch (const std::exception& e) {
          result = std::string("(failed: ") + e.what() + ")";
        }
      },
      steps);
  EXPECT_EQ(result, scenario.result);
  EXPECT_EQ(host.ReadSetting("StaffReturnCode"), scenario.staff_code);
  EXPECT_EQ(host.ReadSetting("BusDate"), "2014-03-15");
}

}  // namespace kelmacc::testing
