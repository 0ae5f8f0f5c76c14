// The one driver of the Win32 windows in the tests (Windows only): every test
// that works the windows a call shows finds them, acts on them and reads them
// back through this file.
//
// Three layers, each built on the one before:
// - Functions that find and work the windows of a thread by window messages
//   (ThreadWindows, ControlWindow, SendClick, ...), from another thread of
//   the process or, where a function says so, from another process.
// - Win32ThreadDriver: works the windows of one thread from a second thread
//   while the first waits in a call that shows them (Drive()), recording
//   what it finds wrong: the window tests, the COM host tests.
// - Win32Driver: the cashier scenarios' driver. The deduction runs on a UI
//   thread of the driver's own, which shows the windows modally; the driver
//   works them from the test's thread as a person would, as far as Wine lets
//   a program do it: mouse messages on the control windows (on a tab of the
//   tab control, at the place TCM_GETITEMRECT gives), key messages to the
//   window that has the keyboard focus, WM_CLOSE from the system. It reads
//   back what the windows show: their text, enabled state and visibility up
//   the parents, the UI thread's focus (GetGUIThreadInfo), the in-window
//   message's static and an open message box. After each action it waits
//   until the UI thread is back in a message loop (the window's own, or the
//   modal loop of a window or box the action opened): a marker posted to the
//   thread after the action is seen leaving its queue.
//
// Every wait is for a condition, up to a time limit (kDriverTimeLimit).
#ifndef KELMACC_TESTS_SUPPORT_WIN32_DRIVER_H_
#define KELMACC_TESTS_SUPPORT_WIN32_DRIVER_H_

#include <windows.h>

#include <chrono>
#include <functional>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/base/win32_handle.h"
#include "kelmacc/ui/form.h"
#include "support/window_driver.h"

namespace kelmacc::testing {

// The pixels of a window as the screen shows it, top row first.
struct Win32Pixels {
  int width = 0;
  int height = 0;
  std::vector<COLORREF> colours;
  COLORREF At(int x, int y) const {
    return colours[static_cast<size_t>(y) * width + x];
  }
};
// Has `window` (of any thread of the process) painted anew, then reads what
// the screen shows of it.
Win32Pixels CaptureWindow(HWND window);
// The same without painting it first.
Win32Pixels CaptureWindow(HWND window, bool redraw);
// Writes `pixels` as a BMP file; false when it could not be written.
bool SaveBmp(const Win32Pixels& pixels, const std::string& path);
// The contrast ratio of two colours as the web's accessibility guidelines
// count it: 1 (the same) to 21 (black on white).
double ContrastRatio(COLORREF a, COLORREF b);
// The contrast of what is drawn on the background inside `area` of
// `pixels`: the most common colour is the background, the pixel of the
// highest contrast against it the text (the core of a glyph, not its
// smoothed edge). 1 when nothing is drawn there.
double TextContrast(const Win32Pixels& pixels, RECT area);

// --- Finding and working the windows of a thread ---------------------------

// How long a driver waits for what a window does before it fails the test.
constexpr std::chrono::seconds kDriverTimeLimit{20};

// Polls `condition` until it holds or `limit` has passed; whether it holds.
bool AwaitCondition(const std::function<bool()>& condition,
                    std::chrono::milliseconds limit = kDriverTimeLimit);

// The top-level windows of `thread`, in Z order.
std::vector<HWND> ThreadWindows(DWORD thread);
// Whether `window` is a message box (the dialog class MessageBox uses).
bool IsMessageBox(HWND window);
// Whether `window` is a form window of this process.
bool IsForm(HWND window);
// The form windows among the top-level windows of `thread`.
std::vector<HWND> ThreadForms(DWORD thread);
// The visible message box of `thread` (owned by `owner` when one is given);
// nullptr while none shows.
HWND ThreadMessageBox(DWORD thread, HWND owner = nullptr);
// The window of `thread` with the keyboard focus, and its active window.
HWND ThreadFocus(DWORD thread);
HWND ThreadActiveWindow(DWORD thread);
// Whether `form` (of any process) has finished opening and takes input: it
// is its thread's active window and the focus is inside it. Wine activates a
// window asynchronously after it shows.
bool TakesInput(HWND form);

// The window's text, by WM_GETTEXT, which is copied across processes (as
// GetWindowText is not for another process's edit control).
std::string WindowText(HWND window);
// The text of a message box.
std::string MessageBoxText(HWND box);
// The control window of `id` in `form`: found through the window's own
// records (a form of this process), or, given `layout`, by the ids the
// layout table gives (a form of any process); nullptr when there is none.
HWND ControlWindow(HWND form, const ui::ControlId& id,
                   const ui::FormLayout* layout = nullptr);

// The static that shows the in-window message of `form`; nullptr when the
// form has none.
HWND BannerWindow(HWND form);

// A button's click (BM_CLICK): sent, it returns once the handler has run;
// posted, for a handler that waits in a modal window (a message box,
// another form), so that the caller can work that window.
void SendClick(HWND button);
void PostClick(HWND button);
// Characters to `to`, as the keyboard sends them; '\r' is Enter (a key
// down, the character and a key up, as a card reader's Enter).
void SendCharacters(HWND to, std::wstring_view text);
// One key down and up, with no character.
void SendKeyStroke(HWND to, int virtual_key);
// What a click on a tab does: the selection changes, and the tab control
// tells its parent.
void SelectTab(HWND tabs, int index);
// Asks a window to close as its user would: OK on a message box, WM_CLOSE on
// any other window.
void PostClose(HWND window);

// Wine 8's edit controls share one text-layout (Uniscribe) cache per font
// among the threads of a process, made with the first edit control that lays
// out text in the font and freed with the last; two threads making and
// freeing them at once corrupt the heap (an access violation in gdi32,
// ucrtbase or ntdll: two threads that each show a window of edit controls in
// one font crash a plain Win32 program within a few hundred rounds, with no
// code of ours in it). Windows' edit controls have no such fault. Made on a
// thread of the test once a window of another thread has opened, this keeps a
// hidden edit control in each font of that window's edit controls, so that
// their caches live as long as it does and the windows only look them up.
class EditFontCaches {
 public:
  explicit EditFontCaches(HWND form);
  ~EditFontCaches();
  EditFontCaches(const EditFontCaches&) = delete;
  EditFontCaches& operator=(const EditFontCaches&) = delete;

