// The platform side of the settings file: reading its bytes and replacing it.
// One implementation per platform, chosen by the build (settings_file_posix.cpp
// on POSIX systems).
#ifndef KELMACC_SETTINGS_SETTINGS_FILE_H_
#define KELMACC_SETTINGS_SETTINGS_FILE_H_

#include <functional>
#include <optional>
#include <string>
#include <vector>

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

// Makes the file's new bytes from its present ones (nothing for a missing
// file). May throw; the file is then left as it was.
using Update = std::function<std::string(const std::optional<std::string>&)>;

// Replaces the file's bytes with `update`'s answer so that the file is always
// either the old or the new one, even after a crash or a full disk. A symbolic
// link at `path` is written through to the file it names, unless another user
// planted it in a directory others can write. Throws Error 75 "Path/File
// access error", naming the path and the reason, when the file cannot be read
// or replaced.
//
// Returns notices: things the write could not do as asked and that did not
// stop it (the file's owner could not be kept), in words for a maintainer.
std::vector<std::string> Replace(const std::string& path, const Update& update);

}  // namespace kelmacc::settings_file

#endif  // KELMACC_SETTINGS_SETTINGS_FILE_H_
