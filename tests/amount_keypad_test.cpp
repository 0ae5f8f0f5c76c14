/*
 * Exercises the amount keypad without a real screen. Each test first queues clicks, key input and
 * probe lambdas on a headless toolkit; nothing happens until ShowModal runs the queue in order
 * against the open window. The last action queued for a showing closes the keypad by tick, cross
 * or system close. The outcome is then read from CurrentDeductionState, whose KeypadAccepted and
 * KeypadAmount outlive the window, so several tests seed them beforehand to tell a written result
 * from an untouched one. A last test checks the static layout without showing anything.
 */
#include "kelmacc/dialogs/keypad/amount_keypad.h"

#include <gtest/gtest.h>

#include "kelmacc/base/error.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/headless.h"
#include "support/layout.h"

namespace kelmacc {
namespace {

using amount_keypad::Digit;
using ui::HeadlessWindow;

class KeypadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state outlives a single test, so it is reset here; otherwise an amount accepted by one
    // test could satisfy the next.
    CurrentDeductionState() = DeductionState();
    ui::SetThreadToolkit(toolkit_);
  }
  void TearDown() override {
    ui::SetThreadToolkit(nullptr);
    // An action still queued means the keypad closed earlier than the test expected, which would
    // leave its probes unrun and their expectations unchecked.
    testing::ExpectEveryActionRan(*toolkit_);
  }
  // Queues one click per character and returns before any has run. Characters must be '0' to '9',
  // since the button index is the distance from '0': "42" queues button 4, then button 2.
  void Digits(const std::string& digits,
              ui::HeadlessToolkit::Where where =
                  ui::HeadlessToolkit::Where::current()) {
    for (char d : digits) toolkit_->QueueClick(Digit(d - '0'), where);
  }
  // Runs the queued actions in a keypad showing and checks the field last.
  std::string FieldBeforeTick() {
    std::string text;
    // The probe is queued ahead of the tick because an accepted tick closes the window. Capturing
    // the local by reference is sound as the lambda runs inside ShowModal below.
    toolkit_->Queue(
        [&](HeadlessWindow& w) { text = w.Text(amount_keypad::kAmount); });
    toolkit_->QueueClick(amount_keypad::kTick);
    ThreadAmountKeypad().ShowModal();
    return text;
  }
  std::shared_ptr<ui::HeadlessToolkit> toolkit_ =
      std::make_shared<ui::HeadlessToolkit>();
};

TEST_F(KeypadTest, OpensEmptyWithTheFocusOnTxt) {
  toolkit_->Queue([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(amount_keypad::kAmount), "");
    EXPECT_EQ(w.focus()->Text(), "Txt");
  });
  toolkit_->QueueClick(amount_keypad::kCross);
  ThreadAmountKeypad().ShowModal();
}

TEST_F(KeypadTest, TickWithAnEmptyFieldGivesZero) {
  // A nonzero seed shows that the tick really writes zero rather than leaving the old amount.
  CurrentDeductionState().KeypadAmount = Currency::FromUnits(9);
  EXPECT_EQ(FieldBeforeTick(), "");
  EXPECT_TRUE(CurrentDeductionState().KeypadAccepted);
  EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency());
}

TEST_F(KeypadTest, DigitsAppendAndMoveTheFocusToTheField) {
  Digits("007");
  toolkit_->Queue(
      [](HeadlessWindow& w) { EXPECT_EQ(w.focus()->Text(), "CTXT"); });
  EXPECT_EQ(FieldBeforeTick(), "007");
  EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency::FromUnits(7));
}

