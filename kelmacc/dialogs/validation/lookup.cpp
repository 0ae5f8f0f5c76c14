/*
 * Finds a member by card number, fills the validation form and works out what is left of the
 * allowance. LookupMember writes the staff row into the Txt fields, then MemberBalance reads code,
 * type and limit back from those fields and has GetUsedAllowance sum the period's deductions. The
 * connection and business date come from the thread's DeductionState, so both must be set before a
 * lookup. The form is thus the working store between the steps, and the order in which its fields
 * are filled matters.
 */
#include "kelmacc/dialogs/validation/lookup.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/db/connection.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/settings/business_date.h"

namespace kelmacc {
namespace {

using validation::Txt;

// The reference is borrowed from the thread's state and holds until DbConnection is replaced.
db::Connection& Connection() {
  const std::shared_ptr<db::Connection>& connection =
      CurrentDeductionState().DbConnection;
  if (!connection) {
    Error error(kDatabaseError,
                "No database connection: the host passed none to this "
                "deduction");
    throw error.WithCause(Cause::kStoreUnreachable);
  }
  return *connection;
}

Error MemberDataError(std::string_view card_number, std::string_view problem) {
  Error error(kMemberDataError,
              "The member with card \"" + std::string(card_number) +
                  "\" cannot be used: " + std::string(problem));
  return error.WithCause(Cause::kMemberData);
}

}  // namespace

bool IsAllowanceType(std::string_view allowance_type) {
  return allowance_type == "D" || allowance_type == "M" ||
         allowance_type == "Y";
}

// Gives an empty text for an unknown type. The staff code is the first marker, followed by the
// period's: one for D and Y, month then year for M.
std::string UsedAllowanceQuery(std::string_view allowance_type) {
  std::string period;
  if (allowance_type == "D") {
    period = "c.trsdate = ?";
  } else if (allowance_type == "M") {
    period = "month(c.trsdate) = ? and year(c.trsdate) = ?";
  } else if (allowance_type == "Y") {
    period = "year(c.trsdate) = ?";
  } else {
    return {};
  }
  // Rows without a matching discount or bill carry Null there and fail the where tests, despite
  // the outer joins. The substring test looks at the twelfth character of refdiscount, counting
  // from 1. The coalesce turns the sum over no rows into 0.
  return "select coalesce(sum(amount), 0) as TAmount"
         " from kelm_eod_generaldetails a"
         " left outer join morx_mt_discount b on b.discountcode = a.generalcode"
         " left outer join kelm_eod_bills c on c.trsno = a.trsno"
         " where a.billtype = 'D'"
         " and substring(b.refdiscount, 12, 1) = 'O'"
         " and a.staffpurchasecode = ?"
         " and c.voidstatus = 0"
         " and " +
         period;
}

Currency GetUsedAllowance(std::string_view staff_code,
                          std::string_view allowance_type) {
  if (!IsAllowanceType(allowance_type)) {
    throw Error(kMemberDataError,
                "The member with staff code \"" + std::string(staff_code) +
                    "\" has the allowance type \"" +
                    std::string(allowance_type) +
                    "\"; only D (day), M (month) and Y (year) are known");
  }
  // LoadBusinessDate must have run on this thread; until then month and year are 0, which no date
  // has.
  const DeductionState& state = CurrentDeductionState();
  // Parameters are bound by position, so they are added in the order of the query's markers: for
  // type M on 2014-03-15 that is staff code, 3, 2014.
  std::vector<db::Parameter> parameters{std::string(staff_code)};
  if (allowance_type == "D") {
    // The business date goes to the server as a date, not as its text, which
    // SQL Server would read by the login's date format.
    const std::optional<BusinessDay> day =
        ParseBusinessDate(state.BusinessDate);
    if (!day) throw TypeMismatch();
    parameters.emplace_back(db::Date{day->year, day->month, day->day});
  } else if (allowance_type == "M") {
    parameters.emplace_back(int64_t{state.BusinessMonth});
    parameters.emplace_back(int64_t{state.BusinessYear});
  } else {
    parameters.emplace_back(int64_t{state.BusinessYear});
  }
  // The three texts are made once: the connection keeps each one prepared.
  static const std::string queries[] = {UsedAllowanceQuery("D"),
                                        UsedAllowanceQuery("M"),
                                        UsedAllowanceQuery("Y")};
  // The index follows the order of the array above; the type check at the top leaves Y as the last
  // case.
  const std::string& query = queries[allowance_type == "D"   ? 0
                                     : allowance_type == "M" ? 1
                                                             : 2];
  const std::unique_ptr<db::Recordset> records =
      Connection().Execute(query, parameters);
  // The query always yields one row; a Null sum is already 0 in it.
  const db::Value total = records->Field("TAmount");
  const Currency used = total.IsNull() ? Currency() : total.AsCurrency();
  records->Close();
  return used;
}

bool LookupMember(ui::Form& form, std::string_view card_number) {
  // The staff row's four columns are read and its record set closed before
  // the used-allowance query runs, so that only one result is open on the
  // host's connection at a time: SQL Server without multiple active result
  // sets would otherwise open a second connection for that query, which a
  // host's transaction refuses.
  std::unique_ptr<db::Recordset> records =
      Connection().Execute(kStaffQuery, {std::string(card_number)});
  // Fields can be read only while there is a current row, so they are taken before Close.
  const bool found = !records->Eof();
  db::Value staff_code, name, type_value, limit_value;
  if (found) {
    staff_code = records->Field("StaffCode");
    name = records->Field("StaffName");
    type_value = records->Field("posallowancetype");
    limit_value = records->Field("posstaffallowance");
  }
  records->Close();
  records.reset();
  if (found) {
    // Old details go first, so a column that is Null leaves its field empty instead of showing the
    // previous member's text. An error thrown further down leaves the fields filled so far. With
    // no row found, this whole block is skipped and the fields keep their text.
    ClearDetailFields(form);
    if (staff_code.IsNull()) {
      throw MemberDataError(card_number, "its StaffCode is Null");
    }
    form.SetText(Txt(0), staff_code.AsText());
    if (!name.IsNull()) form.SetText(Txt(1), name.AsText());
    if (!type_value.IsNull()) form.SetText(Txt(2), type_value.AsText());
    if (limit_value.IsNull()) {
      throw MemberDataError(card_number,
                            "its credit limit (posstaffallowance) is Null");
    }
    form.SetText(Txt(3), MoneyText(limit_value.AsCurrency()));
    const std::string type = form.Text(Txt(2));
    if (!IsAllowanceType(type)) {
      throw MemberDataError(card_number, "its allowance type \"" + type +
                                             "\" is not D (day), M (month) "
                                             "or Y (year)");
    }
    // Must come last, since MemberBalance reads the code, type and limit from the fields set
    // above.
    form.SetText(Txt(validation::kBalance), MoneyText(MemberBalance(form)));
  }
  // Runs for an unknown card too, judging whatever the form then holds; it enables the button but
  // does not disable it.
  if (SaveRuleHolds(form)) form.SetEnabled(validation::kSave, true);
  return found;
}

Currency MemberBalance(const ui::Form& form) {
  const Currency used = GetUsedAllowance(form.Text(Txt(0)), form.Text(Txt(2)));
  const Currency limit = Currency::FromDouble(FieldValue(form.Text(Txt(3))));
  // Rounding comes before the subtraction: a limit of 100.00 with 12.3456 used leaves 100.00 -
  // 12.35 = 87.65.
  return limit - used.RoundedToCents();
}

void ClearDetailFields(ui::Form& form) {
  for (int i = 0; i < validation::kDetailFieldCount; ++i) {
    // The value to deduct is the cashier's entry, not part of the member's details, so it survives
    // a lookup.
    if (i == validation::kValueToDeduct) continue;
    form.SetText(Txt(i), "");
  }
}

bool SaveRuleHolds(const ui::Form& form) {
  // Equal amounts pass: 50.00 against a balance of 50.00 may be saved, 50.01 may not.
  return !(FieldValue(form.Text(Txt(validation::kValueToDeduct))) >
           FieldValue(form.Text(Txt(validation::kBalance))));
}

}  // namespace kelmacc
