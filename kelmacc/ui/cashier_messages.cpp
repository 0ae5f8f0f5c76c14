/*
 * Turns an Error into the text a cashier sees. CashierMessage takes the error's cause, looks up
 * its plain words in a fixed table and puts the technical detail on the line below. A cause
 * without a row yields the technical detail alone.
 */
#include "kelmacc/ui/cashier_messages.h"

#include <array>

namespace kelmacc {
namespace {

// The words view string literals, so a view handed out by CashierWords stays valid for the whole
// run.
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
    Words{Cause::kStoreError,
          "The store's database gave an error this till cannot handle. "
          "Nothing was charged. Call a supervisor."},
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

}  // namespace

std::string_view CashierWords(Cause cause) {
  for (const Words& row : kTable) {
    if (row.cause == cause) return row.words;
  }
  // Empty means the cause has no row; CashierMessage relies on this, so no row may have empty
  // words.
  return {};
}

std::string TechnicalDetail(const Error& error) {
  // A negative number is left out of the text, and the description keeps its ending.
  if (error.number() < 0) return error.description();
  std::string_view description = error.description();
  // Trailing stops and blanks go so that the number joins the sentence: "Disk full. " with number
  // 61 becomes "Disk full (error 61)". The emptiness test must come first, as back() needs a
  // character.
  while (!description.empty() &&
         (description.back() == '.' || description.back() == ' ')) {
    description.remove_suffix(1);
  }
  return std::string(description) + " (error " +
         std::to_string(error.number()) + ")";
}

std::string CashierMessage(const Error& error) {
  const std::string_view words = CashierWords(CauseOf(error));
  // Without this return the message would start with a blank line.
  if (words.empty()) return TechnicalDetail(error);
  return std::string(words) + "\n" + TechnicalDetail(error);
}

}  // namespace kelmacc
