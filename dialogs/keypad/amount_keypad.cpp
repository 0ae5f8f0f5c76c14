/*
 * Shows a modal keypad window for typing an amount and hands the result back through the shared
 * DeductionState. The layout is built once, on first use, and Click then edits the amount field
 * until the cross or the tick ends the entry. Both write KeypadAccepted and KeypadAmount before
 * they unload the form. ShowModal itself returns nothing, so a caller reads those two fields after
 * it and uses the amount only when KeypadAccepted is true.
 */
#include "dialogs/keypad/amount_keypad.h"

#include <memory>
#include <string>

#include "base/error.h"
#include "base/money.h"
#include "dialogs/digit_keys.h"
#include "service/deduction_state.h"

namespace kelmacc {
namespace amount_keypad {
namespace {

using ui::ControlId;
using ui::ControlKind;
using ui::ControlLayout;
using ui::Font;
using ui::FormLayout;

FormLayout Build() {
  const Font small_bold{"Tahoma", 9.75, true};
  FormLayout form;
  form.name = "MNQTY";
  form.caption = "";
  form.client_width = 4605;
  form.client_height = 6315;
  form.font = Font{"Tahoma", 14.25, true};
  form.title_bar = false;
  form.control_box = false;
  form.border = FormLayout::Border::kSizable;
  form.centered = true;
  // Over the top row of keys, which it lets clicks through to.
  form.message_area = FormLayout::Area{195, 1440, 4305, 1095};
  auto& c = form.controls;
  // Tab order: Txt, CTXT, Command1, POK, PCLEAR, TBUT(9) down to TBUT(0).
  c.push_back(ui::MakeControl({"Frame1"}, ControlKind::kFrame, {}, "", 75, 0,
                              4455, 6255, -1));
  ControlLayout frame2 = ui::MakeControl(
      {"Frame2"}, ControlKind::kFrame, {"Frame1"}, "", 120, 360, 4215, 855, -1);
  frame2.font = small_bold;
  c.push_back(frame2);
  ControlLayout amount = ui::MakeControl(
      kAmount, ControlKind::kTextField, {"Frame2"}, "", 120, 240, 3135, 495, 1);
  amount.max_length = 15;
  c.push_back(amount);
  ControlLayout clear = ui::MakeControl(
      kClear, ControlKind::kButton, {"Frame2"}, "X", 3360, 240, 735, 495, 2);
  clear.font = small_bold;
  c.push_back(clear);
  for (int digit = 0; digit <= 9; ++digit) {
    // Key places are relative to Frame1, which stands 75 twips from the window's left edge: key 7
    // at left 120 appears at 195, where the message area begins. Column 1 puts the "0" key at
    // 1560, between the cross at 120 and the tick at 3000.
    const auto [left, top] = DigitKeyPlace(digit, /*zero_column=*/1);
    ControlLayout button = ui::MakeControl(
        Digit(digit), ControlKind::kButton, {"Frame1"}, std::to_string(digit),
        left, top, 1335, 1095, 5 + (9 - digit));
    button.font = Font{"Tahoma", 24, true};
    c.push_back(button);
  }
  ControlLayout cross = ui::MakeControl(
      kCross, ControlKind::kButton, {"Frame1"}, "", 120, 5040, 1335, 1095, 4);
  cross.picture = ui::Picture::kRedCross;
  c.push_back(cross);
  ControlLayout tick = ui::MakeControl(kTick, ControlKind::kButton, {"Frame1"},
                                       "", 3000, 5025, 1335, 1095, 3);
  tick.picture = ui::Picture::kGreenTick;
  c.push_back(tick);
  c.push_back(ui::MakeControl(kFirstField, ControlKind::kTextField, {}, "", 0,
                              105, 240, 465, 0));
  return form;
}

}  // namespace

const ui::FormLayout& Layout() {
  // Built on the first call and kept until the program ends, so the returned reference stays valid
  // while a window uses it.
  static const ui::FormLayout layout = Build();
  return layout;
}

}  // namespace amount_keypad

void AmountKeypad::ShowModal() {
  ui::CurrentToolkit().ShowModal(amount_keypad::Layout(), *this);
}

void AmountKeypad::Click(ui::Form& form, const ui::ControlId& id) {
  DeductionState& state = CurrentDeductionState();
  // Matches by name alone, so one branch serves all ten digit keys. The key's caption is the digit
  // appended: "12" and key 5 give "125".
  if (id.name == "TBUT") {
    form.SetText(amount_keypad::kAmount,
                 form.Text(amount_keypad::kAmount) + form.Caption(id));
    form.SetFocus(amount_keypad::kAmount);
  } else if (id == amount_keypad::kClear) {
    form.SetText(amount_keypad::kAmount, "");
    form.SetFocus(amount_keypad::kAmount);
  } else if (id == amount_keypad::kCross) {
    // Cancelling also clears the amount, so no sum from an earlier use is left behind.
    state.KeypadAccepted = false;
    state.KeypadAmount = Currency();
    form.Unload();
  } else if (id == amount_keypad::kTick) {
    // The amount is converted before either result field is written, so the
    // caller never sees KeypadAccepted true with the amount of an earlier use.
    const std::string text = form.Text(amount_keypad::kAmount);
    Currency amount;
    try {
      amount = Currency::FromDouble(FieldValue(text));
    } catch (const Error& e) {
      // Only an overflow is reworded, to show the text that was typed; other errors pass on
      // unchanged. Either throw skips the lines below, so the result fields keep their values and
      // the form is not unloaded here.
      if (e.number() != kOverflow) throw;
      throw Error(kOverflow, "Overflow: " + text +
                                 " is more than the largest amount, "
                                 "922337203685477.5807");
    }
    state.KeypadAccepted = true;
    state.KeypadAmount = amount;
    form.Unload();
  }
}

AmountKeypad& ThreadAmountKeypad() {
  // Each thread gets its own keypad, made on first use and destroyed when the thread ends, so the
  // reference must not outlive the thread.
  thread_local std::unique_ptr<AmountKeypad> keypad;
  if (!keypad) keypad = std::make_unique<AmountKeypad>();
  return *keypad;
}

}  // namespace kelmacc
