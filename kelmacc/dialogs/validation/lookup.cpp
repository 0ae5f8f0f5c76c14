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

// The day after `day`; a date past 9999-12-31 is left for the adapter to
// refuse as no calendar date.
db::Date NextDay(db::Date day) {
  ++day.day;
  if (db::IsCalendarDate(day)) return day;
  day.day = 1;
  if (++day.month > 12) {
    day.month = 1;
    ++day.year;
  }
  return day;
}

db::Date BusinessDayOf(const DeductionState& state) {
  // The business date goes to the server as a date, not as its text, which
  // SQL Server would read by the login's date format.
  const std::optional<BusinessDay> day = ParseBusinessDate(state.BusinessDate);
  if (!day) throw TypeMismatch();
  return db::Date{day->year, day->month, day->day};
}

// The period of an allowance type: its condition on the bill's c.trsdate,
// the parameters that follow the staff code, and the functions the condition
// calls (a SQLite store has them from the library's stand-ins).
struct Period {
  std::string_view type;
  std::string_view condition;
  std::vector<db::Parameter> (*parameters)(const DeductionState& state);
  std::string_view functions;
};

// The day runs from the business date's midnight up to the next day's, so a
// bill counts whatever time of day the host wrote with its date. On SQLite,
// which keeps dates as text, the two dates are bound as "yyyy-mm-dd" and
// compare as text: "yyyy-mm-dd", "yyyy-mm-dd hh:mm:ss[.fff]" and
// "yyyy-mm-ddThh:mm:ss" of the day all lie between them.
constexpr Period kPeriods[] = {
    {"D", "c.trsdate >= ? and c.trsdate < ?",
     [](const DeductionState& state) {
       const db::Date day = BusinessDayOf(state);
       return std::vector<db::Parameter>{day, NextDay(day)};
     },
     ""},
    {"M", "month(c.trsdate) = ? and year(c.trsdate) = ?",
     [](const DeductionState& state) {
       return std::vector<db::Parameter>{int64_t{state.BusinessMonth},
                                         int64_t{state.BusinessYear}};
     },
     "month() and year()"},
    {"Y", "year(c.trsdate) = ?",
     [](const DeductionState& state) {
       return std::vector<db::Parameter>{int64_t{state.BusinessYear}};
     },
     "year()"},
};

const Period* PeriodOf(std::string_view allowance_type) {
  for (const Period& period : kPeriods) {
    if (period.type == allowance_type) return &period;
  }
  return nullptr;
}

std::string QueryOf(const Period& period) {
  return "select coalesce(sum(amount), 0) as TAmount"
         " from kelm_eod_generaldetails a"
         " left outer join morx_mt_discount b on b.discountcode = a.generalcode"
         " left outer join kelm_eod_bills c on c.trsno = a.trsno"
         " where a.billtype = 'D'"
         " and substring(b.refdiscount, 12, 1) = 'O'"
         " and a.staffpurchasecode = ?"
         " and c.voidstatus = 0"
         " and " +
         std::string(period.condition);
}

// The query of each period, made once: the connection keeps each one
// prepared.
const std::string& CachedQueryOf(const Period& period) {
  static const std::vector<std::string> queries = [] {
    std::vector<std::string> texts;
    for (const Period& p : kPeriods) texts.push_back(QueryOf(p));
    return texts;
  }();
  return queries[&period - kPeriods];
}

bool Contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

