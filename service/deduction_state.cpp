#include "service/deduction_state.h"

namespace kelmacc {

DeductionState& CurrentDeductionState() {
  thread_local DeductionState state;
  return state;
}

}  // namespace kelmacc
