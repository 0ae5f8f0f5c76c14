/*
 * Checks how a business date is read, first as plain text and then through the settings file into
 * the deduction state. The parser tests run tables of texts through ParseBusinessDate and compare
 * FormatBusinessDate's output, so both functions are tested together. The loader tests write a
 * settings file, call LoadBusinessDate and look at the date, month and year left in
 * CurrentDeductionState(). That state outlives a single test, so the fixture resets it before each
 * one.
 */
#include "kelmacc/settings/business_date.h"

#include <gtest/gtest.h>

#include "kelmacc/base/error.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/settings/ini_file.h"
#include "support/error_of.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

TEST(ParseBusinessDate, AcceptedForms) {
  struct Case {
    const char* text;
    // The expected text is zero-padded with dashes whatever the input's form: 2014-3-5 comes back
    // as 2014-03-05, and a time of day is gone.
    const char* date;
  };
  const Case cases[] = {
      {"2014-03-15", "2014-03-15"},
      {"2014-3-5", "2014-03-05"},
      {"2014/03/15", "2014-03-15"},
      {"2014.03.15", "2014-03-15"},
      {"  2014-03-15  ", "2014-03-15"},
      {"2014-03-15 10:30", "2014-03-15"},
      {"2014-03-15 10:30:15", "2014-03-15"},
      {"2014-03-15 23:59:59.997", "2014-03-15"},
      {"2014-03-15T08:00:00", "2014-03-15"},
      {"2014-03-15 10:30:15 PM", "2014-03-15"},
      {"2014-03-15 12:00AM", "2014-03-15"},
      {"15 March 2014", "2014-03-15"},
      {"15-Mar-2014", "2014-03-15"},
      {"15 mar, 2014", "2014-03-15"},
      {"March 15, 2014", "2014-03-15"},
      {"SEPT 1 2014 09:15", "2014-09-01"},
      {"2012-02-29", "2012-02-29"},
      {"2000-02-29", "2000-02-29"},
  };
  for (const Case& c : cases) {
    const auto day = ParseBusinessDate(c.text);
    // ASSERT rather than EXPECT, because the next line dereferences the optional, which is
    // undefined when it is empty.
    ASSERT_TRUE(day.has_value()) << c.text;
    EXPECT_EQ(FormatBusinessDate(*day), c.date) << c.text;
  }
}

// Some rows are near misses of accepted ones: 1900 divides by 100 but not by 400, so it has no 29
// February, while 2000 has one. 13:00 PM fails because a 12-hour clock has no hour 13.
TEST(ParseBusinessDate, RefusedTexts) {
  for (const char* text : {
           "",
           "   ",
           "2014-02-30",
           "2014-13-01",
           "2014-00-10",
           "2014-01-00",
           "2013-02-29",
           "1900-02-29",
           "2014-03-32",
           "15/03/2014",  // day first: could swap with the month
           "03/15/2014",
           "15.03.2014",
           "14-03-15",
           "2014-03",
           "2014-03/15",  // mixed separators
           "2014-03-15x",
           "2014-03-15 25:00",
           "2014-03-15 10:60",
           "2014-03-15 13:00 PM",
           "2014-03-15 10:30 XM",
           "20140315",
           "tomorrow",
           "Smarch 15 2014",
           "2014-003-15",
           "0099-01-01",
       }) {
    // The quotes make the empty and the blank text visible in a failure message.
    EXPECT_FALSE(ParseBusinessDate(text).has_value()) << '"' << text << '"';
  }
}

class LoadBusinessDateTest : public ::testing::Test {
 protected:
  void SetUp() override { CurrentDeductionState() = DeductionState(); }
  testing::ScopedSettingsFile settings_;
};

TEST_F(LoadBusinessDateTest, FillsDateMonthAndYear) {
  settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
  LoadBusinessDate();
  const DeductionState& state = CurrentDeductionState();
  EXPECT_EQ(state.BusinessDate, "2014-03-15");
  EXPECT_EQ(state.BusinessMonth, 3);
  EXPECT_EQ(state.BusinessYear, 2014);
}

TEST_F(LoadBusinessDateTest, DropsTheTimeOfDayAndReadsQuotedValues) {
  // Section and key differ in letter case from the other tests, and blanks surround the equals
  // sign; the value must still be found.
  settings_.Write("[TEMP]\r\nbusdate = \"2014-12-01 17:45:00\"\r\n");
  LoadBusinessDate();
  EXPECT_EQ(CurrentDeductionState().BusinessDate, "2014-12-01");
  EXPECT_EQ(CurrentDeductionState().BusinessMonth, 12);
}

TEST_F(LoadBusinessDateTest, ReadsAnewOnEveryCall) {
  settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
  LoadBusinessDate();
  settings_.Write("[Temp]\r\nBusDate=2015-01-02\r\n");
  LoadBusinessDate();
  EXPECT_EQ(CurrentDeductionState().BusinessDate, "2015-01-02");
  EXPECT_EQ(CurrentDeductionState().BusinessYear, 2015);
}

TEST_F(LoadBusinessDateTest, UnreadableDateIsTypeMismatchAndChangesNothing) {
  // A plausible older date, so that a failed load that clears or half fills the state is noticed.
  CurrentDeductionState().BusinessDate = "2010-01-01";
  CurrentDeductionState().BusinessMonth = 1;
  CurrentDeductionState().BusinessYear = 2010;
  // The row without a file must stay first: Write creates the file and nothing in the loop removes
  // it.
  const char* files[] = {
      nullptr,  // no file at all
      "[Host]\r\nBusDate=2014-03-15\r\n",
      "[Temp]\r\nOther=1\r\n",
      "[Temp]\r\nBusDate=\r\n",
      "[Temp]\r\nBusDate=2014-02-30\r\n",
      "[Temp]\r\nBusDate=15/03/2014\r\n",
  };
  for (const char* content : files) {
    if (content) settings_.Write(content);
    const Error e = testing::ErrorOf([] { LoadBusinessDate(); });
    EXPECT_EQ(e.number(), kTypeMismatch) << (content ? content : "(no file)");
    EXPECT_EQ(e.description(), "Type mismatch");
    EXPECT_EQ(CurrentDeductionState().BusinessDate, "2010-01-01");
    EXPECT_EQ(CurrentDeductionState().BusinessYear, 2010);
  }
}

TEST_F(LoadBusinessDateTest, ReadsOnlyTheFirst254Characters) {
  // The date, blanks up to the 254th character, then an 'x': the date reads
  // when the 'x' is the 255th character (cut off), and not when it is the
  // 254th (kept, so the text is no date).
  const std::string date = "2014-03-15";
  // Ten characters of date and 244 blanks fill 254 places.
  settings_.Write("[Temp]\r\nBusDate=" + date +
                  std::string(254 - date.size(), ' ') + "x\r\n");
  LoadBusinessDate();
  EXPECT_EQ(CurrentDeductionState().BusinessDate, "2014-03-15");
  // One blank fewer, 243, moves the 'x' to place 254.
  settings_.Write("[Temp]\r\nBusDate=" + date +
                  std::string(253 - date.size(), ' ') + "x\r\n");
  EXPECT_EQ(testing::ErrorOf([] { LoadBusinessDate(); }).number(),
            kTypeMismatch);
}

}  // namespace
}  // namespace kelmacc
