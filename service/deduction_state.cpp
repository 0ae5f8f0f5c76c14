/*
 * Keeps one DeductionState per thread, made on first use, and fills its date fields from a single
 * ReadBusinessDate so they agree.
 */
#include "service/deduction_state.h"

#include "settings/business_date.h"

namespace kelmacc {

DeductionState& CurrentDeductionState() {
  thread_local DeductionState state;
  return state;
}

void LoadBusinessDate() {
  const BusinessDay day = ReadBusinessDate();
  DeductionState& state = CurrentDeductionState();
  state.BusinessDate = FormatBusinessDate(day);
  state.BusinessMonth = day.month;
  state.BusinessYear = day.year;
}

}  // namespace kelmacc
