// The optional lookup indexes (sql/lookup_indexes.sql) change how the
// used-allowance query finds its rows, never what it sums: on a small store
// with every kind of line the query filters out, each member's day, month
// and year allowance is the same without and with them, on SQLite and on
// PostgreSQL.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <ostream>
#include <random>
#include <string>

#include "kelmacc/base/money.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/dialogs/validation/lookup.h"
#if KELMACC_WITH_POSTGRES
#include "support/postgres.h"
#endif
#include "support/business_day.h"
#include "support/store.h"

namespace kelmacc {
namespace {

constexpr int kMembers = 30;

std::string StaffCode(int n) { return "S" + std::to_string(100 + n); }

// Bills on and around the business date 2014-03-15, and lines that the sum
// takes or leaves for every reason it has: bill type, discount (missing,
// Null, short, twelfth character other than "O"), void bills, a time of day
// on the date, bills of other days, months and years, lines whose bill is
// missing, two bills with one number, Null staff codes and amounts.
std::string StoreRows() {
  std::string rows = R"sql(
    insert into morx_mt_discount values ('STF', 'STAFF-ALLOWO');
    insert into morx_mt_discount values ('PRM', 'STAFF-PROMOX');
    insert into morx_mt_discount values ('SHT', 'SHORT');
    insert into morx_mt_discount values ('NUL', null);
    insert into morx_mt_discount values ('CLR', 'CLEARANCE..O');
  )sql";
  const char* const kTypes[] = {"D", "M", "Y"};
  for (int n = 0; n < kMembers; ++n) {
    rows += "insert into dral_mt_staff values ('" + std::to_string(9000 + n) +
            "', '" + StaffCode(n) + "', 'M', '" + kTypes[n % 3] +
            "', 1000.00, 0);\n";
  }
  const char* const kDates[] = {
      "2014-03-15", "2014-03-15 10:30:00", "2014-03-14", "2014-03-16",
      "2014-03-01", "2014-03-31 23:59:00", "2014-02-28", "2014-04-01",
      "2014-01-01", "2014-12-31 18:00:00", "2013-03-15", "2015-03-15"};
  constexpr int kBills = 240;
  std::mt19937 random(7);
  auto below = [&](unsigned n) { return static_cast<int>(random() % n); };
  for (int trsno = 1; trsno <= kBills; ++trsno) {
    rows += "insert into kelm_eod_bills values (" + std::to_string(trsno) +
            ", '" + kDates[below(std::size(kDates))] + "', " +
            (below(6) == 0 ? "1" : "0") + ");\n";
  }
  // Bill 7 twice: its lines count once for each bill that qualifies.
  rows += "insert into kelm_eod_bills values (7, '2014-03-15', 0);\n";
  const char* const kCodes[] = {"'STF'", "'STF'", "'STF'",  "'PRM'", "'SHT'",
                                "'NUL'", "'CLR'", "'NONE'", "null"};
  for (int line = 0; line < 1'500; ++line) {
    // Bills 241 to 250 do not exist.
    const int trsno = 1 + below(kBills + 10);
    const std::string staff =
        below(20) == 0 ? "null" : "'" + StaffCode(below(kMembers)) + "'";
    const std::string amount = below(30) == 0
                                   ? "null"
                                   : std::to_string(below(9'000)) + "." +
                                         std::to_string(10 + below(90));
    rows += "insert into kelm_eod_generaldetails values (" +
            std::to_string(trsno) + ", '" + (below(5) == 0 ? "S" : "D") +
            "', " + kCodes[below(std::size(kCodes))] + ", " + staff + ", " +
            amount + ");\n";
  }
  return rows;
}

// Every member's used allowance for each allowance type, in cents.
std::map<std::string, int64_t> UsedAllowances() {
  std::map<std::string, int64_t> used;
  for (int n = 0; n < kMembers; ++n) {
    for (const char* type : {"D", "M", "Y"}) {
      used[StaffCode(n) + "/" + type] =
          GetUsedAllowance(StaffCode(n), type).RoundedToCents().raw() / 100;
    }
  }
  return used;
}

struct IndexedStore {
  const char* name;
  // The store made from `rows`, and a way to run a script on it.
  std::function<std::shared_ptr<db::Connection>(const std::string& rows)> make;
  std::function<void(db::Connection&, const std::string& script)> run;
};

// Names the store in test listings, which would otherwise show the
// parameter's raw bytes (and so differ from build to build).
void PrintTo(const IndexedStore& store, std::ostream* out) {
  *out << store.name;
}

class LookupIndexesTest : public ::testing::TestWithParam<IndexedStore> {
 protected:
  void SetUp() override { testing::StartOnTheDemoDay(); }
  void TearDown() override { CurrentDeductionState() = DeductionState(); }
};

TEST_P(LookupIndexesTest, EveryMembersBalanceIsTheSameWithTheIndexes) {
  std::shared_ptr<db::Connection> store = GetParam().make(StoreRows());
  CurrentDeductionState().DbConnection = store;
  const std::map<std::string, int64_t> without = UsedAllowances();
  int nonzero[3] = {};
  for (const auto& [key, cents] : without) {
    if (cents != 0)
      ++nonzero[key.back() == 'D' ? 0 : key.back() == 'M' ? 1 : 2];
  }
  // The store gives every period something to sum.
  EXPECT_GT(nonzero[0], 0);
  EXPECT_GT(nonzero[1], 0);
  EXPECT_GT(nonzero[2], 0);

  GetParam().run(*store, testing::ReadSqlScript("lookup_indexes.sql"));
  EXPECT_EQ(UsedAllowances(), without);
}

#if KELMACC_WITH_SQLITE
// On SQLite the indexes answer both joins of every period's query (the
// store is analyzed, as a store with a history is): no table is scanned.
TEST(LookupIndexesPlanTest, SqliteReadsTheLinesAndBillsFromTheIndexes) {
  testing::StartOnTheDemoDay();
  auto store = testing::MakeSqliteStore(StoreRows());
  store->ExecuteScript(testing::ReadSqlScript("lookup_indexes.sql") +
                       "; analyze;");
  for (const char* type : {"D", "M", "Y"}) {
    const std::vector<db::Parameter> parameters =
        UsedAllowanceParameters("S101", type, CurrentDeductionState());
    auto plan = store->Execute("explain query plan " + UsedAllowanceQuery(type),
                               parameters);
    std::string steps;
    for (; !plan->Eof(); plan->MoveNext())
      steps += plan->Field("detail").AsText() + "\n";
    plan->Close();
    EXPECT_NE(steps.find("COVERING INDEX ix_kelm_eod_generaldetails_lookup"),
              std::string::npos)
        << type << ":\n"
        << steps;
    // The bills from the covering index, or for a day whose bills are fewer
    // than the member's lines (as here) from the date index over the day's
    // range; no table is read whole.
    const bool day_range = std::string(type) == "D" &&
                           steps.find(
                               "INDEX ix_kelm_eod_bills_trsdate (trsdate>? AND "
                               "trsdate<?)") != std::string::npos;
    EXPECT_TRUE(day_range ||
                steps.find("COVERING INDEX ix_kelm_eod_bills_lookup") !=
                    std::string::npos)
        << type << ":\n"
        << steps;
    EXPECT_EQ(steps.find("SCAN "), std::string::npos) << type << ":\n" << steps;
  }
  CurrentDeductionState() = DeductionState();
}
#endif

INSTANTIATE_TEST_SUITE_P(
    Stores, LookupIndexesTest,
    ::testing::Values(
        IndexedStore{
            "Sqlite",
            [](const std::string& rows) -> std::shared_ptr<db::Connection> {
              return testing::MakeSqliteStore(rows);
            },
            [](db::Connection& store, const std::string& script) {
              testing::RunStoreScript(
                  static_cast<testing::StoreConnection&>(store), script);
            }}
#if KELMACC_WITH_POSTGRES
        ,
        IndexedStore{
            "Postgres",
            [](const std::string& rows) -> std::shared_ptr<db::Connection> {
              return testing::MakePostgresStore(rows);
            },
            [](db::Connection& store, const std::string& script) {
              testing::RunScript(store, script);
            }}
#endif
        ),
    [](const ::testing::TestParamInfo<IndexedStore>& info) {
      return std::string(info.param.name);
    });

}  // namespace
}  // namespace kelmacc
