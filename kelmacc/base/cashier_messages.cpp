#include "kelmacc/base/cashier_messages.h"

#include <array>

namespace kelmacc {
namespace {

struct Words {
  Cause cause;
  std::string_view words;
};

// The table: one row a cause. The first line never names a library, a
// SQLSTATE or an HRESULT; it says what happened in the till's terms and what
// the cashier can do.
constexpr std::array kTable = {
    Words{Cause::kStoreBusy,
          "The store's database is busy. Try the card again; if it goes on, "
          "call a supervisor."},
    Words{Cause::kStoreUnreachable,
          "The store's database cannot be reached. Check the till's "
          "connection to the store, then try again; if it goes on, call a "
          "supervisor."},
    Words{Cause::kMemberData,
          "This member's record cannot be used: nothing can be charged to "
          "it. Call a supervisor to correct it, or Exit."},
    Words{Cause::kSettingsFile,
          "The deduction could not be saved: the till's settings file cannot "
          "be written. Nothing was charged. Call a supervisor."},
    Words{Cause::kSettingsBusy,
          "The deduction could not be saved: another program is using the "
          "till's settings file. Nothing was charged. Try Save again; if it "
          "goes on, call a supervisor."},
    Words{Cause::kAmountTooLarge,
          "The amount is too large: at most 922337203685477"},
    Words{Cause::kPrinterDevice,
          "The receipt printer cannot be reached. Check that it is connected "
          "and switched on, then print again."},
};

bool StartsWith(std::string_view text, std::string_view start) {
  return text.substr(0, start.size()) == start;
}

Cause CauseOfSqlState(std::string_view state) {
  // Class 08: connection exceptions. HYT00/HYT01: time-outs waiting for a
  // lock or the server; 40001 and 40P01: serialization failure and
  // deadlock; 55P03: lock not available (PostgreSQL); HY000 is too general
  // to say anything.
  if (StartsWith(state, "08")) return Cause::kStoreUnreachable;
  if (state == "HYT00" || state == "HYT01" || state == "40001" ||
      state == "40P01" || state == "55P03") {
    return Cause::kStoreBusy;
  }
  return Cause::kUnknown;
}

}  // namespace

Cause CauseOf(const Error& error) {
  if (error.cause() != Cause::kUnknown) return error.cause();
  if (const Cause cause = CauseOfSqlState(error.sql_state());
      cause != Cause::kUnknown) {
    return cause;
  }
  switch (error.number()) {
    case kObjectClosed:  // ADO: the connection is closed
    case 3709:           // ADO: the connection cannot be used
      return Cause::kStoreUnreachable;
    default:
      return Cause::kUnknown;
  }
}

std::string_view CashierWords(Cause cause) {
  for (const Words& row : kTable) {
    if (row.cause == cause) return row.words;
  }
  return {};
}

std::string TechnicalDetail(const Error& error) {
  if (error.number() < 0) return error.description();
  std::string_view description = error.description();
  while (!description.empty() &&
         (description.back() == '.' || description.back() == ' ')) {
    description.remove_suffix(1);
  }
  return std::string(description) + " (error " +
         std::to_string(error.number()) + ")";
}

std::string CashierMessage(const Error& error) {
  const std::string_view words = CashierWords(CauseOf(error));
  if (words.empty()) return TechnicalDetail(error);
  return std::string(words) + "\n" + TechnicalDetail(error);
}

}  // namespace kelmacc
