// Whole deductions: Class1 shows the real windows on the headless toolkit
// against the demo store, and a scripted user works them.
#include "kelmacc/dialogs/validation/validation_window.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "kelmacc/base/error.h"
#include "kelmacc/db/connection.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/keypad/amount_keypad.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/ui/cashier_messages.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/demo_store.h"
#include "support/headless.h"
#include "support/layout.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

using ui::HeadlessWindow;
using validation::Txt;

// Runs a whole deduction against a scripted user. A test first queues clicks, keys and checks on
// the headless toolkit, in the order the user would do them, then calls Deduct, which opens the
// window and plays the queue. The expectations inside Check therefore run during Deduct, although
// they stand above it in the test; plain statements in the body run at once. What the deduction
// leaves behind (its result text, the settings file) is examined after Deduct has returned.
class ValidationWindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state is reached through a free function and outlives the fixture, so a result left by
    // one test would be seen by the next.
    CurrentDeductionState() = DeductionState();
    // The file starts without StaffReturnCode, so a later read of "" means that no code was
    // written, unless the test itself put one there.
    settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
    ui::SetThreadToolkit(toolkit_);
  }
  void TearDown() override {
    // Taken off the thread before the check below; toolkit_ still holds the object, so its queue
    // can be examined.
    ui::SetThreadToolkit(nullptr);
    testing::ExpectEveryActionRan(*toolkit_);
  }

  // Returns only when the window has closed, so the queue must hold a step that closes it: Exit, a
  // Save that succeeds, or a close by the system. The text is the amount saved, or "ERROR" when
  // nothing was saved.
  std::string Deduct(Currency amount) {
    return Class1().ApplyMemberDeduction(store_, amount);
  }
  // The default of 50 units is the "50.00" that most of the tests expect in Txt(5).
  std::string Deduct(int64_t units = 50) {
    return Deduct(Currency::FromUnits(units));
  }
  using Where = ui::HeadlessToolkit::Where;
  // Queues a look at the window between two user actions. A check may capture locals of the test
  // by reference, because Deduct runs it while the test body is still active.
  void Check(std::function<void(HeadlessWindow&)> check,
             Where where = Where::current()) {
    toolkit_->Queue(std::move(check), where);
  }
  void Click(const ui::ControlId& id, Where where = Where::current()) {
    toolkit_->QueueClick(id, where);
  }
  // One click on a digit button for each character. Only '0' to '9' will do, since the button's
  // index is the character minus '0'.
  void KeyIn(const std::string& digits, Where where = Where::current()) {
    for (char d : digits) Click(validation::Digit(d - '0'), where);
  }
  // Picks the reader tab first, because the swiped text goes to whatever has the focus. Picking
  // the tab also empties the reader field, so tests about a second card in a row call QueueSwipe
  // alone.
  void Swipe(const std::string& card, Where where = Where::current()) {
    toolkit_->QueuePickTab(validation::kTabs, validation::kReaderTab, where);
    toolkit_->QueueSwipe(card, where);
  }
  // Opens the amount keypad, keys `digits` and ticks.
  void NewAmount(const std::string& digits, Where where = Where::current()) {
    // This click opens the keypad as a window of its own, so the digits and the tick queued next
    // act there. After the tick the validation window is the current one again.
    Click(validation::kChangeAmount, where);
    for (char d : digits) Click(amount_keypad::Digit(d - '0'), where);
    Click(amount_keypad::kTick, where);
  }
  // The six detail fields in order. Among them are the staff code (0), the name (1), the balance
  // (4) and the value to deduct (5), which holds the amount due even with no member shown.
  static std::vector<std::string> Fields(const HeadlessWindow& w) {
    std::vector<std::string> texts;
    for (int i = 0; i < 6; ++i) texts.push_back(w.Text(Txt(i)));
    return texts;
  }
  // For tests that run several deductions: called after each one, it ties an action left in the
  // queue to the case that queued it. The qualified name is needed because this member hides the
  // function of the same name.
  void ExpectEveryActionRan() { testing::ExpectEveryActionRan(*toolkit_); }
  // Read from the file, not from the deduction state, so it shows what Save really wrote.
  std::string StaffReturnCode() const {
    return ReadIniValue("Temp", "StaffReturnCode", settings_.path());
  }

  testing::ScopedSettingsFile settings_;
  // Declared before store_ and so destroyed after it: the fixture's connection to a store file in
  // this directory is released before the directory object goes.
  testing::TempDir dir_;
  std::shared_ptr<ui::HeadlessToolkit> toolkit_ =
      std::make_shared<ui::HeadlessToolkit>();
  // Each test has its own fixture object, and with it a store built anew from the script; changes
  // made by one test do not reach another.
  std::shared_ptr<db::Connection> store_ =
      testing::MakeSqliteStore(testing::ReadSqlScript("demo_store.sql"));
};

