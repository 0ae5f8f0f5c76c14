// Memory over a long-lived process: 10,000 deductions on the headless
// toolkit (card swiped, then Save or Exit), with the resident set size and
// the heap in use printed after each 1,000. After the first 2,000 (the
// warm-up: one deduction for every member fills SQLite's page cache with what
// the lookups read; the statement cache, the bounded record of the toolkit)
// both should stay flat.
//
//   kelmacc-bench-memory [--store-dir=DIR]
//
// Exits non-zero when the heap in use grows by more than 16 KiB between the
// 2,000th and the 10,000th deduction.
#include <malloc.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "bench/store_generator.h"
#include "kelmacc/base/error.h"
#include "kelmacc/db/sqlite/sqlite_connection.h"
#include "kelmacc/dialogs/validation/validation_layout.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/settings/settings_path.h"
#include "kelmacc/ui/headless/headless_toolkit.h"

namespace {

constexpr int kDeductions = 10'000;
constexpr int kStep = 1'000;
// One deduction for each of the store's 2,000 members: by then the page cache
// holds what the lookups read.
constexpr int kWarmUp = 2'000;
constexpr long kFlatHeapKib = 16;

long ResidentKib() {
  std::ifstream statm("/proc/self/statm");
  long pages = 0;
  long resident = 0;
  statm >> pages >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

long HeapInUseKib() { return static_cast<long>(mallinfo2().uordblks / 1024); }

}  // namespace

int main(int argc, char** argv) {
  using namespace kelmacc;
  std::string store_dir = "bench-stores";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--store-dir=", 0) == 0) {
      store_dir = arg.substr(12);
    } else {
      std::fprintf(stderr, "usage: kelmacc-bench-memory [--store-dir=DIR]\n");
      return 2;
    }
  }
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() /
      ("kelmacc-bench-memory-" + std::to_string(::getpid()));
  try {
    const std::string path = bench::EnsureStore(
        store_dir, {100'000, 2'000, 1, bench::StoreShape::kStore}, false);
    std::filesystem::create_directories(dir);
    const std::string settings = (dir / "kelm7Temp.ini").string();
    std::ofstream(settings) << "[Temp]\r\nBusDate=2014-03-15\r\n";
    internal::OverrideSettingsPathForTesting(settings);
    auto toolkit = std::make_shared<ui::HeadlessToolkit>();
    ui::SetThreadToolkit(toolkit);
    auto store =
        db::SqliteConnection::Open(path, db::SqliteConnection::Mode::kReadOnly);
    Class1 service;
    std::printf("%11s %12s %14s\n", "deductions", "RSS KiB", "heap in use KiB");
    long heap_after_warm_up = 0;
    long rss_after_warm_up = 0;
    int saved = 0;
    for (int n = 1; n <= kDeductions; ++n) {
      toolkit->QueuePickTab(validation::kTabs, validation::kReaderTab);
      toolkit->QueueSwipe(bench::CardNumber(n % 2'000));
      toolkit->Queue([](ui::HeadlessWindow& window) {
        window.Click(window.IsEnabled(validation::kSave) ? validation::kSave
                                                         : validation::kExit);
      });
      if (service.ApplyMemberDeduction(
              store, Currency::FromDecimalText("1.25")) != "ERROR") {
        ++saved;
      }
      if (n % kStep == 0) {
        const long rss = ResidentKib();
        const long heap = HeapInUseKib();
        std::printf("%11d %12ld %14ld\n", n, rss, heap);
        if (n == kWarmUp) {
          heap_after_warm_up = heap;
          rss_after_warm_up = rss;
        }
        if (n == kDeductions) {
          const bool flat = heap - heap_after_warm_up <= kFlatHeapKib;
          std::printf(
              "%d saved, %d left with Exit. From %d to %d deductions: heap "
              "%+ld KiB, RSS %+ld KiB: %s\n",
              saved, kDeductions - saved, kWarmUp, kDeductions,
              heap - heap_after_warm_up, rss - rss_after_warm_up,
              flat ? "flat" : "GROWING");
          std::filesystem::remove_all(dir);
          return flat ? 0 : 1;
        }
      }
    }
  } catch (const Error& e) {
    std::fprintf(stderr, "kelmacc-bench-memory: %s\n", e.description().c_str());
  }
  std::filesystem::remove_all(dir);
  return 1;
}
