/*
 * Keeps one DeductionState per thread through ThreadObject and fills its date fields after the
 * settings read has succeeded, so a failed read leaves them alone.
 */
#include "kelmacc/deduction/deduction_state.h"

#include "kelmacc/base/thread_object.h"
#include "kelmacc/settings/business_date.h"

namespace kelmacc {

DeductionState& CurrentDeductionState() {
  return ThreadObject<DeductionState>();
}

void LoadBusinessDate() {
  const BusinessDay day = ReadBusinessDate();
  DeductionState& state = CurrentDeductionState();
  state.BusinessDate = FormatBusinessDate(day);
  state.BusinessMonth = day.month;
  state.BusinessYear = day.year;
}

}  // namespace kelmacc
