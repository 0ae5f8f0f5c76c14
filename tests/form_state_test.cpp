#include "kelmacc/ui/form_state.h"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "kelmacc/base/error.h"

namespace kelmacc::ui {
namespace {

// A frame with a button and a field, a tab control with a field on each of
// two pages, and a button on the window, all in the tab order.
FormLayout TestLayout() {
  using enum ControlKind;
  FormLayout form{.name = "RULES", .client_width = 6000, .client_height = 4000};
  // clang-format off
  form.controls = {
      {.id = {"Panel"}, .kind = kFrame},
      {.id = {"Close"}, .kind = kButton, .container = {"Panel"}},
      {.id = {"InPanel"}, .kind = kTextField, .container = {"Panel"}},
      {.id = {"Tabs"}, .kind = kTabControl, .tabs = {"zero", "one", "two"}},
      {.id = {"Page0"}, .kind = kTextField, .container = {"Tabs"},
       .tab_page = 0, .max_length = 4},
      {.id = {"Page1"}, .kind = kTextField, .container = {"Tabs"},
       .tab_page = 1},
      {.id = {"Save"}, .kind = kButton},
      {.id = {"Label"}, .kind = kLabel, .caption = "text"},
  };
  // clang-format on
  form.tab_order = {{"Tabs"},  {"Page0"},   {"Page1"},
                    {"Close"}, {"InPanel"}, {"Save"}};
  return form;
}

// Records what a backend would be told to paint.
class RecordingPainter : public FormState::Painter {
 public:
  // Keeps a reference and reads the state during the callbacks, so the state must outlive the
  // painter's use. An event holds what the state said at that moment, which means a new message
  // must be stored before the painter is told of it.
  explicit RecordingPainter(const FormState& state) : state_(state) {}
  void ControlChanged(size_t row, unsigned changes) override {
    events.push_back(state_.RowLayout(row).id.Text() + ":" +
                     std::to_string(changes));
  }
  void FocusChanged(std::optional<size_t> row) override {
    events.push_back("focus " +
                     (row ? state_.RowLayout(*row).id.Text() : "none"));
  }
  void MessageChanged() override {
    events.push_back("message " + state_.message());
  }
  void Unloaded() override { events.push_back("unloaded"); }
  std::vector<std::string> events;

