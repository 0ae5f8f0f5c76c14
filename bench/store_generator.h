// A store database for the benchmarks: the host's four tables from the
// repository's schema, filled with made-up staff, discounts, bills and bill
// lines. The same seed and sizes give the same store, byte for byte in its
// rows.
#ifndef KELMACC_BENCH_STORE_GENERATOR_H_
#define KELMACC_BENCH_STORE_GENERATOR_H_

#include <cstdint>
#include <string>

namespace kelmacc::bench {

struct StoreSize {
  int64_t bill_lines = 100'000;
  int staff = 2'000;
  uint64_t seed = 1;
};

// The business date the stores are made around: bills run over the three
// calendar years up to and including this date's year.
inline constexpr char kBusinessDate[] = "2014-03-15";
inline constexpr int kBusinessMonth = 3;
inline constexpr int kBusinessDay = 15;
inline constexpr int kBusinessYear = 2014;

// Writes a new SQLite store at `path` (which must not exist). `schema_sql` is
// the text of sql/store_schema.sql.
void GenerateStore(const std::string& path, const std::string& schema_sql,
                   const StoreSize& size);

// The text of the repository's sql/store_schema.sql.
std::string ReadStoreSchema();

// The card number of staff member `n` (0-based), as the generator writes it.
std::string CardNumber(int n);

}  // namespace kelmacc::bench

#endif  // KELMACC_BENCH_STORE_GENERATOR_H_