TEST_F(ValidationWindowTest, OpensWaitingForACardAndExitReturnsError) {
  // The whole text is kept, so the comparison at the end catches a change to any key, not only to
  // the staff code.
  const std::string before = settings_.Read();
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.name(), "MNACC");
    EXPECT_EQ(w.focus()->Text(), "SSTab1");
    EXPECT_EQ(w.SelectedTab(validation::kTabs), validation::kKeypadTab);
    EXPECT_EQ(Fields(w),
              (std::vector<std::string>{"", "", "", "", "", "50.00"}));
    EXPECT_TRUE(w.IsVisible(validation::kDetails));
    EXPECT_FALSE(w.IsVisible(validation::kErrorPanel));
    EXPECT_FALSE(w.HasBorder(validation::kErrorPanel));
    EXPECT_FALSE(w.IsEnabled(validation::kSave));
    // With the keypad tab selected, the reader field lies far to the left of the window but still
    // counts as visible: its position, not its visible flag, puts it out of sight.
    EXPECT_EQ(w.Left(validation::kReaderCardNo), -10000);
    EXPECT_TRUE(w.IsVisible(validation::kReaderCardNo));
  });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(), "ERROR");
  EXPECT_EQ(settings_.Read(), before);
}

// The plain successful path: the card is looked up by the Enter that ends the swipe, the reader
// field is emptied for the next card, and Save writes the staff code and closes the window.
TEST_F(ValidationWindowTest, SwipeAndSave) {
  Swipe("1001");
  Check([](HeadlessWindow& w) {
    std::vector<std::string> alice = testing::DemoCard("1001").Fields();
    alice.push_back("50.00");  // TXT(5), the value to deduct
    EXPECT_EQ(Fields(w), alice);
    EXPECT_TRUE(w.IsEnabled(validation::kSave));
    EXPECT_EQ(w.Text(validation::kReaderCardNo), "");
    EXPECT_EQ(w.focus()->Text(), "MsrCardNo");  // ready for the next card
  });
  Click(validation::kSave);
  // The result drops the zero decimals that the window shows: "50.00" on the screen comes back as
  // "50", while 12.35 keeps its cents.
  EXPECT_EQ(Deduct(), "50");
  EXPECT_EQ(StaffReturnCode(), "S001");
  // Save adds its key to the section that already holds BusDate and must leave that value alone.
  EXPECT_EQ(ReadIniValue("Temp", "BusDate", settings_.path()), "2014-03-15");
}

TEST_F(ValidationWindowTest, ASwipeBeforeTheReaderTabReachesNothing) {
  // No tab is picked first, so the focus is still on the tab control, where the window opens. The
  // typed card and its Enter fall on a control that takes no text.
  toolkit_->QueueSwipe("1001");
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(Txt(0)), "");
    EXPECT_EQ(w.Text(validation::kCardNo), "");
    EXPECT_EQ(w.Text(validation::kReaderCardNo), "");
  });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(), "ERROR");
}

// The second way to a member: digit buttons fill the card field and move the focus there, and the
// tick looks the number up and empties the field. The focus then stays on the tick button, unlike
// the reader path, which goes back to its field.
TEST_F(ValidationWindowTest, KeypadPathLooksUpWithTheTick) {
  KeyIn("1002");
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(validation::kCardNo), "1002");
    EXPECT_EQ(w.focus()->Text(), "CARDNO");
  });
  Click(validation::kLookUp);
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(Txt(0)), testing::DemoCard("1002").staff_code);
    EXPECT_EQ(w.Text(Txt(4)), testing::DemoCard("1002").balance);
    EXPECT_EQ(w.Text(validation::kCardNo), "");
    EXPECT_EQ(w.focus()->Text(), "POK");
  });
  Click(validation::kSave);
  EXPECT_EQ(Deduct(12), "12");
  EXPECT_EQ(StaffReturnCode(), "S002");
}

// The swipe types 17 characters and the field keeps the first 15. The number belongs to no member,
// so a lookup started by the Enter would have shown the error panel. The tick afterwards does show
// it for the same text, which proves that the Enter had started nothing.
TEST_F(ValidationWindowTest, EnterInTheCardFieldStartsNothing) {
  Click(validation::kClearCard);              // the focus to CARDNO
  toolkit_->QueueSwipe("10011001100110011");  // typed, at most 15, then Enter
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(validation::kCardNo), "100110011001100");
    EXPECT_EQ(w.Text(Txt(0)), "");
    EXPECT_FALSE(w.IsVisible(validation::kErrorPanel));
  });
  Click(validation::kLookUp);  // a number no member holds
  Check([](HeadlessWindow& w) {
    EXPECT_TRUE(w.IsVisible(validation::kErrorPanel));
  });
  Click(validation::kExit);
  Deduct();
}

TEST_F(ValidationWindowTest, DigitButtonsStopAtFifteenAndXEmpties) {
  // Sixteen digits: the last one, 6, is dropped, and the fifteen before it stay as they were.
  KeyIn("1234567890123456");
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(validation::kCardNo), "123456789012345");
  });
  Click(validation::kClearCard);
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(validation::kCardNo), "");
    EXPECT_EQ(w.focus()->Text(), "CARDNO");
  });
  Click(validation::kLookUp);  // empty: no lookup, no panel change
  Check([](HeadlessWindow& w) {
    EXPECT_FALSE(w.IsVisible(validation::kErrorPanel));
  });
  Click(validation::kExit);
  Deduct();
}