 private:
  const FormState& state_;
};

// Reads the selected tab inside the handler, so "0->1" also proves that the state had already
// moved to tab 1 when TabClick ran, with 0 handed over as the previous tab.
class TabRecorder : public FormHandler {
 public:
  void TabClick(Form& form, const ControlId&, int previous) override {
    events.push_back(std::to_string(previous) + "->" +
                     std::to_string(form.SelectedTab({"Tabs"})));
  }
  std::vector<std::string> events;
};

std::string FocusOf(const FormState& state) {
  const std::optional<ControlId> focus = state.focus();
  return focus ? focus->Text() : "none";
}

TEST(FormState, AHiddenFocusHolderPassesTheFocusToTheNextInTabOrder) {
  const FormLayout layout = TestLayout();
  struct Case {
    const char* holder;
    // A plain function pointer will do because the lambdas capture nothing; a change that needs a
    // capture would need std::function here.
    void (*change)(FormState&);
    const char* expected;
  };
  // In the last case the next control in tab order would be "Page1", which the pick has just
  // brought into view. "Tabs" is expected instead because picking a tab gives the focus to the tab
  // control itself.
  const Case cases[] = {
      // Hiding the holder's frame: the next after "Close" that can take it
      // ("InPanel" lies in the hidden frame too).
      {"Close", [](FormState& s) { s.SetVisible({"Panel"}, false); }, "Save"},
      {"Close", [](FormState& s) { s.SetVisible({"Close"}, false); },
       "InPanel"},
      {"Close", [](FormState& s) { s.SetEnabled({"Close"}, false); },
       "InPanel"},
      {"Close", [](FormState& s) { s.SetEnabled({"Panel"}, false); }, "Save"},
      // Wrapping round past the end of the tab order.
      {"Save", [](FormState& s) { s.SetVisible({"Save"}, false); }, "Tabs"},
      // A page that is no longer shown hides its field.
      {"Page0", [](FormState& s) { s.PickTab(s.Row({"Tabs"}), 1); }, "Tabs"},
  };
  for (const Case& c : cases) {
    // A new state for each case, since the changes hide or disable controls and would otherwise
    // add up.
    FormState state(layout, nullptr);
    state.SetFocus(ControlId::Parse(c.holder).value());
    c.change(state);
    EXPECT_EQ(FocusOf(state), c.expected) << c.holder;
  }
}

TEST(FormState, NoControlLeftToTakeTheFocusLeavesItNowhere) {
  const FormLayout layout = TestLayout();
  FormState state(layout, nullptr);
  state.SetFocus({"Save"});
  // "Save" holds the focus and goes last. By then "Tabs" and "Panel" are hidden and their fields
  // and button with them, so the search through the tab order finds nobody.
  for (const char* name : {"Tabs", "Panel", "Save"}) {
    state.SetVisible({name}, false);
  }
  EXPECT_EQ(FocusOf(state), "none");
  state.SetVisible({"Save"}, true);  // showing it again does not focus it
  EXPECT_EQ(FocusOf(state), "none");
}

TEST(FormState, MaximumLengthCountsUtf16Units) {
  const FormLayout layout = TestLayout();
  struct Case {
    std::string text;
    std::string kept;
  };
  // Page0 holds 4 units: "é" is one unit in two UTF-8 bytes, "😀" a
  // surrogate pair in four bytes, never split.
  const Case cases[] = {
      {"abcdef", "abcd"},
      {"\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9",
       "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9"},
      {"abc\xF0\x9F\x98\x80", "abc"},
      {"ab\xF0\x9F\x98\x80z", "ab\xF0\x9F\x98\x80"},
  };
  // The limit must hold on each of the three ways text comes in: set by a handler, typed at the
  // focus, and reported by a widget as its whole new text.
  for (const Case& c : cases) {
    FormState set(layout, nullptr);
    set.SetText({"Page0"}, c.text);
    EXPECT_EQ(set.Text({"Page0"}), c.kept) << "set " << c.text;

    FormState typed(layout, nullptr);
    typed.SetFocus({"Page0"});
    typed.Type(c.text);
    EXPECT_EQ(typed.Text({"Page0"}), c.kept) << "typed " << c.text;

    FormState edited(layout, nullptr);
    edited.TextEdited(edited.Row({"Page0"}), c.text);
    EXPECT_EQ(edited.Text({"Page0"}), c.kept) << "edited " << c.text;
  }
  // 1 unit each for "a", the two-byte and the three-byte character, and 2 for the four-byte one:
  // 5.
  EXPECT_EQ(Utf16Length("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"), 5u);
}

TEST(FormState, EveryTabClickIsReportedAlsoOnTheSelectedTab) {
  const FormLayout layout = TestLayout();
  TabRecorder recorder;
  FormState state(layout, &recorder);
  const size_t tabs = state.Row({"Tabs"});
  // Picking the selected tab again still reaches the handler, as "1->1". The layout has tabs 0 to
  // 2, so 3 is refused and adds no event.
  EXPECT_TRUE(state.PickTab(tabs, 1));
  EXPECT_TRUE(state.PickTab(tabs, 1));
  EXPECT_TRUE(state.PickTab(tabs, 0));
  EXPECT_FALSE(state.PickTab(tabs, 3));  // no such tab
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"0->1", "1->1", "1->0"}));
  EXPECT_EQ(FocusOf(state), "Tabs");
}

TEST(FormState, ThePainterIsToldWhatChangedAndNothingElse) {
  const FormLayout layout = TestLayout();
  FormState state(layout, nullptr);
  RecordingPainter painter(state);
  state.SetPainter(&painter);
  state.SetFocus({"InPanel"});
  state.SetText({"InPanel"}, "x");
  state.SetText({"InPanel"}, "x");  // unchanged: nothing to paint
  state.SetVisible({"Panel"}, false);
  state.PickTab(state.Row({"Tabs"}), 1);
  state.ShowMessage("failed");
  state.ShowMessage("failed");
  state.Unload();
  using C = FormState::Change;
  const auto bits = [](unsigned b) { return std::to_string(b); };
  // Hiding "Panel" changes its own visible flag once, but the shown state of the frame and both
  // controls in it. The focus moves after these reports, from "InPanel" to "Save". The repeated
  // text and the repeated message add no event.
  EXPECT_EQ(painter.events,
            (std::vector<std::string>{
                "focus InPanel", "InPanel:" + bits(C::kText),
                "Panel:" + bits(C::kVisible), "Panel:" + bits(C::kShown),
                "Close:" + bits(C::kShown), "InPanel:" + bits(C::kShown),
                "focus Save", "Tabs:" + bits(C::kSelectedTab),
                "Page0:" + bits(C::kShown), "Page1:" + bits(C::kShown),
                "focus Tabs", "message failed", "unloaded"}));
}

TEST(FormState, AnEditCutToTheLimitIsReportedToTheBackendThatMadeIt) {
  // Page0 holds 4 units. A widget that took a fifth character holds more
  // than the state keeps, also when the cut text is what the state held.
  const FormLayout layout = TestLayout();
  FormState state(layout, nullptr);
  RecordingPainter painter(state);
  state.SetPainter(&painter);
  const size_t field = state.Row({"Page0"});
  state.PickTab(state.Row({"Tabs"}), 0);
  // Drops what the pick itself reported, so that the list below holds the events of the three
  // edits alone.
  painter.events.clear();
  EXPECT_TRUE(state.TextEdited(field, "abcd"));
  EXPECT_TRUE(state.TextEdited(field, "abcde"));
  EXPECT_TRUE(state.TextEdited(field, "abcd"));  // as held: nothing to paint
  const std::string text_changed =
      "Page0:" + std::to_string(FormState::Change::kText);
  // The first edit changes "" to "abcd". The second is cut back to the "abcd" already held, yet is
  // reported so that the widget drops its fifth character. The third matches and reports nothing.
  EXPECT_EQ(painter.events,
            (std::vector<std::string>{text_changed, text_changed}));
  EXPECT_EQ(state.Text({"Page0"}), "abcd");
}

