/*
 * Writes bytes to an existing device path through a file descriptor, held from the constructor
 * until Close or the destructor. A handle_ of -1 means closed and tells the destructor to do
 * nothing.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "kelmacc/base/error.h"
#include "kelmacc/tools/printer_test/receipt_device.h"

namespace kelmacc::printer_test {
namespace {

Error DeviceError(const std::string& device, const std::string& what,
                  int error) {
  return Error(kPathFileAccessError, "The receipt could not be " + what +
                                         " the printer device " + device +
                                         ": " + std::strerror(error));
}

}  // namespace

ReceiptDevice::ReceiptDevice(const std::string& path)
    : path_(path),
      handle_(::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC)) {
  if (handle_ < 0) throw DeviceError(path, "sent to", errno);
}

ReceiptDevice::~ReceiptDevice() {
  if (handle_ >= 0) ::close(static_cast<int>(handle_));
}

void ReceiptDevice::Write(std::string_view bytes) {
  size_t written = 0;
  while (written < bytes.size()) {
    const ssize_t n = ::write(static_cast<int>(handle_), bytes.data() + written,
                              bytes.size() - written);
    if (n < 0) {
      // A signal came before any byte went out, so the same range is tried again.
      if (errno == EINTR) continue;
      throw DeviceError(path_, "written to", errno);
    }
    // A write may take fewer bytes than asked: if 4 of 10 go out, the next call starts at offset 4
    // with 6 left.
    written += static_cast<size_t>(n);
  }
}

void ReceiptDevice::Close() {
  const int fd = static_cast<int>(handle_);
  // Cleared before the close, so that a throw below cannot lead the destructor to close the same
  // descriptor number again.
  handle_ = -1;
  if (::close(fd) != 0) throw DeviceError(path_, "written to", errno);
}

// The sample texts are GB18030 constants already.
DeviceText TextForDevice(std::string_view text, uint32_t) {
  return {std::string(text), 0, false};
}

}  // namespace kelmacc::printer_test
