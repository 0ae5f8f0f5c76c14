// Console output of Google Benchmark, followed by the ratio of each measured
// case to its floor: benchmarks come in pairs named ".../project" and
// ".../floor", and the ratio is the median of the one over the median of the
// other, both from the same run.
#ifndef KELMACC_BENCH_RATIO_REPORTER_H_
#define KELMACC_BENCH_RATIO_REPORTER_H_

#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <vector>

namespace kelmacc::bench {

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override;

  // Prints "case  project  floor  ratio  goal" for every pair; `goal_for`
  // gives the highest ratio the case may have. Returns false when a pair has
  // no median (run with --benchmark_repetitions of 2 or more).
  bool PrintRatios(double (*goal_for)(const std::string& case_name)) const;

 private:
  std::map<std::string, double> medians_;  // name -> real time, ns
};

// The arguments with the defaults the benchmarks are meant to run with put
// in front of the caller's own, which override them: random interleaving of
// repetitions, repetitions, medians only.
std::vector<char*> WithDefaultFlags(int argc, char** argv,
                                    const std::vector<std::string>& defaults);

}  // namespace kelmacc::bench

#endif  // KELMACC_BENCH_RATIO_REPORTER_H_
