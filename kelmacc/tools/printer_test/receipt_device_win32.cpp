// The receipt printer on Windows: the device ("lpt2") opened with
// CreateFileA(OPEN_EXISTING), written with WriteFile, closed with CloseHandle.
#include <windows.h>

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/tools/printer_test/receipt_device.h"

namespace kelmacc::printer_test {
namespace {

// `error` is GetLastError()'s answer; a call that failed without setting one
// is not reported in the system's words for success.
Error DeviceError(const std::string& device, const std::string& what,
                  DWORD error) {
  const std::string reason = error == ERROR_SUCCESS
                                 ? "the system gave no reason"
                                 : win32::SystemErrorText(error);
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
  // Not closed by Close(): given back without a word.
  const win32::KernelHandle unclosed(AsHandle(handle_));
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
  win32::KernelHandle device(AsHandle(std::exchange(handle_, 0)));
  // A file in the device's place holds exactly this receipt, as a device
  // opened for writing on other systems does.
  if (::GetFileType(device.get()) == FILE_TYPE_DISK &&
      !::SetEndOfFile(device.get())) {
    throw DeviceError(path_, "written to", ::GetLastError());
  }
  // The close itself can fail (the last bytes may not have reached the
  // device): closed here, where its answer is read.
  if (!::CloseHandle(device.Detach())) {
    throw DeviceError(path_, "written to", ::GetLastError());
  }
}

DeviceText TextForDevice(std::string_view text, uint32_t code_page) {
  DeviceText out;
  out.code_page = code_page == 0 ? win32::AnsiCodePage() : code_page;
  const auto unconvertible = [&](const std::string& reason) {
    return Error(kInvalidArgument,
                 "Invalid procedure call or argument: the receipt text cannot "
                 "be converted to code page " +
                     std::to_string(out.code_page) + ": " + reason);
  };
  if (text.empty()) return out;
  const std::optional<std::wstring> wide = win32::WidenStrictly(text);
  if (!wide) throw unconvertible("it is not UTF-8");
  std::optional<std::string> bytes =
      win32::WideToCodePage(*wide, out.code_page, &out.defaulted);
  if (!bytes) {
    throw unconvertible(win32::SystemErrorText(::GetLastError()));
  }
  out.bytes = std::move(*bytes);
  return out;
}

}  // namespace kelmacc::printer_test
