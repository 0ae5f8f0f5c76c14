/*
 * Shows a modal form with three buttons, each of which exercises one path by hand: raw receipt
 * bytes to a device, a line through the system printer, or a member deduction. Show passes the
 * window itself to the toolkit as the event handler, and Click picks the action by control id. The
 * device path and the printer factory are kept from construction and used only when a button is
 * clicked. Failures travel as Error exceptions up to Click, which turns them into a message box.
 */
#include "tools/printer_test/printer_test_window.h"

#include <cerrno>
#include <cstring>
#include <utility>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include "base/error.h"
#include "service/class1.h"
#include "service/deduction_state.h"
#include "tools/printer_test/receipt.h"

namespace kelmacc::printer_test {
namespace {

ui::FormLayout Build() {
  ui::FormLayout form;
  form.name = "Form1";
  form.caption = "Form1";
  form.client_width = 7785;
  form.client_height = 5310;
  form.title_bar = true;
  form.control_box = true;
  form.centered = false;  // the system chooses the position
  form.controls = {
      ui::MakeControl(kSendReceipt, ui::ControlKind::kButton, {}, "Command2",
                      5160, 240, 1455, 615, 0),
      ui::MakeControl(kRunDeduction, ui::ControlKind::kButton, {}, "GET ", 120,
                      120, 2175, 1095, 1),
      ui::MakeControl(kPrintLine, ui::ControlKind::kButton, {}, "Command4",
                      5400, 3480, 1095, 735, 2),
  };
  return form;
}

// The phrase in what is placed before "the printer device", so it must end in a preposition, as
// "written to" does.
Error DeviceError(const std::string& device, const std::string& what,
                  int error) {
  return Error(kPathFileAccessError, "The receipt could not be " + what +
                                         " the printer device " + device +
                                         ": " + std::strerror(error));
}

// The device, closed when it goes out of scope.
class Device {
 public:
  explicit Device(const std::string& path) : path_(path) {
#ifndef _WIN32
    fd_ = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_NOCTTY | O_CLOEXEC);
#endif
    // A throw here skips the destructor, which is harmless because no descriptor is held.
    if (fd_ < 0) throw DeviceError(path, "sent to", errno);
  }
  ~Device() {
#ifndef _WIN32
    if (fd_ >= 0) ::close(fd_);
#endif
  }
  Device(const Device&) = delete;
  Device& operator=(const Device&) = delete;

  void Write(const std::string& bytes) {
    size_t written = 0;
    // A write may accept only part of the data. With 100 bytes and a first result of 60, the next
    // call starts at offset 60 with 40 left. An empty string makes no call.
    while (written < bytes.size()) {
#ifndef _WIN32
      const ssize_t n =
          ::write(fd_, bytes.data() + written, bytes.size() - written);
#else
      const long n = -1;
#endif
      if (n < 0) {
        // An interrupted call wrote nothing, so the same range is tried again.
        if (errno == EINTR) continue;
        throw DeviceError(path_, "written to", errno);
      }
      written += static_cast<size_t>(n);
    }
  }
  void Close() {
#ifndef _WIN32
    const int fd = fd_;
    // Cleared before closing, so that the destructor does not close the descriptor a second time
    // when the throw below unwinds.
    fd_ = -1;
    if (::close(fd) != 0) throw DeviceError(path_, "written to", errno);
#endif
  }

 private:
  std::string path_;
  int fd_ = -1;
};

}  // namespace

const ui::FormLayout& Form1Layout() {
  // Built on the first call; later calls return the same object, so the reference stays valid.
  static const ui::FormLayout layout = Build();
  return layout;
}

void SendSampleReceipt(const std::string& device) {
  Device port(device);
  for (const ReceiptRecord& record : SampleReceipt()) {
    port.Write(RecordBytes(record));
  }
  // Closed explicitly because the destructor ignores a failed close, while this call reports it.
  port.Close();
}

PrinterTestWindow::PrinterTestWindow(std::string device,
                                     SystemPrinterFactory printer)
    : device_(std::move(device)), printer_(std::move(printer)) {}

void PrinterTestWindow::Show() {
  ui::CurrentToolkit().ShowModal(Form1Layout(), *this);
}

void PrinterTestWindow::Click(ui::Form&, const ui::ControlId& id) {
  ui::Toolkit& toolkit = ui::CurrentToolkit();
  try {
    if (id == kSendReceipt) {
      SendSampleReceipt(device_);
    } else if (id == kPrintLine) {
      std::unique_ptr<SystemPrinter> printer = printer_();
      printer->SetFontSize(15);
      printer->PrintLine(kLongSampleUtf8);
      printer->EndDoc();
    } else if (id == kRunDeduction) {
      // A Class1 of its own for this click, called as a host calls it, with
      // the connection of the thread's last deduction (or none).
      const auto service = std::make_unique<Class1>();
      const std::string result = service->ApplyMemberDeduction(
          CurrentDeductionState().DbConnection, Currency::FromUnits(50));
      toolkit.MessageBox(result);
    }
  } catch (const Error& e) {
    // Other ids do nothing above, so the last case can only mean the receipt button.
    const std::string what = id == kRunDeduction ? "The deduction failed"
                             : id == kPrintLine  ? "The system printer failed"
                                                 : "The receipt printer failed";
    toolkit.MessageBox(what + ": " + e.description() + " (error " +
                       std::to_string(e.number()) + ")");
  }
}

}  // namespace kelmacc::printer_test
