// The receipt printer's device on Windows, run under Wine twice: with the
// Chinese locale (LC_ALL=zh_CN.UTF-8: the system's ANSI code page is 936, as
// on a Chinese Windows) and with a western one (LC_ALL=en_US.UTF-8: 1252,
// which lacks the sample's Chinese characters).
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/tools/printer_test/printer_test_window.h"
#include "kelmacc/tools/printer_test/receipt.h"
#include "kelmacc/tools/printer_test/receipt_device.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/code_page_double.h"
#include "support/error_of.h"
#include "support/headless.h"
#include "support/temp_dir.h"

namespace kelmacc::printer_test {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// The long sample in `code_page` by the system's own conversion, a character
// the code page lacks as its default character.
std::string LongSampleIn(UINT code_page) {
  const wchar_t text[] = L"TEST\u6D4B\u8BD5\u6253\u5370";
  char out[64];
  const int n = ::WideCharToMultiByte(code_page, 0, text, -1, out, sizeof out,
                                      nullptr, nullptr);
  return n > 0 ? std::string(out, n - 1) : std::string();
}

// The receipt's bytes with `sample` as the long sample's bytes.
std::string ReceiptWith(const std::string& sample) {
  return std::string("\x1B\x40\r\n") + std::string("\x1B\x21\x00", 3) +
         "TEST\r\n" + std::string("\x1C\x21\x00", 3) + sample + "\r\n" +
         "\x1C\x21\x04" + sample + "\r\n" + "\x1C\x21\x08" + sample + "\r\n" +
         std::string("\x1D\x56\x42\x00", 4);
}

std::string Joined(const std::vector<std::string>& records) {
  std::string all;
  for (const std::string& record : records) all += record;
  return all;
}

TEST(ReceiptDeviceOnWindows, TheSystemCodePageIsTheOneTheRunAsksFor) {
  const char* locale = std::getenv("LC_ALL");
  ASSERT_NE(locale, nullptr) << "the suite's environment sets LC_ALL";
  const std::string name = locale;
  ASSERT_TRUE(name == "zh_CN.UTF-8" || name == "en_US.UTF-8") << name;
  EXPECT_EQ(::GetACP(), name == "zh_CN.UTF-8" ? 936u : 1252u);
}

// Every record is converted before anything is written; a character the code
// page lacks becomes its default character, and the result says so.
TEST(ReceiptDeviceOnWindows, TheReceiptInEachCodePage) {
  struct Case {
    uint32_t code_page;
    std::string sample;  // the long sample's bytes
    bool defaulted;
  };
  const Case cases[] = {
      // WideCharToMultiByte(936) gives the GBK bytes the Linux build has as
      // its GB18030 constants.
      {936, std::string(kLongSampleGb18030), false},
      // 1252 has no Chinese: each of the four characters is its "?".
      {1252, "TEST????", true},
      {CP_UTF8, std::string(kLongSampleUtf8), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code_page);
    if (c.code_page != CP_UTF8) {
      EXPECT_EQ(LongSampleIn(c.code_page), c.sample);
    }
    const ReceiptBytes receipt = SampleReceiptBytes(c.code_page);
    ASSERT_EQ(receipt.records.size(), 6u);
    EXPECT_EQ(Joined(receipt.records), ReceiptWith(c.sample));
    EXPECT_EQ(receipt.code_page, c.code_page);
    EXPECT_EQ(receipt.defaulted, c.defaulted);
  }
  // 0 is the system's ANSI code page.
  EXPECT_EQ(SampleReceiptBytes(0).code_page, ::GetACP());
}

// A Windows whose ANSI code page is UTF-8 (played by the code-page double,
// which refuses what Windows refuses): the receipt goes in UTF-8, exactly;
// in GB18030 (54936, which Wine lacks) no refused flag reaches the system.
TEST(ReceiptDeviceOnWindows, TheReceiptInAUtf8OrGb18030AnsiCodePage) {
  {
    testing::CodePageDouble system(CP_UTF8);
    const ReceiptBytes receipt = SampleReceiptBytes(0);
    EXPECT_EQ(receipt.code_page, static_cast<uint32_t>(CP_UTF8));
    EXPECT_EQ(Joined(receipt.records),
              ReceiptWith(std::string(kLongSampleUtf8)));
    EXPECT_FALSE(receipt.defaulted);
    EXPECT_FALSE(system.Calls().empty());
    EXPECT_EQ(system.Refused(), std::vector<std::string>{});
  }
  testing::CodePageDouble system(54936);
  try {
    SampleReceiptBytes(0);
  } catch (const Error&) {
    // Wine has no GB18030: only the flags are checked.
  }
  EXPECT_FALSE(system.Calls().empty());
  EXPECT_EQ(system.Refused(), std::vector<std::string>{});
}

TEST(ReceiptDeviceOnWindows, TheReceiptReachesAFileByteForByte) {
  TempDir dir;
  const std::string device = dir.File("lpt-file");
  // Longer than the receipt: what was there before must not stay behind.
  WriteFile(device, std::string(500, 'x'));
  const ReceiptBytes sent = SendSampleReceipt(device);
  EXPECT_EQ(sent.code_page, ::GetACP());
  EXPECT_EQ(sent.defaulted, ::GetACP() != 936);
  EXPECT_EQ(ReadFile(device), ReceiptWith(LongSampleIn(::GetACP())));
}

// Only a text that cannot be converted at all refuses, before the device is
// opened: the printer gets nothing rather than half a receipt.
TEST(ReceiptDeviceOnWindows, AConversionThatFailsWritesNothing) {
  TempDir dir;
  const std::string device = dir.File("lpt-file");
  WriteFile(device, "before");
  const Error e =
      testing::ErrorOf([&] { SendSampleReceipt(device, /*code_page=*/12345); });
  EXPECT_EQ(e.number(), kInvalidArgument);
  EXPECT_NE(e.description().find("code page 12345"), std::string::npos)
      << e.description();
  EXPECT_EQ(ReadFile(device), "before");

  const Error not_utf8 =
      testing::ErrorOf([] { TextForDevice("TEST\xE6\xB5", 1252); });
  EXPECT_EQ(not_utf8.number(), kInvalidArgument);
  EXPECT_NE(not_utf8.description().find("not UTF-8"), std::string::npos)
      << not_utf8.description();
}

// Command2 prints the receipt and then, where the code page lacked some of
// its characters, says so.
TEST(ReceiptDeviceOnWindows, Command2SaysWhenCharactersWereReplaced) {
  CurrentDeductionState() = DeductionState();
  auto toolkit = std::make_shared<ui::HeadlessToolkit>();
  ui::SetThreadToolkit(toolkit);
  TempDir dir;
  const std::string device = dir.File("lpt-file");
  WriteFile(device, "");
  PrinterTestWindow window(device, []() -> std::unique_ptr<SystemPrinter> {
    ADD_FAILURE() << "Command2 uses no system printer";
    return nullptr;
  });
  toolkit->QueueClick(kSendReceipt);
  toolkit->Queue([&](ui::HeadlessWindow& w) { w.CloseBySystem(); });
  window.Show();
  ui::SetThreadToolkit(nullptr);
  testing::ExpectEveryActionRan(*toolkit);
  EXPECT_EQ(ReadFile(device), ReceiptWith(LongSampleIn(::GetACP())));
  if (::GetACP() == 936) {
    EXPECT_TRUE(toolkit->message_boxes().empty());
  } else {
    EXPECT_EQ(toolkit->message_boxes(),
              std::vector<std::string>{DefaultCharacterNote(::GetACP())});
    EXPECT_NE(toolkit->message_boxes()[0].find("printed"), std::string::npos);
  }
}

TEST(ReceiptDeviceOnWindows, TheNulDeviceTakesTheReceipt) {
  SendSampleReceipt("NUL");
}

TEST(ReceiptDeviceOnWindows, AFailureNamesTheDeviceAndWindowsReason) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string device;
    DWORD reason;  // the system error whose message the description holds
  };
  const Case cases[] = {
      {"a file that does not exist (never created)", dir.File("missing"),
       ERROR_FILE_NOT_FOUND},
      {"a folder that does not exist", dir.File("no-folder\\lpt2"),
       ERROR_PATH_NOT_FOUND},
  };
  for (const Case& c : cases) {
    const Error e = testing::ErrorOf([&] { SendSampleReceipt(c.device); });
    EXPECT_EQ(e.number(), kPathFileAccessError) << c.name;
    EXPECT_NE(e.description().find(c.device), std::string::npos)
        << e.description();
    EXPECT_NE(e.description().find(win32::SystemErrorText(c.reason)),
              std::string::npos)
        << e.description();
    EXPECT_EQ(e.description().find(win32::SystemErrorText(ERROR_SUCCESS)),
              std::string::npos)
        << e.description();
    EXPECT_FALSE(std::filesystem::exists(c.device)) << c.name;
  }
}

TEST(ReceiptDeviceOnWindows, Lpt2WithoutAPrinterIsAClearError) {
  // This prefix has no printer on the second parallel port: the error says
  // so in the system's words and names the device, and never "Success".
  const Error e = testing::ErrorOf([] { SendSampleReceipt(kReceiptDevice); });
  EXPECT_EQ(e.number(), kPathFileAccessError);
  EXPECT_NE(e.description().find("lpt2"), std::string::npos) << e.description();
  EXPECT_EQ(e.description().find("Success"), std::string::npos)
      << e.description();
  EXPECT_EQ(e.description().find(win32::SystemErrorText(ERROR_SUCCESS)),
            std::string::npos)
      << e.description();
}

}  // namespace
}  // namespace kelmacc::printer_test
