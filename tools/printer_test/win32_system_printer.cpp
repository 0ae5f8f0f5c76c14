/*
 * Prints lines of text on the Windows default printer through a GDI device context. The
 * constructor opens the printer and starts a document and its page, SetFontSize and PrintLine work
 * on that page, and EndDoc finishes both. If EndDoc has not finished the page, the destructor
 * aborts the document. Text comes in as UTF-8 and is converted to UTF-16 for the system, and
 * failures are thrown as Error.
 */
#include "tools/printer_test/win32_system_printer.h"

// clang-format off
#include <windows.h>
#include <winspool.h>
// clang-format on

#include <cmath>
#include <vector>

#include "base/error.h"
#include "base/win32_text.h"

namespace kelmacc::printer_test {
namespace {

// Flags of 0 let malformed UTF-8 through with replacement characters instead of failing. Empty
// text returns early because the call fails on a length of zero.
std::wstring Wide(std::string_view utf8) {
  if (utf8.empty()) return {};
  const int size = static_cast<int>(utf8.size());
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, nullptr, 0);
  std::wstring wide(static_cast<size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, utf8.data(), size, wide.data(), length);
  return wide;
}

std::string Narrow(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int size = static_cast<int>(wide.size());
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, nullptr,
                                         0, nullptr, nullptr);
  std::string narrow(static_cast<size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), size, narrow.data(), length,
                      nullptr, nullptr);
  return narrow;
}

Error PrinterError(const std::string& text) {
  return Error(kPathFileAccessError, text);
}

Error SystemPrinterError(const std::string& what) {
  return PrinterError(what + ": " + win32::SystemMessage(GetLastError()));
}

HDC Dc(void* dc) { return static_cast<HDC>(dc); }

}  // namespace

std::string Win32SystemPrinter::DefaultPrinterName() {
  DWORD size = 0;
  // This call only asks for the size, which counts the terminating null and stays 0 when there is
  // no default printer.
  GetDefaultPrinterW(nullptr, &size);
  if (size == 0) return {};
  std::vector<wchar_t> name(size);
  if (!GetDefaultPrinterW(name.data(), &size)) return {};
  return Narrow(name.data());
}

Win32SystemPrinter::Win32SystemPrinter() {
  const std::string name = DefaultPrinterName();
  if (name.empty()) {
    throw PrinterError(
        "No system printer is set up (there is no default printer)");
  }
  const std::wstring wide_name = Wide(name);
  dc_ = CreateDCW(L"WINSPOOL", wide_name.c_str(), nullptr, nullptr);
  if (dc_ == nullptr) {
    throw SystemPrinterError("The system printer " + name +
                             " could not be opened");
  }
  DOCINFOW document = {};
  document.cbSize = sizeof(document);
  document.lpszDocName = L"kelmacc printer test";
  if (StartDocW(Dc(dc_), &document) <= 0) {
    // The error is built before the cleanup, which could change the last error. The destructor
    // does not run when a constructor throws, so the device context has to be released here.
    const Error error = SystemPrinterError("The system printer " + name +
                                           " could not start a document");
    DeleteDC(Dc(dc_));
    throw error;
  }
  in_document_ = true;
  if (StartPage(Dc(dc_)) <= 0) {
    const Error error = SystemPrinterError("The system printer " + name +
                                           " could not start a page");
    AbortDoc(Dc(dc_));
    DeleteDC(Dc(dc_));
    throw error;
  }
}

Win32SystemPrinter::~Win32SystemPrinter() {
  if (in_document_) AbortDoc(Dc(dc_));
  // GDI does not delete a font that is still selected, so the original one goes back first.
  if (old_font_ != nullptr) SelectObject(Dc(dc_), old_font_);
  if (font_ != nullptr) DeleteObject(font_);
  DeleteDC(Dc(dc_));
}

void Win32SystemPrinter::SetFontSize(double points) {
  // The printer's current face, at the new size in the printer's units.
  LOGFONTW current = {};
  HGDIOBJ selected = GetCurrentObject(Dc(dc_), OBJ_FONT);
  if (selected == nullptr ||
      GetObjectW(selected, sizeof(current), &current) == 0) {
    throw SystemPrinterError("The system printer's font could not be read");
  }
  // The face the printer really uses can differ from the one the font asked for, so the real name
  // is taken over where it can be read.
  wchar_t face[LF_FACESIZE] = {};
  if (GetTextFaceW(Dc(dc_), LF_FACESIZE, face) > 0) {
    wcsncpy(current.lfFaceName, face, LF_FACESIZE - 1);
  }
  // A negative height asks for the character height without internal leading. 12 points at 600
  // dots per inch give 12 * 600 / 72 = 100, so lfHeight becomes -100.
  current.lfHeight = -static_cast<LONG>(
      std::lround(points * GetDeviceCaps(Dc(dc_), LOGPIXELSY) / 72.0));
  current.lfWidth = 0;
  HFONT font = CreateFontIndirectW(&current);
  if (font == nullptr) {
    throw SystemPrinterError("The system printer's font could not be sized");
  }
  HGDIOBJ previous = SelectObject(Dc(dc_), font);
  // Only the first call keeps the replaced font, the printer's own. Later calls replace a font
  // made here, which can be deleted once the new one is selected.
  if (old_font_ == nullptr) old_font_ = previous;
  if (font_ != nullptr) DeleteObject(font_);
  font_ = font;
}

void Win32SystemPrinter::PrintLine(std::string_view text) {
  const std::wstring wide = Wide(text);
  if (!TextOutW(Dc(dc_), 0, y_, wide.c_str(), static_cast<int>(wide.size()))) {
    throw SystemPrinterError("The system printer could not print the line");
  }
  // The step down is measured with the font now selected, so it follows each change of size.
  TEXTMETRICW metrics = {};
  GetTextMetricsW(Dc(dc_), &metrics);
  y_ += metrics.tmHeight + metrics.tmExternalLeading;
}

void Win32SystemPrinter::EndDoc() {
  const bool page = EndPage(Dc(dc_)) > 0;
  if (!page) {
    throw SystemPrinterError("The system printer could not finish the page");
  }
  // Cleared between the two steps: after a failed EndPage the destructor still aborts the
  // document, after a failed ::EndDoc it does not.
  in_document_ = false;
  if (::EndDoc(Dc(dc_)) <= 0) {
    throw SystemPrinterError(
        "The system printer could not finish the document");
  }
}

}  // namespace kelmacc::printer_test
