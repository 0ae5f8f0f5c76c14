// The member lookup of a Windows build on a real store: Wine's odbc32 passes
// the calls to the host's unixODBC, whose SQLite driver (a Linux library of
// this build's bitness) opens the demo store with the library's Transact-SQL
// functions loaded from the Linux build of the extension (LoadExt). The store
// file is made at build time from sql/store_schema.sql and sql/demo_store.sql.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/error.h"
#include "db/odbc/odbc_connection.h"
#include "deduction/deduction_state.h"
#include "dialogs/validation/lookup.h"
#include "dialogs/validation/validation_layout.h"
#include "support/business_day.h"
#include "support/error_of.h"
#include "ui/headless/headless_toolkit.h"

namespace kelmacc {
namespace {

using validation::Txt;

std::string DemoStoreConnectionString() {
  // Both paths are the host's: the driver that opens them runs on Linux.
  return std::string("Driver=SQLite3;Database=") + KELMACC_DEMO_STORE +
         ";LoadExt=" + KELMACC_LINUX_TSQL_EXTENSION;
}

class StoreThroughWineOdbcTest : public ::testing::Test {
 protected:
  void SetUp() override {
    DeductionState& state = testing::StartOnTheDemoDay();
    state.DbConnection = db::OdbcConnection::Open(DemoStoreConnectionString());
  }
  void TearDown() override { CurrentDeductionState() = DeductionState(); }
};

TEST_F(StoreThroughWineOdbcTest, TheDemoStoresMembersAndBalances) {
  struct Case {
    const char* card;
    std::vector<std::string> fields;  // Txt(0) .. Txt(4)
  };
  // The balances the demo store documents for 2014-03-15: the used-allowance
  // sums run the Transact-SQL date functions of the extension.
  const Case cases[] = {
      {"1001", {"S001", "Alice Tan", "D", "100.00", "70.00"}},
      {"1002", {"S002", "Bala Kumar", "M", "500.00", "454.50"}},
      {"1003", {"S003", "Chen Wei", "Y", "3000.00", "2801.00"}},
      {"1006", {"S006", "Dina Lim", "D", "50.00", "-10.25"}},
      {"1007", {"S007", "Eddie Ong", "M", "100.01", "87.66"}},
      {"12'34", {"S010", "Hana O'Neil", "M", "300.00", "300.00"}},
      {"1012", {"S012", "Jia Hui", "M", "150.00", "0.00"}},
  };
  for (const Case& c : cases) {
    ui::HeadlessWindow window(validation::Layout(), nullptr);
    ASSERT_TRUE(LookupMember(window, c.card)) << c.card;
    std::vector<std::string> fields;
    for (int i = 0; i < 5; ++i) fields.push_back(window.Text(Txt(i)));
    EXPECT_EQ(fields, c.fields) << c.card;
  }
}

TEST_F(StoreThroughWineOdbcTest, AnInactiveOrUnknownCardIsNotFound) {
  for (const char* card : {"1004", "9999", "' or '1'='1"}) {
    ui::HeadlessWindow window(validation::Layout(), nullptr);
    EXPECT_FALSE(LookupMember(window, card)) << card;
    EXPECT_EQ(window.Text(Txt(0)), "") << card;
  }
}

TEST(StoreThroughWineOdbc, AStoreThatCannotBeOpenedIsADatabaseError) {
  const Error e = testing::ErrorOf([] {
    db::OdbcConnection::Open(
        "Driver=SQLite3;Database=/nonexistent-dir/none.db;NoCreat=1");
  });
  EXPECT_EQ(e.number(), kDatabaseError) << e.description();
}

}  // namespace
}  // namespace kelmacc
