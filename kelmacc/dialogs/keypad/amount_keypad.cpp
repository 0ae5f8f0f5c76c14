#include "kelmacc/dialogs/keypad/amount_keypad.h"

#include <memory>
#include <string>

#include "kelmacc/base/error.h"
#include "kelmacc/base/money.h"
#include "kelmacc/base/thread_object.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/digit_keys.h"
#include "kelmacc/ui/cashier_messages.h"

namespace kelmacc {
void AmountKeypad::ShowModal() {
  ui::CurrentToolkit().ShowModal(amount_keypad::Layout(), *this);
}

void AmountKeypad::Click(ui::Form& form, const ui::ControlId& id) {
  DeductionState& state = CurrentDeductionState();
  if (IsDigitKey(id)) {
    EnterDigit(form, amount_keypad::kAmount, id);
  } else if (id == amount_keypad::kClear) {
    ClearEntry(form, amount_keypad::kAmount);
  } else if (id == amount_keypad::kCross) {
    state.KeypadAccepted = false;
    state.KeypadAmount = Currency();
    form.Unload();
  } else if (id == amount_keypad::kTick) {
    // The amount is converted before either result field is written, so the
    // caller never sees KeypadAccepted true with the amount of an earlier use.
    // An amount too large for Currency is reported in a message box of the
    // keypad's own: the keypad stays open behind it with its amount, and
    // neither result field changes.
    const std::string text = form.Text(amount_keypad::kAmount);
    Currency amount;
    try {
      amount = Currency::FromDouble(FieldValue(text));
    } catch (const Error& e) {
      if (e.number() != kOverflow) throw;
      ui::CurrentToolkit().ShowMessageBox(CashierMessage(
          Error(kOverflow, "Overflow: " + text +
                               " is more than the largest amount, "
                               "922337203685477.5807")
              .WithCause(Cause::kAmountTooLarge)));
      return;
    }
    state.KeypadAccepted = true;
    state.KeypadAmount = amount;
    form.Unload();
  }
}

AmountKeypad& ThreadAmountKeypad() {
  std::unique_ptr<AmountKeypad>& keypad =
      ThreadObject<std::unique_ptr<AmountKeypad>>();
  if (!keypad) keypad = std::make_unique<AmountKeypad>();
  return *keypad;
}

}  // namespace kelmacc
