/*
 * Checks how a failure becomes the text a cashier reads. CauseOf sorts an Error into a Cause,
 * CashierWords gives the plain words for that cause, and CashierMessage puts the words on a line
 * above the technical detail. The tests take these steps in turn on errors built by hand, so they
 * need no database or printer.
 */
#include "kelmacc/base/cashier_messages.h"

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
  // The rows with 42S02 and HY000 show that kDatabaseError alone gives no cause; the state has to
  // be one that CauseOf knows.
  const Case cases[] = {
      {Error(kDatabaseError, "x").WithCause(Cause::kStoreBusy),
       Cause::kStoreBusy},
      // SQL Server's lock time-out and a lost link, as ODBC reports them.
      {Error(kDatabaseError, "x", "HYT00"), Cause::kStoreBusy},
      {Error(kDatabaseError, "x", "40001"), Cause::kStoreBusy},
      {Error(kDatabaseError, "x", "08S01"), Cause::kStoreUnreachable},
      {Error(kDatabaseError, "x", "08001"), Cause::kStoreUnreachable},
      {Error(kDatabaseError, "x", "42S02"), Cause::kUnknown},
      {Error(kDatabaseError, "x", "HY000"), Cause::kUnknown},
      // ADO's closed connection.
      {Error(kObjectClosed, "closed"), Cause::kStoreUnreachable},
      {Error(3709, "cannot be used"), Cause::kStoreUnreachable},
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
  // The list is written out by hand, so a new cause is not tested until it is added here.
  for (Cause cause :
       {Cause::kStoreBusy, Cause::kStoreUnreachable, Cause::kMemberData,
        Cause::kSettingsFile, Cause::kSettingsBusy, Cause::kAmountTooLarge,
        Cause::kPrinterDevice}) {
    const std::string words(CashierWords(cause));
    // Empty words would pass all the searches below, so the test stops here instead.
    ASSERT_FALSE(words.empty()) << static_cast<int>(cause);
    for (const char* technical :
         {"SQLite", "ODBC", "ADO", "SQLSTATE", "0x", "HRESULT", "error "}) {
      EXPECT_EQ(words.find(technical), std::string::npos) << words;
    }
    // CashierMessage separates words and detail by a line break; a break inside the words would
    // give a third line.
    EXPECT_EQ(words.find('\n'), std::string::npos) << words;
  }
  // Empty words are what makes CashierMessage show the technical line alone.
  EXPECT_TRUE(CashierWords(Cause::kUnknown).empty());
}

TEST(CashierMessages, TwoLinesTheWordsThenTheTechnicalDetail) {
  struct Case {
    Error error;
    // The error number follows the detail for 75, 6 and 13, but not for kDatabaseError. "File not
    // found." first loses its full stop, then gains " (error 75)".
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
      // An unknown cause: the technical line alone, an HRESULT-style number
      // left out.
      {Error(kDatabaseError, "no such table: dral_mt_staff"),
       "no such table: dral_mt_staff"},
      {Error(kTypeMismatch, "Type mismatch"), "Type mismatch (error 13)"},
  };
  for (const Case& c : cases) EXPECT_EQ(CashierMessage(c.error), c.shown);
}

}  // namespace
}  // namespace kelmacc