TEST(FormState, TheUserCannotFocusWhatCannotTakeTheFocus) {
  const FormLayout layout = TestLayout();
  FormState state(layout, nullptr);
  state.SetFocus({"Save"});
  EXPECT_FALSE(state.FocusByUser(state.Row({"Page1"})));  // page not shown
  EXPECT_FALSE(state.FocusByUser(state.Row({"Label"})));
  EXPECT_EQ(FocusOf(state), "Save");
  EXPECT_TRUE(state.FocusByUser(state.Row({"Page0"})));
  EXPECT_EQ(FocusOf(state), "Page0");
  // An edit reported for a field that is not shown is refused as well, and its text stays as it
  // was.
  EXPECT_FALSE(state.TextEdited(state.Row({"Page1"}), "hidden"));
  EXPECT_EQ(state.Text({"Page1"}), "");
}

TEST(FormState, LookupsOfControlsTheWindowLacksFail) {
  const FormLayout layout = TestLayout();
  FormState state(layout, nullptr);
  EXPECT_FALSE(state.FindRow({"Nothing"}).has_value());
  // An index makes a different id, so "Save" with index 0 does not find the plain "Save".
  EXPECT_FALSE(state.FindRow({"Save", 0}).has_value());  // not an array
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { state.Text({"Nothing"}); },
           [&] { state.SetVisible({"Nothing"}, true); },
           [&] { state.SetText({"Label"}, "x"); },  // not a text field
           [&] { state.SelectedTab({"Save"}); },    // no tabs
       }) {
    EXPECT_THROW(call(), Error);
  }
}

// Lookups by id: control arrays that share a name, a name with and without
// an index, and an id listed twice (the first row is the control, as the
// window's handlers have always found it); enough rows that the table's
// slots collide and wrap.
TEST(FormState, EveryControlIsFoundAtItsRow) {
  using enum ControlKind;
  FormLayout layout{.name = "MANY"};
  for (int i = 0; i < 300; ++i) {
    layout.controls.push_back({.id = {"TXT", i}, .kind = kTextField});
    layout.controls.push_back(
        {.id = {"T" + std::to_string(i)}, .kind = kLabel});
  }
  layout.controls.push_back({.id = {"TXT"}, .kind = kLabel});
  layout.controls.push_back({.id = {"TXT", 7}, .kind = kLabel});  // again
  FormState state(layout, nullptr);
  for (size_t row = 0; row + 1 < layout.controls.size(); ++row) {
    EXPECT_EQ(state.FindRow(layout.controls[row].id), row)
        << layout.controls[row].id.Text();
  }
  EXPECT_EQ(state.Row({"TXT", 7}), 14u);
  EXPECT_EQ(state.Row({"TXT"}), 600u);
  EXPECT_FALSE(state.FindRow({"TXT", 300}).has_value());
  EXPECT_FALSE(state.FindRow({"T0", 0}).has_value());
  EXPECT_FALSE(state.FindRow({"txt", 1}).has_value());
  EXPECT_FALSE(state.FindRow({""}).has_value());

  const FormLayout empty{.name = "EMPTY"};
  EXPECT_FALSE(FormState(empty, nullptr).FindRow({"TXT", 0}).has_value());
}

TEST(FormState, TheMessageLiesAlongTheBottomUnlessTheLayoutPlacesIt) {
  FormLayout layout = TestLayout();
  {
    // The inner block ends this state before the layout is changed for the second half.
    const FormState state(layout, nullptr);
    // With a margin of 120 on the sides and below, a message 500 high gets a width of 5760 and a
    // top of 4000 - 120 - 500 = 3380.
    const FormLayout::Area place = state.MessagePlace(500);
    EXPECT_EQ(place.left, 120);
    EXPECT_EQ(place.width, 6000 - 240);
    EXPECT_EQ(place.top + place.height, 4000 - 120);
    EXPECT_EQ(place.height, 500);
  }
  layout.message_area = FormLayout::Area{10, 20, 30, 40};
  const FormState state(layout, nullptr);
  // The height asked for, 500, gives way to the 40 of the layout's own area.
  const FormLayout::Area place = state.MessagePlace(500);
  EXPECT_EQ(place.left, 10);
  EXPECT_EQ(place.top, 20);
  EXPECT_EQ(place.height, 40);
}

}  // namespace
}  // namespace kelmacc::ui
