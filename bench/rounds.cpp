/*
 * Times two alternatives round by round and reports how their ratio is spread. Interleave collects
 * the times into a Paired, whose three vectors share the round as their index; PrintRow reduces
 * these through Quantile and tells whether the goal holds. ReadCountOptions takes the counts for a
 * run from the command line, and PrintMachineState prints the conditions it ran under.
 */
#include "bench/rounds.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sched.h>
#endif

#include <algorithm>
#include <cstdio>
#include <cstdlib>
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
    // A drawn order keeps one side from always running on caches the other has just warmed; the
    // same seed repeats the same sequence of orders.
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

bool ReadCountOptions(
    int argc, char** argv,
    const std::vector<std::pair<std::string, long long*>>& options) {
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    const size_t equals = arg.find('=');
    if (equals == std::string::npos) return false;
    char* rest = nullptr;
    const long long value = std::strtoll(arg.c_str() + equals + 1, &rest, 10);
    // For "--rounds=" the text ends at once, so only the comparison with its start shows that no
    // digit was read; "10x" fails because a character is left over.
    if (*rest != '\0' || rest == arg.c_str() + equals + 1 || value < 1) {
      return false;
    }
    // The compared text keeps its leading dashes, so the names in `options` must have them too.
    // Values stored before a refused argument stay changed.
    const auto option = std::find_if(
        options.begin(), options.end(),
        [&](const auto& o) { return o.first == arg.substr(0, equals); });
    if (option == options.end()) return false;
    *option->second = value;
  }
  return true;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  // With four values and q 0.25 the position is 0.75: a quarter of values[0] plus three quarters
  // of values[1].
  const double position = q * static_cast<double>(values.size() - 1);
  const auto below = static_cast<size_t>(position);
  // At q 1 the position is already the last index, so the upper neighbour is held there.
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
  // This is the median of the per-round ratios, so it can differ from the quotient of the two
  // median times printed beside it.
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
  // Under Wine a Windows program reads the Linux host's load through drive
  // Z:, which Wine maps to the root of the file system.
#ifdef _WIN32
  const char* const load_file = "Z:\\proc\\loadavg";
#else
  const char* const load_file = "/proc/loadavg";
#endif
  std::string load;
  std::getline(std::ifstream(load_file), load);
  if (load.empty()) load = "(unknown)";
  std::string list;
#ifdef _WIN32
  DWORD_PTR process = 0, system = 0;
  if (GetProcessAffinityMask(GetCurrentProcess(), &process, &system)) {
    // Bit c of the mask stands for CPU c: a mask of 5 gives "0,2".
    for (int c = 0; c < static_cast<int>(8 * sizeof process); ++c) {
      if ((process & (DWORD_PTR{1} << c)) == 0) continue;
      if (!list.empty()) list += ",";
      list += std::to_string(c);
    }
  }
#else
  cpu_set_t cpus;
  CPU_ZERO(&cpus);
  if (sched_getaffinity(0, sizeof cpus, &cpus) == 0) {
    for (int c = 0; c < CPU_SETSIZE; ++c) {
      if (!CPU_ISSET(c, &cpus)) continue;
      if (!list.empty()) list += ",";
      list += std::to_string(c);
    }
  }
#endif
  std::printf("machine %s: load average %s; may run on CPUs %s\n", when,
              load.c_str(), list.c_str());
  std::fflush(stdout);
}

}  // namespace kelmacc::bench
