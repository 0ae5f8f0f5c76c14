// The receipt printer's device, one implementation per platform
// (receipt_device_posix.cpp, receipt_device_win32.cpp): opened for writing and
// never created, written, and closed in every case. Every failure is
// kelmacc::Error 75 naming the device and giving the system's reason.
#ifndef KELMACC_TOOLS_PRINTER_TEST_RECEIPT_DEVICE_H_
#define KELMACC_TOOLS_PRINTER_TEST_RECEIPT_DEVICE_H_

#include <cstdint>
#include <string>
#include <string_view>

namespace kelmacc::printer_test {

class ReceiptDevice {
 public:
  // Opens the device, which must exist.
  explicit ReceiptDevice(const std::string& path);
  // Closes the device if Close() has not.
  ~ReceiptDevice();
  ReceiptDevice(const ReceiptDevice&) = delete;
  ReceiptDevice& operator=(const ReceiptDevice&) = delete;

  // Writes all of `bytes`.
  void Write(std::string_view bytes);
  // Closes the device, and reports a failure of the close (the last bytes
  // may not have reached it).
  void Close();

 private:
  std::string path_;
  intptr_t handle_;
};

// A receipt text as the device takes it: on Windows the UTF-8 text in the
// system's ANSI code page (Error 5 naming the code page when it cannot show
// the text); elsewhere the bytes as they are.
std::string TextForDevice(std::string_view text);

}  // namespace kelmacc::printer_test

#endif  // KELMACC_TOOLS_PRINTER_TEST_RECEIPT_DEVICE_H_
