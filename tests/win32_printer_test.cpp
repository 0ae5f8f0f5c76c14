// The printer test window on Windows under Wine: Form1 from its layout, the
// system printer line with no printer set up (a message box owned by the
// window says so), and kelmacc-printer-test.exe itself, driven from outside
// as a user drives it. Printing on a real printer is not tested here: Wine's
// prefix has no printer (see docs/wine.md).
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kelmacc/base/win32_handle.h"
#include "kelmacc/tools/printer_test/printer_test_window.h"
#include "kelmacc/tools/printer_test/win32_system_printer.h"
#include "kelmacc/ui/win32/win32_toolkit.h"
#include "support/win32_driver.h"

namespace kelmacc {
namespace {

using ui::Win32Toolkit;

#ifndef KELMACC_SCREENSHOT_DIR
#define KELMACC_SCREENSHOT_DIR ""
#endif

// The window as the screen shows it, into the build's screenshots.
void Screenshot(HWND window, const std::string& name) {
  const std::string dir = KELMACC_SCREENSHOT_DIR;
  if (dir.empty() || window == nullptr) return;
  EXPECT_TRUE(testing::SaveBmp(testing::CaptureWindow(window),
                               "Z:" + dir + "/" + name + ".bmp"))
      << name;
}

using testing::MessageBoxText;
using testing::WindowText;

bool IsClass(HWND window, const wchar_t* name) {
  wchar_t actual[64] = {};
  GetClassNameW(window, actual, 64);
  return std::wstring(actual) == name;
}

struct Search {
  DWORD process;
  const wchar_t* class_name;
  HWND owner;
  HWND found;
};

BOOL CALLBACK FindTopLevel(HWND window, LPARAM data) {
  auto* search = reinterpret_cast<Search*>(data);
  DWORD process = 0;
  GetWindowThreadProcessId(window, &process);
  if (process == search->process && IsWindowVisible(window) &&
      IsClass(window, search->class_name) &&
      (search->owner == nullptr ||
       GetWindow(window, GW_OWNER) == search->owner)) {
    search->found = window;
    return FALSE;
  }
  return TRUE;
}

// The visible top-level window of `class_name` in `process` (owned by
// `owner` when given), waiting for it up to the driver's time limit.
HWND WaitForWindow(DWORD process, const wchar_t* class_name,
                   HWND owner = nullptr) {
  Search search = {process, class_name, owner, nullptr};
  testing::AwaitCondition([&] {
    EnumWindows(&FindTopLevel, reinterpret_cast<LPARAM>(&search));
    return search.found != nullptr;
  });
  return search.found;
}

// Waits for `form` to take input (testing::TakesInput), with the focus on
// `focus` when one is given.
bool WaitUntilItTakesInput(HWND form, HWND focus = nullptr) {
  return testing::AwaitCondition([&] {
    return testing::TakesInput(form) &&
           (focus == nullptr || testing::ThreadFocus(GetWindowThreadProcessId(
                                    form, nullptr)) == focus);
  });
}

// A child window by its caption (a button, the text of a message box).
HWND ChildWithText(HWND parent, const std::string& text) {
  for (HWND child = GetWindow(parent, GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    if (WindowText(child) == text) return child;
  }
  return nullptr;
}

TEST(Win32PrinterTest, NoDefaultPrinterUnderWine) {
  // What the tests below rely on; Windows with a printer would print.
  ASSERT_EQ(printer_test::Win32SystemPrinter::DefaultPrinterName(), "")
      << "this prefix has a default printer";
}

// Form1 on the test's thread: its layout, and Command4 with no printer.
TEST(Win32PrinterTest, PrintLineWithoutPrinterShowsAMessageOwnedByForm1) {
  ui::SetThreadToolkit(std::make_shared<Win32Toolkit>());
  printer_test::PrinterTestWindow window("lpt2", [] {
    return std::make_unique<printer_test::Win32SystemPrinter>();
  });
  std::vector<std::string> failures;
  auto check = [&](bool ok, const std::string& what) {
    if (!ok) failures.push_back(what);
  };
  const DWORD process = GetCurrentProcessId();
  const DWORD thread = GetCurrentThreadId();
  std::thread driver([&] {
    HWND form = WaitForWindow(process, Win32Toolkit::kFormClass);
    check(form != nullptr, "Form1 did not open");
    if (form == nullptr) return;
    check(WindowText(form) == "Form1", "caption " + WindowText(form));
    check((GetWindowLongW(form, GWL_STYLE) & WS_SYSMENU) != 0, "no close box");
    RECT client;
    GetClientRect(form, &client);
    check(client.right == Win32Toolkit::ToPixels(7785) &&
              client.bottom == Win32Toolkit::ToPixels(5310),
          "client area");
    HWND first = Win32Toolkit::ControlWindow(form, printer_test::kSendReceipt);
    if (!WaitUntilItTakesInput(form, first)) {
      check(false, "the focus is not on Command2 but on \"" +
                       WindowText(testing::ThreadFocus(thread)) + "\"");
    }
    Screenshot(form, "win32-form1-open");
    check(WindowText(Win32Toolkit::ControlWindow(
              form, printer_test::kRunDeduction)) == "GET ",
          "Command3's caption");
    testing::PostClick(
        Win32Toolkit::ControlWindow(form, printer_test::kPrintLine));
    HWND box = WaitForWindow(process, L"#32770", form);
    check(box != nullptr, "no message box owned by Form1");
    if (box != nullptr) {
      const std::string text = MessageBoxText(box);
      check(text.find("The system printer failed: No system printer is set "
                      "up") != std::string::npos,
            "message: " + text);
      check(!IsWindowEnabled(form), "Form1 takes input under the message box");
      Screenshot(box, "win32-form1-no-printer-box");
      SendMessageW(box, WM_COMMAND, IDOK, 0);
      check(testing::AwaitCondition([&] { return !IsWindow(box); }),
            "the message box stayed");
    }
    check(IsWindowEnabled(form), "Form1 disabled after the message box");
    // The close box closes it.
    PostMessageW(form, WM_CLOSE, 0, 0);
  });
  window.Show();
  driver.join();
  ui::SetThreadToolkit(nullptr);
  for (const std::string& failure : failures) ADD_FAILURE() << failure;
}

// kelmacc-printer-test.exe as a developer runs it.
TEST(Win32PrinterTest, ProgramShowsForm1AndReportsTheMissingPrinter) {
  std::wstring command =
      ui::Widen(std::string("\"Z:") + KELMACC_PRINTER_TEST_EXE + "\"");
  STARTUPINFOW startup = {};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process = {};
  ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                             0, nullptr, nullptr, &startup, &process))
      << GetLastError();
  const win32::KernelHandle thread(process.hThread);
  const win32::KernelHandle program(process.hProcess);
  HWND form = WaitForWindow(process.dwProcessId, Win32Toolkit::kFormClass);
  EXPECT_NE(form, nullptr) << "Form1 did not open";
  if (form != nullptr) {
    EXPECT_EQ(WindowText(form), "Form1");
    HWND print = ChildWithText(form, "Command4");
    ASSERT_NE(print, nullptr);
    // Clicked once Form1 takes input, as a user's click would be: a click
    // posted while Wine still activates the window races with the focus
    // moving into it.
    EXPECT_TRUE(WaitUntilItTakesInput(form)) << "Form1 takes no input";
    testing::PostClick(print);
    HWND box = WaitForWindow(process.dwProcessId, L"#32770", form);
    EXPECT_NE(box, nullptr) << "no message box owned by Form1";
    if (box != nullptr) {
      EXPECT_NE(MessageBoxText(box).find("No system printer is set up"),
                std::string::npos)
          << MessageBoxText(box);
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
    testing::AwaitCondition([&] { return box == nullptr || !IsWindow(box); });
    PostMessageW(form, WM_CLOSE, 0, 0);
  }
  const DWORD waited = WaitForSingleObject(process.hProcess, 15000);
  if (waited != WAIT_OBJECT_0) TerminateProcess(process.hProcess, 99);
  DWORD code = 0;
  GetExitCodeProcess(process.hProcess, &code);
  EXPECT_EQ(waited, WAIT_OBJECT_0) << "the program did not end";
  EXPECT_EQ(code, 0u);
}

}  // namespace
}  // namespace kelmacc
