// kelmacc-printer-test.exe: shows the developer window Form1 with the Win32
// windows until it is closed with its close box.
#include <memory>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/tools/printer_test/printer_test_window.h"
#include "kelmacc/tools/printer_test/win32_system_printer.h"
#include "kelmacc/ui/win32/win32_toolkit.h"

int main() {
  using kelmacc::printer_test::Win32SystemPrinter;
  kelmacc::ui::UseWin32ToolkitByDefault();
  try {
    kelmacc::printer_test::PrinterTestWindow window(
        kelmacc::printer_test::kReceiptDevice,
        [] { return std::make_unique<Win32SystemPrinter>(); });
    window.Show();
  } catch (const kelmacc::Error& e) {
    const std::wstring text = kelmacc::win32::Widen(
        "error " + std::to_string(e.number()) + ": " + e.description());
    MessageBoxW(nullptr, text.c_str(), L"kelmacc-printer-test", MB_OK);
    return 1;
  }
  return 0;
}
