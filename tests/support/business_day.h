// The thread's deduction state as a deduction on the demo store's business
// day finds it once the business date is loaded: the suites that call the
// lookup without Class1 start from it.
#ifndef KELMACC_TESTS_SUPPORT_BUSINESS_DAY_H_
#define KELMACC_TESTS_SUPPORT_BUSINESS_DAY_H_

#include "kelmacc/deduction/deduction_state.h"

namespace kelmacc::testing {

// A fresh state of the calling thread on 2014-03-15, with no connection.
inline DeductionState& StartOnTheDemoDay() {
  DeductionState& state = CurrentDeductionState();
  state = DeductionState();
  state.BusinessDate = "2014-03-15";
  state.BusinessMonth = 3;
  state.BusinessYear = 2014;
  return state;
}

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_BUSINESS_DAY_H_
