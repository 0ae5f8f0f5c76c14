/*
 * Builds and recognizes the names of temporary files, words the errors of a failed write, and
 * answers how long a write may wait. The name builder and the name check must agree on one format,
 * because the POSIX writer deletes the regular files beside its target that the check accepts. The
 * waits come from two process-wide atomics that tests can set.
 */
#include "kelmacc/settings/settings_file_common.h"

#include <atomic>

namespace kelmacc::settings_file {
namespace {

// Zero or less means no override, so the built-in bound applies.
std::atomic<int> lock_wait_for_testing{0};
std::atomic<int> share_retry_for_testing{0};

// Folds ASCII only, whatever the locale; other bytes must match exactly.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::string TemporaryName(std::string_view name, uint64_t process, uint32_t n) {
  return std::string(name) + ".tmp" + std::to_string(process) + "-" +
         std::to_string(n);
}

bool IsTemporaryName(std::string_view entry, std::string_view name,
                     bool ignore_case) {
  const std::string prefix = std::string(name) + ".tmp";
  // Guarantees that the prefix loop stays inside `entry` and that something follows the prefix.
  if (entry.size() <= prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i) {
    const bool same =
        ignore_case ? Fold(entry[i]) == Fold(prefix[i]) : entry[i] == prefix[i];
    if (!same) return false;
  }
  const std::string_view rest = entry.substr(prefix.size());
  const size_t dash = rest.find('-');
  // Both numbers need at least one digit: after the prefix, "12-7" passes, while "-7", "12" and
  // "12-" fail.
  if (dash == 0 || dash == std::string_view::npos || dash + 1 == rest.size()) {
    return false;
  }
  for (size_t i = 0; i < rest.size(); ++i) {
    // Only the first dash is exempt, so a second one, as in "12-7-1", is rejected here.
    if (i != dash && !IsDigit(rest[i])) return false;
  }
  return true;
}

Error AccessError(const std::string& path, const std::string& what,
                  const std::string& reason) {
  // `what` must be a bare verb, since it lands between "cannot" and "the settings file".
  return Error(kPathFileAccessError, "Path/File access error: cannot " + what +
                                         " the settings file " + path + ": " +
                                         reason);
}

Error LockTimeoutError(const std::string& path, int milliseconds) {
  Error error(kPathFileAccessError,
              "Path/File access error: another writer of the settings file " +
                  path + " held it for more than " +
                  std::to_string(milliseconds) +
                  " ms, so nothing was written; try again");
  return error.WithCause(Cause::kSettingsBusy);
}

Error BusyError(const std::string& path, const std::string& reason) {
  return AccessError(path, "replace", reason).WithCause(Cause::kSettingsBusy);
}

std::string TooLargeReason(uint64_t size) {
  // The limit is spelled out in the text, so it has to change together with kMaxFileSize.
  return "the file is " + std::to_string(size) +
         " bytes long, more than the 1 GiB a settings file may have";
}

Error OutOfMemoryError(const std::string& path, uint64_t size) {
  return Error(kOutOfMemory, "Out of memory: the settings file " + path + " (" +
                                 std::to_string(size) +
                                 " bytes) does not fit in memory");
}

int LockWaitMilliseconds() {
  const int value = lock_wait_for_testing.load();
  return value > 0 ? value : kLockWaitMilliseconds;
}

int ShareRetryMilliseconds() {
  const int value = share_retry_for_testing.load();
  return value > 0 ? value : kShareRetryMilliseconds;
}

namespace internal {
void SetWaitsForTesting(int lock_wait_milliseconds,
                        int share_retry_milliseconds) {
  lock_wait_for_testing = lock_wait_milliseconds;
  share_retry_for_testing = share_retry_milliseconds;
}
}  // namespace internal

}  // namespace kelmacc::settings_file
