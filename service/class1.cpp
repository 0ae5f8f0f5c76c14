/*
 * Runs one deduction per call: ApplyMemberDeduction turns what goes wrong into Error, while
 * RunDeduction fills the thread's DeductionState, shows the thread's dialog and takes the answer
 * from the same state. The state, not arguments, carries the input and the result, so it must be
 * filled before ShowModal. The dialog is made on first use and kept in its slot for later calls.
 */
#include "service/class1.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "base/error.h"
#include "base/thread_slot.h"
#include "service/deduction_state.h"
#include "service/validation_dialog.h"
#include "settings/business_date.h"
#include "settings/ini_file.h"

namespace kelmacc {
namespace {

std::unique_ptr<ValidationDialog>& ThreadDialogSlot() {
  return ThreadObject<std::unique_ptr<ValidationDialog>>();
}

}  // namespace

ValidationDialog& ThreadValidationDialog() {
  std::unique_ptr<ValidationDialog>& dialog = ThreadDialogSlot();
  if (!dialog) dialog = MakeValidationDialog();
  return *dialog;
}

namespace internal {
void ReplaceThreadValidationDialogForTesting(
    std::unique_ptr<ValidationDialog> dialog) {
  ThreadDialogSlot() = std::move(dialog);
}
}  // namespace internal

std::string Class1::ApplyMemberDeduction(
    std::shared_ptr<db::Connection> zDBConnection, Currency zAmtdue) {
  // The one place where other exceptions become the library's error, so that
  // a host only ever sees kelmacc::Error.
  try {
    return RunDeduction(std::move(zDBConnection), zAmtdue);
  } catch (const Error&) {
    // Caught ahead of the wider clauses, which would otherwise replace its code with
    // kInternalError.
    throw;
  } catch (const std::bad_alloc&) {
    throw Error(kOutOfMemory, "Out of memory");
  } catch (const std::exception& e) {
    throw Error(kInternalError, std::string("Internal error: ") + e.what());
  } catch (...) {
    throw Error(kInternalError, "Internal error: an unknown exception");
  }
}

std::string Class1::RunDeduction(std::shared_ptr<db::Connection> zDBConnection,
                                 Currency zAmtdue) {
  DeductionState& state = CurrentDeductionState();
  state.AmountDue = zAmtdue;
  // Set before the dialog shows, so a result left untouched returns "ERROR" below.
  state.ResultText = "ERROR";
  LoadBusinessDate();
  state.DbConnection = std::move(zDBConnection);
  ThreadValidationDialog().ShowModal();
  if (state.ResultText == "ERROR") return "ERROR";
  return NumberText(FieldValue(state.ResultText));
}

std::string Class1::GetVersion() const { return "20131206"; }

}  // namespace kelmacc
