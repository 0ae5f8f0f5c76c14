// The receipt printer's device on Windows (run under Wine, with the Chinese
// locale: the suite's environment sets LC_ALL=zh_CN.UTF-8, so the system's
// ANSI code page is 936 as on a Chinese Windows).
#include <gtest/gtest.h>
#include <windows.h>

#include <filesystem>
#include <string>

#include "base/error.h"
#include "base/win32_text.h"
#include "support/error_of.h"
#include "support/temp_dir.h"
#include "tools/printer_test/printer_test_window.h"
#include "tools/printer_test/receipt.h"

namespace kelmacc::printer_test {
namespace {

using testing::ReadFile;
using testing::TempDir;
using testing::WriteFile;

// "测试打印" in code page 936 by the system's own conversion.
std::string ChineseInCodePage936() {
  const wchar_t text[] = L"TEST\u6D4B\u8BD5\u6253\u5370";
  char out[64];
  const int n = ::WideCharToMultiByte(936, 0, text, -1, out, sizeof out,
                                      nullptr, nullptr);
  return n > 0 ? std::string(out, n - 1) : std::string();
}

TEST(ReceiptDeviceOnWindows, TheSystemCodePageIsTheChineseOne) {
  ASSERT_EQ(::GetACP(), 936u) << "the suite must run with LC_ALL=zh_CN.UTF-8";
}

TEST(ReceiptDeviceOnWindows, TheReceiptReachesAFileByteForByte) {
  TempDir dir;
  const std::string device = dir.File("lpt-file");
  // Longer than the receipt: what was there before must not stay behind.
  WriteFile(device, std::string(500, 'x'));
  SendSampleReceipt(device);
  const std::string gbk = ChineseInCodePage936();
  // WideCharToMultiByte(936) gives the GBK bytes the Linux build has as its
  // GB18030 constants.
  EXPECT_EQ(gbk, kLongSampleGb18030);
  const std::string expected =
      std::string("\x1B\x40\r\n") + std::string("\x1B\x21\x00", 3) +
      "TEST\r\n" + std::string("\x1C\x21\x00", 3) + gbk + "\r\n" +
      "\x1C\x21\x04" + gbk + "\r\n" + "\x1C\x21\x08" + gbk + "\r\n" +
      std::string("\x1D\x56\x42\x00", 4);
  EXPECT_EQ(ReadFile(device), expected);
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
    EXPECT_NE(e.description().find(win32::SystemMessage(c.reason)),
              std::string::npos)
        << e.description();
    EXPECT_EQ(e.description().find(win32::SystemMessage(ERROR_SUCCESS)),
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
  EXPECT_EQ(e.description().find(win32::SystemMessage(ERROR_SUCCESS)),
            std::string::npos)
      << e.description();
}

}  // namespace
}  // namespace kelmacc::printer_test
