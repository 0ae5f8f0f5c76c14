/*
 * Tests windows that run without a display, driving them by queued or direct clicks, keys and tab
 * picks. TestLayout supplies the form and Recorder logs the handler calls it receives, so a test
 * compares one list of strings to check which events ran and in what order. The HeadlessWindow
 * tests act on a single window directly. The HeadlessToolkit tests queue actions first and then
 * call ShowModal, which performs them until its window closes. A handler that calls ShowModal
 * again makes the nested window take the next actions from that same queue. The last tests cover
 * the tab order of a layout and the text form of control ids.
 */
#include "kelmacc/ui/headless/headless_toolkit.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <new>
#include <stdexcept>

#include "kelmacc/base/error.h"

namespace kelmacc::ui {
namespace {

// A window with one control of each situation the toolkit must handle.
FormLayout TestLayout() {
  using enum ControlKind;
  // As designed, only Field, Button(3), Tabs and OnZero can take the focus. Disabled is off,
  // InHidden lies in a hidden frame and OnOne is on the page that is not selected. Many
  // expectations below rest on this, so a change here shifts them.
  FormLayout form{.name = "TEST"};
  // clang-format off
  form.controls = {
      {.id = {"Disabled"}, .kind = kTextField, .enabled = false},
      {.id = {"Field"}, .kind = kTextField, .caption = "start", .max_length = 8},
      {.id = {"Button", 3}, .kind = kButton, .caption = "B3"},
      {.id = {"Frame"}, .kind = kFrame, .visible = false},
      {.id = {"InHidden"}, .kind = kButton, .container = {"Frame"}},
      {.id = {"Tabs"}, .kind = kTabControl, .tabs = {"zero", "one"}},
      {.id = {"OnZero"}, .kind = kButton, .container = {"Tabs"}, .tab_page = 0},
      {.id = {"OnOne"}, .kind = kTextField, .container = {"Tabs"}, .tab_page = 1},
      {.id = {"Label"}, .kind = kLabel, .caption = "text"},
  };
  // clang-format on
  form.tab_order = {{"Disabled"}, {"Field"},  {"Button", 3}, {"InHidden"},
                    {"Tabs"},     {"OnZero"}, {"OnOne"}};
  // Label and Frame are left out of the tab order. The three controls that cannot take the focus
  // at first stay in it, so that moving the focus has something to skip.
  return form;
}

// Each event is stored before its hook runs, so a hook that throws or unloads the form still
// leaves its event in the list. The hooks are optional: an empty std::function would throw when
// called, hence the tests before the calls.
class Recorder : public FormHandler {
 public:
  void Load(Form& form) override {
    events.push_back("load");
    if (on_load) on_load(form);
  }
  void Click(Form& form, const ControlId& id) override {
    events.push_back("click " + id.Text());
    if (on_click) on_click(form, id);
  }
  // Keeps the page that was selected before the click; the new one would have to be asked of the
  // form.
  void TabClick(Form&, const ControlId& id, int previous) override {
    events.push_back("tab " + id.Text() + " from " + std::to_string(previous));
  }
  // Written as key code, slash, shift state: "key Field 66/1" is the B key with Shift held.
  void KeyDown(Form&, const ControlId& id, int key, int shift) override {
    events.push_back("key " + id.Text() + " " + std::to_string(key) + "/" +
                     std::to_string(shift));
  }
  std::vector<std::string> events;
  // Hooks let one recorder play different handlers. They often capture locals of the test by
  // reference, so those locals must outlive the window's run.
  std::function<void(Form&)> on_load;
  std::function<void(Form&, const ControlId&)> on_click;
};

// A null handler is allowed: the window then keeps its state and reports events to nobody.
TEST(HeadlessWindow, FocusStartsOnTheFirstControlThatCanTakeIt) {
  HeadlessWindow window(TestLayout(), nullptr);
  window.FocusFirstInTabOrder();
  ASSERT_TRUE(window.focus().has_value());
  EXPECT_EQ(window.focus()->Text(), "Field");  // "Disabled" is skipped
}

// From Field, five presses give Button(3), Tabs, OnZero, then wrap round to Field and on to
// Button(3). Shift+Tab from there steps back to Field, which shows that both directions use the
// same order.
TEST(HeadlessWindow, TabMovesThroughTheControlsThatCanTakeTheFocus) {
  HeadlessWindow window(TestLayout(), nullptr);
  window.FocusFirstInTabOrder();
  std::vector<std::string> seen;
  for (int i = 0; i < 5; ++i) {
    window.PressKey(kKeyTab);
    seen.push_back(window.focus()->Text());
  }
  // Hidden frame's button and the unselected page's field are skipped.
  EXPECT_EQ(seen, (std::vector<std::string>{"Button(3)", "Tabs", "OnZero",
                                            "Field", "Button(3)"}));
  window.PressKey(kKeyTab, kShiftMask);
  EXPECT_EQ(window.focus()->Text(), "Field");
}

// The codes are those of keys, not characters: "a" and "B" arrive as 65 and 66, and only the shift
// state tells small from capital. "start" has 5 characters, so "aB1" fills the field to exactly
// its limit of 8.
TEST(HeadlessWindow, TypingGoesToTheFocusedFieldAfterItsKeyDown) {
  Recorder recorder;
  HeadlessWindow window(TestLayout(), &recorder);
  window.FocusFirstInTabOrder();
  window.Type("aB1");
  EXPECT_EQ(window.Text({"Field"}), "startaB1");
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"key Field 65/0", "key Field 66/1",
                                      "key Field 49/0"}));
  window.Type("xyz");  // the field is full at 8 characters
  EXPECT_EQ(window.Text({"Field"}), "startaB1");
  // Enter is reported as a key down like other keys, with code 13, but adds no character.
  window.PressKey(kKeyEnter);
  EXPECT_EQ(recorder.events.back(), "key Field 13/0");
  EXPECT_EQ(window.Text({"Field"}), "startaB1");  // Enter types nothing
}