 private:
  static BOOL CALLBACK Keep(HWND child, LPARAM data);

  std::vector<win32::FontHandle> fonts_;
  std::vector<HWND> edits_;
};

// --- Working one thread's windows from another ------------------------------

// A requirement of the steps that was not met (a window that did not open,
// a control that is not there): it ends the steps.
struct DriveFailure : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Works the windows of `thread` from another thread, by window messages,
// and records what it finds wrong (Fail, Check, Equal); the test's thread
// reports it once the windows are gone. The Wait and control functions throw
// DriveFailure when what they need is not there.
class Win32ThreadDriver {
 public:
  explicit Win32ThreadDriver(DWORD thread) : thread_(thread) {}

  DWORD thread() const { return thread_; }
  // The thread's top-level windows, and those of them that are forms.
  std::vector<HWND> TopLevel() const { return ThreadWindows(thread_); }
  std::vector<HWND> Forms() const;

  // The visible form window `name` of the thread, once it takes input.
  HWND WaitForForm(const std::string& name);
  // The thread's message box owned by `owner`, once it shows.
  HWND WaitForMessageBox(HWND owner);
  // Waits until `window` has gone and the handler that showed it has
  // finished: a message sent to the thread's remaining forms is only taken
  // when the thread is back in a message loop, so the handler's work after
  // its modal window closed (a new value to deduct, Save enabled) is done by
  // then.
  void WaitGone(HWND window);
  // Whether `window` is, or within the time limit becomes, the thread's
  // active window (the closing window's thread activates it after the window
  // has gone).
  bool BecomesActive(HWND window) const;
  HWND Focus() const { return ThreadFocus(thread_); }
  HWND Active() const { return ThreadActiveWindow(thread_); }

  // The control's window in `form`.
  HWND Control(HWND form, const ui::ControlId& id);
  void Click(HWND form, const ui::ControlId& id) {
    SendClick(Control(form, id));
  }
  void PostClick(HWND form, const ui::ControlId& id) {
    testing::PostClick(Control(form, id));
  }
  void PickTab(HWND form, const ui::ControlId& id, int index) {
    SelectTab(Control(form, id), index);
  }
  // Characters and keys go to the focused control, as the keyboard sends
  // them ('\r' is Enter).
  void Type(std::wstring_view text) { SendCharacters(Focus(), text); }
  void Key(int virtual_key) { SendKeyStroke(Focus(), virtual_key); }
  // The message of a message box, which is then closed with OK.
  std::string TakeMessage(HWND box);

