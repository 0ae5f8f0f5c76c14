// The receipt printer on Windows: the device ("lpt2") opened with
// CreateFileA(OPEN_EXISTING), written with WriteFile, closed with CloseHandle.
#include <windows.h>

#include <algorithm>
#include <string>

#include "base/error.h"
#include "base/win32_text.h"
#include "tools/printer_test/receipt_device.h"

namespace kelmacc::printer_test {
namespace {

// `error` is GetLastError()'s answer; a call that failed without setting one
// is not reported in the system's words for success.
Error DeviceError(const std::string& device, const std::string& what,
                  DWORD error) {
  const std::string reason = error == ERROR_SUCCESS
                                 ? "the system gave no reason"
                                 : win32::SystemMessage(error);
  return Error(kPathFileAccessError, "The receipt could not be " + what +
                                         " the printer device " + device +
                                         ": " + reason);
}

// The handle is kept as an intptr_t so that the shared header need not include windows.h.
HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

ReceiptDevice::ReceiptDevice(const std::string& path) : path_(path) {
  // A path with no ANSI form skips the open altogether and is reported as an invalid name, since
  // no system call has failed that could give a reason.
  const std::optional<std::string> ansi_path = win32::Utf8ToAnsi(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (ansi_path) {
    // Share mode 0 keeps others from opening the device while this handle is open.
    handle = ::CreateFileA(ansi_path->c_str(), GENERIC_WRITE, 0, nullptr,
                           OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  if (handle == INVALID_HANDLE_VALUE) {
    throw DeviceError(path, "sent to",
                      ansi_path ? ::GetLastError() : ERROR_INVALID_NAME);
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
}

ReceiptDevice::~ReceiptDevice() {
  // Zero marks a handle that Close() has already given up, so it is not closed twice.
  if (handle_ != 0) ::CloseHandle(AsHandle(handle_));
}

void ReceiptDevice::Write(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    // WriteFile takes a 32-bit count, so long data goes out in pieces of at most 1 MiB; 2.5 MiB
    // needs at least three calls.
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1 << 20));
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), bytes.data() + written, chunk, &n,
                     nullptr)) {
      throw DeviceError(path_, "written to", ::GetLastError());
    }
    // A call that succeeds but writes nothing would otherwise keep this loop running forever.
    if (n == 0) throw DeviceError(path_, "written to", ERROR_WRITE_FAULT);
    written += n;
  }
}

void ReceiptDevice::Close() {
  HANDLE handle = AsHandle(handle_);
  // Cleared before any step that can throw, so the destructor leaves the handle alone whatever
  // happens below. Opening did not truncate: 40 bytes written over an old file of 100 leave 60 old
  // ones behind, which SetEndOfFile cuts off at the current position.
  handle_ = 0;
  // A file in the device's place holds exactly this receipt, as a device
  // opened for writing on other systems does.
  if (::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
    // Read before CloseHandle, which may replace the last error.
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    throw DeviceError(path_, "written to", error);
  }
  if (!::CloseHandle(handle)) {
    throw DeviceError(path_, "written to", ::GetLastError());
  }
}

// Converts by way of UTF-16. A code page of 0 selects the system's ANSI code page. Malformed UTF-8
// throws, while a character the code page lacks only sets `defaulted` for the caller to judge.
DeviceText TextForDevice(std::string_view text, uint32_t code_page) {
  DeviceText out;
  out.code_page = code_page == 0 ? ::GetACP() : code_page;
  const auto unconvertible = [&](const std::string& reason) {
    return Error(kInvalidArgument,
                 "Invalid procedure call or argument: the receipt text cannot "
                 "be converted to code page " +
                     std::to_string(out.code_page) + ": " + reason);
  };
  // The conversion calls fail on a length of zero, so empty text returns early with just the code
  // page filled in.
  if (text.empty()) return out;
  const int size = static_cast<int>(text.size());
  const int length = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS,
                                           text.data(), size, nullptr, 0);
  if (length <= 0) throw unconvertible("it is not UTF-8");
  std::wstring wide(static_cast<size_t>(length), L'\0');
  ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), size,
                        wide.data(), length);
  // This comes after the validation above, so malformed text is refused for UTF-8 too. It must
  // come before the call below, which does not accept a used-default pointer for this code page.
  if (out.code_page == CP_UTF8) {
    out.bytes = std::string(text);
    return out;
  }
  BOOL defaulted = FALSE;
  const int bytes =
      ::WideCharToMultiByte(out.code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                            length, nullptr, 0, nullptr, &defaulted);
  if (bytes <= 0) throw unconvertible(win32::SystemMessage(::GetLastError()));
  out.bytes.assign(static_cast<size_t>(bytes), '\0');
  ::WideCharToMultiByte(out.code_page, WC_NO_BEST_FIT_CHARS, wide.data(),
                        length, out.bytes.data(), bytes, nullptr, &defaulted);
  out.defaulted = defaulted != FALSE;
  return out;
}

}  // namespace kelmacc::printer_test