// With the focus on a button, neither characters nor Enter and Escape reach the handler. Enter
// does not count as a click on the button either, or the list would hold one.
TEST(HeadlessWindow, KeysOnAButtonOrTabControlTypeNothing) {
  Recorder recorder;
  HeadlessWindow window(TestLayout(), &recorder);
  window.SetFocus({"Button", 3});
  window.Type("12");
  window.PressKey(kKeyEnter);
  window.PressKey(kKeyEscape);
  EXPECT_TRUE(recorder.events.empty());
  EXPECT_EQ(window.Text({"Field"}), "start");
}

// Text set by code is cut to the limit just as typed text is, here from 10 characters to the first
// 8. OnOne sets no max_length and keeps all 300. It is also on the page not selected, which does
// not stop code from writing to it.
TEST(HeadlessWindow, WrittenTextKeepsTheMaximumLength) {
  HeadlessWindow window(TestLayout(), nullptr);
  window.SetText({"Field"}, "0123456789");
  EXPECT_EQ(window.Text({"Field"}), "01234567");
  window.SetText({"OnOne"}, std::string(300, 'x'));  // no limit
  EXPECT_EQ(window.Text({"OnOne"}).size(), 300u);
}

// Click returns whether the control took the click, and a refused one leaves no event. The state
// changes step by step, so the order matters: OnZero is clickable until page 1 is picked, and
// InHidden only once its frame is visible.
TEST(HeadlessWindow, OnlyEnabledShownButtonsTakeClicks) {
  Recorder recorder;
  HeadlessWindow window(TestLayout(), &recorder);
  EXPECT_TRUE(window.Click({"Button", 3}));
  // A click also moves the focus to the button, as it would for a user.
  EXPECT_EQ(window.focus()->Text(), "Button(3)");
  EXPECT_FALSE(window.Click({"InHidden"}));  // its frame is hidden
  EXPECT_FALSE(window.Click({"Label"}));
  window.SetEnabled({"Button", 3}, false);
  EXPECT_FALSE(window.Click({"Button", 3}));
  EXPECT_TRUE(window.Click({"OnZero"}));
  window.PickTab({"Tabs"}, 1);
  EXPECT_FALSE(window.Click({"OnZero"}));  // its page is not selected
  window.SetVisible({"Frame"}, true);
  EXPECT_TRUE(window.Click({"InHidden"}));
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"click Button(3)", "click OnZero",
                                      "tab Tabs from 0", "click InHidden"}));
}

// Code that asks for an impossible focus gets an exception, unlike a refused click, which just
// returns false. Asking for a control the window lacks throws as well.
TEST(HeadlessWindow, FocusOnAControlThatCannotTakeItIsAnError) {
  HeadlessWindow window(TestLayout(), nullptr);
  EXPECT_THROW(window.SetFocus({"Disabled"}), Error);
  EXPECT_THROW(window.SetFocus({"OnOne"}), Error);  // page not selected
  EXPECT_THROW(window.SetFocus({"Label"}), Error);
  EXPECT_THROW(window.Text({"NoSuchControl"}), Error);
}

