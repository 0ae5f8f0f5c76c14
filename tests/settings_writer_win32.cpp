// A second program beside ini_file_win32_test: writes or reads a settings file
// in a loop, so that the test can run it as another process, kill it during a
// write, or read beside it.
//
//   settings_writer save-loop EVENT FILE KEY COUNT
//       WriteIniValue("Temp", KEY, "<i>") for i = 0, 1, ... COUNT-1 (0: until
//       killed). Exit 0, or 1 with the error on standard error.
//   settings_writer writers EVENT FILE PREFIX COUNT
//       Two threads, each writing its key PREFIX0 or PREFIX1 COUNT times and
//       reading it back through GetPrivateProfileStringA after each write.
//       Exit 0, or 1 when a write failed or a read-back differed.
//   settings_writer read-loop EVENT FILE MILLISECONDS
//       Reads "BusDate" through GetPrivateProfileStringA until the time is up.
//       Exit code: 0 when BusDate was found every time, else 1; at least 100
//       reads are made.
// Each sets the named event EVENT once its loop has begun (after its first
// write or read).
#include <windows.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/ini_file.h"

namespace {

using kelmacc::Error;

HANDLE started = nullptr;

void Started() {
  if (started != nullptr) ::SetEvent(started);
}

int SaveLoop(const std::string& file, const std::string& key, long count) {
  for (long i = 0; count == 0 || i < count; ++i) {
    try {
      kelmacc::WriteIniValue("Temp", key, std::to_string(i), file);
    } catch (const Error& e) {
      std::fprintf(stderr, "save %ld: %s\n", i, e.description().c_str());
      return 1;
    }
    if (i == 0) Started();
  }
  return 0;
}

int Writers(const std::string& file, const std::string& prefix, long count) {
  Started();
  std::atomic<int> failures{0};
  std::thread threads[2];
  for (int t = 0; t < 2; ++t) {
    threads[t] = std::thread([&, t] {
      const std::string key = prefix + std::to_string(t);
      for (long i = 0; i < count; ++i) {
        const std::string value = "v" + std::to_string(i);
        try {
          kelmacc::WriteIniValue("Temp", key, value, file);
        } catch (const Error& e) {
          std::fprintf(stderr, "%s: %s\n", key.c_str(),
                       e.description().c_str());
          ++failures;
          return;
        }
        if (kelmacc::ReadIniValue("Temp", key, file) != value) {
          std::fprintf(stderr, "%s read back wrong after %s\n", key.c_str(),
                       value.c_str());
          ++failures;
          return;
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return failures == 0 ? 0 : 1;
}

int ReadLoop(const std::string& file, long milliseconds) {
  const ULONGLONG end =
      ::GetTickCount64() + static_cast<ULONGLONG>(milliseconds);
  long reads = 0;
  long misses = 0;
  while (::GetTickCount64() < end || reads < 100) {
    char buffer[255];
    const DWORD length = ::GetPrivateProfileStringA(
        "Temp", "BusDate", "", buffer, sizeof buffer, file.c_str());
    ++reads;
    if (std::string(buffer, length) != "2014-03-15") ++misses;
    if (reads == 1) Started();
  }
  std::printf("%ld reads, %ld without BusDate\n", reads, misses);
  return misses == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc >= 3) started = ::OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (argc == 6 && std::string(argv[1]) == "save-loop") {
    return SaveLoop(argv[3], argv[4], std::atol(argv[5]));
  }
  if (argc == 6 && std::string(argv[1]) == "writers") {
    return Writers(argv[3], argv[4], std::atol(argv[5]));
  }
  if (argc == 5 && std::string(argv[1]) == "read-loop") {
    return ReadLoop(argv[3], std::atol(argv[4]));
  }
  std::fprintf(stderr, "usage: see the top of settings_writer_win32.cpp\n");
  return 2;
}
