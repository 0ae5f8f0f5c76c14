#include "bench/rounds.h"

#include <sched.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <random>

namespace kelmacc::bench {

Paired Interleave(const std::string& name, int rounds, uint64_t seed,
                  const std::function<double()>& project,
                  const std::function<double()>& floor) {
  Paired paired{name, {}, {}, {}};
  std::mt19937_64 order(seed);
  for (int round = 0; round < rounds; ++round) {
    double project_time = 0;
    double floor_time = 0;
    if (order() % 2 == 0) {
      project_time = project();
      floor_time = floor();
    } else {
      floor_time = floor();
      project_time = project();
    }
    paired.project.push_back(project_time);
    paired.floor.push_back(floor_time);
    paired.ratios.push_back(project_time / floor_time);
  }
  return paired;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const double position = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<size_t>(position);
  const size_t above = std::min(below + 1, values.size() - 1);
  const double part = position - static_cast<double>(below);
  return values[below] * (1 - part) + values[above] * part;
}

void PrintHeader(const std::string& project_label,
                 const std::string& floor_label) {
  std::printf("%-28s %12s %12s %7s %13s %13s %6s\n", "case (median of rounds)",
              project_label.c_str(), floor_label.c_str(), "ratio",
              "middle half", "range", "goal");
}

bool PrintRow(const Paired& paired, double goal) {
  const double ratio = Quantile(paired.ratios, 0.5);
  char goal_text[16] = "";
  if (goal > 0) std::snprintf(goal_text, sizeof goal_text, "%.2f", goal);
  const bool holds = goal <= 0 || ratio <= goal;
  std::printf(
      "%-28s %9.1f us %9.1f us %7.3f  %5.3f-%5.3f  %5.3f-%5.3f %6s %s\n",
      paired.name.c_str(), Quantile(paired.project, 0.5) * 1e6,
      Quantile(paired.floor, 0.5) * 1e6, ratio, Quantile(paired.ratios, 0.25),
      Quantile(paired.ratios, 0.75), Quantile(paired.ratios, 0),
      Quantile(paired.ratios, 1), goal_text, holds ? "" : "ABOVE THE GOAL");
  std::fflush(stdout);
  return holds;
}

void PrintMachineState(const char* when) {
  std::string load;
  std::getline(std::ifstream("/proc/loadavg"), load);
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  std::string list;
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &cpus)) continue;
      if (!list.empty()) list += ",";
      list += std::to_string(c);
    }
  }
  std::printf("machine %s: load average %s; may run on CPUs %s\n", when,
              load.c_str(), list.c_str());
  std::fflush(stdout);
}

}  // namespace kelmacc::bench