// The focus cannot stay on a disabled control, so it moves on at once. The typed text then goes to
// Button(3), and Field keeps its design text.
TEST(HeadlessWindow, DisablingTheFocusedControlPassesTheFocusOn) {
  HeadlessWindow window(TestLayout(), nullptr);
  window.SetFocus({"Field"});
  window.SetEnabled({"Field"}, false);
  ASSERT_TRUE(window.focus().has_value());
  EXPECT_EQ(window.focus()->Text(), "Button(3)");  // next in tab order
  window.Type("abc");                              // a button types nothing
  EXPECT_EQ(window.Text({"Field"}), "start");
}

// Each error number runs twice, once cleared by a key and once by a click, with a fresh window
// each time. Only the small number 6 is added to the text.
TEST(HeadlessWindow, AFailedHandlerShowsItsErrorUntilTheNextClickOrKey) {
  // An HRESULT-style number means nothing to a cashier: only the text shows.
  // Automation error numbers are short and shown. (A store's error,
  // kDatabaseError, also gets the cashier's words: cashier_messages_test.)
  struct Case {
    // Signed, so the 0x8004... value needs the cast and is held as a negative number.
    int32_t number;
    const char* shown;
  };
  for (const Case& c :
       {Case{kToolkitError, "database gone"},
        Case{static_cast<int32_t>(0x80040201u), "database gone"},
        Case{kOverflow, "database gone (error 6)"}}) {
    for (const bool by_key : {false, true}) {
      Recorder recorder;
      // Only Button fails. The later click on OnZero runs the same hook without an error, so it
      // can show that the message is cleared and not replaced by another.
      recorder.on_click = [&](Form&, const ControlId& id) {
        if (id.name == "Button") throw Error(c.number, "database gone");
      };
      HeadlessWindow window(TestLayout(), &recorder);
      window.Click({"Button", 3});
      // A failed handler does not close its window: the user can go on after reading the message.
      EXPECT_FALSE(window.unloaded());
      EXPECT_EQ(window.message(), c.shown);
      EXPECT_NE(window.DumpJson().find("\"message\":\"" + std::string(c.shown) +
                                       "\""),
                std::string::npos);
      // The failed click left the focus on Button(3), so Field is focused first to have the key
      // reach a text field.
      if (by_key) {
        window.SetFocus({"Field"});
        window.PressKey('A');
      } else {
        window.Click({"OnZero"});
      }
      EXPECT_EQ(window.message(), "") << c.number << (by_key ? " key" : "");
    }
  }
}

// Three kinds are covered: a standard exception keeps its text behind "Internal error:", bad_alloc
// gets its own wording and number 7, and a thrown int has no text to show and is called unknown.
TEST(HeadlessWindow, EveryExceptionOfAHandlerIsShownNotThrown) {
  // No exception may leave a handler into the toolkit's event loop.
  struct Case {
    const char* name;
    std::function<void()> fail;
    const char* shown;
  };
  const Case cases[] = {
      {"std::exception", [] { throw std::runtime_error("disk on fire"); },
       "Internal error: disk on fire (error 51)"},
      {"std::bad_alloc", [] { throw std::bad_alloc(); },
       "Out of memory (error 7)"},
      {"not an std::exception", [] { throw 42; },
       "Internal error: an unknown exception (error 51)"},
  };
  for (const Case& c : cases) {
    Recorder recorder;
    recorder.on_click = [&](Form&, const ControlId&) { c.fail(); };
    HeadlessWindow window(TestLayout(), &recorder);
    // The click itself must return normally. That the window is still open and shows the text
    // proves the failure was turned into a message.
    EXPECT_NO_THROW(window.Click({"Button", 3})) << c.name;
    EXPECT_FALSE(window.unloaded()) << c.name;
    EXPECT_EQ(window.message(), c.shown) << c.name;
  }
}

