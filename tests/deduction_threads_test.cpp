// Deductions on eight threads at once, each with its own state, toolkit,
// store, settings file and settings file system: every thread gets its own
// answers and nothing crosses between them. The test command also runs this
// suite under ThreadSanitizer.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/base/money.h"
#include "kelmacc/deduction/deduction_state.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/settings/ini_file.h"
#include "kelmacc/settings/settings_path.h"
#include "kelmacc/ui/headless/headless_toolkit.h"
#include "support/settings_file_double.h"
#include "support/store.h"
#include "support/temp_dir.h"

namespace kelmacc {
namespace {

// Counts the settings file system's calls of its own thread, and notes any
// call from another.
class OwnThreadCalls : public testing::FileSystemDouble {
 public:
  int calls = 0;
  // Atomic because the write that matters comes from a thread other than the one that reads it at
  // the end.
  std::atomic<bool> foreign_call{false};
  // Set when the object is constructed, so the object must be created on the thread it is meant to
  // watch.
  std::thread::id owner = std::this_thread::get_id();

 protected:
  std::optional<settings_file::Status> Before(testing::Step) override {
    if (std::this_thread::get_id() != owner) foreign_call = true;
    ++calls;
    return std::nullopt;
  }
};

struct Member {
  const char* card;
  const char* staff_code;
};

// Members with room for every amount below; threads 5 to 7 reuse cards on
// stores of their own.
constexpr Member kMembers[] = {
    {"1001", "S001"}, {"1002", "S002"}, {"1003", "S003"}, {"1008", "S008"},
    {"1011", "S011"}, {"1001", "S001"}, {"1002", "S002"}, {"1003", "S003"}};
// Each thread number indexes kMembers, so this must not exceed its rows.
constexpr int kThreads = 8;
constexpr int kDeductionsPerThread = 20;

TEST(DeductionThreads, EightThreadsDeductWithoutCrossTalk) {
  testing::TempDir dir;
  const std::string rows = testing::ReadSqlScript("demo_store.sql");
  std::vector<std::string> failures(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string& failure = failures[t];
      const Member& member = kMembers[t];
      const std::string settings =
          dir.File("kelm7Temp-" + std::to_string(t) + ".ini");
      internal::OverrideSettingsPathForThreadForTesting(settings);
      OwnThreadCalls calls;
      auto store = testing::MakeSqliteStore(rows);
      for (int n = 0; n < kDeductionsPerThread && failure.empty(); ++n) {
        WriteIniValue("Temp", "BusDate", "2014-03-15", settings);
        WriteIniValue("Temp", "StaffReturnCode", "", settings);
        auto toolkit = std::make_shared<ui::HeadlessToolkit>();
        toolkit->QueuePickTab({"SSTab1"}, 0);
        toolkit->QueueSwipe(member.card);
        toolkit->QueueClick({"CSAVE", 2});
        ui::SetThreadToolkit(toolkit);
        const Currency amount = Currency::FromRaw((t + 1) * 10000 + n * 100);
        const int before = calls.calls;
        try {
          const std::string result =
              Class1().ApplyMemberDeduction(store, amount);
          if (result != NumberText(amount.ToDouble())) {
            failure = "deduction " + std::to_string(n) + " answered " + result;
          } else if (ReadIniValue("Temp", "StaffReturnCode", settings) !=
                     member.staff_code) {
            failure = "the staff code of another thread was saved";
          } else if (CurrentDeductionState().AmountDue != amount) {
            failure = "the state holds another thread's amount";
          } else if (calls.calls == before) {
            failure =
                "the settings file was not read through this thread's "
                "seam";
          }
        } catch (const Error& e) {
          failure = "deduction " + std::to_string(n) + ": " + e.description();
        }
        ui::SetThreadToolkit(nullptr);
      }
      internal::OverrideSettingsPathForThreadForTesting("");
      if (calls.foreign_call) failure += " (a call from another thread)";
    });
  }
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) {
    EXPECT_EQ(failures[t], "")
        << "thread " << t << ", card " << kMembers[t].card;
  }
}

}  // namespace
}  // namespace kelmacc
