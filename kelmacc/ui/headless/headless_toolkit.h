// The headless toolkit: a real implementation of the form operations without
// a screen, driven by a scripted user.
//
// Each window is its FormState (focus and tab order, keys to the focused
// control, maximum length, enabled and visible states: the rules every
// toolkit shares) with nothing to paint; the toolkit nests modal windows and
// runs the scripted user inside them.
//
// The scripted user is a queue of actions. ShowModal loads the window, runs its
// load handler and then runs queued actions, each on the innermost open
// window, until a handler unloads it; an empty queue asks the action source,
// when there is one, for the next action. When both run dry while a window
// is open, or an action names a control the window does not have, ShowModal
// throws ScriptError, which no handler catches: the whole run ends. Actions
// still queued when the windows have closed never ran; Unrun() lists them.
//
// Not thread-safe; one toolkit per thread.
#ifndef KELMACC_UI_HEADLESS_HEADLESS_TOOLKIT_H_
#define KELMACC_UI_HEADLESS_HEADLESS_TOOLKIT_H_

#include <deque>
#include <functional>
#include <optional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>
#include <version>

#include "kelmacc/base/api.h"
#include "kelmacc/ui/form.h"
#include "kelmacc/ui/form_state.h"

namespace kelmacc::ui {

// A fault of the scripted user, not of the library.
class KELMACC_API ScriptError : public RunAborted {
 public:
  using RunAborted::RunAborted;
};

namespace internal {
// Keeps a headless window's own copy of its layout, made before the state
// that refers to it.
struct KELMACC_API LayoutCopy {
  FormLayout layout;
};
}  // namespace internal

// A headless window: the window's state (FormState) with nothing to paint,
// and the user actions of the scripted user by control id. It keeps a copy
// of its layout, so a test may build it from a temporary one.
class KELMACC_API HeadlessWindow : private internal::LayoutCopy,
                                   public FormState {
 public:
  // Loads the window from its design settings; runs no handler.
  HeadlessWindow(const FormLayout& layout, FormHandler* handler);

  // What the user does. Each returns false, changing nothing, when the control
  // cannot take it (disabled, hidden, or not of that kind) or when a nested
  // window is open over this one: as on the platforms, a window beneath a
  // modal window takes no input until it has closed. A control the window
  // does not have is a fault of the script: ScriptError.
  bool Click(const ControlId& button);
  bool PickTab(const ControlId& tab_control, int tab);
  // A mouse click on any control: a button is clicked, a text field takes
  // the focus, anything else takes the click and does nothing.
  bool Tap(const ControlId& control);
  // Tab moves the focus; any other key goes to the focused control.
  void PressKey(int key_code, int shift = 0);
  // The close box.
  bool Close();

  // The window this one was opened from (beneath it), nullptr for the
  // outermost; and whether a nested window is open over this one.
  HeadlessWindow* owner() const { return owner_; }
  bool covered() const { return covered_ > 0; }
  using FormState::Click;
  using FormState::PickTab;

  // What the user sees, by control id.
  using FormState::IsEnabled;
  using FormState::IsShown;
  using FormState::IsVisible;
  using FormState::Left;
  bool IsEnabled(const ControlId& control) const;
  bool IsVisible(const ControlId& control) const;  // its own setting
  // Visible and inside visible containers on a selected tab page.
  bool IsShown(const ControlId& control) const;
  int Left(const ControlId& control) const;
  bool HasBorder(const ControlId& frame) const;
  // One line of JSON: {"window":..,"focus":..,"message":..,"controls":{..}}.
  std::string DumpJson() const;

 private:
  friend class HeadlessToolkit;
  // For actions of the user: throws ScriptError for an unknown control.
  size_t Require(const ControlId& id) const;

  HeadlessWindow* owner_ = nullptr;
  int covered_ = 0;
};

class KELMACC_API HeadlessToolkit : public Toolkit {
 public:
  using Action = std::function<void(HeadlessWindow&)>;
#ifdef __cpp_lib_source_location
  using Where = std::source_location;
#else
  // The file and line of the call, for compilers whose standard library has
  // no std::source_location yet (clang 14 on libstdc++, which builds the
  // fuzzers).
  class Where {
   public:
    static constexpr Where current(const char* file = __builtin_FILE(),
                                   int line = __builtin_LINE()) {
      return Where(file, line);
    }
    constexpr const char* file_name() const { return file_; }
    constexpr unsigned line() const { return static_cast<unsigned>(line_); }

   private:
    constexpr Where(const char* file, int line) : file_(file), line_(line) {}
    const char* file_;
    int line_;
  };
#endif

  // Queues an action for the window that will be innermost when it runs.
  // `where` names the line that queued it in the report of actions that never
  // ran.
  void Queue(Action action, Where where = Where::current());
  // Shortcuts for the common actions.
  void QueueClick(const ControlId& button, Where where = Where::current());
  void QueueType(std::string text, Where where = Where::current());
  void QueueKey(int key_code, int shift = 0, Where where = Where::current());
  void QueuePickTab(const ControlId& tab_control, int tab,
                    Where where = Where::current());
  // The card reader: the text, then Enter.
  void QueueSwipe(std::string text, Where where = Where::current());
  size_t pending() const { return actions_.size(); }
  // The actions still queued, each as what it does and the file and line that
  // queued it ("click CSAVE(2), queued at test.cpp:42"). They never ran: the
  // windows closed first. A script that leaves any has checked less than it
  // says, and every test of a window fails on it.
  std::vector<std::string> Unrun() const;
  // Where actions come from when the queue is empty and a window asks for
  // one: the source returns the next action, or nothing when the script has
  // ended. It lets a script be read a piece at a time, as the windows ask.
  using ActionSource = std::function<std::optional<Action>()>;
  void SetActionSource(ActionSource source) { source_ = std::move(source); }

  void ShowModal(const FormLayout& layout, FormHandler& handler) override;
  // The scripted user dismisses a message box at once; its text is kept, and
  // the window that owned it (the innermost open one; empty when none was
  // open) is kept in message_box_owners().
  void ShowMessageBox(std::string_view text) override;

  // The toolkit keeps a record of the most recent kRecordLimit message boxes
  // and windows only, so that a long-lived process (a host running deduction
  // after deduction) does not grow with it.
  static constexpr size_t kRecordLimit = 64;
  // Texts of the most recent message boxes, oldest first.
  const std::vector<std::string>& message_boxes() const {
    return message_boxes_;
  }
  // Owners of the most recent message boxes, one for each of message_boxes():
  // the window that was innermost when it showed; empty when none was open.
  const std::vector<std::string>& message_box_owners() const {
    return message_box_owners_;
  }
  // How many message boxes have shown since the toolkit was made, the
  // records dropped included.
  size_t message_box_count() const { return message_box_count_; }
  // Names of the most recently shown windows, in order of opening.
  const std::vector<std::string>& shown_windows() const {
    return shown_windows_;
  }

 private:
  struct Queued {
    Action action;
    std::string what;
    Where where;
  };
  void Push(Action action, std::string what, Where where);

  std::deque<Queued> actions_;
  ActionSource source_;
  std::vector<std::string> message_boxes_;
  size_t message_box_count_ = 0;
  std::vector<std::string> message_box_owners_;
  std::vector<std::string> shown_windows_;
  // The windows now open, innermost last.
  std::vector<HeadlessWindow*> open_;
};

}  // namespace kelmacc::ui

#endif  // KELMACC_UI_HEADLESS_HEADLESS_TOOLKIT_H_