// Finding the prefix with rfind at position 0 tests that the dump starts with it. With no error to
// show, the message is null, not an empty string.
TEST(HeadlessWindow, DumpShowsEveryControl) {
  HeadlessWindow window(TestLayout(), nullptr);
  window.FocusFirstInTabOrder();
  window.SetText({"Field"}, "say \"hi\"");
  const std::string json = window.DumpJson();
  EXPECT_EQ(json.rfind("{\"window\":\"TEST\",\"focus\":\"Field\","
                       "\"message\":null,\"controls\":{",
                       0),
            0u)
      << json;
  // Quotes in a control's text are escaped, so the dump remains valid JSON.
  EXPECT_NE(json.find("\"Field\":{\"text\":\"say \\\"hi\\\"\",\"enabled\":true,"
                      "\"visible\":true,\"shown\":true}"),
            std::string::npos)
      << json;
  // "visible" is the control's own flag, "shown" also counts its containers: InHidden is visible
  // itself but not shown, because its frame is hidden.
  EXPECT_NE(json.find("\"InHidden\":{\"text\":\"\",\"enabled\":true,"
                      "\"visible\":true,\"shown\":false}"),
            std::string::npos);
  EXPECT_NE(json.find("\"Tabs\":{\"text\":\"\",\"enabled\":true,\"visible\":"
                      "true,\"shown\":true,\"tab\":0}"),
            std::string::npos);
}

// The outer click handler waits inside the nested ShowModal, so the actions queued after the
// Button(3) click go to the inner window until OnZero closes it. Only then does the handler write
// "after inner", which Field cuts to its 8 characters, "after in". The first text read is the
// inner window's "start", untouched by the "!" typed into the outer one.
TEST(HeadlessToolkit, ModalWindowsNestAndEachShowingStartsFromTheDesign) {
  HeadlessToolkit toolkit;
  Recorder inner;
  inner.on_click = [](Form& form, const ControlId&) { form.Unload(); };
  Recorder outer;
  outer.on_click = [&](Form& form, const ControlId& id) {
    if (id.index == 3) {
      toolkit.ShowModal(TestLayout(), inner);  // waits for the inner window
      form.SetText({"Field"}, "after inner");
    } else {
      form.Unload();
    }
  };
  std::vector<std::string> texts;
  toolkit.QueueType("!");
  toolkit.QueueClick({"Button", 3});
  toolkit.Queue([&](HeadlessWindow& w) { texts.push_back(w.Text({"Field"})); });
  toolkit.QueueType("?");
  toolkit.QueueClick({"OnZero"});  // closes the inner window
  toolkit.Queue([&](HeadlessWindow& w) { texts.push_back(w.Text({"Field"})); });
  toolkit.QueueClick({"OnZero"});  // closes the outer window
  toolkit.ShowModal(TestLayout(), outer);
  EXPECT_EQ(texts, (std::vector<std::string>{"start", "after in"}));  // 8 chars
  EXPECT_EQ(toolkit.pending(), 0u);
  EXPECT_EQ(inner.events.front(), "load");
  // Both showings are listed, each under its layout's name, even though they use the same layout.
  EXPECT_EQ(toolkit.shown_windows(),
            (std::vector<std::string>{"TEST", "TEST"}));

  // Shown again: the design text, not what the last showing left.
  toolkit.Queue([&](HeadlessWindow& w) { texts.push_back(w.Text({"Field"})); });
  toolkit.QueueClick({"OnZero"});
  toolkit.ShowModal(TestLayout(), outer);
  EXPECT_EQ(texts.back(), "start");
}

// The inner window's action reaches the outer one through owner() and tries each kind of input
// there.
TEST(HeadlessToolkit, AWindowBeneathAnOpenNestedWindowTakesNoInput) {
  HeadlessToolkit toolkit;
  Recorder inner;
  inner.on_click = [](Form& form, const ControlId&) { form.Unload(); };
  Recorder outer;
  outer.on_click = [&](Form& form, const ControlId& id) {
    if (id.index == 3) {
      toolkit.ShowModal(TestLayout(), inner);
    } else {
      form.Unload();
    }
  };
  std::vector<bool> taken;
  toolkit.QueueClick({"Button", 3});
  toolkit.Queue([&](HeadlessWindow& w) {
    HeadlessWindow* beneath = w.owner();
    ASSERT_NE(beneath, nullptr);
    EXPECT_TRUE(beneath->covered());
    EXPECT_FALSE(w.covered());
    // PressKey has no result to check, so the event count before and after shows whether anything
    // reached the outer handler.
    const size_t events = outer.events.size();
    taken = {beneath->Click({"OnZero"}), beneath->Tap({"Field"}),
             beneath->PickTab({"Tabs"}, 1), beneath->Close()};
    beneath->PressKey('A');
    EXPECT_EQ(outer.events.size(), events);
    // The focus is still on Button(3), whose click opened the inner window, so the refused clicks
    // and taps did not move it.
    EXPECT_EQ(beneath->focus(), (ControlId{"Button", 3}));
    EXPECT_EQ(beneath->SelectedTab({"Tabs"}), 0);
    EXPECT_FALSE(beneath->unloaded());
    // A control the window beneath does not have is still a fault.
    EXPECT_THROW(beneath->Click({"Nothing"}), ScriptError);
  });
  toolkit.QueueClick({"OnZero"});  // closes the inner window
  // The inner window has closed, so this action gets the outer one, which now takes input again.
  toolkit.Queue([&](HeadlessWindow& w) {
    EXPECT_FALSE(w.covered());
    EXPECT_EQ(w.owner(), nullptr);
    EXPECT_TRUE(w.PickTab({"Tabs"}, 1));
  });
  toolkit.Queue([](HeadlessWindow& w) { EXPECT_TRUE(w.Close()); });
  toolkit.ShowModal(TestLayout(), outer);
  // The list stays empty if the inner action does not run, so this comparison also proves that it
  // ran.
  EXPECT_EQ(taken, (std::vector<bool>{false, false, false, false}));
  EXPECT_EQ(toolkit.pending(), 0u);
  EXPECT_EQ(outer.events.back(), "tab Tabs from 0");
}

