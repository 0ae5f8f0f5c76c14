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

// A receipt text as the device takes it.
struct DeviceText {
  std::string bytes;
  // The code page of `bytes` (Windows; 0 elsewhere).
  uint32_t code_page = 0;
  // True when a character the code page lacks became its default character.
  bool defaulted = false;
};

// On Windows the UTF-8 text in code page `code_page` (0: the system's ANSI
// code page, as the device's ...A functions take it), each character the code
// page lacks as the code page's default character ("?" in 1252), never a
// best-fit guess. Error 5 naming the code page when the text cannot be
// converted at all (it is not UTF-8, or the system has no such code page).
// Elsewhere the bytes as they are.
DeviceText TextForDevice(std::string_view text, uint32_t code_page = 0);

}  // namespace kelmacc::printer_test

#endif  // KELMACC_TOOLS_PRINTER_TEST_RECEIPT_DEVICE_H_
