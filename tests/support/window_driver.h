// One cashier at the windows, as every toolkit's driver plays one: the
// driver acts on the innermost open window as a person would (a mouse click,
// keys, a card swipe) and reads back what that window shows from the
// toolkit's own widgets, so that a scenario checks the backend's painting,
// not only the form model under it.
//
// The same scenario table (cashier_scenarios.h) runs on every toolkit
// through this interface: headless, Qt, and Win32 under Wine.
#ifndef KELMACC_TESTS_SUPPORT_WINDOW_DRIVER_H_
#define KELMACC_TESTS_SUPPORT_WINDOW_DRIVER_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/ui/form.h"

namespace kelmacc::testing {

class WindowDriver {
 public:
  virtual ~WindowDriver() = default;

  // Runs `call` (a deduction, which shows windows modally on the toolkit
  // the driver drives) and, while its windows are open, each of `steps` in
  // turn, each on the driver once the one before has returned to the
  // window's event loop: a step that opens a nested window (or a message
  // box) has returned when that window is open. Steps left when `call` has
  // returned run then, with no window open (WindowName() is empty and an
  // action on a window fails the test). Windows still open when the steps
  // have run out fail the test and are closed. Returns when `call` has
  // returned and every step has run.
  using Step = std::function<void(WindowDriver&)>;
  virtual void Run(const std::function<void()>& call,
                   const std::vector<Step>& steps) = 0;

  // What the cashier does, on the innermost open window.
  // A mouse click on the control (a button, a text field, a label).
  virtual void Tap(const ui::ControlId& control) = 0;
  // A mouse click on tab `tab` of a tab control.
  virtual void PickTab(const ui::ControlId& tab_control, int tab) = 0;
  // Characters typed on the keyboard, to whatever has the focus.
  virtual void Type(std::string_view text) = 0;
  // One key (kKeyEnter, kKeyEscape, kKeyTab; shift as kShiftMask).
  virtual void Key(int key_code, int shift = 0) = 0;
  // The window closed by a means of the system (the close box, the end of
  // the session).
  virtual void CloseBySystem() = 0;
  // The same on the window directly beneath the innermost open window (its
  // owner), as a cashier reaches past the nested window.
  virtual void TapBeneath(const ui::ControlId& control) = 0;
  virtual void CloseBeneathBySystem() = 0;
  // The card reader: the text, then Enter, to whatever has the focus.
  void Swipe(std::string_view card) {
    Type(card);
    Key(ui::kKeyEnter);
  }

  // Waits until `condition` holds or the driver's time limit has passed
  // (at once on a toolkit whose actions finish before they return); returns
  // whether it holds. Never a fixed sleep.
  virtual bool Await(const std::function<bool()>& condition) = 0;

  // What the cashier sees, on the innermost open window.
  // The window's name ("MNACC"); empty when no window is open.
  virtual std::string WindowName() = 0;
  // The control that has the keyboard focus; nothing when none has it.
  virtual std::optional<ui::ControlId> Focus() = 0;
  virtual std::string Text(const ui::ControlId& control) = 0;
  virtual bool Enabled(const ui::ControlId& control) = 0;
  // Visible on the screen: itself and its containers shown, on the
  // selected page.
  virtual bool Shown(const ui::ControlId& control) = 0;
  virtual int SelectedTab(const ui::ControlId& tab_control) = 0;
  // The message shown inside the window; empty when none is.
  virtual std::string Message() = 0;
  // The message box shown since the last call, if any, after dismissing it
  // with its OK button: its text. A box the scenario did not ask for fails
  // the step that showed it.
  virtual std::optional<std::string> TakeMessageBox() = 0;
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_WINDOW_DRIVER_H_
