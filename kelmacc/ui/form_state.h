// The live state of one open window and the rules every toolkit shares.
//
// A FormState holds what a window shows while it is open: each control's
// text, enabled and visible setting, left position and frame line, the
// selected page of each tab control, the keyboard focus and the in-window
// message. It is the Form the window's handlers work on, and it decides,
// once for every toolkit:
//   - who may take the focus: a text field, button or tab control named in
//     the tab order that is enabled, shown, and whose containers are enabled;
//   - what is shown: a control whose own setting is visible, inside visible
//     containers and, on a tab control, on the selected page;
//   - where the focus goes when its holder is hidden or disabled: at that
//     moment, to the next control after it in the tab order that can take it
//     (none when no control can), so the result never depends on timing;
//   - the tab-order walk of Tab and Shift+Tab;
//   - maximum length, counted in UTF-16 units as the Windows edit control
//     counts them (a surrogate pair is never split);
//   - that a click on a tab is reported on every click, also on the tab that
//     is already selected;
//   - the in-window message's text, place and look.
//
// A backend (headless, Qt, Win32) makes the widgets from the layout and the
// state, turns native events into the user actions below, and copies each
// change the state reports through its Painter to the widgets. It works out
// none of the rules again.
//
// Not thread-safe: a window's state belongs to the thread that shows it.
#ifndef KELMACC_UI_FORM_STATE_H_
#define KELMACC_UI_FORM_STATE_H_

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/base/api.h"
#include "kelmacc/ui/form.h"

namespace kelmacc::ui {

// The in-window message (the report of a failed handler), as every toolkit
// draws it: dark red text on light yellow with an inner margin, in the
// window's font face and weight at 11 points (MessageFont); in the layout's
// message area, or along the bottom edge of the client area as high as the
// wrapped text (FormState::MessagePlace).
struct KELMACC_API MessageLook {
  static constexpr Color kBack = {255, 255, 192};
  static constexpr Color kText = {160, 0, 0};
  static constexpr double kPoints = 11;
  // Margins in twips (90 twips are 6 pixels at 96 dpi): the inner margin
  // between the message's edge and its text, and the outer margin between
  // the client area's edge and a message placed along the bottom edge.
  static constexpr int kInnerMarginTwips = 90;
  static constexpr int kOuterMarginTwips = 120;
};
// The message's font: the window's face (empty: the toolkit's default face)
// and weight, at MessageLook::kPoints.
KELMACC_API Font MessageFont(const FormLayout& layout);

// UTF-16 units of a UTF-8 text: what the Windows edit control counts.
KELMACC_API size_t Utf16Length(std::string_view utf8);
// The longest start of `utf8` that holds at most `limit` UTF-16 units and
// ends on a whole character; `limit` 0 is no limit.
KELMACC_API std::string_view CutToUtf16Units(std::string_view utf8,
                                             size_t limit);

class KELMACC_API FormState : public Form {
 public:
  // What changed in a control, for the backend's painter.
  enum Change : unsigned {
    kText = 1u << 0,
    kEnabled = 1u << 1,  // its own setting
    kVisible = 1u << 2,  // its own setting
    kShown = 1u << 3,    // whether it is shown (see IsShown) changed
    kLeft = 1u << 4,
    kBorder = 1u << 5,
    kSelectedTab = 1u << 6,
  };

  // The backend's side: told after each change of the state. Calls come
  // from the state's own operations only, on the window's thread; a painter
  // must not change the state from inside them.
  class Painter {
   public:
    virtual ~Painter() = default;
    // `changes` is a set of Change bits for the control in `row` (its index
    // in the layout's controls).
    virtual void ControlChanged(size_t row, unsigned changes) = 0;
    // The focus moved to `row`; nothing: no control has it.
    virtual void FocusChanged(std::optional<size_t> row) = 0;
    virtual void MessageChanged() = 0;
    // A handler or the system unloaded the window.
    virtual void Unloaded() = 0;
  };

  // Loads the window from its design settings; runs no handler. Throws
  // kelmacc::Error for a faulty tab order. `layout` must outlive the state.
  FormState(const FormLayout& layout, FormHandler* handler);
  FormState(const FormState&) = delete;
  FormState& operator=(const FormState&) = delete;

  void SetPainter(Painter* painter) { painter_ = painter; }
  const FormLayout& layout() const { return layout_; }
  FormHandler* handler() const { return handler_; }

  // Lookups. Row() throws kelmacc::Error (kToolkitError) for a control the
  // window does not have; FindRow() returns nothing instead.
  size_t Row(const ControlId& id) const;
  std::optional<size_t> FindRow(const ControlId& id) const;
  const ControlLayout& RowLayout(size_t row) const {
    return layout_.controls[row];
  }
  size_t size() const { return controls_.size(); }

