// What the Win32 window tests' drivers share: the windows of the thread
// whose windows they work, and its message boxes. Windows only, header only
// (the COM host test uses it without the test support library).
#ifndef KELMACC_TESTS_SUPPORT_WIN32_WINDOWS_H_
#define KELMACC_TESTS_SUPPORT_WIN32_WINDOWS_H_

#include <windows.h>

#include <string>
#include <vector>

namespace kelmacc::testing {

inline BOOL CALLBACK AddThreadWindow(HWND window, LPARAM list) {
  reinterpret_cast<std::vector<HWND>*>(list)->push_back(window);
  return TRUE;
}

// The top-level windows of `thread`.
inline std::vector<HWND> ThreadWindows(DWORD thread) {
  std::vector<HWND> windows;
  EnumThreadWindows(thread, &AddThreadWindow,
                    reinterpret_cast<LPARAM>(&windows));
  return windows;
}

// Whether `window` is a message box (the dialog class MessageBox uses).
inline bool IsMessageBox(HWND window) {
  wchar_t name[16] = {};
  GetClassNameW(window, name, 16);
  return std::wstring(name) == L"#32770";
}

// The visible message box of `thread` owned by `owner`; nullptr while none
// shows.
inline HWND FindMessageBox(DWORD thread, HWND owner) {
  for (HWND window : ThreadWindows(thread)) {
    if (IsMessageBox(window) && IsWindowVisible(window) &&
        GetWindow(window, GW_OWNER) == owner) {
      return window;
    }
  }
  return nullptr;
}

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_WIN32_WINDOWS_H_
