/*
 * Gathers the median real times Google Benchmark reports, then sets each project case against the
 * floor case of the same name. ReportRuns fills medians_ while the benchmarks run, so PrintRatios
 * has to be called after them. WithDefaultFlags prepares the argument list beforehand, where
 * defaults can ask for the repetitions that medians depend on.
 */
#include "bench/ratio_reporter.h"

#include <cstdio>
#include <cstring>

namespace kelmacc::bench {
namespace {

constexpr char kProject[] = "/project";
constexpr char kFloor[] = "/floor";

bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() &&
         text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

void RatioReporter::ReportRuns(const std::vector<Run>& runs) {
  ConsoleReporter::ReportRuns(runs);
  for (const Run& run : runs) {
    if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median") {
      // Stored in nanoseconds because cases may report in different units: 5 us becomes 5 * 1e9 /
      // 1e6 = 5000. A later median under the same function name replaces the earlier one.
      medians_[run.run_name.function_name] =
          run.GetAdjustedRealTime() *
          benchmark::GetTimeUnitMultiplier(benchmark::kNanosecond) /
          benchmark::GetTimeUnitMultiplier(run.time_unit);
    }
  }
}

bool RatioReporter::PrintRatios(
    double (*goal_for)(const std::string& case_name)) const {
  bool complete = true;
  std::printf("\n%-34s %14s %14s %7s %6s\n", "case (median real time)",
              "project", "floor", "ratio", "goal");
  for (const auto& [name, project] : medians_) {
    if (!EndsWith(name, kProject)) continue;
    const std::string case_name =
        name.substr(0, name.size() - strlen(kProject));
    const auto floor = medians_.find(case_name + kFloor);
    if (floor == medians_.end()) {
      complete = false;
      continue;
    }
    const double ratio = project / floor->second;
    const double goal = goal_for(case_name);
    std::printf("%-34s %11.1f us %11.1f us %7.3f %6.2f %s\n", case_name.c_str(),
                project / 1000, floor->second / 1000, ratio, goal,
                ratio <= goal ? "" : "above the goal");
  }
  if (medians_.empty()) complete = false;
  if (!complete) {
    std::printf(
        "Some cases have no median: run with --benchmark_repetitions=2 or "
        "more.\n");
  }
  return complete;
}

std::vector<char*> WithDefaultFlags(int argc, char** argv,
                                    const std::vector<std::string>& defaults) {
  // The returned pointers point into these strings, so they must outlive the call. A second call
  // reassigns them and invalidates the pointers returned by the first.
  static std::vector<std::string> kept;
  kept = defaults;
  std::vector<char*> args{argv[0]};
  for (std::string& flag : kept) args.push_back(flag.data());
  for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
  // Ends the list as argv ends, so the argument count to pass on is size() - 1.
  args.push_back(nullptr);
  return args;
}

}  // namespace kelmacc::bench
