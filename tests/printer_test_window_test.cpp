/*
 * Drives the printer test form through a headless toolkit, covering its raw receipt bytes, its
 * system printer path and the deduction it can start. Clicks and swipes are queued first, then
 * Show plays them, and the assertions read what remains: the device file, the recorded printer
 * calls, the message boxes and the list of shown windows. The deduction state and the thread's
 * toolkit live outside the fixture, so SetUp resets both before each fixture test. Checks of the
 * receipt records, the device write and the layout show no window and use plain TEST.
 */
#include "kelmacc/tools/printer_test/printer_test_window.h"

#include <gtest/gtest.h>
#include <iconv.h>

#include <filesystem>

#include "kelmacc/base/error.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/tools/printer_test/receipt.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/error_of.h"
#include "support/headless.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc::printer_test {
namespace {

using ui::HeadlessWindow;

// The receipt, byte for byte, written out independently of the constants.
const std::string kExpectedReceipt(
    "\x1B\x40\r\n"
    "\x1B\x21\x00TEST\r\n"
    "\x1C\x21\x00TEST\xB2\xE2\xCA\xD4\xB4\xF2\xD3\xA1\r\n"
    "\x1C\x21\x04TEST\xB2\xE2\xCA\xD4\xB4\xF2\xD3\xA1\r\n"
    "\x1C\x21\x08TEST\xB2\xE2\xCA\xD4\xB4\xF2\xD3\xA1\r\n"
    "\x1D\x56\x42\x00",
    2 + 2 + 3 + 4 + 2 + 3 * (3 + 12 + 2) + 4);

// Test double for the system printer: records what it is asked to do.
class RecordingPrinter : public SystemPrinter {
 public:
  // The log is borrowed, not owned, and must outlive the printer. Keeping it outside lets a test
  // read the calls without holding on to the printer that the window was given.
  explicit RecordingPrinter(std::vector<std::string>* log) : log_(log) {}
  void SetFontSize(double points) override {
    // The cast drops any fraction, so 15.0 and 15.5 would both be logged as "size 15".
    log_->push_back("size " + std::to_string(static_cast<int>(points)));
  }
  void PrintLine(std::string_view text) override {
    log_->push_back("line " + std::string(text));
  }
  void EndDoc() override { log_->push_back("end"); }

 private:
  std::vector<std::string>* log_;
};

class Form1Test : public ::testing::Test {
 protected:
  void SetUp() override {
    // A connection left in the state by an earlier test would otherwise be picked up by the
    // deduction button.
    CurrentDeductionState() = DeductionState();
    ui::SetThreadToolkit(toolkit_);
    // The device has to exist beforehand, because sending a receipt does not create it.
    testing::WriteFile(device_, "");
  }
  void TearDown() override {
    ui::SetThreadToolkit(nullptr);
    testing::ExpectEveryActionRan(*toolkit_);
  }
  // Shows Form1, clicks `button`, then closes it with its close box.
  void ClickAndClose(const ui::ControlId& button) {
    toolkit_->QueueClick(button);
    toolkit_->Queue([](HeadlessWindow& w) { w.CloseBySystem(); });
    window_.Show();
  }

