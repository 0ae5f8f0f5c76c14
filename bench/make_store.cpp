// kelmacc-make-store: writes a made-up store database for the benchmarks.
//
//   kelmacc-make-store PATH [--lines N] [--staff N] [--seed N]
//                      [--shape store|uniform] [--indexes]
//
// The same options give the same rows. Bills run over 2012 to 2014 (business
// date 2014-03-15); every member's card number is 6001 and six digits.
// --indexes adds the optional lookup indexes (sql/lookup_indexes.sql).
#include <cstdio>
#include <cstdlib>
#include <string>

#include "bench/store_generator.h"
#include "kelmacc/base/error.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kelmacc-make-store PATH [--lines N] [--staff N] "
               "[--seed N] [--shape store|uniform] [--indexes]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  kelmacc::bench::StoreSize size;
  bool indexes = false;
  for (int i = 2; i < argc; i += 2) {
    const std::string option = argv[i];
    if (option == "--indexes") {
      indexes = true;
      --i;
      continue;
    }
    if (i + 1 >= argc) return Usage();
    if (option == "--shape") {
      if (!kelmacc::bench::ParseShape(argv[i + 1], &size.shape)) return Usage();
      continue;
    }
    char* end = nullptr;
    const long long value = std::strtoll(argv[i + 1], &end, 10);
    if (*end != '\0' || value <= 0) return Usage();
    if (option == "--lines") {
      size.bill_lines = value;
    } else if (option == "--staff") {
      size.staff = static_cast<int>(value);
    } else if (option == "--seed") {
      size.seed = static_cast<uint64_t>(value);
    } else {
      return Usage();
    }
  }
  try {
    kelmacc::bench::GenerateStore(argv[1], kelmacc::bench::ReadStoreSchema(),
                                  size);
    if (indexes) {
      kelmacc::db::SqliteConnection::Open(
          argv[1], kelmacc::db::SqliteConnection::Mode::kReadWrite)
          ->ExecuteScript(kelmacc::bench::ReadSqlFile("lookup_indexes.sql") +
                          "; analyze;");
    }
  } catch (const kelmacc::Error& e) {
    std::fprintf(stderr, "kelmacc-make-store: %s\n", e.description().c_str());
    return 1;
  }
  std::printf("%s: %lld bill lines, %d staff, seed %llu, shape %s%s\n", argv[1],
              static_cast<long long>(size.bill_lines), size.staff,
              static_cast<unsigned long long>(size.seed),
              kelmacc::bench::ShapeName(size.shape),
              indexes ? ", with the lookup indexes" : "");
  return 0;
}
