#include "kelmacc/ui/cashier_messages.h"

#include <gtest/gtest.h>

#include <string>

#include "kelmacc/base/error.h"

namespace kelmacc {
namespace {

TEST(CashierMessages, TheCauseComesFromWhereItWasNamedElseStateAndNumber) {
  struct Case {
    Error error;
    Cause cause;
  };
  const Case cases[] = {
      {Error(kDatabaseError, "x").WithCause(Cause::kStoreBusy),
       Cause::kStoreBusy},
      // SQL Server's lock time-out and a lost link, as ODBC reports them.
      {Error(kDatabaseError, "x", "HYT00"), Cause::kStoreBusy},
      {Error(kDatabaseError, "x", "40001"), Cause::kStoreBusy},
      {Error(kDatabaseError, "x", "08S01"), Cause::kStoreUnreachable},
      {Error(kDatabaseError, "x", "08001"), Cause::kStoreUnreachable},
      // Any other failure of the store: a missing table, a driver's general
      // error, a provider's failure through ADO (E_FAIL, no SQLSTATE).
      {Error(kDatabaseError, "x", "42S02"), Cause::kStoreError},
      {Error(kDatabaseError, "x", "HY000"), Cause::kStoreError},
      {Error(kDatabaseError, "no such table: kelm_eod_bills"),
       Cause::kStoreError},
      // ADO's numbers are the ADO adapter's to name: a record set's own
      // closed error is no store's.
      {Error(kObjectClosed, "closed"), Cause::kUnknown},
      {Error(kTypeMismatch, "Type mismatch"), Cause::kUnknown},
      // A cause named where the error was raised wins over the state.
      {Error(kDatabaseError, "x", "08S01").WithCause(Cause::kMemberData),
       Cause::kMemberData},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(CauseOf(c.error), c.cause)
        << c.error.description() << " " << c.error.sql_state();
  }
}

TEST(CashierMessages, EveryCauseButUnknownHasWordsThatNameNoTechnology) {
  for (Cause cause :
       {Cause::kStoreBusy, Cause::kStoreUnreachable, Cause::kStoreError,
        Cause::kMemberData, Cause::kSettingsFile, Cause::kSettingsBusy,
        Cause::kAmountTooLarge, Cause::kPrinterDevice}) {
    const std::string words(CashierWords(cause));
    ASSERT_FALSE(words.empty()) << static_cast<int>(cause);
    for (const char* technical :
         {"SQLite", "ODBC", "ADO", "SQLSTATE", "0x", "HRESULT"}) {
      EXPECT_EQ(words.find(technical), std::string::npos) << words;
    }
    // No error number ("error 3709", "error -2147467259").
    for (size_t at = words.find("error "); at != std::string::npos;
         at = words.find("error ", at + 1)) {
      const char next = words[at + 6];
      EXPECT_FALSE(next == '-' || (next >= '0' && next <= '9')) << words;
    }
    EXPECT_EQ(words.find('\n'), std::string::npos) << words;
  }
  EXPECT_TRUE(CashierWords(Cause::kUnknown).empty());
}

TEST(CashierMessages, TwoLinesTheWordsThenTheTechnicalDetail) {
  struct Case {
    Error error;
    std::string shown;
  };
  const Case cases[] = {
      {Error(kDatabaseError,
             "SQLite: cannot run the command: database is "
             "locked")
           .WithCause(Cause::kStoreBusy),
       "The store's database is busy. Try the card again; if it goes on, "
       "call a supervisor.\nSQLite: cannot run the command: database is "
       "locked"},
      // No full stop before the bracket of the number.
      {Error(kPathFileAccessError, "File not found.")
           .WithCause(Cause::kPrinterDevice),
       "The receipt printer cannot be reached. Check that it is connected "
       "and switched on, then print again.\nFile not found (error 75)"},
      {Error(kOverflow,
             "Overflow: 999999999999999 is more than the largest "
             "amount, 922337203685477.5807")
           .WithCause(Cause::kAmountTooLarge),
       "The amount is too large: at most 922337203685477\nOverflow: "
       "999999999999999 is more than the largest amount, "
       "922337203685477.5807 (error 6)"},
      // A store error the table does not know: the fallback words, then the
      // technical line with its HRESULT-style number left out.
      {Error(kDatabaseError,
             "SQLite: cannot run the command: no such table: kelm_eod_bills"),
       "The store's database gave an error this till cannot handle. Nothing "
       "was charged. Call a supervisor.\nSQLite: cannot run the command: no "
       "such table: kelm_eod_bills"},
      {Error(kDatabaseError, "ERROR: relation \"dral_mt_staff\" does not exist",
             "42P01"),
       "The store's database gave an error this till cannot handle. Nothing "
       "was charged. Call a supervisor.\nERROR: relation \"dral_mt_staff\" "
       "does not exist"},
      // An error of the library itself: the technical line alone.
      {Error(kTypeMismatch, "Type mismatch"), "Type mismatch (error 13)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CashierMessage(c.error), c.shown);
}

}  // namespace
}  // namespace kelmacc
