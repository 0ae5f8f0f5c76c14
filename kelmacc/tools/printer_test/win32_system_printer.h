// The system printer through GDI (Windows builds only): a document on the
// default printer, written in the printer's own font face.
#ifndef KELMACC_TOOLS_PRINTER_TEST_WIN32_SYSTEM_PRINTER_H_
#define KELMACC_TOOLS_PRINTER_TEST_WIN32_SYSTEM_PRINTER_H_

#include <string>

#include "kelmacc/base/win32_handle.h"
#include "kelmacc/tools/printer_test/system_printer.h"

namespace kelmacc::printer_test {

class Win32SystemPrinter : public SystemPrinter {
 public:
  // Starts a document (StartDoc, StartPage) on the default printer. Throws
  // kelmacc::Error when there is no default printer or the document cannot
  // be started.
  Win32SystemPrinter();
  // A document that was not ended is aborted, not sent.
  ~Win32SystemPrinter() override;
  Win32SystemPrinter(const Win32SystemPrinter&) = delete;
  Win32SystemPrinter& operator=(const Win32SystemPrinter&) = delete;

  void SetFontSize(double points) override;
  void PrintLine(std::string_view text) override;
  void EndDoc() override;

  // The default printer's name; empty when there is none.
  static std::string DefaultPrinterName();

 private:
  win32::DcHandle dc_;
  win32::FontHandle font_;  // selected into dc_
  HGDIOBJ old_font_ = nullptr;
  bool in_document_ = false;
  int y_ = 0;  // where the next line starts, in device units
};

}  // namespace kelmacc::printer_test

#endif  // KELMACC_TOOLS_PRINTER_TEST_WIN32_SYSTEM_PRINTER_H_