// In the reader field Enter alone starts a lookup. Escape neither looks up nor empties the field:
// the Enter after it still finds "1001" there and shows S001.
TEST_F(ValidationWindowTest, KeysOtherThanEnterNeverLookUp) {
  toolkit_->QueuePickTab(validation::kTabs, validation::kReaderTab);
  toolkit_->QueueKey(ui::kKeyEnter);  // empty field: nothing
  toolkit_->QueueType("1001");
  toolkit_->QueueKey(ui::kKeyEscape);
  toolkit_->QueueKey(ui::kKeyEnter, ui::kShiftMask | ui::kCtrlMask);
  Check([](HeadlessWindow& w) {
    // Shift and Ctrl are not examined: that Enter looked the card up.
    EXPECT_EQ(w.Text(Txt(0)), "S001");
    EXPECT_EQ(w.Text(validation::kReaderCardNo), "");
  });
  // No Enter follows, so the text stays in the field and the member found before stays on show.
  toolkit_->QueueType("1002X");
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(Txt(0)), "S001");
    EXPECT_EQ(w.Text(validation::kReaderCardNo), "1002X");
  });
  Click(validation::kExit);
  Deduct();
}

// A quote ends a string literal in SQL, so this card is found only if its number reaches the query
// as data and not as part of the statement's text.
TEST_F(ValidationWindowTest, ACardWithAQuoteIsFound) {
  Swipe("12'34");
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(Txt(1)), "Hana O'Neil");
    EXPECT_EQ(w.Text(validation::kReaderCardNo), "");
  });
  Click(validation::kSave);
  EXPECT_EQ(Deduct(), "50");
  EXPECT_EQ(StaffReturnCode(), "S010");
}

TEST_F(ValidationWindowTest, AMissingCardLeavesNoMemberBehindThePanel) {
  Swipe("1001");
  // Swiped without picking the tab again: after the first lookup the focus is still in the reader
  // field, and the field is empty.
  toolkit_->QueueSwipe("4242");
  Check([](HeadlessWindow& w) {
    EXPECT_TRUE(w.IsVisible(validation::kErrorPanel));
    EXPECT_FALSE(w.IsVisible(validation::kDetails));
    EXPECT_EQ(Fields(w),
              (std::vector<std::string>{"", "", "", "", "", "50.00"}));
    EXPECT_FALSE(w.IsEnabled(validation::kSave));
    // Here the click is made directly, to read its return value: false means that it reached no
    // control. A member's amount cannot be changed while the panel covers the details.
    EXPECT_FALSE(w.Click(validation::kChangeAmount));  // covered by the panel
  });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(), "ERROR");
  EXPECT_EQ(StaffReturnCode(), "");
}

TEST_F(ValidationWindowTest, CloseOfTheErrorPanelEmptiesTheDetails) {
  Swipe("1001");
  toolkit_->QueueSwipe("4242");
  Click(validation::kCloseError);
  Check([](HeadlessWindow& w) {
    EXPECT_FALSE(w.IsVisible(validation::kErrorPanel));
    EXPECT_TRUE(w.IsVisible(validation::kDetails));
    EXPECT_EQ(Fields(w),
              (std::vector<std::string>{"", "", "", "", "", "50.00"}));
    // The card of nobody set Save by the rule on the emptied fields: the
    // empty balance reads as 0, and 50 > 0.
    EXPECT_FALSE(w.IsEnabled(validation::kSave));
  });
  // A value of 0.00 satisfies the rule.
  NewAmount("0");
  // Save is enabled with no member shown: the empty balance reads as 0, and 0 > 0 is false.
  Click(validation::kSave);
  // This write happens at once, before Deduct plays the queue above, so OLD is in the file when
  // Save is clicked. The empty code expected at the end therefore shows that Save overwrote it,
  // not that the key was absent.
  settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\nStaffReturnCode=OLD\r\n");
  EXPECT_EQ(Deduct(), "0");
  EXPECT_EQ(StaffReturnCode(), "");
}

// With nothing due the rule compares 0 with an empty balance that reads as 0, and Save is enabled
// although the card matched nobody. The click also shows that the error panel does not cover Save.
// The staff code saved is empty.
TEST_F(ValidationWindowTest, ZeroDueAndAFailedLookupEnableSave) {
  Swipe("4242");
  Check([](HeadlessWindow& w) { EXPECT_TRUE(w.IsEnabled(validation::kSave)); });
  Click(validation::kSave);
  EXPECT_EQ(Deduct(Currency()), "0");
  EXPECT_EQ(StaffReturnCode(), "");
}

// The rule disables Save when the value is greater than the balance, so equality passes: 71.00 >
// 70.00 disables it and 70.00 > 70.00 does not. The tick applies the rule in both directions,
// without another lookup.
TEST_F(ValidationWindowTest, TheKeypadSetsSaveByTheRuleBothWays) {
  Swipe("1001");  // balance 70.00
  NewAmount("71");
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(Txt(5)), "71.00");
    EXPECT_FALSE(w.IsEnabled(validation::kSave));
  });
  Click(validation::kSave);  // disabled: no effect
  NewAmount("70");
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(Txt(5)), "70.00");
    EXPECT_TRUE(w.IsEnabled(validation::kSave));
  });
  // The cross leaves the value and Save as they were.
  Click(validation::kChangeAmount);
  // The digit is keyed so that there is something to discard; with no digit a cross that took the
  // value over might go unnoticed.
  Click(amount_keypad::Digit(9));
  Click(amount_keypad::kCross);
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(Txt(5)), "70.00");
    EXPECT_TRUE(w.IsEnabled(validation::kSave));
  });
  Click(validation::kSave);
  EXPECT_EQ(Deduct(), "70");
  // The list has one entry for each time a window was shown: the validation window once, then the
  // keypad for 71, for 70 and for the cross.
  EXPECT_EQ(toolkit_->shown_windows(),
            (std::vector<std::string>{"MNACC", "MNQTY", "MNQTY", "MNQTY"}));
}

