// The receipt printer on Windows: the device ("lpt2") opened with
// CreateFileA(OPEN_EXISTING), written with WriteFile, closed with CloseHandle.
#include <windows.h>

#include <algorithm>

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

HANDLE AsHandle(intptr_t handle) { return reinterpret_cast<HANDLE>(handle); }

}  // namespace

ReceiptDevice::ReceiptDevice(const std::string& path) : path_(path) {
  const std::optional<std::string> ansi_path = win32::Utf8ToAnsi(path);
  HANDLE handle = INVALID_HANDLE_VALUE;
  if (ansi_path) {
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
  if (handle_ != 0) ::CloseHandle(AsHandle(handle_));
}

void ReceiptDevice::Write(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1 << 20));
    DWORD n = 0;
    if (!::WriteFile(AsHandle(handle_), bytes.data() + written, chunk, &n,
                     nullptr)) {
      throw DeviceError(path_, "written to", ::GetLastError());
    }
    if (n == 0) throw DeviceError(path_, "written to", ERROR_WRITE_FAULT);
    written += n;
  }
}

void ReceiptDevice::Close() {
  HANDLE handle = AsHandle(handle_);
  handle_ = 0;
  // A file in the device's place holds exactly this receipt, as a device
  // opened for writing on other systems does.
  if (::GetFileType(handle) == FILE_TYPE_DISK && !::SetEndOfFile(handle)) {
    const DWORD error = ::GetLastError();
    ::CloseHandle(handle);
    throw DeviceError(path_, "written to", error);
  }
  if (!::CloseHandle(handle)) {
    throw DeviceError(path_, "written to", ::GetLastError());
  }
}

std::string TextForDevice(std::string_view text) {
  const std::optional<std::string> ansi = win32::Utf8ToAnsi(text);
  if (!ansi) {
    throw Error(kInvalidArgument,
                "Invalid procedure call or argument: the receipt text cannot "
                "be shown in the system's ANSI code page " +
                    std::to_string(::GetACP()));
  }
  return *ansi;
}

}  // namespace kelmacc::printer_test
