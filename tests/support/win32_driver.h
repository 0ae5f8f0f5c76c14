// The cashier scenarios' driver for the Win32 windows (Windows only).
//
// The deduction runs on a UI thread of the driver's own, which shows the
// windows modally; the driver works them from the test's thread as a person
// would, as far as Wine lets a program do it: mouse messages on the control
// windows (on a tab of the tab control, at the place TCM_GETITEMRECT gives),
// key messages to the window that has the keyboard focus, WM_CLOSE from the
// system. It reads back what the windows show: their text, enabled state and
// visibility up the parents, the UI thread's focus (GetGUIThreadInfo), the
// in-window message's static and an open message box.
//
// After each action the driver waits until the UI thread is back in a
// message loop (the window's own, or the modal loop of a window or box the
// action opened): a marker posted to the thread after the action is seen
// leaving its queue. Await polls a condition until a time limit.
#ifndef KELMACC_TESTS_SUPPORT_WIN32_DRIVER_H_
#define KELMACC_TESTS_SUPPORT_WIN32_DRIVER_H_

#include <windows.h>

#include <string>
#include <vector>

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
  // A mouse click at `point` (client coordinates of `window`), or on the
  // window's middle; the click reaches the first enabled window from it up
  // its parents, as the system's hit test leaves a disabled window out.
  void Click(HWND window, const POINT* point = nullptr);
  void SendKey(HWND to, int key_code, wchar_t character);
  // Closes what the steps left open, so that the call returns.
  void CloseLeftovers();

  std::string screenshot_dir_;
  std::string screenshot_prefix_;
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_WIN32_DRIVER_H_