TEST_F(KeypadTest, FifteenDigitsAtMostAndXEmpties) {
  // Sixteen digits are clicked; the last, 6, is dropped. The probe then moves the focus away, so
  // the next one can show that even a dropped click brings it back.
  Digits("1234567890123456");
  toolkit_->Queue([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(amount_keypad::kAmount), "123456789012345");
    w.SetFocus(amount_keypad::kFirstField);
  });
  toolkit_->QueueClick(Digit(9));  // dropped, but the field still gets focus
  toolkit_->Queue([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(amount_keypad::kAmount), "123456789012345");
    EXPECT_EQ(w.focus()->Text(), "CTXT");
  });
  toolkit_->QueueClick(amount_keypad::kClear);
  EXPECT_EQ(FieldBeforeTick(), "");
}

TEST_F(KeypadTest, TextTypedOnAKeyboard) {
  struct Case {
    const char* typed;
    // The expected amount in ten-thousandths: 12.5 is 125000. "1,500" gives 10000, that is 1,
    // because conversion stops at the comma, and text without a leading number gives 0.
    int64_t raw;
  };
  for (const Case& c : {Case{"12.5", 125000}, Case{"1,500", 10000},
                        Case{"abc", 0}, Case{"-3", -30000}}) {
    toolkit_->QueueClick(amount_keypad::kClear);  // the focus to CTXT
    toolkit_->QueueType(c.typed);
    FieldBeforeTick();
    EXPECT_TRUE(CurrentDeductionState().KeypadAccepted);
    EXPECT_EQ(CurrentDeductionState().KeypadAmount.raw(), c.raw) << c.typed;
  }
}

TEST_F(KeypadTest, KeysBeforeAnyButtonGoIntoTxt) {
  // The focus starts on the first field, so typed keys land there and the amount stays empty; the
  // tick therefore yields zero.
  toolkit_->QueueType("55");
  toolkit_->QueueKey(ui::kKeyEnter);  // presses no button
  toolkit_->Queue([](HeadlessWindow& w) {
    EXPECT_EQ(w.Text(amount_keypad::kFirstField), "55");
    EXPECT_FALSE(w.unloaded());
  });
  EXPECT_EQ(FieldBeforeTick(), "");
  EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency());
}

TEST_F(KeypadTest, TheLargestAmountConvertsAndOneMoreDoesNot) {
  // Scaled by 10000 this is 9223372036854770000, just under the 64-bit maximum of
  // 9223372036854775807. One unit more gives 9223372036854780000, which does not fit, although
  // both texts pass the fifteen-digit limit.
  Digits("922337203685477");
  FieldBeforeTick();
  EXPECT_EQ(CurrentDeductionState().KeypadAmount.raw(), 9223372036854770000);

  // One more: an orderly message, the window stays open, nothing written.
  CurrentDeductionState().KeypadAccepted = false;
  CurrentDeductionState().KeypadAmount = Currency::FromUnits(5);
  Digits("922337203685478");
  toolkit_->QueueClick(amount_keypad::kTick);
  toolkit_->Queue([this](HeadlessWindow& w) {
    // A message box owned by the keypad, which stays open behind it with its
    // amount; nothing is shown over the keys.
    EXPECT_FALSE(w.unloaded());
    EXPECT_EQ(w.message(), "");
    EXPECT_EQ(w.Text(amount_keypad::kAmount), "922337203685478");
    // ASSERT leaves only this lambda, guarding the index below; the queued cross still runs and
    // closes the window.
    ASSERT_EQ(toolkit_->message_boxes().size(), 1u);
    const std::string& box = toolkit_->message_boxes()[0];
    EXPECT_NE(box.find("Overflow"), std::string::npos) << box;
    EXPECT_NE(box.find("922337203685478"), std::string::npos) << box;
    EXPECT_EQ(toolkit_->message_box_owners()[0], "MNQTY");
    EXPECT_FALSE(CurrentDeductionState().KeypadAccepted);
    EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency::FromUnits(5));
  });
  toolkit_->QueueClick(amount_keypad::kCross);
  ThreadAmountKeypad().ShowModal();
  EXPECT_FALSE(CurrentDeductionState().KeypadAccepted);
  EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency());
}