// Five showings more than the limit are made, so the oldest five entries drop out and the first
// box kept is "box 5".
TEST(HeadlessToolkit, KeepsARecordOfTheMostRecentWindowsAndMessagesOnly) {
  HeadlessToolkit toolkit;
  Recorder recorder;
  recorder.on_click = [&](Form& form, const ControlId&) { form.Unload(); };
  const size_t showings = HeadlessToolkit::kRecordLimit + 5;
  for (size_t i = 0; i < showings; ++i) {
    toolkit.QueueClick({"OnZero"});
    toolkit.ShowModal(TestLayout(), recorder);
    toolkit.ShowMessageBox("box " + std::to_string(i));
  }
  EXPECT_EQ(toolkit.shown_windows().size(), HeadlessToolkit::kRecordLimit);
  ASSERT_EQ(toolkit.message_boxes().size(), HeadlessToolkit::kRecordLimit);
  EXPECT_EQ(toolkit.message_boxes().front(),
            "box " + std::to_string(showings - HeadlessToolkit::kRecordLimit));
  EXPECT_EQ(toolkit.message_boxes().back(),
            "box " + std::to_string(showings - 1));
}

// With the queue empty and the window open nothing could ever close it, so ShowModal throws
// instead of waiting. The message names the window, which helps when several are nested.
TEST(HeadlessToolkit, AScriptThatEndsWhileAWindowIsOpenIsAnError) {
  HeadlessToolkit toolkit;
  Recorder recorder;
  toolkit.QueueType("abc");
  try {
    toolkit.ShowModal(TestLayout(), recorder);
    ADD_FAILURE() << "returned";
  } catch (const ScriptError& e) {
    EXPECT_NE(std::string(e.what()).find("TEST"), std::string::npos);
  }
}

TEST(HeadlessToolkit, ScriptFaultsEndTheRunThroughNestedWindows) {
  // A fault of the script inside a nested window is not a handler failure of
  // the outer window: it ends the whole run.
  HeadlessToolkit toolkit;
  Recorder inner;
  Recorder outer;
  outer.on_click = [&](Form&, const ControlId&) {
    toolkit.ShowModal(TestLayout(), inner);
  };
  toolkit.QueueClick({"Button", 3});
  // Performed by the inner window, since the first click's handler is still waiting in ShowModal.
  // The ScriptError must therefore pass through the outer window's handler call, where other
  // exceptions become messages.
  toolkit.QueueClick({"NoSuchButton"});
  EXPECT_THROW(toolkit.ShowModal(TestLayout(), outer), ScriptError);
}

// Only "load" is recorded: closing this way does not pass through a click or any other handler
// call the recorder logs.
TEST(HeadlessToolkit, ClosingByTheSystemRunsNoHandler) {
  HeadlessToolkit toolkit;
  Recorder recorder;
  toolkit.Queue([](HeadlessWindow& w) { w.CloseBySystem(); });
  toolkit.ShowModal(TestLayout(), recorder);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"load"}));
}