// Why a staff code would not come back unchanged from the settings file,
// where Save writes it for the host: the reader drops blanks around a value
// and a pair of quotes around it, ends a value at a line break, and returns
// at most 254 characters. Blanks at the end are kept (a char(n) column pads
// every code with them, and SQL Server compares codes without them): the
// host reads the code without them, which is the same code. Empty when the
// code comes back as it is.
std::string StaffCodeProblem(std::string_view code) {
  const size_t end = code.find_last_not_of(' ');
  if (end == std::string_view::npos) {
    return code.empty() ? "its StaffCode is empty"
                        : "its StaffCode holds only blanks";
  }
  const std::string_view kept = code.substr(0, end + 1);
  if (kept.front() == ' ' || kept.front() == '\t' || kept.back() == '\t') {
    return "its StaffCode has blanks around it";
  }
  if (kept.size() >= 2 && (kept.front() == '"' || kept.front() == '\'') &&
      kept.back() == kept.front()) {
    return "its StaffCode is enclosed in quotes";
  }
  if (kept.find_first_of(std::string_view("\r\n\0", 3)) !=
      std::string_view::npos) {
    return "its StaffCode holds a line break or a NUL character";
  }
  if (kept.size() > kLongestStaffCode) {
    return "its StaffCode is longer than " + std::to_string(kLongestStaffCode) +
           " characters";
  }
  return {};
}

// The member-data error for an allowance type that is none of the periods.
Error UnknownAllowanceType(std::string_view staff_code,
                           std::string_view allowance_type) {
  return Error(kMemberDataError,
               "The member with staff code \"" + std::string(staff_code) +
                   "\" has the allowance type \"" +
                   std::string(allowance_type) +
                   "\"; only D (day), M (month) and Y (year) are known");
}

}  // namespace

bool IsAllowanceType(std::string_view allowance_type) {
  return PeriodOf(allowance_type) != nullptr;
}

std::string UsedAllowanceQuery(std::string_view allowance_type) {
  const Period* period = PeriodOf(allowance_type);
  return period ? QueryOf(*period) : std::string();
}

std::vector<db::Parameter> UsedAllowanceParameters(
    std::string_view staff_code, std::string_view allowance_type,
    const DeductionState& state) {
  const Period* period = PeriodOf(allowance_type);
  if (period == nullptr) throw UnknownAllowanceType(staff_code, allowance_type);
  std::vector<db::Parameter> parameters{std::string(staff_code)};
  for (db::Parameter& p : period->parameters(state)) {
    parameters.push_back(std::move(p));
  }
  return parameters;
}

Currency GetUsedAllowance(std::string_view staff_code,
                          std::string_view allowance_type) {
  const Period* period = PeriodOf(allowance_type);
  if (period == nullptr) throw UnknownAllowanceType(staff_code, allowance_type);
  const std::vector<db::Parameter> parameters = UsedAllowanceParameters(
      staff_code, allowance_type, CurrentDeductionState());
  std::unique_ptr<db::Recordset> records;
  try {
    records = Connection().Execute(CachedQueryOf(*period), parameters);
  } catch (Error& e) {
    // A SQLite store, which does not hold columns to their types, may keep an
    // amount that is no number: nothing is charged on a sum that left it out.
    if (Contains(e.description(), db::kAmountNotANumber)) {
      throw Error(kMemberDataError, "The member with staff code \"" +
                                        std::string(staff_code) +
                                        "\" cannot be used: " + e.description())
          .WithCause(Cause::kMemberData);
    }
    // A store without the functions the period calls (a SQLite store
    // reached through ODBC without the library's extension) says which.
    if (!period->functions.empty() &&
        (Contains(e.description(), "no such function") ||
         (Contains(e.description(), "function") &&
          Contains(e.description(), "does not exist")))) {
      throw Error(e.number(),
                  e.description() + " (the allowance type " +
                      std::string(period->type) + " needs the store's " +
                      std::string(period->functions) + ")",
                  e.sql_state())
          .WithCause(e.cause());
    }
    throw;
  }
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
    ClearDetailFields(form);
    if (staff_code.IsNull()) {
      throw MemberDataError(card_number, "its StaffCode is Null");
    }
    // Save hands the code to the host through the settings file: a code that
    // would not come back as it is charges nobody, or another member.
    const std::string code = staff_code.AsText();
    if (const std::string problem = StaffCodeProblem(code); !problem.empty()) {
      throw MemberDataError(card_number, problem);
    }
    form.SetText(Txt(0), code);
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
    form.SetText(Txt(validation::kBalance), MoneyText(MemberBalance(form)));
  }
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