  testing::TempDir dir_;
  // Declaration order matters from here on: the path is built from dir_, and window_ is
  // initialised last because it takes device_ and its factory points at printed_.
  std::string device_ = dir_.File("lp1");
  std::vector<std::string> printed_;
  std::shared_ptr<ui::HeadlessToolkit> toolkit_ =
      std::make_shared<ui::HeadlessToolkit>();
  PrinterTestWindow window_{
      device_,
      [this] { return std::make_unique<RecordingPrinter>(&printed_); }};
};

TEST_F(Form1Test, Command2WritesTheReceiptBytes) {
  ClickAndClose(kSendReceipt);
  EXPECT_EQ(testing::ReadFile(device_), kExpectedReceipt);
  EXPECT_TRUE(toolkit_->message_boxes().empty());
}

// Records 2, 3 and 4 carry the same text after a three-byte command. Only index 2 of the command
// changes: 0x00 in record 2, 0x04 in record 3 and 0x08 in record 4.
TEST(Receipt, KanjiRecordsDifferOnlyInTheirThirdByte) {
  const auto& records = SampleReceipt();
  ASSERT_EQ(records.size(), 6u);
  const std::string normal = RecordBytes(records[2]);
  for (size_t r : {3u, 4u}) {
    const std::string other = RecordBytes(records[r]);
    ASSERT_EQ(other.size(), normal.size());
    for (size_t i = 0; i < normal.size(); ++i) {
      if (i == 2) {
        EXPECT_EQ(other[i], r == 3 ? '\x04' : '\x08');
      } else {
        EXPECT_EQ(other[i], normal[i]) << r << " " << i;
      }
    }
  }
  // The length is given because the last byte is NUL, which would otherwise end the literal after
  // three bytes. This record also has no CR LF, so the loop below stops before it.
  EXPECT_EQ(RecordBytes(records[5]), std::string("\x1D\x56\x42\x00", 4));
  for (size_t r = 0; r < 5; ++r) {
    EXPECT_EQ(
        RecordBytes(records[r]).substr(RecordBytes(records[r]).size() - 2),
        "\r\n");
  }
}

TEST(Receipt, TheChineseTextIsItsGb18030Encoding) {
  iconv_t convert = iconv_open("GB18030", "UTF-8");
  // iconv_open reports failure as -1 cast to iconv_t, not as a null pointer.
  ASSERT_NE(convert, reinterpret_cast<iconv_t>(-1));
  std::string in(kLongSampleUtf8);
  std::string out(64, '\0');
  // iconv advances both pointers and counts both sizes down, so it works on these copies while the
  // strings keep their own start. An encoding longer than 64 bytes would make the call fail and
  // stop the test.
  char* in_ptr = in.data();
  char* out_ptr = out.data();
  size_t in_left = in.size();
  size_t out_left = out.size();
  ASSERT_NE(iconv(convert, &in_ptr, &in_left, &out_ptr, &out_left),
            static_cast<size_t>(-1));
  iconv_close(convert);
  // out_left is the unused part of the buffer: with 12 bytes written it is 52, and 64 - 52 cuts
  // the string back to 12.
  out.resize(out.size() - out_left);
  EXPECT_EQ(out, kLongSampleGb18030);
  EXPECT_EQ(std::string(kLongSampleUtf8.substr(0, 4)), kShortSample);
}

TEST_F(Form1Test, AMissingDeviceIsReportedAndNothingIsCreated) {
  // Takes away the file that SetUp made, so the click meets a path that does not exist.
  std::filesystem::remove(device_);
  ClickAndClose(kSendReceipt);
  ASSERT_EQ(toolkit_->message_boxes().size(), 1u);
  // The cashier's words, then the technical line naming the device.
  const std::string& box = toolkit_->message_boxes()[0];
  EXPECT_EQ(box.substr(0, box.find('\n')),
            "The receipt printer cannot be reached. Check that it is "
            "connected and switched on, then print again.");
  // The search starts at the line break, so the path must stand in the technical part. Without a
  // line break find starts at npos, matches nothing and the check fails.
  EXPECT_NE(box.find(device_, box.find('\n')), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(device_));
}

TEST(SendSampleReceipt, AFailingWriteIsReportedAndTheDeviceClosed) {
  // /dev/full takes the open and fails every write.
  ASSERT_TRUE(std::filesystem::exists("/dev/full"));
  // Each count includes the descriptor the directory iterator itself holds open. It is in both
  // totals, so a difference can only come from the send in between.
  size_t before = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)fd;
    ++before;
  }
  const Error e = testing::ErrorOf([] { SendSampleReceipt("/dev/full"); });
  EXPECT_NE(e.description().find("/dev/full"), std::string::npos);
  EXPECT_NE(e.description().find("written"), std::string::npos);
  size_t after = 0;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/self/fd")) {
    (void)fd;
    ++after;
  }
  EXPECT_EQ(after, before);
}

TEST_F(Form1Test, Command4PrintsTheLongSampleAt15Points) {
  ClickAndClose(kPrintLine);
  EXPECT_EQ(printed_,
            (std::vector<std::string>{
                "size 15", "line " + std::string(kLongSampleUtf8), "end"}));
}

TEST_F(Form1Test, AFailingSystemPrinterIsReported) {
  // The factory throws before there is a printer, so the error has to be caught around the factory
  // call too. A separate window is needed because window_ always gets the recording printer.
  PrinterTestWindow failing(device_, []() -> std::unique_ptr<SystemPrinter> {
    throw Error(kPathFileAccessError, "No system printer is set up");
  });
  toolkit_->QueueClick(kPrintLine);
  toolkit_->Queue([](HeadlessWindow& w) { w.CloseBySystem(); });
  failing.Show();
  ASSERT_EQ(toolkit_->message_boxes().size(), 1u);
  EXPECT_EQ(
      toolkit_->message_boxes()[0],
      "The system printer failed: No system printer is set up (error 75)");
}

class Form1DeductionTest : public Form1Test {
 protected:
  void SetUp() override {
    // The base SetUp runs first, so the state and toolkit are ready before the settings file
    // supplies the business date that the deduction reads.
    Form1Test::SetUp();
    settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
  }
  testing::ScopedSettingsFile settings_;
};

