#include "tools/printer_test/receipt.h"

namespace kelmacc::printer_test {

const std::vector<ReceiptRecord>& SampleReceipt() {
  static const std::vector<ReceiptRecord> records = {
      {kInitialize, "", true},
      {kSelectPrintModeNormal, kShortSample, true},
      {kKanjiModeNormal, kLongSampleGb18030, true},
      {kKanjiModeDoubleWidth, kLongSampleGb18030, true},
      {kKanjiModeDoubleHeight, kLongSampleGb18030, true},
      {kFeedAndPartialCut, "", false},
  };
  return records;
}

std::string RecordBytes(const ReceiptRecord& record) {
  std::string bytes(record.command);
  bytes += record.text;
  if (record.line_end) bytes += kLineEnd;
  return bytes;
}

}  // namespace kelmacc::printer_test
