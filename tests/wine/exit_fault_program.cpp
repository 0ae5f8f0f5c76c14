// A Windows program for the Wine harness's own test: it plays the exit
// fault of Wine's loader (the ld.so line on stderr, status 127) or a real
// failure, and counts its runs in a file, so the test sees how often the
// harness ran it.
//
//   exit_fault_program COUNT_FILE MODE
//
// MODE: "fault-once" plays the fault on the first run and succeeds after it;
// "fault-always" plays it on every run; "plain-127" exits 127 without the
// line; "line-then-1" prints the line and exits 1.
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

namespace {

constexpr char kLoaderFault[] =
    "Inconsistency detected by ld.so: dl-fini.c: 87: _dl_fini: Assertion "
    "`ns != LM_ID_BASE || i == nloaded' failed!\n";

int CountRun(const char* path) {
  int runs = 0;
  {
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) ++runs;
  }
  std::ofstream out(path, std::ios::app);
  out << "run\n";
  return runs + 1;
}

int Fault() {
  std::fputs(kLoaderFault, stderr);
  std::fflush(stderr);
  return 127;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fputs("usage: exit_fault_program COUNT_FILE MODE\n", stderr);
    return 2;
  }
  const int run = CountRun(argv[1]);
  const char* mode = argv[2];
  std::printf("run %d (%s)\n", run, mode);
  std::fflush(stdout);
  if (std::strcmp(mode, "fault-once") == 0) return run == 1 ? Fault() : 0;
  if (std::strcmp(mode, "fault-always") == 0) return Fault();
  if (std::strcmp(mode, "plain-127") == 0) return 127;
  if (std::strcmp(mode, "line-then-1") == 0) {
    Fault();
    return 1;
  }
  std::fputs("unknown mode\n", stderr);
  return 2;
}
