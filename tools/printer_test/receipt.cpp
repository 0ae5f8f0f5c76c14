/*
 * Holds a fixed list of receipt records and flattens a record into printer bytes: the command, the
 * converted text, then an optional line end.
 */
#include "tools/printer_test/receipt.h"

#include "tools/printer_test/receipt_device.h"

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

std::string RecordBytes(const ReceiptRecord& record) {
  std::string bytes(record.command);
  // Only the text goes through the device conversion; the command bytes are passed on as they are.
  bytes += TextForDevice(record.text);
  if (record.line_end) bytes += kLineEnd;
  return bytes;
}

}  // namespace kelmacc::printer_test
