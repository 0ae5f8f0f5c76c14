// kelmacc-make-store: writes a made-up store database for the benchmarks.
//
//   kelmacc-make-store PATH [--lines N] [--staff N] [--seed N]
//
// The same options give the same rows. Bills run over 2012 to 2014 (business
// date 2014-03-15); every member's card number is 6001 and six digits.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/error.h"
#include "bench/store_generator.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: kelmacc-make-store PATH [--lines N] [--staff N] "
               "[--seed N]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || argv[1][0] == '-') return Usage();
  kelmacc::bench::StoreSize size;
  for (int i = 2; i < argc; i += 2) {
    if (i + 1 >= argc) return Usage();
    const std::string option = argv[i];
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
  } catch (const kelmacc::Error& e) {
    std::fprintf(stderr, "kelmacc-make-store: %s\n", e.description().c_str());
    return 1;
  }
  std::printf("%s: %lld bill lines, %d staff, seed %llu\n", argv[1],
              static_cast<long long>(size.bill_lines), size.staff,
              static_cast<unsigned long long>(size.seed));
  return 0;
}
