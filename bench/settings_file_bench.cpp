// A large settings file: the time and peak memory of reading BusDate from it
// and of a Save into it, against a floor measured in the same run (reading
// the file's bytes and writing them to a new file, synced: what any atomic
// replace of the file has to do).
//
//   kelmacc-bench-settings [--size-mb=N] [--dir=DIR]
//
// N (millions of bytes) defaults to 1000: a 1 GB file; DIR to the current
// directory. The file's host lines come first, section [Temp] with BusDate
// last, so every read and write scans all of it. Exits non-zero when the peak
// memory of the read and the Save grows by more than twice the file's size.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "kelmacc/settings/ini_file.h"

namespace {

double Seconds(std::chrono::steady_clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

long PeakKib() {
  struct rusage usage {};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

// Reads `from` and writes it to `to` in 1 MiB pieces, then syncs: the floor.
void CopyFile(const std::string& from, const std::string& to) {
  const int in = open(from.c_str(), O_RDONLY);
  const int out = open(to.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (in < 0 || out < 0) std::exit(2);
  std::vector<char> buffer(1 << 20);
  ssize_t n;
  while ((n = read(in, buffer.data(), buffer.size())) > 0) {
    if (write(out, buffer.data(), static_cast<size_t>(n)) != n) std::exit(2);
  }
  fsync(out);
  close(in);
  close(out);
}

}  // namespace

int main(int argc, char** argv) {
  long size_mb = 1000;
  std::string dir = ".";
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg.rfind("--size-mb=", 0) == 0) {
      size_mb = std::atol(arg.c_str() + 10);
    } else if (arg.rfind("--dir=", 0) == 0) {
      dir = arg.substr(6);
    } else {
      std::fprintf(stderr,
                   "usage: kelmacc-bench-settings [--size-mb=N] [--dir=DIR]\n");
      return 2;
    }
  }
  const std::string file = dir + "/kelmacc-bench-kelm7Temp.ini";
  const std::string copy = dir + "/kelmacc-bench-copy.ini";
  {
    const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return 2;
    std::string lines = "[Host]\r\n";
    for (int i = 0; lines.size() < (1u << 20); ++i) {
      lines += "Key" + std::to_string(i) + "=some host value\r\n";
    }
    const size_t target = static_cast<size_t>(size_mb) * 1000 * 1000;
    for (size_t written = 0; written < target;) {
      const size_t n = std::min(lines.size(), target - written);
      if (write(fd, lines.data(), n) != static_cast<ssize_t>(n)) return 2;
      written += n;
    }
    const std::string tail = "\r\n[Temp]\r\nBusDate=2014-03-15\r\n";
    if (write(fd, tail.data(), tail.size()) !=
        static_cast<ssize_t>(tail.size())) {
      return 2;
    }
    close(fd);
  }
  const double size = static_cast<double>(std::filesystem::file_size(file));

  const auto t0 = std::chrono::steady_clock::now();
  CopyFile(file, copy);
  const auto t1 = std::chrono::steady_clock::now();
  std::filesystem::remove(copy);

  const long before_kib = PeakKib();
  const auto t2 = std::chrono::steady_clock::now();
  const std::string bus_date = kelmacc::ReadIniValue("Temp", "BusDate", file);
  const auto t3 = std::chrono::steady_clock::now();
  kelmacc::WriteIniValue("Temp", "StaffReturnCode", "S001", file);
  const auto t4 = std::chrono::steady_clock::now();
  const double grown = static_cast<double>(PeakKib() - before_kib) * 1024;
  std::filesystem::remove(file);
  std::filesystem::remove(file + ".lock");

  const double floor = Seconds(t1 - t0);
  std::printf("file: %.0f bytes\n", size);
  std::printf("floor (read, write, sync a copy): %.2f s\n", floor);
  std::printf("read BusDate: %.2f s (%.2f x floor)\n", Seconds(t3 - t2),
              Seconds(t3 - t2) / floor);
  std::printf("Save: %.2f s (%.2f x floor)\n", Seconds(t4 - t3),
              Seconds(t4 - t3) / floor);
  std::printf("peak memory growth: %.2f x the file's size\n", grown / size);
  if (bus_date != "2014-03-15") {
    std::fprintf(stderr, "BusDate not read\n");
    return 1;
  }
  return grown <= 2 * size ? 0 : 1;
}
