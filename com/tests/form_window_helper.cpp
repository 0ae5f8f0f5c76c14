// A helper of the VBScript host test: cscript cannot run a thread of its own
// to work the window a deduction shows, so the script starts this program
// before the call and reads its report after it (the MSI test starts it
// beside the early-bound C++ till too). It waits up to 20 s for the window
// of a till's process, then works it by window messages as a cashier would:
//
//   form_window_helper REPORT close            WM_CLOSE on the window, as the
//                                              close box and Alt+F4 send it
//   form_window_helper REPORT exit             Exit pressed
//   form_window_helper REPORT save CARD STAFF  CARD keyed on the keypad tab
//                                              and the tick pressed; when
//                                              TXT(0) then shows STAFF, Save
//                                              pressed
//
// REPORT is a file the helper writes when it ends: a first line with its
// exit code (0 when every step went as expected; 1 when no window opened;
// 2 when a step found something else, and Exit is then pressed so that the
// script's call still returns), then one line per problem found. The file
// appears whole (written under another name, then renamed). A report file,
// not the exit code, because Wine's WshExec has no Status or ExitCode
// (error 445) while Windows' has.
// Only windows of a till's process (cscript or early_bound_till) count:
// other tests of the prefix may show forms at the same time. The windows are
// found and worked through the tests' Win32 driver
// (tests/support/win32_driver.h); the controls by their ids in the layout
// table, since the window's own records live in the other process.
#include <windows.h>

#include <cstdio>
#include <string>

#include "kelmacc/base/win32_handle.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/ui/win32/win32_toolkit.h"
#include "support/win32_driver.h"

namespace {

using kelmacc::ui::Win32Toolkit;
namespace testing = kelmacc::testing;
namespace validation = kelmacc::validation;

// Whether `window` belongs to a till the tests run: cscript (the script
// tills) or the early-bound C++ till of examples/windows/.
bool OfTill(HWND window) {
  DWORD process_id = 0;
  GetWindowThreadProcessId(window, &process_id);
  const kelmacc::win32::KernelHandle process(
      OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process_id));
  if (!process) return false;
  wchar_t path[MAX_PATH] = {};
  DWORD size = MAX_PATH;
  if (QueryFullProcessImageNameW(process.get(), 0, path, &size) == 0) {
    return false;
  }
  const std::wstring name(path);
  for (const std::wstring tail : {L"cscript.exe", L"early_bound_till.exe"}) {
    if (name.size() >= tail.size() &&
        _wcsicmp(name.c_str() + name.size() - tail.size(), tail.c_str()) == 0) {
      return true;
    }
  }
  return false;
}

// The visible form window of a till's process with `caption` (any form when
// `caption` is empty), once it takes input.
HWND WaitForForm(const std::wstring& caption) {
  HWND found = nullptr;
  testing::AwaitCondition([&] {
    for (HWND form =
             FindWindowExW(nullptr, nullptr, Win32Toolkit::kFormClass, nullptr);
         form != nullptr;
         form =
             FindWindowExW(nullptr, form, Win32Toolkit::kFormClass, nullptr)) {
      if (OfTill(form) &&
          (caption.empty() ||
           kelmacc::ui::Narrow(caption) == testing::WindowText(form)) &&
          testing::TakesInput(form)) {
        found = form;
        return true;
      }
    }
    return false;
  });
  return found;
}

class ValidationWindow {
 public:
  explicit ValidationWindow(HWND form) : form_(form) {}

  HWND Control(const kelmacc::ui::ControlId& id) {
    const kelmacc::ui::FormLayout layout = validation::Layout();
    HWND control = testing::ControlWindow(form_, id, &layout);
    if (control == nullptr) Fail("no control " + id.Text());
    return control;
  }
  // The button's click, run by the window's thread before this returns.
  void Click(const kelmacc::ui::ControlId& id) {
    if (HWND button = Control(id)) testing::SendClick(button);
  }
  std::string Text(const kelmacc::ui::ControlId& id) {
    return testing::WindowText(Control(id));
  }
  void Fail(const std::string& what) { problems_ += what + "\n"; }
  bool failed() const { return !problems_.empty(); }
  const std::string& problems() const { return problems_; }

 private:
  HWND form_;
  std::string problems_;
};

// Writes the report (see the top of this file) and returns `code`.
int Report(const char* path, int code, const std::string& problems) {
  std::fprintf(stderr, "%s", problems.c_str());
  const std::string temporary = std::string(path) + ".part";
  FILE* file = std::fopen(temporary.c_str(), "wb");
  if (file == nullptr) return code;
  std::fprintf(file, "%d\r\n", code);
  for (size_t at = 0; at < problems.size();) {
    const size_t end = problems.find('\n', at);
    std::fprintf(file, "%s\r\n", problems.substr(at, end - at).c_str());
    at = end + 1;
  }
  std::fclose(file);
  MoveFileExA(temporary.c_str(), path, MOVEFILE_REPLACE_EXISTING);
  return code;
}

int Usage() {
  std::fprintf(stderr,
               "usage: form_window_helper REPORT close | exit | "
               "save CARD STAFF\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return Usage();
  const char* report = argv[1];
  const std::string mode = argv[2];
  if (mode == "close") {
    HWND form = WaitForForm(L"");
    if (form == nullptr) return Report(report, 1, "no window opened\n");
    PostMessageW(form, WM_CLOSE, 0, 0);
    return Report(report, 0, "");
  }
  if (mode != "exit" && !(mode == "save" && argc == 5)) return Usage();
  const std::string card = mode == "save" ? argv[3] : "";
  for (char digit : card) {
    if (digit < '0' || digit > '9') return Usage();
  }

  HWND form = WaitForForm(kelmacc::ui::Widen(validation::Layout().caption));
  if (form == nullptr) {
    return Report(report, 1, "no Validation window opened\n");
  }
  ValidationWindow window(form);
  if (mode == "save") {
    const std::string staff = argv[4];
    for (char digit : card) window.Click(validation::Digit(digit - '0'));
    window.Click(validation::kLookUp);
    const std::string found = window.Text(validation::Txt(0));
    if (found != staff) {
      window.Fail("TXT(0) after the lookup of " + card + ": \"" + found +
                  "\", expected \"" + staff + "\"");
    } else if (!IsWindowEnabled(window.Control(validation::kSave))) {
      window.Fail("Save is disabled after the lookup of " + card);
    } else {
      window.Click(validation::kSave);
    }
  }
  if (mode == "exit" || window.failed()) window.Click(validation::kExit);
  return Report(report, window.failed() ? 2 : 0, window.problems());
}
