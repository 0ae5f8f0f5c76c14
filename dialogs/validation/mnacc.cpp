#include "dialogs/validation/mnacc.h"

#include <memory>
#include <string>

#include "dialogs/keypad/mnqty.h"
#include "dialogs/validation/lookup.h"
#include "dialogs/validation/mnacc_layout.h"
#include "service/deduction_state.h"
#include "service/error.h"
#include "service/money.h"
#include "settings/module1.h"
#include "settings/settings_path.h"

namespace kelmacc {

using mnacc::Txt;

std::unique_ptr<ValidationDialog> MakeValidationDialog() {
  return std::make_unique<ValidationWindow>();
}

void ValidationWindow::ShowModal() {
  ui::CurrentToolkit().ShowModal(mnacc::Layout(), *this);
}

void ValidationWindow::Load(ui::Form& form) {
  form.SetBorderNone(mnacc::kErrorPanel);
  form.SetText(Txt(mnacc::kValueToDeduct),
               MoneyText(CurrentDeductionState().AmountDue));
  form.SetLeft(mnacc::kReaderCardNo, mnacc::kHiddenLeft);
}

void ValidationWindow::KeyDown(ui::Form& form, const ui::ControlId& id,
                               int key_code, int /*shift*/) {
  if (id == mnacc::kReaderCardNo && key_code == ui::kKeyEnter) {
    LookUpCard(form, mnacc::kReaderCardNo);
  }
}

void ValidationWindow::LookUpCard(ui::Form& form, const ui::ControlId& field) {
  // The card number goes to the lookup as typed: it is a bound parameter of
  // the staff query, so a quote in it needs no doubling.
  const std::string card_number = form.Text(field);
  if (card_number.empty()) return;
  const bool found = LookupMember(form, card_number);
  if (found) {
    form.SetVisible(mnacc::kErrorPanel, false);
    form.SetVisible(mnacc::kDetails, true);
  } else {
    form.SetVisible(mnacc::kErrorPanel, true);
    form.SetVisible(mnacc::kDetails, false);
  }
  form.SetText(field, "");
}

void ValidationWindow::TabClick(ui::Form& form, const ui::ControlId& id,
                                int /*previous_tab*/) {
  if (id != mnacc::kTabs) return;
  switch (form.SelectedTab(mnacc::kTabs)) {
    case mnacc::kReaderTab:
      form.SetText(mnacc::kReaderCardNo, "");
      form.SetFocus(mnacc::kReaderCardNo);
      break;
    case mnacc::kKeypadTab:
      form.SetText(mnacc::kCardNo, "");
      form.SetFocus(mnacc::kCardNo);
      break;
    default:
      break;
  }
}

void ValidationWindow::Click(ui::Form& form, const ui::ControlId& id) {
  if (id == mnacc::kLookUp) {
    LookUpCard(form, mnacc::kCardNo);
  } else if (id.name == "TBUT") {
    form.SetText(mnacc::kCardNo, form.Text(mnacc::kCardNo) + form.Caption(id));
    form.SetFocus(mnacc::kCardNo);
  } else if (id == mnacc::kClearCard) {
    form.SetText(mnacc::kCardNo, "");
    form.SetFocus(mnacc::kCardNo);
  } else if (id == mnacc::kChangeAmount) {
    ChangeValueToDeduct(form);
  } else if (id.name == mnacc::kSave.name) {
    Save(form);  // the element index is not examined
  } else if (id == mnacc::kExit) {
    CurrentDeductionState().ResultText = "ERROR";
    form.Unload();
  } else if (id == mnacc::kCloseError) {
    form.SetVisible(mnacc::kErrorPanel, false);
    form.SetVisible(mnacc::kDetails, true);
    ClearDetailFields(form);
  }
}

void ValidationWindow::ChangeValueToDeduct(ui::Form& form) {
  ThreadAmountKeypad().ShowModal();
  const DeductionState& state = CurrentDeductionState();
  if (!state.KeypadAccepted) return;
  form.SetText(Txt(mnacc::kValueToDeduct), MoneyText(state.KeypadAmount));
  form.SetEnabled(mnacc::kSave, SaveRuleHolds(form));
}

void ValidationWindow::Save(ui::Form& form) {
  if (!SaveRuleHolds(form)) return;
  const std::string result =
      NumberText(FieldValue(form.Text(Txt(mnacc::kValueToDeduct))));
  // The staff code must reach the settings file before the result is
  // recorded: a Save that the host cannot see would make it charge whoever was
  // saved before. On failure the window stays open and ResultText "ERROR".
  try {
    WriteIniValue("Temp", "StaffReturnCode", form.Text(Txt(0)), SettingsPath());
  } catch (const Error& e) {
    throw Error(e.number(),
                "The staff code could not be saved: " + e.description());
  }
  CurrentDeductionState().ResultText = result;
  form.Unload();
}

}  // namespace kelmacc