TEST_F(ValidationWindowTest, AnAmountBeyondCurrencyIsReportedInTheKeypad) {
  Swipe("1001");
  Click(validation::kChangeAmount);
  // A signed 64-bit count of ten-thousandths ends at 922337203685477.5807, so this is the first
  // whole amount beyond it.
  for (char d : std::string("922337203685478"))
    Click(amount_keypad::Digit(d - '0'));
  Click(amount_keypad::kTick);
  // The tick that overflowed leaves the keypad open with a message box that belongs to it, so the
  // user can still leave by the cross and keep 50.00. The ASSERT guards the index below it: with
  // no box shown, there is no first one to read.
  Check([this](HeadlessWindow& w) {
    EXPECT_EQ(w.name(), "MNQTY");
    ASSERT_EQ(toolkit_->message_box_owners(),
              std::vector<std::string>{"MNQTY"});
    EXPECT_NE(toolkit_->message_boxes()[0].find("Overflow"), std::string::npos);
  });
  Click(amount_keypad::kCross);
  Check([](HeadlessWindow& w) { EXPECT_EQ(w.Text(Txt(5)), "50.00"); });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(), "ERROR");
}

// Picking the reader or the keypad tab empties that tab's card field and gives it the focus; the
// Touch Card tab touches neither field. The "99" typed at the start is followed through three tab
// changes to show which one removes it.
TEST_F(ValidationWindowTest, TabsPrepareTheirCardFields) {
  toolkit_->QueuePickTab(validation::kTabs, validation::kReaderTab);
  toolkit_->QueueType("99");
  toolkit_->QueuePickTab(validation::kTabs, validation::kTouchTab);
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(validation::kReaderCardNo), "99");  // Touch Card: nothing
    EXPECT_EQ(w.focus()->Text(), "SSTab1");
  });
  toolkit_->QueuePickTab(validation::kTabs, validation::kKeypadTab);
  KeyIn("12");
  // The tab is already selected: picking it again must still empty the field, so the preparation
  // cannot depend on the tab having changed.
  toolkit_->QueuePickTab(validation::kTabs, validation::kKeypadTab);
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(validation::kCardNo), "");
    EXPECT_EQ(w.focus()->Text(), "CARDNO");
  });
  toolkit_->QueuePickTab(validation::kTabs, validation::kReaderTab);
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(validation::kReaderCardNo), "");
    EXPECT_EQ(w.focus()->Text(), "MsrCardNo");
  });
  Click(validation::kExit);
  Deduct();
}

// The raw value counts ten-thousandths: 123456 is 12.3456, shown as 12.35. The result is "12.35"
// as well, so the amount charged is the one the cashier saw.
TEST_F(ValidationWindowTest, AmountDueIsShownAndSavedToTheCent) {
  Check([](HeadlessWindow& w) { EXPECT_EQ(w.Text(Txt(5)), "12.35"); });
  Swipe("1001");
  Click(validation::kSave);
  EXPECT_EQ(Deduct(Currency::FromRaw(123456)), "12.35");
}

TEST_F(ValidationWindowTest, OverTheLimitSaveStaysDisabled) {
  // A negative balance must be compared with its sign: 10 > -10.25, so Save stays disabled.
  Swipe("1006");  // balance -10.25
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(Txt(4)), testing::DemoCard("1006").balance);
    EXPECT_FALSE(w.IsEnabled(validation::kSave));
  });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(10), "ERROR");
}

// Two deductions in one test. The dialog object is reused on a thread, so the tab, the fields and
// the error panel left by the first call would show up in the second if opening did not reset
// them.
TEST_F(ValidationWindowTest, EveryCallStartsFromTheDesignState) {
  Swipe("1001");
  toolkit_->QueueSwipe("4242");  // error panel shown, Save enabled
  Click(validation::kExit);
  EXPECT_EQ(Deduct(10), "ERROR");
  // Queued only after the first Deduct has returned, so these steps belong to the second window.
  Check([](HeadlessWindow& w) {
    EXPECT_EQ(w.SelectedTab(validation::kTabs), validation::kKeypadTab);
    EXPECT_EQ(Fields(w),
              (std::vector<std::string>{"", "", "", "", "", "20.00"}));
    EXPECT_FALSE(w.IsVisible(validation::kErrorPanel));
    EXPECT_TRUE(w.IsVisible(validation::kDetails));
    EXPECT_FALSE(w.IsEnabled(validation::kSave));
    EXPECT_EQ(w.focus()->Text(), "SSTab1");
  });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(20), "ERROR");
}

