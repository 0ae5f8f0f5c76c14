// The library's public class.
//
// Class1 objects hold no deduction data of their own: every object on a
// thread works on that thread's one DeductionState, and objects on different
// threads on separate ones. Calls run on the caller's thread and block in the
// modal validation window until it closes.
#ifndef KELMACC_SERVICE_CLASS1_H_
#define KELMACC_SERVICE_CLASS1_H_

#include <memory>
#include <string>

#include "kelmacc/base/api.h"
#include "kelmacc/base/money.h"
#include "kelmacc/db/connection.h"

namespace kelmacc {

class ValidationDialog;

class KELMACC_API Class1 {
 public:
  // Shows the library's own "Validation" window, one object per thread.
  Class1() = default;
  // Shows `dialog` instead; it must outlive the object. The dialog interface
  // is not installed: this is the library's own seam for its tests.
  explicit Class1(ValidationDialog& dialog) : dialog_(&dialog) {}

  // Runs one staff-allowance deduction: loads the business date from the
  // settings file, keeps a reference to `zDBConnection` (also after the call,
  // until the next call on the thread replaces it), shows the "Validation"
  // window with `zAmtdue` as the value to deduct and waits until it closes.
  //
  // Returns "ERROR" when the staff member left with Exit, otherwise the number
  // text of the saved value ("12.5", "10", "0"); only then has the staff code
  // been written under "StaffReturnCode" in the settings file.
  //
  // Throws kelmacc::Error and nothing else: 13 "Type mismatch" when the
  // business date does not read as a date (before any window is shown and
  // before the connection reference is replaced), 5 "Invalid procedure call"
  // when a deduction is already running on the thread (a call made from
  // inside the window's message loop; the running one goes on untouched), the
  // error of a window that cannot be shown, 7 "Out of memory", and 51
  // "Internal error" naming any other failure.
  std::string ApplyMemberDeduction(
      std::shared_ptr<db::Connection> zDBConnection, Currency zAmtdue);

  // "20131206", always.
  std::string GetVersion() const;

 private:
  std::string RunDeduction(std::shared_ptr<db::Connection> zDBConnection,
                           Currency zAmtdue);

  ValidationDialog* dialog_ = nullptr;  // the thread's own when null
};

}  // namespace kelmacc

#endif  // KELMACC_SERVICE_CLASS1_H_
