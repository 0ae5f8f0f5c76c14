// A store database for the benchmarks: the host's four tables from the
// repository's schema, filled with made-up staff, discounts, bills and bill
// lines. The same seed, shape and sizes give the same store, byte for byte in
// its rows.
#ifndef KELMACC_BENCH_STORE_GENERATOR_H_
#define KELMACC_BENCH_STORE_GENERATOR_H_

#include <cstdint>
#include <string>

namespace kelmacc::bench {

// How the bill lines are spread over members and bills.
enum class StoreShape {
  // Every line on a bill of its own choosing, for a member of its own
  // choosing: about five lines to a bill, seven lines in ten staff-allowance
  // lines ("D"), every member as likely as any other.
  kUniform,
  // The shape of a real store: a tenth of the members buy daily, six in ten
  // weekly and the rest monthly; a third of the bills are staff purchases,
  // all of whose lines are the purchaser's allowance lines, the others sales
  // to customers (billtype "S", no staff code); two to eight lines a bill.
  // Purchase rates are scaled so that the store has the lines asked for: at
  // about 6.4 million lines over three years each member buys at the named
  // rate (about 390 staff bills and 1,170 bills a day for 2,000 members).
  kStore,
};

struct StoreSize {
  int64_t bill_lines = 100'000;
  int staff = 2'000;
  uint64_t seed = 1;
  StoreShape shape = StoreShape::kStore;
};

// "uniform" or "store".
const char* ShapeName(StoreShape shape);
// False for a name that is neither.
bool ParseShape(const std::string& name, StoreShape* shape);

// The business date the stores are made around: bills run over the three
// calendar years up to and including this date's year.
inline constexpr char kBusinessDate[] = "2014-03-15";
// The day after it, where the business day's bills end.
inline constexpr char kNextDate[] = "2014-03-16";
inline constexpr int kBusinessMonth = 3;
inline constexpr int kBusinessDay = 15;
inline constexpr int kBusinessYear = 2014;

// Writes a new SQLite store at `path` (which must not exist). `schema_sql` is
// the text of sql/store_schema.sql.
void GenerateStore(const std::string& path, const std::string& schema_sql,
                   const StoreSize& size);

// The text of a script in the repository's sql/ ("store_schema.sql").
std::string ReadSqlFile(const std::string& name);
// The text of sql/store_schema.sql.
inline std::string ReadStoreSchema() { return ReadSqlFile("store_schema.sql"); }

// The store file of `size` in `dir`
// ("store-<shape>-<lines>-seed<seed>[-indexed].db"), made first when it is
// not there (written beside it and renamed). `indexed`: with the optional
// lookup indexes of sql/lookup_indexes.sql. Prints a line when it makes one.
std::string EnsureStore(const std::string& dir, const StoreSize& size,
                        bool indexed);

// The card number of staff member `n` (0-based), as the generator writes it;
// the member's staff code is "S" and n in five digits.
std::string CardNumber(int n);

}  // namespace kelmacc::bench

#endif  // KELMACC_BENCH_STORE_GENERATOR_H_
