#include "kelmacc/tools/printer_test/printer_test_window.h"

#include <utility>

#include "kelmacc/base/error.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/tools/printer_test/receipt.h"
#include "kelmacc/tools/printer_test/receipt_device.h"
#include "kelmacc/ui/cashier_messages.h"

namespace kelmacc::printer_test {
namespace {

ui::FormLayout Build() {
  using enum ui::ControlKind;
  ui::FormLayout form{
      .name = "Form1",
      .caption = "Form1",
      .client_width = 7785,
      .client_height = 5310,
      .title_bar = true,
      .control_box = true,
      .centered = false,  // the system chooses the position
  };
  // One row a control, in the order of the window's layout table; all three
  // lie on the window. Twips.
  // clang-format off
  form.controls = {
      {.id = kSendReceipt, .kind = kButton, .caption = "Command2", .left = 5160, .top = 240, .width = 1455, .height = 615},
      {.id = kRunDeduction, .kind = kButton, .caption = "GET ", .left = 120, .top = 120, .width = 2175, .height = 1095},
      {.id = kPrintLine, .kind = kButton, .caption = "Command4", .left = 5400, .top = 3480, .width = 1095, .height = 735},
  };
  // clang-format on
  form.tab_order = {kSendReceipt, kRunDeduction, kPrintLine};
  return form;
}

}  // namespace

const ui::FormLayout& Form1Layout() {
  static const ui::FormLayout layout = Build();
  return layout;
}

ReceiptBytes SendSampleReceipt(const std::string& device, uint32_t code_page) {
  // Converted whole first: a printer never gets half a receipt.
  ReceiptBytes receipt = SampleReceiptBytes(code_page);
  ReceiptDevice port(device);
  for (const std::string& record : receipt.records) port.Write(record);
  port.Close();
  return receipt;
}

std::string DefaultCharacterNote(uint32_t code_page) {
  return "The receipt was printed, but the system's code page " +
         std::to_string(code_page) +
         " lacks some of its characters: they were printed as the code "
         "page's default character.";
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
      const ReceiptBytes sent = SendSampleReceipt(device_);
      if (sent.defaulted) {
        toolkit.ShowMessageBox(DefaultCharacterNote(sent.code_page));
      }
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
      toolkit.ShowMessageBox(result);
    }
  } catch (const Error& e) {
    if (id == kSendReceipt) {
      // Whatever stopped the receipt, the cashier's way on is the printer.
      Error failed = e;
      if (failed.cause() == Cause::kUnknown) {
        failed.WithCause(Cause::kPrinterDevice);
      }
      toolkit.ShowMessageBox(CashierMessage(failed));
      return;
    }
    const std::string what = id == kRunDeduction ? "The deduction failed"
                                                 : "The system printer failed";
    toolkit.ShowMessageBox(what + ": " + TechnicalDetail(e));
  }
}

}  // namespace kelmacc::printer_test
