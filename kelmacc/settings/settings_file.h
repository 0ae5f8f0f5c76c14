// The settings file's bytes: reading them (POSIX; Windows reads through the
// profile functions) and replacing them. One algorithm for every system
// (settings_file.cpp) over the platform's file system
// (kelmacc/settings/settings_file_system.h).
#ifndef KELMACC_SETTINGS_SETTINGS_FILE_H_
#define KELMACC_SETTINGS_SETTINGS_FILE_H_

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/settings/ini_text.h"
#include "kelmacc/settings/settings_file_system.h"

namespace kelmacc::settings_file {

struct ReadResult {
  // The file's bytes; nothing when the file is missing or cannot be read.
  std::optional<std::string> bytes;
  // Why a file that is there could not be read ("Is a directory",
  // "Input/output error"); empty when it was read or is missing.
  std::string problem;
};

// Reads the whole file (POSIX only). Never throws for a file that cannot be
// read (only std::bad_alloc): such a file reads as missing, with the reason in
// `problem`.
ReadResult Read(const std::string& path);

// Makes the change of the file's bytes from its present ones (empty, and
// `existed` false, for a missing file). May throw; the file is then left as
// it was.
using Plan = std::function<IniEdit(std::string_view bytes, bool existed)>;

// Writes the change in place instead, through the profile functions; used on
// Windows where a temporary file cannot be made beside the file.
using InPlace = std::function<void()>;

// Changes the file's bytes as `plan` says so that the file is always either
// the old or the new one, even after a crash or a full disk, and so that two
// writers never lose each other's changes:
//   - The read, the change and the replace run under a lock across processes
//     and threads, never on the settings file itself, so readers are never
//     held up: on POSIX a flock() lock, taken on a descriptor open for
//     reading, on the lock file "<name>.lock" beside the file (made when
//     missing, never removed), on Windows a named mutex of the file's full path
//     (SettingsMutexName). An abandoned mutex (its holder died) is taken and
//     the write goes on. A writer that waits longer than LockWaitMilliseconds()
//     gives up with error 75 (LockTimeoutError).
//   - Under the lock no other writer is at work: every temporary file of our
//     names ("<name>.tmp<pid>-<n>") is a crashed writer's and is removed.
//   - The new bytes go to a temporary file in the same directory, which is
//     flushed to disk and renamed over the old one (Windows: MoveFileExW with
//     MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH, retried for
//     ShareRetryMilliseconds() while another program holds the file open
//     without delete sharing, then error 75). Memory: the old file's bytes
//     once, whatever its size up to kMaxFileSize.
//   - Windows: the profile functions' cache is flushed first, and the old
//     file's attributes (hidden, system, archive) and access control list go
//     to the new one (where they cannot, the write goes on with a notice).
//     Where the temporary file cannot be created (access denied: a standard
//     user may change an existing file in the root of C: but not create one
//     there), `in_place` writes the change instead, with a notice.
// POSIX: in a directory that is group-writable with the set-group-ID bit,
// every file the write makes gets the directory's group and the group's read
// and write bits, and any member replaces a file that some write bit allows.
// A file with no write bit for anyone is refused.
// A symbolic link at `path` (POSIX) is written through to the file it names,
// unless another user planted it in a directory others can write. Throws
// Error 75 "Path/File access error", naming the path and the reason, when the
// file cannot be read or replaced, and error 7 when it does not fit in memory.
//
// Returns notices: things the write could not do as asked and that did not
// stop it (the file's owner could not be kept), in words for a maintainer.
std::vector<std::string> Replace(const std::string& path, const Plan& plan,
                                 const InPlace& in_place = {});

// The same over the file system `fs` (CurrentFileSystem() above).
std::vector<std::string> Replace(SettingsFileSystem& fs,
                                 const std::string& path, const Plan& plan,
                                 const InPlace& in_place = {});

}  // namespace kelmacc::settings_file

#endif  // KELMACC_SETTINGS_SETTINGS_FILE_H_
