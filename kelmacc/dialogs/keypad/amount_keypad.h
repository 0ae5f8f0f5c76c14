// The amount keypad, MNQTY: the modal touch-screen keypad on which the value
// to deduct is changed.
//
// It hands its result back through KeypadAccepted and KeypadAmount of the
// thread's DeductionState, writing both only when it closes through one of its
// buttons: the cross gives false and 0, the tick true and the amount read from
// its field. It reads nothing from the state and knows nothing of the balance.
#ifndef KELMACC_DIALOGS_KEYPAD_AMOUNT_KEYPAD_H_
#define KELMACC_DIALOGS_KEYPAD_AMOUNT_KEYPAD_H_

#include "kelmacc/dialogs/keypad/amount_keypad_layout.h"
#include "kelmacc/ui/form.h"

namespace kelmacc {

class AmountKeypad : public ui::FormHandler {
 public:
  // Shows the keypad modally on the thread's toolkit, loaded afresh from its
  // design settings, and returns once it has closed.
  void ShowModal();

  void Click(ui::Form& form, const ui::ControlId& id) override;
};

// The calling thread's keypad object, created on first need.
AmountKeypad& ThreadAmountKeypad();

}  // namespace kelmacc

#endif  // KELMACC_DIALOGS_KEYPAD_AMOUNT_KEYPAD_H_
