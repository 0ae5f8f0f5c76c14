// The system printer as the printer test window uses it: a font size, one
// line of text, and the end of the document, which sends the page. Failures
// throw kelmacc::Error.
#ifndef KELMACC_TOOLS_PRINTER_TEST_SYSTEM_PRINTER_H_
#define KELMACC_TOOLS_PRINTER_TEST_SYSTEM_PRINTER_H_

#include <functional>
#include <memory>
#include <string_view>

namespace kelmacc::printer_test {

class SystemPrinter {
 public:
  virtual ~SystemPrinter() = default;
  // The size of the current font in points; its face stays as it is.
  virtual void SetFontSize(double points) = 0;
  // One line of UTF-8 text in the current font.
  virtual void PrintLine(std::string_view text) = 0;
  // Ends the document; the page goes to the printer.
  virtual void EndDoc() = 0;
};

// Opens the system printer for one document.
using SystemPrinterFactory = std::function<std::unique_ptr<SystemPrinter>()>;

}  // namespace kelmacc::printer_test

#endif  // KELMACC_TOOLS_PRINTER_TEST_SYSTEM_PRINTER_H_
