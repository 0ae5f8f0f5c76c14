// The state that Class1 and the two dialogs share on one thread.
//
// One record per thread, created with the values below the first time the
// library runs on the thread and discarded when the thread ends (releasing the
// connection it still references). Only the owning thread touches it, so
// nothing is locked.
#ifndef KELMACC_DEDUCTION_DEDUCTION_STATE_H_
#define KELMACC_DEDUCTION_DEDUCTION_STATE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "kelmacc/base/money.h"
#include "kelmacc/db/connection.h"

namespace kelmacc {

// The fields keep their PascalCase spelling, not the style's snake_case, on
// purpose: they are the published names of the state, the names its
// documentation gives each field.
struct DeductionState {
  // The caller's connection; kept after the call until the next call on the
  // thread replaces it.
  std::shared_ptr<db::Connection> DbConnection;
  Currency AmountDue;
  // "ERROR", or the number text of the saved value.
  std::string ResultText;
  // "yyyy-mm-dd".
  std::string BusinessDate;
  int16_t BusinessMonth = 0;  // 1 to 12 once loaded
  int32_t BusinessYear = 0;
  // Written by the amount keypad each time it closes through a button; read by
  // the validation dialog right after that. No call resets them.
  bool KeypadAccepted = false;
  Currency KeypadAmount;
};

// The calling thread's record.
DeductionState& CurrentDeductionState();

// Fills BusinessDate, BusinessMonth and BusinessYear of the calling thread's
// DeductionState from the settings file (ReadBusinessDate). Throws Error 13
// "Type mismatch" when the value is missing, empty or not a date; the state
// is then unchanged.
void LoadBusinessDate();

}  // namespace kelmacc

#endif  // KELMACC_DEDUCTION_DEDUCTION_STATE_H_