TEST(HeadlessToolkit, ActionsQueuedAfterTheWindowClosedAreReportedAsUnrun) {
  HeadlessToolkit toolkit;
  Recorder recorder;
  recorder.on_click = [](Form& form, const ControlId&) { form.Unload(); };
  toolkit.QueueClick({"Button", 3});  // closes the window
  // __LINE__ + 1 is the place of the statement right below, so each Queue call must directly
  // follow its constant. Even a comment between them would break the expected text.
  const int check_line = __LINE__ + 1;
  toolkit.Queue([](HeadlessWindow&) { ADD_FAILURE() << "ran"; });
  const int click_line = __LINE__ + 1;
  toolkit.QueueClick({"Field"});
  toolkit.ShowModal(TestLayout(), recorder);
  // Unrun gives the leftover actions in queue order, each with what it was and where it was
  // queued. An action made from a function has no name and is called "an action".
  EXPECT_EQ(toolkit.Unrun(),
            (std::vector<std::string>{
                "an action, queued at headless_toolkit_test.cpp:" +
                    std::to_string(check_line),
                "click Field, queued at headless_toolkit_test.cpp:" +
                    std::to_string(click_line)}));
}

// The owner list runs parallel to the list of boxes: "before" came up with no window open and has
// an empty owner, "inside" belongs to TEST.
TEST(HeadlessToolkit, AMessageBoxBelongsToTheInnermostOpenWindow) {
  HeadlessToolkit toolkit;
  Recorder recorder;
  recorder.on_click = [&](Form& form, const ControlId& id) {
    if (id.index == 3) {
      toolkit.ShowMessageBox("inside");
    } else {
      form.Unload();
    }
  };
  toolkit.ShowMessageBox("before");
  toolkit.QueueClick({"Button", 3});
  toolkit.Queue([](HeadlessWindow& w) { EXPECT_FALSE(w.unloaded()); });
  toolkit.QueueClick({"OnZero"});
  toolkit.ShowModal(TestLayout(), recorder);
  EXPECT_EQ(toolkit.message_boxes(),
            (std::vector<std::string>{"before", "inside"}));
  EXPECT_EQ(toolkit.message_box_owners(),
            (std::vector<std::string>{"", "TEST"}));
  EXPECT_TRUE(toolkit.Unrun().empty());
}

// The list alone decides: a control missing from it has no tab index and is passed over by the Tab
// key.
TEST(FormLayout, TabOrderIsTheListNotTheRowOrder) {
  FormLayout form{.name = "ORDER"};
  form.controls = {{.id = {"A"}, .kind = ControlKind::kButton},
                   {.id = {"B"}, .kind = ControlKind::kButton},
                   {.id = {"C"}, .kind = ControlKind::kButton}};
  form.tab_order = {{"C"}, {"A"}};
  std::vector<std::string> names;
  for (const ControlLayout* row : form.TabOrder()) {
    names.push_back(row->id.Text());
  }
  EXPECT_EQ(names, (std::vector<std::string>{"C", "A"}));
  EXPECT_EQ(form.TabIndex({"A"}), 1u);
  EXPECT_EQ(form.TabIndex({"B"}), std::nullopt);

  HeadlessWindow window(form, nullptr);
  window.FocusFirstInTabOrder();
  EXPECT_EQ(window.focus(), ControlId{"C"});
  window.PressKey(kKeyTab);
  EXPECT_EQ(window.focus(), ControlId{"A"});
  window.PressKey(kKeyTab);
  EXPECT_EQ(window.focus(), ControlId{"C"});  // B never takes the focus

  // A listed id that has no row, and an id listed twice, both make TabOrder throw.
  for (const std::vector<ControlId>& bad :
       {std::vector<ControlId>{{"A"}, {"Missing"}},
        std::vector<ControlId>{{"A"}, {"B"}, {"A"}}}) {
    form.tab_order = bad;
    EXPECT_THROW(form.TabOrder(), Error) << bad.back().Text();
  }
}

// Parse reverses Text but accepts only a name with an optional index in parentheses. Anything
// else, such as an empty name, a missing bracket, a negative index or a space, gives no id instead
// of an exception.
TEST(ControlId, TextAndParse) {
  EXPECT_EQ((ControlId{"TXT", 5}).Text(), "TXT(5)");
  EXPECT_EQ(ControlId{"CARDNO"}.Text(), "CARDNO");
  EXPECT_EQ(ControlId::Parse("CSAVE(2)"), (ControlId{"CSAVE", 2}));
  EXPECT_EQ(ControlId::Parse("Command1"), ControlId{"Command1"});
  for (const char* bad :
       {"", "(2)", "A(", "A()", "A(x)", "A(-1)", "A B", "A(2"}) {
    EXPECT_FALSE(ControlId::Parse(bad).has_value()) << bad;
  }
}

}  // namespace
}  // namespace kelmacc::ui
