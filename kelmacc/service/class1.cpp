#include "kelmacc/service/class1.h"

#include <new>
#include <stdexcept>
#include <utility>

#include "kelmacc/base/error.h"
#include "kelmacc/base/thread_object.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/deduction/validation_dialog.h"
#include "kelmacc/settings/business_date.h"
#include "kelmacc/settings/ini_file.h"

namespace kelmacc {
namespace {

std::unique_ptr<ValidationDialog>& ThreadDialogSlot() {
  return ThreadObject<std::unique_ptr<ValidationDialog>>();
}

// Marks the thread's deduction as running for the lifetime of the object.
// The validation window's modal loop dispatches messages, so a host timer or
// an incoming COM call can call ApplyMemberDeduction again on the same
// thread; that call would overwrite the running one's state, so it is
// refused before it touches anything.
struct RunningFlag {
  bool running = false;
};

class RunningDeduction {
 public:
  RunningDeduction() : flag_(ThreadObject<RunningFlag>()) {
    if (flag_.running) {
      throw Error(kInvalidArgument,
                  "A deduction is already running on this thread: "
                  "ApplyMemberDeduction cannot be called again until it ends");
    }
    flag_.running = true;
  }
  ~RunningDeduction() { flag_.running = false; }
  RunningDeduction(const RunningDeduction&) = delete;
  RunningDeduction& operator=(const RunningDeduction&) = delete;

 private:
  RunningFlag& flag_;
};

}  // namespace

ValidationDialog& ThreadValidationDialog() {
  std::unique_ptr<ValidationDialog>& dialog = ThreadDialogSlot();
  if (!dialog) dialog = MakeValidationDialog();
  return *dialog;
}

std::string Class1::ApplyMemberDeduction(
    std::shared_ptr<db::Connection> zDBConnection, Currency zAmtdue) {
  // The one place where other exceptions become the library's error, so that
  // a host only ever sees kelmacc::Error.
  try {
    RunningDeduction running;
    return RunDeduction(std::move(zDBConnection), zAmtdue);
  } catch (const Error&) {
    throw;
  } catch (...) {
    throw CurrentExceptionAsError();
  }
}

std::string Class1::RunDeduction(std::shared_ptr<db::Connection> zDBConnection,
                                 Currency zAmtdue) {
  DeductionState& state = CurrentDeductionState();
  state.AmountDue = zAmtdue;
  state.ResultText = "ERROR";
  LoadBusinessDate();
  state.DbConnection = std::move(zDBConnection);
  (dialog_ ? *dialog_ : ThreadValidationDialog()).ShowModal();
  if (state.ResultText == "ERROR") return "ERROR";
  return NumberText(FieldValue(state.ResultText));
}

std::string Class1::GetVersion() const { return "20131206"; }

}  // namespace kelmacc