TEST_F(KeypadTest, OverflowKeepsTheEarlierResultUntilAButtonCloses) {
  CurrentDeductionState().KeypadAccepted = false;
  CurrentDeductionState().KeypadAmount = Currency::FromUnits(5);
  Digits("999999999999999");
  toolkit_->QueueClick(amount_keypad::kTick);
  // After the failed tick the system close writes nothing, so the seeded 5 survives, whereas a
  // cross would set the amount to zero.
  toolkit_->Queue([](HeadlessWindow& w) { w.CloseBySystem(); });
  ThreadAmountKeypad().ShowModal();
  EXPECT_FALSE(CurrentDeductionState().KeypadAccepted);  // not true alone
  EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency::FromUnits(5));
}

TEST_F(KeypadTest, CrossDiscardsTheDigitsAndAnEarlierAmount) {
  Digits("42");
  FieldBeforeTick();
  ASSERT_EQ(CurrentDeductionState().KeypadAmount, Currency::FromUnits(42));
  Digits("77");
  toolkit_->QueueClick(amount_keypad::kCross);
  ThreadAmountKeypad().ShowModal();
  EXPECT_FALSE(CurrentDeductionState().KeypadAccepted);
  EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency());
  // Reopened after an accepted amount: empty again.
  EXPECT_EQ(FieldBeforeTick(), "");
}

TEST_F(KeypadTest, ClosingByTheSystemKeepsThePreviousValues) {
  toolkit_->Queue([](HeadlessWindow& w) { w.CloseBySystem(); });
  ThreadAmountKeypad().ShowModal();
  EXPECT_FALSE(CurrentDeductionState().KeypadAccepted);
  EXPECT_EQ(CurrentDeductionState().KeypadAmount, Currency());
}

TEST_F(KeypadTest, ASwipeTypesIntoTheFocusedFieldAndItsEnterPressesNothing) {
  // The click puts the focus on the amount field, so the swipe lands there: 1 plus 17 digits makes
  // 18, of which the first 15 stay.
  toolkit_->QueueClick(Digit(1));
  toolkit_->QueueSwipe("23456789012345678");
  toolkit_->Queue([](HeadlessWindow& w) { EXPECT_FALSE(w.unloaded()); });
  EXPECT_EQ(FieldBeforeTick(), "123456789012345");
}

TEST(KeypadLayout, GridAndTabOrder) {
  const ui::FormLayout& layout = amount_keypad::Layout();
  EXPECT_EQ(layout.caption, "");
  EXPECT_FALSE(layout.title_bar);
  EXPECT_FALSE(layout.control_box);
  EXPECT_EQ(layout.border, ui::FormLayout::Border::kSizable);
  struct Place {
    int digit, left, top;
  };
  // Columns are 1440 apart and rows 1200, with 7, 8, 9 on top: 4 sits at 1440 + 1200 = 2640, and 0
  // in the middle column of the fourth row.
  for (const Place& p :
       {Place{7, 120, 1440}, Place{8, 1560, 1440}, Place{9, 3000, 1440},
        Place{4, 120, 2640}, Place{3, 3000, 3840}, Place{0, 1560, 5040}}) {
    const ui::ControlLayout* c = layout.Find(Digit(p.digit));
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->left, p.left) << p.digit;
    EXPECT_EQ(c->top, p.top) << p.digit;
    EXPECT_EQ(c->caption, std::to_string(p.digit));
  }
  EXPECT_EQ(layout.Find(amount_keypad::kTick)->top, 5025);
  EXPECT_EQ(testing::TabOrder(layout),
            (std::vector<std::string>{
                "Txt", "CTXT", "Command1", "POK", "PCLEAR", "TBUT(9)",
                "TBUT(8)", "TBUT(7)", "TBUT(6)", "TBUT(5)", "TBUT(4)",
                "TBUT(3)", "TBUT(2)", "TBUT(1)", "TBUT(0)"}));
}

}  // namespace
}  // namespace kelmacc
