// The seam between the deduction service and the validation dialog.
//
// Class1 shows the dialog it was made with; by default the library's own,
// of which each thread keeps one object, created the first time a deduction
// on the thread needs it and reused by later calls. ShowModal loads
// the window afresh from its design settings and returns once the window has
// unloaded itself, leaving ResultText of the thread's DeductionState as
// "ERROR" (Exit) or the number text of the saved value (Save).
#ifndef KELMACC_DEDUCTION_VALIDATION_DIALOG_H_
#define KELMACC_DEDUCTION_VALIDATION_DIALOG_H_

#include <memory>

namespace kelmacc {

class ValidationDialog {
 public:
  virtual ~ValidationDialog() = default;
  // Shows the window modally, without owner window. Throws kelmacc::Error when
  // the window cannot be created or shown.
  virtual void ShowModal() = 0;
};

// The calling thread's own dialog object (the library's "Validation"
// window), created on first need.
ValidationDialog& ThreadValidationDialog();

// Creates the library's own validation dialog (the "Validation" window).
std::unique_ptr<ValidationDialog> MakeValidationDialog();

}  // namespace kelmacc

#endif  // KELMACC_DEDUCTION_VALIDATION_DIALOG_H_
