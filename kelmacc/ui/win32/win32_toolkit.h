// The Win32 backend of the form model.
//
// Builds each window from its layout table with plain Win32 controls (buttons,
// edit fields, static labels, frames of our own window class and the common
// controls' tab control), twips at the screen's DPI (1440 to the inch), fonts
// by CreateFontW and colours through WM_CTLCOLOR*. No button is a default
// push button and no dialog manager runs, so Enter and Esc press nothing; Tab
// and Shift+Tab move the focus along the layout's tab order.
//
// ShowModal runs a modal loop on the calling thread the way Windows programs
// do: the thread's other top-level windows are disabled while the window is
// open and enabled again, and the window that was active before is activated,
// when it unloads. Each thread shows its own windows, so threads can run
// windows at the same time. A window closed by the system (WM_CLOSE, the end
// of the session) unloads without running a handler. A WM_QUIT that arrives
// inside the loop ends it and is posted again for the caller's loop.
//
// No C++ exception crosses a Win32 callback: every window procedure catches
// what it lets through and shows it in the window, like a failed handler.
// Text is UTF-8 in the form model and UTF-16 at the Win32 calls.
//
// Works inside a DLL: window classes are registered with the module that
// holds this code (found from an address of its own, or given), and are
// registered again when a module of a reloaded DLL finds a stale class.
#ifndef KELMACC_UI_WIN32_WIN32_TOOLKIT_H_
#define KELMACC_UI_WIN32_WIN32_TOOLKIT_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "kelmacc/base/win32_text.h"
#include "kelmacc/ui/form.h"

// clang-format off
#include <windows.h>
// clang-format on

namespace kelmacc::ui {

class Win32Toolkit : public Toolkit {
 public:
  // `module` is the module whose window classes the windows use; nullptr: the
  // module that holds this code.
  explicit Win32Toolkit(HINSTANCE module = nullptr);

  void ShowModal(const FormLayout& layout, FormHandler& handler) override;
  void ShowMessageBox(std::string_view text) override;

  // The window class of every form window.
  static constexpr const wchar_t* kFormClass = L"KelmaccForm";

  // For tests and tools on any thread of the process: the layout name of a
  // form window ("MNACC"), empty for any other window.
  static std::string FormName(HWND form);
  // The control window of a control in a form window; nullptr when there is
  // none. For a tab control it is the SysTabControl32 window.
  static HWND ControlWindow(HWND form, const ControlId& id);
  // The same for a form window of any process (a test program driving
  // another's windows), built from `layout`: a control window's id is its row
  // in the layout table, so no pointer into the other process is read.
  static HWND ControlWindow(HWND form, const FormLayout& layout,
                            const ControlId& id);
  // The control of a control window, when it belongs to a form window.
  static std::optional<ControlId> ControlOf(HWND control);
  // Pixels for twips at the screen's DPI.
  static int ToPixels(int twips);

 private:
  HINSTANCE module_;
};

// The module that holds this code (the DLL when it is linked into one).
HINSTANCE ThisModule();

// UTF-8 to UTF-16 and back (kelmacc/base/win32_text.h), for the backend's
// users.
using ::kelmacc::win32::Narrow;
using ::kelmacc::win32::Widen;

// The factory the process-wide default uses on Windows.
std::shared_ptr<Toolkit> MakeWin32Toolkit();
// Makes the Win32 windows the default of every thread that has no toolkit of
// its own, with window classes in `module` (nullptr: the module that holds
// this code). A DLL calls it from DllMain or before its first window.
void UseWin32ToolkitByDefault(HINSTANCE module = nullptr);

}  // namespace kelmacc::ui

#endif  // KELMACC_UI_WIN32_WIN32_TOOLKIT_H_
