// Member lookup and allowance balance: the validation window's link to the
// host's database.
//
// These operations keep no state: what they show lives in the window's detail
// fields TXT(0) to TXT(5) (account ID, name, allowance type, credit limit,
// balance, value to deduct), and what they need from outside comes from the
// calling thread's DeductionState (DbConnection and the business date). They
// only read the database. Errors of the database layer are not caught here;
// they reach the window's handler.
#ifndef KELMACC_DIALOGS_VALIDATION_LOOKUP_H_
#define KELMACC_DIALOGS_VALIDATION_LOOKUP_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/base/money.h"
#include "kelmacc/db/connection.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/ui/form.h"

namespace kelmacc {

// A member row the lookup cannot work with: an allowance type other than
// exactly "D", "M" or "Y", a Null StaffCode or one that would not come back
// unchanged through the settings file (empty, only blanks, blanks before it,
// a tab around it, enclosed in quotes, holding CR, LF or NUL, longer than
// kLongestStaffCode), a Null posstaffallowance, or a bill line of the period
// whose amount is no number (a SQLite store keeps any text in any column).
// Numbered as a host's own object errors are (vbObjectError + 513).
inline constexpr int32_t kMemberDataError =
    static_cast<int32_t>(0x80040000u + 513u);

// The longest staff code the host reads back whole from the settings file:
// its reader returns at most 254 characters.
inline constexpr size_t kLongestStaffCode = 254;

// The staff query; the card number is its one parameter.
inline constexpr std::string_view kStaffQuery =
    "select * from dral_mt_staff where nonactive=0 and MSRCardNo=?";

// Finds the active member who holds `card_number` (passed as typed: it is a
// bound parameter, so a quote in it is an ordinary character). When found,
// fills TXT(0) to TXT(4) with the member's details and balance and returns
// true; otherwise leaves them and returns false. Found or not, enables
// CSAVE(2) when the Save rule holds; never disables it, never writes TXT(5).
// One result is open at a time: the staff row is read and its record set
// closed before the used-allowance query runs.
//
// Throws kelmacc::Error for a database failure, and kMemberDataError, naming
// the card and the problem, for a member row it cannot use; the fields are
// then as far as the lookup had filled them.
bool LookupMember(ui::Form& form, std::string_view card_number);

// The allowance the member with `staff_code` has used in the business day
// ("D"), month ("M") or year ("Y") of the calling thread's DeductionState: the
// sum of the qualifying bill lines, 0 when none qualifies. The day counts
// every bill on or after the business date and before the next day, whatever
// its time of day; both dates are passed as db::Date, so the server compares
// them as dates whatever its session's date format. Throws kMemberDataError for
// any other allowance type or for an amount that is no number, Error 13 when
// the state's BusinessDate is not a date.
Currency GetUsedAllowance(std::string_view staff_code,
                          std::string_view allowance_type);

// The balance of the member the detail fields show: the credit limit as
// TXT(3) shows it, less the allowance used (GetUsedAllowance for the staff
// code of TXT(0) and the allowance type of TXT(2), run on the database now)
// rounded to cents as the money text rounds. Throws what GetUsedAllowance
// throws.
Currency MemberBalance(const ui::Form& form);

// True for exactly "D", "M" and "Y" (letter case counts, blanks too).
bool IsAllowanceType(std::string_view allowance_type);

// The used-allowance query for an allowance type; empty for a text that is not
// exactly "D", "M" or "Y".
std::string UsedAllowanceQuery(std::string_view allowance_type);

// The parameters of UsedAllowanceQuery(allowance_type) in order: the staff
// code, then the period's values from `state` (the business date and the
// next day as dates for "D", the month and year for "M", the year for "Y").
// Throws what GetUsedAllowance throws for the type and the business date.
std::vector<db::Parameter> UsedAllowanceParameters(
    std::string_view staff_code, std::string_view allowance_type,
    const DeductionState& state);

// Empties TXT(0) to TXT(4); TXT(5) keeps its text.
void ClearDetailFields(ui::Form& form);

// The Save rule: the value of TXT(5) is not greater than the value of TXT(4),
// compared as doubles.
bool SaveRuleHolds(const ui::Form& form);

}  // namespace kelmacc

#endif  // KELMACC_DIALOGS_VALIDATION_LOOKUP_H_
