// The POSIX side of the settings file: reading its bytes and replacing it
// (settings_file_posix.cpp). Windows reads through the profile functions and
// replaces the file in ini_file_win32.cpp.
#ifndef KELMACC_SETTINGS_SETTINGS_FILE_H_
#define KELMACC_SETTINGS_SETTINGS_FILE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/ini_text.h"

namespace kelmacc::settings_file {

struct ReadResult {
  // The file's bytes; nothing when the file is missing or cannot be read.
  std::optional<std::string> bytes;
  // Why a file that is there could not be read ("Is a directory",
  // "Input/output error"); empty when it was read or is missing.
  std::string problem;
};

// Reads the whole file. Never throws for a file that cannot be read (only
// std::bad_alloc): such a file reads as missing, with the reason in `problem`.
ReadResult Read(const std::string& path);

// Makes the change of the file's bytes from its present ones (empty, and
// `existed` false, for a missing file). May throw; the file is then left as
// it was.
using Plan = std::function<IniEdit(std::string_view bytes, bool existed)>;

// Changes the file's bytes as `plan` says so that the file is always either
// the old or the new one, even after a crash or a full disk, and so that two
// writers never lose each other's changes:
//   - The read, the change and the replace run under an open-file-description
//     lock on the lock file "<name>.lock" beside the file (made when missing,
//     never removed). The settings file itself is never locked, so readers
//     are never held up. A writer that waits for the lock longer than
//     LockWaitMilliseconds() gives up with error 75 (LockTimeoutError).
//   - Under the lock no other writer is at work: every temporary file of our
//     names ("<name>.tmp<pid>-<n>") is a crashed writer's and is removed.
//   - The new bytes go to a temporary file in the same directory, which is
//     synced and renamed over the old one. Memory: the old file's bytes once,
//     whatever its size up to kMaxFileSize.
// A symbolic link at `path` is written through to the file it names, unless
// another user planted it in a directory others can write. Throws Error 75
// "Path/File access error", naming the path and the reason, when the file
// cannot be read or replaced, and error 7 when it does not fit in memory.
//
// Returns notices: things the write could not do as asked and that did not
// stop it (the file's owner could not be kept), in words for a maintainer.
std::vector<std::string> Replace(const std::string& path, const Plan& plan);

}  // namespace kelmacc::settings_file

#endif  // KELMACC_SETTINGS_SETTINGS_FILE_H_
