/*
 * Turns the fixed table of sample records into byte strings, each made of a command, its converted
 * text and an optional line end, in that order.
 */
#include "kelmacc/tools/printer_test/receipt.h"

#include "kelmacc/tools/printer_test/receipt_device.h"

namespace kelmacc::printer_test {

const std::vector<ReceiptRecord>& SampleReceipt() {
  static const std::vector<ReceiptRecord> records = {
      {kInitialize, "", true},
      {kSelectPrintModeNormal, kShortSample, true},
      {kKanjiModeNormal, kLongSampleForDevice, true},
      {kKanjiModeDoubleWidth, kLongSampleForDevice, true},
      {kKanjiModeDoubleHeight, kLongSampleForDevice, true},
      {kFeedAndPartialCut, "", false},
  };
  return records;
}

namespace {

std::string BytesOf(const ReceiptRecord& record, const DeviceText& text) {
  // Copied by the view's length, so NUL bytes inside a command survive: ESC ! 0 with TEST and CR
  // LF gives 3 + 4 + 2 = 9 bytes.
  std::string bytes(record.command);
  bytes += text.bytes;
  if (record.line_end) bytes += kLineEnd;
  return bytes;
}

}  // namespace

std::string RecordBytes(const ReceiptRecord& record) {
  return BytesOf(record, TextForDevice(record.text));
}

ReceiptBytes SampleReceiptBytes(uint32_t code_page) {
  ReceiptBytes receipt;
  for (const ReceiptRecord& record : SampleReceipt()) {
    const DeviceText text = TextForDevice(record.text, code_page);
    receipt.code_page = text.code_page;
    // Stays true once one record had a substitution, whatever later records report.
    receipt.defaulted = receipt.defaulted || text.defaulted;
    receipt.records.push_back(BytesOf(record, text));
  }
  return receipt;
}

}  // namespace kelmacc::printer_test
