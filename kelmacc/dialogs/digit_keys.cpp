/*
 * Builds an amount by joining captions as text, so "12" and key 5 give "125", and returns the
 * focus to the field after each change.
 */
#include "kelmacc/dialogs/digit_keys.h"

namespace kelmacc {

bool IsDigitKey(const ui::ControlId& id) {
  return id.name == "TBUT" && id.index >= 0 && id.index <= 9;
}

void EnterDigit(ui::Form& form, const ui::ControlId& field,
                const ui::ControlId& key) {
  form.SetText(field, form.Text(field) + form.Caption(key));
  form.SetFocus(field);
}

void ClearEntry(ui::Form& form, const ui::ControlId& field) {
  form.SetText(field, "");
  form.SetFocus(field);
}

}  // namespace kelmacc
