// A helper of the VBScript host test: cscript cannot run a thread of its own
// to work the window a deduction shows, so the script starts this program
// before the call. It waits up to 20 s for a visible form window of the
// Win32 windows and closes it as the system does (WM_CLOSE, what the close
// box and Alt+F4 send), which ends the call without a value. Exit code 0
// when a window was closed, 1 when none opened.
// Only windows of a cscript process count: other tests of the prefix may
// show forms at the same time.
#include <windows.h>

#include <string>

namespace {

bool OfCscript(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  HANDLE process =
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id);
  if (process == nullptr) return false;
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  const bool named = QueryFullProcessImageNameW(process, 0, path, &size) != 0;
  CloseHandle(process);
  const std::wstring name(path);
  const std::wstring tail = L"cscript.exe";
  return named && name.size() >= tail.size() &&
         _wcsicmp(name.c_str() + name.size() - tail.size(), tail.c_str()) == 0;
}

}  // namespace

int main() {
  for (int waited = 0; waited < 20000; waited += 20) {
    for (HWND form = FindWindowExW(nullptr, nullptr, L"KelmaccForm", nullptr);
         form != nullptr;
         form = FindWindowExW(nullptr, form, L"KelmaccForm", nullptr)) {
      if (IsWindowVisible(form) && OfCscript(form)) {
        PostMessageW(form, WM_CLOSE, 0, 0);
        return 0;
      }
    }
    Sleep(20);
  }
  return 1;
}
