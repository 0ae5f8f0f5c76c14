// kelmacc-printer-test: shows the developer window Form1 until it is closed.
#include <iostream>
#include <memory>

#include "kelmacc/base/error.h"
#include "kelmacc/tools/printer_test/printer_test_window.h"
#include "kelmacc/tools/printer_test/qt_system_printer.h"

int main() {
  using kelmacc::printer_test::QtSystemPrinter;
  try {
    // The window gets a factory and not a printer: it makes a new QtSystemPrinter at each click on
    // Command4, so none is needed to open the window.
    kelmacc::printer_test::PrinterTestWindow window(
        kelmacc::printer_test::kReceiptDevice,
        [] { return std::make_unique<QtSystemPrinter>(); });
    window.Show();
  } catch (const kelmacc::Error& e) {
    std::cerr << "error " << e.number() << ": " << e.description() << "\n";
    return 1;
  }
  return 0;
}
