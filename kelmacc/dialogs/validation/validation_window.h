// The "Validation" window, MNACC, through which one deduction is carried out.
//
// The staff member swipes a card (tab "MSR Slot") or keys its number (tab
// "Keypad"); the window shows the member's details or the red "Account No
// Found !!!" panel, lets the value to deduct be changed on the amount keypad,
// and closes through Save (staff code written to the settings file, number
// text of the value recorded in ResultText) or Exit ("ERROR"). It keeps no
// data of its own: everything it shows lives in its controls.
#ifndef KELMACC_DIALOGS_VALIDATION_VALIDATION_WINDOW_H_
#define KELMACC_DIALOGS_VALIDATION_VALIDATION_WINDOW_H_

#include "kelmacc/base/error.h"
#include "kelmacc/deduction/validation_dialog.h"
#include "kelmacc/ui/form.h"

namespace kelmacc {

class ValidationWindow : public ValidationDialog, public ui::FormHandler {
 public:
  // Shows the window modally on the thread's toolkit, loaded afresh from its
  // design settings.
  void ShowModal() override;

  void Load(ui::Form& form) override;
  void Click(ui::Form& form, const ui::ControlId& id) override;
  void TabClick(ui::Form& form, const ui::ControlId& id,
                int previous_tab) override;
  void KeyDown(ui::Form& form, const ui::ControlId& id, int key_code,
               int shift) override;

 private:
  // Looks the card number in `field` up and shows the matching panel; a
  // lookup that fails is shown by ShowFailedLookup.
  void LookUpCard(ui::Form& form, const ui::ControlId& field);
  // After a lookup that failed with a database or member-data error: nothing
  // of an earlier member may be charged. Empties the detail fields TXT(0) to
  // TXT(4) and both card fields, disables Save (enabled again only by a
  // successful lookup or the "..." handler's Save rule), and shows the error
  // in the window until the next click or key press. The panels stay as
  // they were.
  void ShowFailedLookup(ui::Form& form, const Error& error);
  void ChangeValueToDeduct(ui::Form& form);
  // At Save, with a member shown (TXT(0) not empty): another till may have
  // charged the member since the lookup, so the used allowance is asked for
  // again. A changed balance is shown in TXT(4); when the value to deduct no
  // longer fits it, Save is disabled, the window says so and nothing is
  // saved. A query that fails is a failed lookup (ShowFailedLookup). Returns
  // whether Save may go on. With no member shown it asks nothing.
  bool BalanceStillCovers(ui::Form& form);
  // Save: the Save rule, the balance checked again, then the staff code
  // written and the value recorded.
  void Save(ui::Form& form);
};

}  // namespace kelmacc

#endif  // KELMACC_DIALOGS_VALIDATION_VALIDATION_WINDOW_H_
