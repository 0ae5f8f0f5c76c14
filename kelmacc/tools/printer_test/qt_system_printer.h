// The system printer through Qt's print support: the default printer (CUPS on
// Linux), or a PDF file.
#ifndef KELMACC_TOOLS_PRINTER_TEST_QT_SYSTEM_PRINTER_H_
#define KELMACC_TOOLS_PRINTER_TEST_QT_SYSTEM_PRINTER_H_

#include <memory>
#include <string>

#include "kelmacc/tools/printer_test/system_printer.h"

class QPainter;
class QPrinter;

namespace kelmacc::printer_test {

class QtSystemPrinter : public SystemPrinter {
 public:
  // Starts a document on the default printer, or in `pdf_file` when it is not
  // empty. Throws kelmacc::Error when there is no default printer or the
  // document cannot be started.
  explicit QtSystemPrinter(const std::string& pdf_file = {});
  ~QtSystemPrinter() override;

  void SetFontSize(double points) override;
  void PrintLine(std::string_view text) override;
  void EndDoc() override;

 private:
  std::unique_ptr<QPrinter> printer_;
  std::unique_ptr<QPainter> painter_;
  double y_ = 0;  // where the next line starts, in device pixels
};

}  // namespace kelmacc::printer_test

#endif  // KELMACC_TOOLS_PRINTER_TEST_QT_SYSTEM_PRINTER_H_