  std::string Text(HWND form, const ui::ControlId& id) {
    return WindowText(Control(form, id));
  }
  bool Enabled(HWND form, const ui::ControlId& id) {
    return IsWindowEnabled(Control(form, id)) != FALSE;
  }
  bool Visible(HWND form, const ui::ControlId& id) {
    return IsWindowVisible(Control(form, id)) != FALSE;
  }
  // Wine moves the focus asynchronously when a window opens or a modal
  // window closes, so the check waits for it before failing.
  void FocusIs(HWND form, const ui::ControlId& id, const std::string& when);

  void Check(bool ok, const std::string& what) {
    if (!ok) Fail(what);
  }
  template <typename A, typename B>
  void Equal(const A& actual, const B& expected, const std::string& what) {
    if (!(actual == expected)) {
      std::ostringstream text;
      text << what << ": got \"" << actual << "\", expected \"" << expected
           << "\"";
      Fail(text.str());
    }
  }
  void Fail(const std::string& what);
  std::vector<std::string> failures();

  // Closes whatever the steps left open (a failure), so that the call that
  // shows the windows returns.
  void CloseLeftovers();

 private:
  std::vector<HWND> Open() const;

  DWORD thread_;
  std::mutex mutex_;
  std::vector<std::string> failures_;
};

// Runs `call` on this thread while `steps` work its windows from a thread of
// their own; whatever the steps left open is closed, and what the driver
// found wrong fails the test.
void Drive(const std::function<void()>& call,
           const std::function<void(Win32ThreadDriver&)>& steps);

// --- The cashier scenarios' driver
// --------------------------------------------

class Win32Driver : public WindowDriver {
 public:
  Win32Driver() = default;

  void Run(const std::function<void()>& call,
           const std::vector<Step>& steps) override;
  void Tap(const ui::ControlId& control) override;
  void PickTab(const ui::ControlId& tab_control, int tab) override;
  void Type(std::string_view text) override;
  void Key(int key_code, int shift) override;
  void CloseBySystem() override;
  void TapBeneath(const ui::ControlId& control) override;
  void CloseBeneathBySystem() override;
  bool Await(const std::function<bool()>& condition) override;
  std::string WindowName() override;
  std::optional<ui::ControlId> Focus() override;
  std::string Text(const ui::ControlId& control) override;
  bool Enabled(const ui::ControlId& control) override;
  bool Shown(const ui::ControlId& control) override;
  int SelectedTab(const ui::ControlId& tab_control) override;
  std::string Message() override;
  std::optional<std::string> TakeMessageBox() override;

  // For a toolkit's own tests, on the windows of the UI thread.
  // The innermost open form window (the owner of an open message box);
  // nullptr when none is open.
  HWND Form();
  // The control's window in Form(); fails the test when there is none.
  HWND Control(const ui::ControlId& control);
  // The UI thread's window with the keyboard focus, and its active window.
  HWND FocusWindow();
  HWND ActiveWindow();
  // The open message box of the UI thread; nullptr when none shows.
  HWND MessageBoxWindow();
  DWORD ui_thread() const;
  // Waits until the UI thread has taken every message sent and posted to
  // it so far (it is back in a message loop), or the call has returned.
  void Settle();
  // The pixels of a window of the UI thread, painted and read there (once
  // its message loop takes a marker).
  Win32Pixels Capture(HWND window);
  // From now on, the innermost window is saved after every step as
  // `dir`/`prefix`-NN.bmp (dir as the Windows side sees it).
  void SaveScreenshots(std::string dir, std::string prefix);

 private:
  // Waits until a window of the call is open and active, or the call has
  // returned; fails the test after the time limit.
  void AwaitWindow();
  // The window in front: the open message box, else Form().
  HWND Front();
  // The form directly beneath Form(); nullptr when there is none.
  HWND Beneath();
  std::string Describe(HWND window);
  // Makes `window` the foreground window, which takes the input; fails the
  // test when it does not come to the front.
  bool BringToFront(HWND window);
  // A left click at `at` (screen coordinates) through SendInput; returns
  // once the UI thread has taken its button-up (also when the system
  // refused it to a disabled window) and is back in a message loop.
  void ClickAt(POINT at, const std::string& what);
  // Keys through SendInput, to whatever has the focus; returns once the UI
  // thread has taken each of them and is back in a message loop.
  void SendKeys(const std::vector<INPUT>& keys, const std::string& what);
  // The middle of the largest part of `target` (screen coordinates, on the
  // window beneath) that the windows above it leave free; nothing, with a
  // failure naming the window that covers it, when none is left.
  std::optional<POINT> PointBeneath(const RECT& target,
                                    const std::string& what);
  // Closes what the steps left open, so that the call returns.
  void CloseLeftovers();

  std::string screenshot_dir_;
  std::string screenshot_prefix_;
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_WIN32_DRIVER_H_
