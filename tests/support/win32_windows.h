// What the Win32 window tests' drivers share: the windows of the thread
// whose windows they work, and its message boxes. Windows only, header only
// (the COM host test uses it without the test support library).
#ifndef KELMACC_TESTS_SUPPORT_WIN32_WINDOWS_H_
#define KELMACC_TESTS_SUPPORT_WIN32_WINDOWS_H_

#include <windows.h>

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "base/win32_handle.h"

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
  explicit EditFontCaches(HWND form) {
    // The window's pending paints first, which lay its texts out.
    RedrawWindow(form, nullptr, nullptr, RDW_UPDATENOW | RDW_ALLCHILDREN);
    EnumChildWindows(form, &Keep, reinterpret_cast<LPARAM>(this));
  }
  ~EditFontCaches() {
    for (HWND edit : edits_) DestroyWindow(edit);
  }
  EditFontCaches(const EditFontCaches&) = delete;
  EditFontCaches& operator=(const EditFontCaches&) = delete;

 private:
  static BOOL CALLBACK Keep(HWND child, LPARAM data) {
    auto* self = reinterpret_cast<EditFontCaches*>(data);
    wchar_t name[16] = {};
    GetClassNameW(child, name, 16);
    LOGFONTW logical = {};
    const auto font =
        reinterpret_cast<HFONT>(SendMessageW(child, WM_GETFONT, 0, 0));
    if (_wcsicmp(name, L"Edit") != 0 || font == nullptr ||
        GetObjectW(font, sizeof(logical), &logical) == 0) {
      return TRUE;
    }
    for (const win32::FontHandle& kept : self->fonts_) {
      LOGFONTW other = {};
      GetObjectW(kept.get(), sizeof(other), &other);
      if (std::memcmp(&other, &logical, sizeof(other)) == 0) return TRUE;
    }
    win32::FontHandle copy(CreateFontIndirectW(&logical));
    HWND edit = CreateWindowExW(0, L"EDIT", L"0123456789", WS_POPUP, 0, 0, 200,
                                40, nullptr, nullptr, nullptr, nullptr);
    if (!copy || edit == nullptr) return TRUE;
    SendMessageW(edit, WM_SETFONT, reinterpret_cast<WPARAM>(copy.get()), FALSE);
    self->fonts_.push_back(std::move(copy));
    self->edits_.push_back(edit);
    // Laid out once in the font: the edit control keeps that layout.
    const win32::WindowDc dc(edit);
    SendMessageW(edit, WM_PRINTCLIENT, reinterpret_cast<WPARAM>(dc.get()),
                 PRF_CLIENT);
    return TRUE;
  }

  std::vector<win32::FontHandle> fonts_;
  std::vector<HWND> edits_;
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_WIN32_WINDOWS_H_
