// The member lookup of a Windows build on a real store: Wine's odbc32 passes
// the calls to the host's unixODBC, whose SQLite driver (a Linux library of
// this build's bitness) opens the demo store with the library's Transact-SQL
// functions loaded from the Linux build of the extension (LoadExt). The store
// file is made at build time from sql/store_schema.sql and sql/demo_store.sql.
#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <string>
#include <thread>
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

// Another program writes the store while the till looks a member up through
// the SQLite ODBC driver, its connection string naming no Timeout (which by
// itself waits 100 s and more, the window frozen): a long lock shows as busy
// within the library's bound and a second, a short one is waited out.
TEST_F(StoreThroughWineOdbcTest, ALockedStoreIsWaitedForWithinTheBound) {
  // A copy of the demo store: other tests read the demo store meanwhile.
  const std::string copy = std::string(KELMACC_DEMO_STORE) + "." +
                           std::to_string(GetCurrentProcessId()) + ".db";
  ASSERT_TRUE(CopyFileA((std::string("Z:") + KELMACC_DEMO_STORE).c_str(),
                        ("Z:" + copy).c_str(), FALSE));
  const std::string connection_string =
      std::string("Driver=SQLite3;Database=") + copy +
      ";LoadExt=" + KELMACC_LINUX_TSQL_EXTENSION;
  CurrentDeductionState().DbConnection =
      db::OdbcConnection::Open(connection_string);
  using Clock = std::chrono::steady_clock;
  const double bound = db::kStoreWaitSeconds;
  for (const double held : {1.5, 0.0}) {
    SCOPED_TRACE(held > 0 ? "a short lock" : "a long lock");
    const auto other_program = db::OdbcConnection::Open(connection_string);
    other_program->Execute("BEGIN EXCLUSIVE", {});
    const Clock::time_point locked = Clock::now();
    std::thread release;
    if (held > 0) {
      release = std::thread([&] {
        std::this_thread::sleep_for(std::chrono::duration<double>(held));
        other_program->Execute("ROLLBACK", {});
      });
    }
    ui::HeadlessWindow window(validation::Layout(), nullptr);
    Error failure(0, "");
    try {
      LookupMember(window, "1001");
    } catch (const Error& e) {
      failure = e;
    }
    const double waited =
        std::chrono::duration<double>(Clock::now() - locked).count();
    if (held > 0) {
      release.join();
      EXPECT_EQ(failure.number(), 0) << failure.description();
      EXPECT_EQ(window.Text(Txt(0)), "S001");
      EXPECT_GE(waited, held - 0.05);
      EXPECT_LT(waited, bound);
    } else {
      other_program->Execute("ROLLBACK", {});
      EXPECT_EQ(CauseOf(failure), Cause::kStoreBusy) << failure.description();
      EXPECT_GE(waited, bound - 0.1);
      EXPECT_LE(waited, bound + 1);
    }
  }
  CurrentDeductionState().DbConnection.reset();
  DeleteFileA(("Z:" + copy).c_str());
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
