// The sample receipt the printer test window sends to the receipt printer, as
// ESC/POS commands.
#ifndef KELMACC_TOOLS_PRINTER_TEST_RECEIPT_H_
#define KELMACC_TOOLS_PRINTER_TEST_RECEIPT_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace kelmacc::printer_test {

using namespace std::string_view_literals;

// ESC/POS commands. The NUL bytes are data.
// ESC @: clear the print buffer, all modes back to their power-on settings.
inline constexpr std::string_view kInitialize = "\x1B\x40"sv;
// ESC ! 0: font A, not emphasized, normal height and width, no underline.
inline constexpr std::string_view kSelectPrintModeNormal = "\x1B\x21\x00"sv;
// FS ! n: print mode of Kanji (Chinese) characters.
inline constexpr std::string_view kKanjiModeNormal = "\x1C\x21\x00"sv;
inline constexpr std::string_view kKanjiModeDoubleWidth = "\x1C\x21\x04"sv;
inline constexpr std::string_view kKanjiModeDoubleHeight = "\x1C\x21\x08"sv;
// GS V 66 0: feed to the cutting position and cut, one point left uncut.
inline constexpr std::string_view kFeedAndPartialCut = "\x1D\x56\x42\x00"sv;
inline constexpr std::string_view kLineEnd = "\r\n"sv;

// The short sample: a word of Latin capitals.
inline constexpr std::string_view kShortSample = "TEST"sv;
// The long sample, the short one and "测试打印" ("test print"): in UTF-8 for
// the system printer, and in GB18030 (GBK), the code page the receipt
// printer's Kanji mode expects and the ANSI code page of a Chinese Windows.
inline constexpr std::string_view kLongSampleUtf8 =
    "TEST\xE6\xB5\x8B\xE8\xAF\x95\xE6\x89\x93\xE5\x8D\xB0"sv;
inline constexpr std::string_view kLongSampleGb18030 =
    "TEST\xB2\xE2\xCA\xD4\xB4\xF2\xD3\xA1"sv;

// The long sample as the receipt records hold it: on Windows the UTF-8 text,
// which goes to the device in the system's ANSI code page (936, GBK, on a
// Chinese Windows); elsewhere the GB18030 bytes.
#ifdef _WIN32
inline constexpr std::string_view kLongSampleForDevice = kLongSampleUtf8;
#else
inline constexpr std::string_view kLongSampleForDevice = kLongSampleGb18030;
#endif

// One record of the receipt: command bytes, text, and whether CR LF follows.
struct ReceiptRecord {
  std::string_view command;
  std::string_view text;
  bool line_end;
};

// The six records in the order they are written.
const std::vector<ReceiptRecord>& SampleReceipt();

// The bytes of a record as they go to the device, its text through
// TextForDevice in the system's code page.
std::string RecordBytes(const ReceiptRecord& record);

// The whole receipt as the device takes it: the six records' bytes, their
// texts in code page `code_page` (0: the system's ANSI code page; see
// TextForDevice). Made before anything is written, so that a text that cannot
// be converted at all (Error 5) leaves the printer untouched.
struct ReceiptBytes {
  std::vector<std::string> records;
  uint32_t code_page = 0;
  // True when a character the code page lacks became its default character.
  bool defaulted = false;
};
ReceiptBytes SampleReceiptBytes(uint32_t code_page = 0);

}  // namespace kelmacc::printer_test

#endif  // KELMACC_TOOLS_PRINTER_TEST_RECEIPT_H_