// Another program writes the store while the cashier swipes or saves: a lock
// shorter than the library's bound is waited out without a word; a longer
// one shows the busy words within the bound and a second, with nothing left
// to charge, and the window takes the next card at once.
TEST_F(ValidationWindowTest, AStoreBeingWrittenIsWaitedForWithinTheBound) {
  using Clock = std::chrono::steady_clock;
  const std::string file = dir_.File("store.db");
  testing::WriteSqliteStoreFile(file, testing::ReadSqlScript("demo_store.sql"));
  const std::string busy_words(CashierWords(Cause::kStoreBusy));
  const double bound = db::kStoreWaitSeconds;
  struct Case {
    const char* what;
    bool at_save;  // the lock meets Save's re-check, else the swipe
    double held;   // seconds; 0: until the window has answered
  };
  for (const Case& c :
       {Case{"swipe, short lock", false, 1.5},
        Case{"swipe, long lock", false, 0}, Case{"Save, short lock", true, 1.5},
        Case{"Save, long lock", true, 0}}) {
    SCOPED_TRACE(c.what);
    CurrentDeductionState() = DeductionState();
    store_ = testing::OpenSqliteStoreFile(file);
    const auto other_program =
        testing::OpenSqliteStoreFile(file, /*writer=*/true);
    Clock::time_point locked;
    std::thread release;
    const auto lock = [&](HeadlessWindow&) {
      testing::RunStoreScript(*other_program, "BEGIN EXCLUSIVE;");
      locked = Clock::now();
      if (c.held > 0) {
        release = std::thread([&] {
          std::this_thread::sleep_for(std::chrono::duration<double>(c.held));
          testing::RunStoreScript(*other_program, "ROLLBACK;");
        });
      }
    };
    const auto waited = [&] {
      return std::chrono::duration<double>(Clock::now() - locked).count();
    };
    if (c.at_save) {
      Swipe("1001");
      Check([](HeadlessWindow& w) {
        ASSERT_TRUE(w.IsEnabled(validation::kSave));
      });
      Check(lock);
      Click(validation::kSave);
    } else {
      Check(lock);
      Swipe("1001");
    }
    if (c.held > 0 && c.at_save) {
      // Save went on to charge once the lock was let go.
      EXPECT_EQ(Deduct(), "50");
      release.join();
      EXPECT_GE(waited(), c.held - 0.05);
      EXPECT_LT(waited(), bound);
      EXPECT_EQ(StaffReturnCode(), "S001");
      continue;
    }
    Check([&](HeadlessWindow& w) {
      const double seconds = waited();
      if (c.held > 0) {
        release.join();
        EXPECT_GE(seconds, c.held - 0.05);
        EXPECT_LT(seconds, bound);
        EXPECT_EQ(w.message(), "");
        std::vector<std::string> alice = testing::DemoCard("1001").Fields();
        alice.push_back("50.00");
        EXPECT_EQ(Fields(w), alice);
        EXPECT_TRUE(w.IsEnabled(validation::kSave));
      } else {
        testing::RunStoreScript(*other_program, "ROLLBACK;");
        EXPECT_GE(seconds, bound - 0.1);
        EXPECT_LE(seconds, bound + 1);
        EXPECT_EQ(w.message().substr(0, busy_words.size()), busy_words)
            << w.message();
        EXPECT_FALSE(w.IsEnabled(validation::kSave));
        EXPECT_FALSE(w.unloaded());
      }
    });
    Click(validation::kExit);
    EXPECT_EQ(Deduct(), "ERROR");
  }
}

// A lookup that fails with a database or member-data error leaves nothing of
// the member shown before it to charge: member A is shown with Save enabled,
// then B's lookup fails.
TEST_F(ValidationWindowTest, AFailedLookupLeavesNothingToCharge) {
  struct Case {
    const char* failure;
    bool reader;  // the card reader, else the on-screen keypad
  };
  const std::string file = dir_.File("store.db");
  // Card 2001 has a row in the store, but the lookup fails on its data, which is a different
  // failure from a card that no member holds.
  testing::WriteSqliteStoreFile(
      file, testing::ReadSqlScript("demo_store.sql") +
                "insert into dral_mt_staff values "
                "('2001', 'S201', 'Unusable', 'Q', 10, 0);");
  for (const Case& c :
       {Case{"locked", true}, Case{"locked", false}, Case{"unusable row", true},
        Case{"unusable row", false}}) {
    SCOPED_TRACE(std::string(c.failure) + (c.reader ? " reader" : " keypad"));
    // A connection for this round alone. The queued steps refer to the round's locals, which is
    // sound because Deduct is called before the round ends.
    store_ = testing::OpenSqliteStoreFile(file);
    // Another till holds the store: BEGIN EXCLUSIVE locks out every reader.
    const auto other_till = testing::OpenSqliteStoreFile(file, /*writer=*/true);
    const bool locked = std::string(c.failure) == "locked";
    const std::string card_b = locked ? "1002" : "2001";
    // The reader tab is picked once: picking it again would empty the
    // reader field and hide a stale text.
    if (c.reader)
      toolkit_->QueuePickTab(validation::kTabs, validation::kReaderTab);
    // Queues a lookup the way this case enters cards. The keypad path clears the field first,
    // since a digit keyed only to dismiss the message would otherwise become part of the next
    // number.
    auto look_up = [&](const std::string& card) {
      if (c.reader) {
        toolkit_->QueueSwipe(card);
      } else {
        Click(validation::kClearCard);
        KeyIn(card);
        Click(validation::kLookUp);
      }
    };
    look_up("1001");
    Check([](HeadlessWindow& w) {
      // ASSERT, because without member A on show and ready to charge, the empty fields expected
      // later would prove nothing.
      ASSERT_EQ(w.Text(Txt(0)), "S001");
      ASSERT_TRUE(w.IsEnabled(validation::kSave));
    });
    if (locked) {
      // Queued rather than run here: the lock must come after A's lookup, which would otherwise
      // fail too, and before B's.
      Check([&](HeadlessWindow&) {
        testing::RunStoreScript(*other_till, "BEGIN EXCLUSIVE;");
      });
    }
    look_up(card_b);
    // A failed lookup reports in the window's message and leaves the details visible. The error
    // panel is kept for a card that matches no member, so it must not appear here. The message
    // must also not quote a negative error number.
    Check([&](HeadlessWindow& w) {
      EXPECT_FALSE(w.message().empty());
      EXPECT_EQ(w.message().find("error -"), std::string::npos) << w.message();
      EXPECT_EQ(Fields(w),
                (std::vector<std::string>{"", "", "", "", "", "50.00"}));
      EXPECT_FALSE(w.IsEnabled(validation::kSave));
      EXPECT_EQ(w.Text(validation::kReaderCardNo), "");
      EXPECT_EQ(w.Text(validation::kCardNo), "");
      EXPECT_TRUE(w.IsVisible(validation::kDetails));
      EXPECT_FALSE(w.IsVisible(validation::kErrorPanel));
      // Gives the store back, so that the lookup of 1003 and the later Save can read it.
      if (locked) testing::RunStoreScript(*other_till, "ROLLBACK;");
    });
    Click(validation::kSave);  // disabled: charges nobody
    Check([](HeadlessWindow& w) { EXPECT_FALSE(w.unloaded()); });
    // The next key press (here Shift in the reader field) or click clears
    // the message; the next card is not appended to the failed one.
    if (c.reader) {
      toolkit_->QueueKey(16);
    } else {
      Click(validation::Digit(1));
    }
    Check([](HeadlessWindow& w) { EXPECT_EQ(w.message(), ""); });
    look_up("1003");
    Check([](HeadlessWindow& w) {
      EXPECT_EQ(w.Text(Txt(1)), "Chen Wei");
      EXPECT_FALSE(w.IsVisible(validation::kErrorPanel));
      EXPECT_TRUE(w.IsEnabled(validation::kSave));
    });
    Click(validation::kSave);
    EXPECT_EQ(Deduct(), "50");
    EXPECT_EQ(StaffReturnCode(), "S003");
    ExpectEveryActionRan();
  }
}

