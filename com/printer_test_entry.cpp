// The developer window Form1 inside the DLL: no operation of Class1 opens
// it, so a developer on a till starts it with
//   rundll32 kelmacclib.dll,ShowPrinterTestWindow
// or a host calls the export after GetProcAddress. It runs on the calling
// thread until it is closed; its "GET " button runs a deduction of 50 on
// that thread's state, so it uses the connection of the thread's (the
// apartment's) last ApplyMemberDeduction call, or none before the first.
#include <windows.h>

#include <memory>
#include <string>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/tools/printer_test/printer_test_window.h"
#include "kelmacc/tools/printer_test/win32_system_printer.h"
#include "kelmacc/ui/win32/win32_toolkit.h"

namespace {

void ShowFailure(const std::string& text) {
  MessageBoxW(nullptr, kelmacc::win32::Widen(text).c_str(), L"kelmacclib",
              MB_OK | MB_ICONERROR);
}

}  // namespace

// The signature rundll32 calls; the arguments are not used. No exception
// leaves: a failure to show the window is shown in a message box.
extern "C" void CALLBACK ShowPrinterTestWindow(HWND, HINSTANCE, LPSTR,
                                               int) noexcept {
  using kelmacc::printer_test::PrinterTestWindow;
  using kelmacc::printer_test::Win32SystemPrinter;
  try {
    PrinterTestWindow window(kelmacc::printer_test::kReceiptDevice, [] {
      return std::make_unique<Win32SystemPrinter>();
    });
    window.Show();
  } catch (const kelmacc::Error& e) {
    ShowFailure("The printer test window failed: " + e.description() +
                " (error " + std::to_string(e.number()) + ")");
  } catch (const std::exception& e) {
    ShowFailure(std::string("The printer test window failed: ") + e.what());
  } catch (...) {
    ShowFailure("The printer test window failed");
  }
}
