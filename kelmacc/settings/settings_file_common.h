// What the settings file's writers on every system share: the bounds of
// their waits and of the file's size, the names of their temporary files and
// the words of their errors.
#ifndef KELMACC_SETTINGS_SETTINGS_FILE_COMMON_H_
#define KELMACC_SETTINGS_SETTINGS_FILE_COMMON_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/base/error.h"

namespace kelmacc::settings_file {

// How long a write waits for another writer of the same file (the lock taken
// around read, change and replace) before it gives up with error 75.
inline constexpr int kLockWaitMilliseconds = 10000;

// How long a write on Windows retries replacing a file that another program
// holds open without delete sharing (the profile functions open it so).
inline constexpr int kShareRetryMilliseconds = 5000;

// The largest settings file read or written (1 GiB). A larger one reads as a
// file that cannot be read and is never written.
inline constexpr uint64_t kMaxFileSize = uint64_t{1} << 30;

// "<name>.tmp<process>-<n>": the name of a temporary file beside the file
// named `name`.
std::string TemporaryName(std::string_view name, uint64_t process, uint32_t n);

// Whether `entry` is a name TemporaryName makes for `name` (compared without
// regard to ASCII letter case when `ignore_case`, as Windows names compare).
bool IsTemporaryName(std::string_view entry, std::string_view name,
                     bool ignore_case);

// Error 75 for a write that cannot `what` ("read", "write", "replace") the
// settings file `path`, for `reason`.
Error AccessError(const std::string& path, const std::string& what,
                  const std::string& reason);

// Error 75 for a write that waited `milliseconds` for another writer of
// `path` in vain. Its words are its own: nothing was written, and trying
// again later may succeed. Its cause is Cause::kSettingsBusy.
Error LockTimeoutError(const std::string& path, int milliseconds);

// Error 75 for a write that could not replace `path` because another program
// kept it open, for `reason`; its cause is Cause::kSettingsBusy.
Error BusyError(const std::string& path, const std::string& reason);

// Why a file of `size` bytes is not read or written.
std::string TooLargeReason(uint64_t size);

// Error 7 for a file whose bytes do not fit in memory.
Error OutOfMemoryError(const std::string& path, uint64_t size);

// Hands each of `notices` to the host's handler (SetSettingsNoticeHandler in
// kelmacc/settings/host_settings.h); without one, prints nothing (Windows:
// OutputDebugStringW).
void ReportNotices(const std::vector<std::string>& notices);

// The waits above, shortened by tests.
int LockWaitMilliseconds();
int ShareRetryMilliseconds();

namespace internal {
// Test seam: the next waits of every thread use these bounds (0 restores the
// defaults).
void SetWaitsForTesting(int lock_wait_milliseconds,
                        int share_retry_milliseconds);
}  // namespace internal

}  // namespace kelmacc::settings_file

#endif  // KELMACC_SETTINGS_SETTINGS_FILE_COMMON_H_