TEST_F(Form1DeductionTest, Command3ShowsErrorAfterExit) {
  // The queue spans two nested windows: the first click lands on Form1, the exit click on the
  // validation window it opens, and the close on Form1 again once the result has been shown.
  toolkit_->QueueClick(kRunDeduction);
  toolkit_->QueueClick(validation::kExit);
  toolkit_->Queue([](HeadlessWindow& w) { w.CloseBySystem(); });
  window_.Show();
  EXPECT_EQ(toolkit_->message_boxes(), std::vector<std::string>{"ERROR"});
  EXPECT_EQ(toolkit_->shown_windows(),
            (std::vector<std::string>{"Form1", "MNACC"}));
}

TEST_F(Form1DeductionTest, Command3UsesTheLastConnectionAndShows50) {
  auto store =
      testing::MakeSqliteStore(testing::ReadSqlScript("demo_store.sql"));
  // Set after SetUp has cleared the state and before Show, so the button finds this store as the
  // last connection.
  CurrentDeductionState().DbConnection = store;
  toolkit_->QueueClick(kRunDeduction);
  toolkit_->Queue([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(validation::Txt(5)), "50.00");
  });
  toolkit_->QueuePickTab(validation::kTabs, validation::kReaderTab);
  toolkit_->QueueSwipe("1001");
  toolkit_->QueueClick(validation::kSave);
  toolkit_->Queue([](HeadlessWindow& w) { w.CloseBySystem(); });
  window_.Show();
  EXPECT_EQ(toolkit_->message_boxes(), std::vector<std::string>{"50"});
  // Compares the shared pointers, so the same connection object must still be in place after the
  // deduction, not merely an equal one.
  EXPECT_EQ(CurrentDeductionState().DbConnection, store);
}

TEST_F(Form1DeductionTest, Command3WithoutAConnectionStillOpensTheWindow) {
  toolkit_->QueueClick(kRunDeduction);
  toolkit_->QueuePickTab(validation::kTabs, validation::kReaderTab);
  toolkit_->QueueSwipe("1001");
  toolkit_->Queue([](HeadlessWindow& w) {
    // The missing connection is reported inside the validation window when a card is looked up,
    // not in a message box. The one box expected below is the result after Exit.
    EXPECT_NE(w.message().find("No database connection"), std::string::npos);
  });
  toolkit_->QueueClick(validation::kExit);
  toolkit_->Queue([](HeadlessWindow& w) { w.CloseBySystem(); });
  window_.Show();
  EXPECT_EQ(toolkit_->message_boxes(), std::vector<std::string>{"ERROR"});
}

TEST_F(Form1DeductionTest, AFailedDeductionIsReported) {
  // Replaces the valid date from SetUp with text that cannot be read as a date. The failure comes
  // before the validation window opens, which is why only Form1 is listed as shown.
  settings_.Write("[Temp]\r\nBusDate=someday\r\n");
  ClickAndClose(kRunDeduction);
  EXPECT_EQ(toolkit_->message_boxes(),
            std::vector<std::string>{
                "The deduction failed: Type mismatch (error 13)"});
  EXPECT_EQ(toolkit_->shown_windows(), std::vector<std::string>{"Form1"});
}

TEST(Form1Layout, ButtonsAndFocus) {
  const ui::FormLayout& layout = Form1Layout();
  EXPECT_EQ(layout.caption, "Form1");
  EXPECT_TRUE(layout.control_box);
  EXPECT_FALSE(layout.centered);
  // Layout sizes are in twips, 1440 to the inch. At 96 dots per inch that is 15 twips a pixel, so
  // 7785 by 5310 is 519 by 354 pixels.
  EXPECT_EQ(layout.client_width, 7785);
  EXPECT_EQ(layout.client_height, 5310);
  ASSERT_EQ(layout.controls.size(), 3u);
  EXPECT_EQ(layout.Find(kRunDeduction)->caption, "GET ");
  EXPECT_EQ(layout.Find(kSendReceipt)->left, 5160);
  EXPECT_EQ(layout.Find(kPrintLine)->width, 1095);
  // Built straight from the layout and never shown, so focus and tab order can be stepped through
  // without a toolkit or queued actions.
  HeadlessWindow window(layout, nullptr);
  window.FocusFirstInTabOrder();
  EXPECT_EQ(window.focus()->Text(), "Command2");
  window.PressKey(ui::kKeyTab);
  EXPECT_EQ(window.focus()->Text(), "Command3");
  window.PressKey(ui::kKeyTab);
  EXPECT_EQ(window.focus()->Text(), "Command4");
}

}  // namespace
}  // namespace kelmacc::printer_test
