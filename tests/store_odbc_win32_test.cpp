// The member lookup of a Windows build on a real store: Wine's odbc32 passes
// the calls to the host's unixODBC, whose SQLite driver (a Linux library of
// this build's bitness) opens the demo store with the library's Transact-SQL
// functions loaded from the Linux build of the extension (LoadExt). The store
// file is made at build time from sql/store_schema.sql and sql/demo_store.sql.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/db/odbc/odbc_connection.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/lookup.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/business_day.h"
#include "support/demo_store.h"
#include "support/error_of.h"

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
  // The balances the demo store documents for 2014-03-15: the used-allowance
  // sums run the Transact-SQL date functions of the extension.
  for (const testing::DemoMember& member : testing::kDemoMembers) {
    ui::HeadlessWindow window(validation::Layout(), nullptr);
    ASSERT_TRUE(LookupMember(window, member.card)) << member.card;
    std::vector<std::string> fields;
    for (int i = 0; i < 5; ++i) fields.push_back(window.Text(Txt(i)));
    EXPECT_EQ(fields, member.Fields()) << member.card;
  }
}

TEST_F(StoreThroughWineOdbcTest, AnInactiveOrUnknownCardIsNotFound) {
  for (const char* card : {testing::kDemoInactiveCard, "9999", "' or '1'='1"}) {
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
