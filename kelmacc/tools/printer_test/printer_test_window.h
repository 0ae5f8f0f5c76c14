// Form1, the developer window for trying a receipt printer and the deduction
// service: Command2 sends the sample receipt to the receipt printer on the
// second parallel port, Command4 prints the long sample on the system printer,
// and Command3 ("GET ") runs a deduction of 50 and shows what it returns. No
// operation of the library opens it; the kelmacc-printer-test program does.
// Each failure is shown in a message box; the device is closed in every case.
#ifndef KELMACC_TOOLS_PRINTER_TEST_PRINTER_TEST_WINDOW_H_
#define KELMACC_TOOLS_PRINTER_TEST_PRINTER_TEST_WINDOW_H_

#include <cstdint>
#include <string>

#include "kelmacc/tools/printer_test/receipt.h"
#include "kelmacc/tools/printer_test/system_printer.h"
#include "kelmacc/ui/form.h"

namespace kelmacc::printer_test {

inline const ui::ControlId kSendReceipt{"Command2"};
inline const ui::ControlId kRunDeduction{"Command3"};
inline const ui::ControlId kPrintLine{"Command4"};

// The receipt printer on the second parallel port.
#ifdef _WIN32
inline constexpr const char* kReceiptDevice = "lpt2";
#else
inline constexpr const char* kReceiptDevice = "/dev/lp1";
#endif

const ui::FormLayout& Form1Layout();

// Writes the sample receipt to `device`, which must exist (it is opened for
// writing, never created), its texts in code page `code_page` (0: the
// system's ANSI code page), and returns what it wrote. All six records are
// converted before the device is opened: a character the code page lacks is
// written as the code page's default character (the result says so), and a
// text that cannot be converted at all is Error 5 with nothing written.
// Throws kelmacc::Error naming the device when it cannot be opened or
// written; the device is closed in every case.
ReceiptBytes SendSampleReceipt(const std::string& device,
                               uint32_t code_page = 0);

// The window's note after a receipt whose texts lacked characters in
// `code_page`.
std::string DefaultCharacterNote(uint32_t code_page);

class PrinterTestWindow : public ui::FormHandler {
 public:
  PrinterTestWindow(std::string device, SystemPrinterFactory printer);

  // Shows Form1 on the thread's toolkit until it is closed.
  void Show();

  void Click(ui::Form& form, const ui::ControlId& id) override;

 private:
  std::string device_;
  SystemPrinterFactory printer_;
};

}  // namespace kelmacc::printer_test

#endif  // KELMACC_TOOLS_PRINTER_TEST_PRINTER_TEST_WINDOW_H_
