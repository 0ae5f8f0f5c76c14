// The digit entry both touch keypads share: a control array TBUT(0) to
// TBUT(9) whose captions are the digits, and a field the digits go into.
#ifndef KELMACC_DIALOGS_DIGIT_KEYS_H_
#define KELMACC_DIALOGS_DIGIT_KEYS_H_

#include "kelmacc/ui/form.h"

namespace kelmacc {

// True for a click on one of the digit keys.
bool IsDigitKey(const ui::ControlId& id);

// A digit key was clicked: appends its caption to `field` (a digit beyond the
// field's maximum length is dropped) and gives `field` the focus.
void EnterDigit(ui::Form& form, const ui::ControlId& field,
                const ui::ControlId& key);

// The "X" key was clicked: empties `field` and gives it the focus.
void ClearEntry(ui::Form& form, const ui::ControlId& field);

}  // namespace kelmacc

#endif  // KELMACC_DIALOGS_DIGIT_KEYS_H_