TEST_F(ValidationWindowTest, AfterAFailedLookupOnlyTheSaveRuleEnablesSave) {
  // This store has no tables, so the lookup fails in the query itself, and the message names the
  // table it could not find.
  store_ = testing::MakeEmptySqliteStore();
  Swipe("1001");  // no staff table: the lookup fails
  Check([](HeadlessWindow& w) {
    EXPECT_NE(w.message().find("dral_mt_staff"), std::string::npos)
        << w.message();
    EXPECT_FALSE(w.IsEnabled(validation::kSave));
  });
  // The "..." handler's rule: with the balance empty only 0 passes.
  NewAmount("5");
  Check(
      [](HeadlessWindow& w) { EXPECT_FALSE(w.IsEnabled(validation::kSave)); });
  NewAmount("0");
  Check([](HeadlessWindow& w) { EXPECT_TRUE(w.IsEnabled(validation::kSave)); });
  Click(validation::kSave);
  EXPECT_EQ(Deduct(), "0");
  EXPECT_EQ(StaffReturnCode(), "");
}

// Save hands the staff code to the host through the settings file: a member
// whose code would not come back from it unchanged shows the member-record
// words, Save goes off and stays off, and nothing is written. Blanks at the
// end of a code (a char(n) column's padding) come back as the same code.
TEST_F(ValidationWindowTest, OnlyAStaffCodeThatComesBackIsCharged) {
  struct Case {
    const char* code;
    const char* saved;  // nullptr: refused
  };
  for (const Case& c :
       {Case{"", nullptr}, Case{"   ", nullptr}, Case{" S777", nullptr},
        Case{"\"S777\"", nullptr}, Case{"S777   ", "S777"}}) {
    SCOPED_TRACE(std::string("\"") + c.code + "\"");
    store_ =
        testing::MakeSqliteStore(testing::ReadSqlScript("demo_store.sql") +
                                 "insert into dral_mt_staff values ('7777', '" +
                                 c.code + "', 'Odd Code', 'D', 100, 0);");
    settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
    const std::string before = settings_.Read();
    Swipe("1001");
    Check(
        [](HeadlessWindow& w) { EXPECT_TRUE(w.IsEnabled(validation::kSave)); });
    Swipe("7777");
    Check([&c](HeadlessWindow& w) {
      if (c.saved) {
        EXPECT_EQ(w.Text(Txt(0)), c.code);
        EXPECT_TRUE(w.IsEnabled(validation::kSave));
        return;
      }
      EXPECT_EQ(w.message().rfind("This member's record cannot be used", 0), 0u)
          << w.message();
      EXPECT_NE(w.message().find("StaffCode"), std::string::npos)
          << w.message();
      EXPECT_EQ(Fields(w),
                (std::vector<std::string>{"", "", "", "", "", "50.00"}));
      EXPECT_FALSE(w.IsEnabled(validation::kSave));
    });
    Click(validation::kSave);  // no effect where it is disabled
    if (!c.saved) Click(validation::kExit);
    EXPECT_EQ(Deduct(), c.saved ? "50" : "ERROR");
    if (c.saved) {
      EXPECT_EQ(StaffReturnCode(), c.saved);
    } else {
      EXPECT_EQ(settings_.Read(), before);
    }
    ExpectEveryActionRan();
  }
}

