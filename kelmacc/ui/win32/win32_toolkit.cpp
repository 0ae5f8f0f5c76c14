#include "kelmacc/ui/win32/win32_toolkit.h"

#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <vector>

#include "kelmacc/base/thread_object.h"
#include "kelmacc/ui/win32/win32_window.h"

// The toolkit's functions and the modal loop; building a window and its
// messages live in win32_build.cpp and win32_messages.cpp.
namespace kelmacc::ui {
namespace {

using win32::Win32Window;

constexpr int kTwipsPerInch = 1440;

std::atomic<HINSTANCE> default_module{nullptr};

std::vector<Win32Window*>& OpenWindows() {
  return ThreadObject<std::vector<Win32Window*>>();
}

// Adds the visible, enabled top-level windows other than the list's first.
BOOL CALLBACK CollectEnabled(HWND other, LPARAM data) {
  auto* list = reinterpret_cast<std::vector<HWND>*>(data);
  if (other != list->front() && IsWindowVisible(other) &&
      IsWindowEnabled(other)) {
    list->push_back(other);
  }
  return TRUE;
}

struct ChildSearch {
  int control_id;
  HWND found;
};

BOOL CALLBACK FindChild(HWND child, LPARAM data) {
  auto* search = reinterpret_cast<ChildSearch*>(data);
  if (GetDlgCtrlID(child) != search->control_id) return TRUE;
  search->found = child;
  return FALSE;
}

// The form window a control window lies in.
HWND FormOf(HWND control) {
  HWND root = GetAncestor(control, GA_ROOT);
  return win32::IsFormWindow(root) ? root : nullptr;
}

}  // namespace

void win32::Win32Window::RunModal() {
  HWND previous = GetActiveWindow();
  // The thread's other top-level windows take no input while this is open.
  std::vector<HWND> disabled = {hwnd_};
  EnumThreadWindows(GetCurrentThreadId(), &CollectEnabled,
                    reinterpret_cast<LPARAM>(&disabled));
  disabled.erase(disabled.begin());
  for (HWND other : disabled) EnableWindow(other, FALSE);
  OpenWindows().push_back(this);

  // Where the handlers put the focus while the window loaded, else where a
  // window puts it when it opens. Given before the window paints (the
  // activation puts the native focus there), so that the control that takes
  // it is painted once, with its focus.
  if (!state_.focus_row()) state_.FocusFirstInTabOrder();
  ShowWindow(hwnd_, SW_SHOW);
  shown_ = true;
  SetForegroundWindow(hwnd_);
  SetActiveWindow(hwnd_);
  ApplyFocus();
  UpdateWindow(hwnd_);

  bool quit = false;
  WPARAM quit_code = 0;
  MSG msg;
  while (!state_.unloaded()) {
    const BOOL got = GetMessageW(&msg, nullptr, 0, 0);
    if (got == 0) {
      quit = true;
      quit_code = msg.wParam;
      break;
    }
    if (got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  state_.SetPainter(nullptr);

  OpenWindows().pop_back();
  for (HWND other : disabled) {
    if (IsWindow(other)) EnableWindow(other, TRUE);
  }
  ShowWindow(hwnd_, SW_HIDE);
  Destroy();
  if (previous != nullptr && IsWindow(previous)) SetActiveWindow(previous);
  // The caller's loop must see the quit too.
  if (quit) PostQuitMessage(static_cast<int>(quit_code));
}

HINSTANCE ThisModule() {
  HMODULE module = nullptr;
  GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS |
                         GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                     reinterpret_cast<LPCWSTR>(&ThisModule), &module);
  return module;
}

Win32Toolkit::Win32Toolkit(HINSTANCE module)
    : module_(module != nullptr ? module : ThisModule()) {}

int Win32Toolkit::ToPixels(int twips) {
  static const int dpi = win32::ScreenDpi();
  return static_cast<int>(
      std::lround(static_cast<double>(twips) * dpi / kTwipsPerInch));
}

void Win32Toolkit::ShowModal(const FormLayout& layout, FormHandler& handler) {
  win32::RegisterClasses(module_);
  Win32Window window(layout, handler, module_);
  // The Load handler works on the state alone; the native windows are then
  // made once, as it left them.
  DeliverLoad(handler, window.state());
  if (window.state().unloaded()) return;
  window.Create();
  window.RunModal();
}

void Win32Toolkit::ShowMessageBox(std::string_view text) {
  // Owned by the thread's innermost window, which it disables while it shows.
  HWND owner =
      !OpenWindows().empty() ? OpenWindows().back()->hwnd() : GetActiveWindow();
  const std::wstring wide = Widen(text);
  if (MessageBoxW(owner, wide.c_str(), L"kelmacc", MB_OK) == 0) {
    throw win32::ToolkitError("The message box could not be shown: " +
                              win32::SystemErrorText(GetLastError()));
  }
}

std::string Win32Toolkit::FormName(HWND form) {
  const FormLayout* layout = win32::LayoutOf(form);
  return layout != nullptr ? layout->name : std::string();
}

HWND Win32Toolkit::ControlWindow(HWND form, const ControlId& id) {
  const FormLayout* layout = win32::LayoutOf(form);
  if (layout == nullptr) return nullptr;
  return ControlWindow(form, *layout, id);
}

HWND Win32Toolkit::ControlWindow(HWND form, const FormLayout& layout,
                                 const ControlId& id) {
  const auto at =
      std::find_if(layout.controls.begin(), layout.controls.end(),
                   [&](const ControlLayout& c) { return c.id == id; });
  if (at == layout.controls.end()) return nullptr;
  ChildSearch search = {
      win32::kFirstControlId + static_cast<int>(at - layout.controls.begin()),
      nullptr};
  EnumChildWindows(form, &FindChild, reinterpret_cast<LPARAM>(&search));
  return search.found;
}

std::optional<ControlId> Win32Toolkit::ControlOf(HWND control) {
  const FormLayout* layout = win32::LayoutOf(FormOf(control));
  if (layout == nullptr) return std::nullopt;
  const int row = GetDlgCtrlID(control) - win32::kFirstControlId;
  if (row < 0 || row >= static_cast<int>(layout->controls.size())) {
    return std::nullopt;
  }
  return layout->controls[row].id;
}

std::shared_ptr<Toolkit> MakeWin32Toolkit() {
  return std::make_shared<Win32Toolkit>(default_module.load());
}

void UseWin32ToolkitByDefault(HINSTANCE module) {
  default_module.store(module);
  SetDefaultToolkitFactory(&MakeWin32Toolkit);
}

}  // namespace kelmacc::ui