  // Form operations, for the handlers.
  std::string Text(const ControlId& field) const override;
  // Throws for a control that is not a text field; keeps at most the
  // field's maximum length.
  void SetText(const ControlId& field, std::string_view text) override;
  // Throws kInvalidArgument (error 5) for a control that cannot take the
  // focus.
  void SetFocus(const ControlId& control) override;
  void SetLeft(const ControlId& control, int twips) override;
  void SetVisible(const ControlId& control, bool visible) override;
  void SetBorderNone(const ControlId& frame) override;
  void SetEnabled(const ControlId& control, bool enabled) override;
  std::string Caption(const ControlId& button) const override;
  int SelectedTab(const ControlId& tab_control) const override;
  void Unload() override;
  void ShowMessage(std::string_view text) override;

  // What the user does, as every backend reports it. Each returns false,
  // changing nothing and running no handler, when the control cannot take
  // it (disabled, hidden, or not of that kind) or the window has unloaded.
  //
  // A click on a button: the button takes the focus when it can, then its
  // click handler runs.
  bool Click(size_t row);
  // A click on tab `tab` of a tab control: the tab is selected and the tab
  // control takes the focus, then the tab handler runs, also when the tab
  // was selected already.
  bool PickTab(size_t row, int tab);
  // A key pressed on the control that has the focus: Tab and Shift+Tab move
  // the focus along the tab order; any other key reaches a text field's
  // key-down handler. It does not type the character (see Type and
  // TextEdited).
  void KeyDown(int key_code, int shift);
  // Characters typed into the focused text field: for each, its key-down
  // event first, then the character, when the field still takes input and
  // has room (maximum length).
  void Type(std::string_view utf8);
  // A native field's text after the user edited it (the backend's edit
  // control typed the character itself): the state takes it, cut to the
  // maximum length. Returns false for a field that takes no input.
  bool TextEdited(size_t row, std::string_view text);
  // The user put the focus on a control by a means of the toolkit (a click
  // into a field). Returns false, keeping the focus where it is, when the
  // control cannot take it; the backend then puts the native focus back.
  bool FocusByUser(size_t row);
  // Tab and Shift+Tab: the next (previous) control in tab order that can
  // take the focus, wrapping; the first (last) one when no control has it.
  void MoveFocus(bool backwards);
  // Puts the focus on the first control in tab order that can take it, as
  // a window does when it opens.
  void FocusFirstInTabOrder();
  // Closed by a means of the system: unloads without running any handler.
  void CloseBySystem();

  // What the state holds, by row.
  const std::string& Text(size_t row) const { return controls_[row].text; }
  bool IsEnabled(size_t row) const { return controls_[row].enabled; }
  bool IsVisible(size_t row) const { return controls_[row].visible; }
  // Visible, inside visible containers, and on the selected page.
  bool IsShown(size_t row) const;
  // Shown, enabled, and every container enabled.
  bool TakesInput(size_t row) const;
  bool CanTakeFocus(size_t row) const;
  int Left(size_t row) const { return controls_[row].left; }
  bool HasBorder(size_t row) const { return controls_[row].border; }
  int SelectedTab(size_t row) const { return controls_[row].selected_tab; }
  std::optional<size_t> focus_row() const;
  std::optional<ControlId> focus() const;
  const std::string& message() const { return message_; }
  bool unloaded() const { return unloaded_; }
  const std::string& name() const { return layout_.name; }

  // Where the message shows, in twips of the client area: the layout's
  // area, or along the bottom edge, `box_height_twips` high (the wrapped
  // text's height and both inner margins, which the backend measures) and
  // as wide as the client area less the outer margins.
  FormLayout::Area MessagePlace(int box_height_twips) const;
  // The width the text of a message along the bottom edge wraps at.
  int MessageTextWidth() const;

 private:
  struct Control {
    std::string text;  // caption of buttons and labels, text of fields
    int left;
    bool enabled;
    bool visible;
    bool border;
    int selected_tab;
    bool in_tab_order;
    int container;  // row of the container; -1: the window
  };

  void Notify(size_t row, unsigned changes);
  void SetFocusRow(std::optional<size_t> row);
  // After a change that may hide or disable controls: every row whose
  // shown state changed is reported, and a focus holder that can no longer
  // take the focus passes it on.
  void AfterVisibilityChange(const std::vector<bool>& shown_before);
  std::vector<bool> ShownRows() const;
  void InsertTyped(size_t row, std::string_view character);

  const FormLayout& layout_;
  // The rows by id, for lookups in constant time: an open-addressed table of
  // a power-of-two size at least twice the number of controls, each slot a
  // row or -1 (free), the first row of an id where two share one.
  std::vector<int> row_slots_;
  FormHandler* handler_;
  Painter* painter_ = nullptr;
  std::vector<Control> controls_;
  // Rows, first to last in the window's tab order.
  std::vector<size_t> tab_order_;
  int focus_ = -1;  // a row
  bool unloaded_ = false;
  std::string message_;
};

}  // namespace kelmacc::ui

#endif  // KELMACC_UI_FORM_STATE_H_
