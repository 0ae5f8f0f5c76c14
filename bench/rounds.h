// Side-by-side timing of the project against its floor: rounds in which each
// runs once, in an order drawn anew for every round, so that whatever else
// the machine does at a moment falls on both. The figure of a case is the
// median of the per-round ratios project / floor, given with its spread.
#ifndef KELMACC_BENCH_ROUNDS_H_
#define KELMACC_BENCH_ROUNDS_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kelmacc::bench {

// The times of one case, one entry per round, in seconds per unit (a
// lookup, a showing), and the per-round ratios.
struct Paired {
  std::string name;
  std::vector<double> project;
  std::vector<double> floor;
  std::vector<double> ratios;
};

// Runs `rounds` rounds; in each, `project` and `floor` run once each, the
// one first that a generator seeded with `seed` draws. Each returns the time
// it measured, in seconds per unit.
Paired Interleave(const std::string& name, int rounds, uint64_t seed,
                  const std::function<double()>& project,
                  const std::function<double()>& floor);

// Reads the command line's options, each --NAME=N with N a whole number of
// at least 1, into the values `options` names ("--rounds", &rounds).
// Returns false for any other argument.
bool ReadCountOptions(
    int argc, char** argv,
    const std::vector<std::pair<std::string, long long*>>& options);

// The q-quantile (0 to 1, linear between neighbours) of `values`.
double Quantile(std::vector<double> values, double q);

// The header of the table PrintRow prints: the case, the median time of each
// side, the median ratio, its middle half and its whole range, the goal.
void PrintHeader(const std::string& project_label,
                 const std::string& floor_label);

// One row of the table, times in microseconds; `goal` 0 prints no goal.
// Returns false when the median ratio is above a goal.
bool PrintRow(const Paired& paired, double goal);

// The load averages and the CPUs this process may run on, so that a run says
// how quiet its machine was ("before", "after").
void PrintMachineState(const char* when);

}  // namespace kelmacc::bench

#endif  // KELMACC_BENCH_ROUNDS_H_