// A null connection does not stop the window from opening. It surfaces at the first lookup as a
// message, and Exit still works.
TEST_F(ValidationWindowTest, NoConnectionStillOpensTheWindow) {
  store_ = nullptr;
  Swipe("1001");
  Check([](HeadlessWindow& w) {
    EXPECT_NE(w.message().find("No database connection"), std::string::npos);
  });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(ValidationWindowTest, AFailedWriteKeepsTheWindowOpenAndTheResultError) {
  Swipe("1001");
  const std::string dir =
      std::filesystem::path(settings_.path()).parent_path().string();
  // Queued between the lookup and Save, so that only the write of the staff code meets the broken
  // path.
  Check([dir](HeadlessWindow&) {
    // The settings directory becomes a plain file: the write cannot succeed.
    std::filesystem::remove_all(dir);
    testing::WriteFile(dir, "not a directory");
  });
  Click(validation::kSave);
  Check([](HeadlessWindow& w) {
    EXPECT_FALSE(w.unloaded());
    EXPECT_NE(w.message().find("The staff code could not be saved"),
              std::string::npos)
        << w.message();
    // The failed write must not leave an amount in the shared state: a caller reading it would
    // take the deduction as made.
    EXPECT_EQ(CurrentDeductionState().ResultText, "ERROR");
  });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(), "ERROR");
  // The settings object outlives the test body, so the plain file is replaced by a directory again
  // before the fixture is torn down.
  std::filesystem::remove(dir);
  std::filesystem::create_directory(dir);
}

// A member is shown and Save is enabled, yet closing the window by the system counts as leaving
// without saving: no code is written.
TEST_F(ValidationWindowTest, ClosingByTheSystemLeavesError) {
  Swipe("1001");
  Check([](HeadlessWindow& w) { w.CloseBySystem(); });
  EXPECT_EQ(Deduct(), "ERROR");
  EXPECT_EQ(StaffReturnCode(), "");
}

// Compares the address after two deductions on one thread. Because the object is the same, each
// opening has to reset what the last one left.
TEST_F(ValidationWindowTest, TheDialogObjectIsCreatedOnceAndReused) {
  Click(validation::kExit);
  Deduct();
  ValidationDialog* first = &ThreadValidationDialog();
  Click(validation::kExit);
  Deduct();
  EXPECT_EQ(&ThreadValidationDialog(), first);
}

// Save asks the database for the member's used allowance again: another till
// (a second connection to the same store file) charges or voids while the
// window is open, between the lookup and Save.
class SaveRecheckTest : public ValidationWindowTest {
 protected:
  // The base class comes first: it installs the toolkit and the settings. Then the store it built
  // is replaced by a file that a second connection can open.
  void SetUp() override {
    ValidationWindowTest::SetUp();
    UseNewStoreFile();
  }
  // The deduction's connection to a new demo store file.
  void UseNewStoreFile() {
    // The counter gives each store a name of its own, so charges inserted in one case cannot lower
    // the balance in the next.
    file_ = dir_.File("store" + std::to_string(++stores_) + ".db");
    testing::WriteSqliteStoreFile(file_,
                                  testing::ReadSqlScript("demo_store.sql"));
    store_ = testing::OpenSqliteStoreFile(file_);
  }
  // Runs `sql` on a connection of its own while the window is open.
  void OtherTill(const std::string& sql) {
    // The path is copied into the step, so the step keeps the file that was current when it was
    // queued even if UseNewStoreFile is called afterwards.
    Check([file = file_, sql](HeadlessWindow&) {
      testing::ChangeSqliteStoreFile(file, sql);
    });
  }

  std::string file_;
  int stores_ = 0;
};

