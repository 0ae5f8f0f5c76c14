#include "kelmacc/dialogs/validation/validation_window.h"

#include <memory>
#include <string>

#include "kelmacc/base/error.h"
#include "kelmacc/base/money.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/digit_keys.h"
#include "kelmacc/dialogs/keypad/amount_keypad.h"
#include "kelmacc/dialogs/validation/lookup.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_path.h"

namespace kelmacc {

using validation::Txt;

void ValidationWindow::ShowModal() {
  ui::CurrentToolkit().ShowModal(validation::Layout(), *this);
}

void ValidationWindow::Load(ui::Form& form) {
  form.SetBorderNone(validation::kErrorPanel);
  form.SetText(Txt(validation::kValueToDeduct),
               MoneyText(CurrentDeductionState().AmountDue));
  form.SetLeft(validation::kReaderCardNo, validation::kHiddenLeft);
}

void ValidationWindow::KeyDown(ui::Form& form, const ui::ControlId& id,
                               int key_code, int /*shift*/) {
  if (id == validation::kReaderCardNo && key_code == ui::kKeyEnter) {
    LookUpCard(form, validation::kReaderCardNo);
  }
}

void ValidationWindow::LookUpCard(ui::Form& form, const ui::ControlId& field) {
  // The card number goes to the lookup as typed: it is a bound parameter of
  // the staff query, so a quote in it needs no doubling.
  const std::string card_number = form.Text(field);
  if (card_number.empty()) return;
  bool found = false;
  try {
    found = LookupMember(form, card_number);
  } catch (const Error& e) {
    ShowFailedLookup(form, e);
    return;
  }
  if (found) {
    // Save is enabled exactly when a tap on it would charge: a member whose
    // balance does not cover the value to deduct disables it, whoever was
    // shown before.
    form.SetEnabled(validation::kSave, SaveRuleHolds(form));
    form.SetVisible(validation::kErrorPanel, false);
    form.SetVisible(validation::kDetails, true);
  } else {
    // A card of nobody leaves no earlier member behind the red panel for
    // Save to charge: the details are emptied, as Close empties them, and
    // Save follows the Save rule on the emptied fields both ways (a value
    // to deduct above 0 disables it; 0 or less keeps it, charging nobody).
    ClearDetailFields(form);
    form.SetEnabled(validation::kSave, SaveRuleHolds(form));
    form.SetVisible(validation::kErrorPanel, true);
    form.SetVisible(validation::kDetails, false);
  }
  form.SetText(field, "");
}

void ValidationWindow::ShowFailedLookup(ui::Form& form, const Error& error) {
  ClearDetailFields(form);
  form.SetEnabled(validation::kSave, false);
  form.SetText(validation::kCardNo, "");
  form.SetText(validation::kReaderCardNo, "");
  form.ShowMessage(ui::FailureMessage(error));
}

void ValidationWindow::TabClick(ui::Form& form, const ui::ControlId& id,
                                int /*previous_tab*/) {
  if (id != validation::kTabs) return;
  switch (form.SelectedTab(validation::kTabs)) {
    case validation::kReaderTab:
      form.SetText(validation::kReaderCardNo, "");
      form.SetFocus(validation::kReaderCardNo);
      break;
    case validation::kKeypadTab:
      form.SetText(validation::kCardNo, "");
      form.SetFocus(validation::kCardNo);
      break;
    default:
      break;
  }
}

void ValidationWindow::Click(ui::Form& form, const ui::ControlId& id) {
  if (id == validation::kLookUp) {
    LookUpCard(form, validation::kCardNo);
  } else if (IsDigitKey(id)) {
    EnterDigit(form, validation::kCardNo, id);
  } else if (id == validation::kClearCard) {
    ClearEntry(form, validation::kCardNo);
  } else if (id == validation::kChangeAmount) {
    ChangeValueToDeduct(form);
  } else if (id.name == validation::kSave.name) {
    Save(form);  // the element index is not examined
  } else if (id == validation::kExit) {
    CurrentDeductionState().ResultText = "ERROR";
    form.Unload();
  } else if (id == validation::kCloseError) {
    form.SetVisible(validation::kErrorPanel, false);
    form.SetVisible(validation::kDetails, true);
    ClearDetailFields(form);
  }
}

void ValidationWindow::ChangeValueToDeduct(ui::Form& form) {
  ThreadAmountKeypad().ShowModal();
  const DeductionState& state = CurrentDeductionState();
  if (!state.KeypadAccepted) return;
  form.SetText(Txt(validation::kValueToDeduct), MoneyText(state.KeypadAmount));
  form.SetEnabled(validation::kSave, SaveRuleHolds(form));
}

bool ValidationWindow::BalanceStillCovers(ui::Form& form) {
  // With no member shown there is no balance to ask the database for.
  if (form.Text(Txt(0)).empty()) return true;
  std::string balance;
  try {
    balance = MoneyText(MemberBalance(form));
  } catch (const Error& e) {
    ShowFailedLookup(form, e);
    return false;
  }
  if (balance == form.Text(Txt(validation::kBalance))) return true;
  form.SetText(Txt(validation::kBalance), balance);
  if (SaveRuleHolds(form)) return true;
  form.SetEnabled(validation::kSave, false);
  form.ShowMessage(
      "The balance changed while this window was open: it is now " + balance +
      ". Lower the value to deduct, or Exit.");
  return false;
}

void ValidationWindow::Save(ui::Form& form) {
  if (!SaveRuleHolds(form)) return;
  if (!BalanceStillCovers(form)) return;
  const std::string result =
      NumberText(FieldValue(form.Text(Txt(validation::kValueToDeduct))));
  // The staff code must reach the settings file before the result is
  // recorded: a Save that the host cannot see would make it charge whoever was
  // saved before. On failure the window stays open and ResultText "ERROR".
  try {
    WriteIniValue("Temp", "StaffReturnCode", form.Text(Txt(0)), SettingsPath());
  } catch (const Error& e) {
    Error failed(e.number(),
                 "The staff code could not be saved: " + e.description());
    throw failed.WithCause(e.cause() == Cause::kSettingsBusy
                               ? Cause::kSettingsBusy
                               : Cause::kSettingsFile);
  }
  CurrentDeductionState().ResultText = result;
  form.Unload();
}

}  // namespace kelmacc
