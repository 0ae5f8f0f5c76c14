/*
 * Prints text lines through a GDI printer device context that lives as long as the object. The
 * constructor opens the default printer and starts a document with one page; SetFontSize and
 * PrintLine then work on that page, and EndDoc closes page and document. in_document_ decides
 * whether the destructor aborts the job, so leaving by an exception before the page is finished
 * discards it.
 */
#include "kelmacc/tools/printer_test/win32_system_printer.h"

// clang-format off
#include <windows.h>
#include <winspool.h>
// clang-format on

#include <cmath>
#include <utility>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_text.h"

namespace kelmacc::printer_test {
namespace {

Error PrinterError(const std::string& text) {
  return Error(kPathFileAccessError, text);
}

Error SystemPrinterError(const std::string& what) {
  return PrinterError(what + ": " + win32::SystemErrorText(GetLastError()));
}

}  // namespace

std::string Win32SystemPrinter::DefaultPrinterName() {
  DWORD size = 0;
  // Called without a buffer to learn the needed length, terminator included; size stays 0 when
  // there is no default printer.
  GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return {};
  std::vector<wchar_t> name(size);
  if (!GetDefaultPrinterW(name.data(), &size)) return {};
  return win32::Narrow(name.data());
}

Win32SystemPrinter::Win32SystemPrinter() {
  const std::string name = DefaultPrinterName();
  if (name.empty()) {
    throw PrinterError(
        "No system printer is set up (there is no default printer)");
  }
  const std::wstring wide_name = win32::Widen(name);
  dc_.Reset(CreateDCW(L"WINSPOOL", wide_name.c_str(), nullptr, nullptr));
  if (!dc_) {
    throw SystemPrinterError("The system printer " + name +
                             " could not be opened");
  }
  DOCINFOW document = {};
  document.cbSize = sizeof(document);
  document.lpszDocName = L"kelmacc printer test";
  if (StartDocW(dc_.get(), &document) <= 0) {
    throw SystemPrinterError("The system printer " + name +
                             " could not start a document");
  }
  in_document_ = true;
  if (StartPage(dc_.get()) <= 0) {
    // Taken before AbortDoc, which may replace the last error. The abort is done here because the
    // destructor does not run when a constructor throws.
    const Error error = SystemPrinterError("The system printer " + name +
                                           " could not start a page");
    AbortDoc(dc_.get());
    throw error;
  }
}

Win32SystemPrinter::~Win32SystemPrinter() {
  if (in_document_) AbortDoc(dc_.get());
  // The font is deleted once the device context no longer holds it.
  if (old_font_ != nullptr) SelectObject(dc_.get(), old_font_);
}

void Win32SystemPrinter::SetFontSize(double points) {
  // The printer's current face, at the new size in the printer's units.
  LOGFONTW current = {};
  HGDIOBJ selected = GetCurrentObject(dc_.get(), OBJ_FONT);
  if (selected == nullptr ||
      GetObjectW(selected, sizeof(current), &current) == 0) {
    throw SystemPrinterError("The system printer's font could not be read");
  }
  wchar_t face[LF_FACESIZE] = {};
  if (GetTextFaceW(dc_.get(), LF_FACESIZE, face) > 0) {
    wcsncpy(current.lfFaceName, face, LF_FACESIZE - 1);
  }
  // A negative height asks GDI for character height without internal leading: 12 points at 600 dpi
  // give 12 * 600 / 72 = 100, so -100.
  current.lfHeight = -static_cast<LONG>(
      std::lround(points * GetDeviceCaps(dc_.get(), LOGPIXELSY) / 72.0));
  current.lfWidth = 0;
  win32::FontHandle font(CreateFontIndirectW(&current));
  if (!font) {
    throw SystemPrinterError("The system printer's font could not be sized");
  }
  HGDIOBJ previous = SelectObject(dc_.get(), font.get());
  // Only the first font replaced is the context's own; later ones belong to font_ and must not be
  // restored at the end.
  if (old_font_ == nullptr) old_font_ = previous;
  // The earlier sized font is freed here, after the new one has taken its place in the context.
  font_ = std::move(font);
}

void Win32SystemPrinter::PrintLine(std::string_view text) {
  const std::wstring wide = win32::Widen(text);
  if (!TextOutW(dc_.get(), 0, y_, wide.c_str(),
                static_cast<int>(wide.size()))) {
    throw SystemPrinterError("The system printer could not print the line");
  }
  TEXTMETRICW metrics = {};
  GetTextMetricsW(dc_.get(), &metrics);
  y_ += metrics.tmHeight + metrics.tmExternalLeading;
}

void Win32SystemPrinter::EndDoc() {
  const bool page = EndPage(dc_.get()) > 0;
  if (!page) {
    throw SystemPrinterError("The system printer could not finish the page");
  }
  // Cleared before the call, so a failed EndDoc is not followed by AbortDoc, while a failed
  // EndPage above still leaves the abort to the destructor.
  in_document_ = false;
  if (::EndDoc(dc_.get()) <= 0) {
    throw SystemPrinterError(
        "The system printer could not finish the document");
  }
}

}  // namespace kelmacc::printer_test