TEST_F(SaveRecheckTest, TheBalanceAtSaveDecides) {
  struct Case {
    const char* name;
    const char* card;
    const char* other_till;  // run between the lookup and Save
    const char* due;
    // Saved with this result and staff code, or refused (nullptr) with this
    // balance shown.
    const char* result;
    const char* staff_code;
    const char* balance;
  };
  // Two of the rows meet at the limit: a further 20.00 leaves 70.00 - 20.00 = 50.00, which just
  // covers the 50.00 due, and 20.01 leaves 49.99, which does not. The monthly row leaves 454.50 -
  // 420.00 = 34.50.
  const Case cases[] = {
      // Alice Tan (D): 100.00 - 25.00 - 5.00 = 70.00 at the lookup.
      {"unchanged", "1001", "", "50.00", "50", "S001", nullptr},
      {"charged, still covers", "1001",
       "insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S001', "
       "20.00);",
       "50.00", "50", "S001", nullptr},
      {"charged, no longer covers", "1001",
       "insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S001', "
       "20.01);",
       "50.00", nullptr, nullptr, "49.99"},
      {"the bill voided", "1001",
       "update kelm_eod_bills set voidstatus = 1 where trsno = 1;", "50.00",
       "50", "S001", nullptr},
      // Bala Kumar (M): 500.00 - 45.50 = 454.50 at the lookup; another bill
      // of the business month.
      {"monthly, charged", "1002",
       "insert into kelm_eod_generaldetails values (8, 'D', 'STF', 'S002', "
       "420.00);",
       "50.00", nullptr, nullptr, "34.50"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    UseNewStoreFile();
    settings_.Write("[Temp]\r\nBusDate=2014-03-15\r\n");
    const std::string before = settings_.Read();
    Swipe(c.card);
    OtherTill(c.other_till);
    Click(validation::kSave);
    // A refused Save leaves the window open with the new balance in the field and in the message,
    // so these cases need Exit to end the deduction. A Save that succeeds closes the window
    // itself.
    if (c.result == nullptr) {
      Check([&](HeadlessWindow& w) {
        EXPECT_FALSE(w.unloaded());
        EXPECT_EQ(w.Text(Txt(validation::kBalance)), c.balance);
        EXPECT_NE(w.message().find("balance changed"), std::string::npos)
            << w.message();
        EXPECT_NE(w.message().find(c.balance), std::string::npos)
            << w.message();
        EXPECT_FALSE(w.IsEnabled(validation::kSave));
        EXPECT_EQ(settings_.Read(), before);  // nothing written
      });
      Click(validation::kExit);
    }
    // The choice of "ERROR" keeps a null pointer out of the comparison with a std::string, which
    // would read through it.
    EXPECT_EQ(Deduct(Currency::FromDecimalText(c.due)),
              c.result ? c.result : "ERROR");
    EXPECT_EQ(StaffReturnCode(), c.result ? c.staff_code : "");
    ExpectEveryActionRan();
  }
}

// After a refusal the keypad's rule uses the new balance, not the one from the lookup: 70.00 -
// 60.00 = 10.00, so 11 is still too much and 10 passes. The second Save asks the store again and
// finds the same 10.00.
TEST_F(SaveRecheckTest, ALowerValueSavesOnTheNewBalance) {
  Swipe("1001");
  OtherTill(
      "insert into kelm_eod_generaldetails values (1, 'D', 'STF', 'S001', "
      "60.00);");
  Click(validation::kSave);  // 50.00 due, 10.00 left: refused
  NewAmount("11");
  Check(
      [](HeadlessWindow& w) { EXPECT_FALSE(w.IsEnabled(validation::kSave)); });
  NewAmount("10");
  Check([](HeadlessWindow& w) { EXPECT_TRUE(w.IsEnabled(validation::kSave)); });
  Click(validation::kSave);
  EXPECT_EQ(Deduct(), "10");
  EXPECT_EQ(StaffReturnCode(), "S001");
}

TEST_F(SaveRecheckTest, AQueryThatFailsAtSaveIsAFailedLookup) {
  const std::string before = settings_.Read();
  Swipe("1001");
  // The table is dropped only after the lookup has used it, so the failure falls on the query that
  // Save makes.
  OtherTill("drop table kelm_eod_bills;");
  Click(validation::kSave);
  Check([&](HeadlessWindow& w) {
    EXPECT_FALSE(w.unloaded());
    EXPECT_EQ(Fields(w),
              (std::vector<std::string>{"", "", "", "", "", "50.00"}));
    EXPECT_FALSE(w.IsEnabled(validation::kSave));
    EXPECT_NE(w.message().find("kelm_eod_bills"), std::string::npos)
        << w.message();
    EXPECT_EQ(settings_.Read(), before);
  });
  Click(validation::kExit);
  EXPECT_EQ(Deduct(), "ERROR");
}

TEST_F(SaveRecheckTest, WithNoMemberShownSaveAsksNothing) {
  // A card that matches no member, with nothing due: Save is enabled on the
  // empty balance and saves an empty staff code, even though the store can
  // no longer answer the used-allowance query.
  Swipe("9999");
  OtherTill("drop table kelm_eod_bills;");
  Click(validation::kSave);
  EXPECT_EQ(Deduct(0), "0");
  EXPECT_EQ(StaffReturnCode(), "");
}

// Checks the layout data without opening a window: the order in which Tab visits the controls, and
// a few positions and initial states.
TEST(ValidationWindowLayout, TabOrderAndInitialStates) {
  const ui::FormLayout& layout = validation::Layout();
  EXPECT_EQ(layout.caption, "Validation");
  EXPECT_FALSE(layout.control_box);
  EXPECT_EQ(layout.client_width, 10755);
  EXPECT_EQ(layout.client_height, 7995);
  EXPECT_EQ(testing::TabOrder(layout),
            (std::vector<std::string>{
                "SSTab1", "CARDNO", "TDEL", "POK", "TBUT(9)", "TBUT(8)",
                "TBUT(7)", "TBUT(6)", "TBUT(5)", "TBUT(4)", "TBUT(3)",
                "TBUT(2)", "TBUT(1)", "TBUT(0)", "CEXIT(2)", "CSAVE(2)",
                "CCLOSE", "Command1", "MsrCardNo"}));
  EXPECT_EQ(layout.Find({"LBL", 5}), nullptr);
  EXPECT_EQ(layout.Find(validation::Digit(0))->left, 120);
  EXPECT_EQ(layout.Find(validation::Digit(5))->top, 2640);
  EXPECT_EQ(layout.Find(Txt(3))->alignment, ui::Alignment::kRight);
  // The value to deduct cannot be typed into; the tests change it through the amount keypad.
  EXPECT_FALSE(layout.Find(Txt(5))->enabled);
}

}  // namespace
}  // namespace kelmacc
