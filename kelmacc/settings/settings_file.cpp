// The settings file's replace, the same on every system: the platform's part
// is the file system under it (kelmacc/settings/settings_file_system.h).
//
// A write that stops at any step (a failure, or the process killed there)
// leaves the old file or the new one: the new bytes go to a temporary file
// beside the old one, which is flushed and then put in its place in one step.
// What a killed writer leaves is at most its temporary file, which the next
// writer removes under the lock. The cleanup after a failure is done step by
// step here, never by a handler of every exception, so that a test may stop a
// write as a kill would, by throwing out of a step.
#include "kelmacc/settings/settings_file.h"

#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <utility>

#include "kelmacc/base/thread_object.h"
#include "kelmacc/settings/settings_file_common.h"
#include "kelmacc/settings/settings_file_system.h"

namespace kelmacc::settings_file {
namespace {

struct FileSystemTag {};

SettingsFileSystem*& ThreadFileSystem() {
  return ThreadObject<SettingsFileSystem*, FileSystemTag>();
}

// Runs `call` again while it fails with kBusy, for at most
// ShareRetryMilliseconds(); its last answer. A reader that polls the file
// (the profile functions open it for every read, without delete sharing)
// leaves it closed only for moments: the call is tried again every
// millisecond, never less often, so that a busy till's writer finds one.
template <typename Call>
Status RetryWhileBusy(Call&& call) {
  const auto deadline = std::chrono::steady_clock::now() +
                        std::chrono::milliseconds(ShareRetryMilliseconds());
  while (true) {
    Status status = call();
    if (status.failure != Failure::kBusy ||
        std::chrono::steady_clock::now() >= deadline) {
      return status;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

// Error 75 (or 7) for an old file that could not be read.
Error ReadError(const std::string& path, const Status& status) {
  switch (status.failure) {
    case Failure::kNoMemory:
      return OutOfMemoryError(path, status.size);
    case Failure::kTooLarge:
      return AccessError(path, "read", TooLargeReason(status.size));
    case Failure::kNotAFile:
      return AccessError(path, "replace", status.reason);
    default:
      return AccessError(path, "read", status.reason);
  }
}

// Removes the temporary file `file` of a write that failed.
void Discard(SettingsFileSystem& fs,
             std::unique_ptr<SettingsFileSystem::Temporary>& file) {
  const std::string name = file->path();
  file.reset();
  fs.Remove(name);
}

}  // namespace

SettingsFileSystem& CurrentFileSystem() {
  SettingsFileSystem* own = ThreadFileSystem();
  return own != nullptr ? *own : PlatformFileSystem();
}

namespace internal {
void ReplaceFileSystemForTesting(SettingsFileSystem* file_system) {
  ThreadFileSystem() = file_system;
}
}  // namespace internal

ReadResult Read(const std::string& path) {
  std::string bytes;
  const Status status =
      CurrentFileSystem().ReadWhole(path, kMaxFileSize, bytes);
  switch (status.failure) {
    case Failure::kNone:
      return {std::move(bytes), {}};
    case Failure::kMissing:
      return {};
    case Failure::kTooLarge:
      return {std::nullopt, TooLargeReason(status.size)};
    default:
      return {std::nullopt, status.reason};
  }
}

std::vector<std::string> Replace(const std::string& path, const Plan& plan,
                                 const InPlace& in_place) {
  return Replace(CurrentFileSystem(), path, plan, in_place);
}

std::vector<std::string> Replace(SettingsFileSystem& fs,
                                 const std::string& path, const Plan& plan,
                                 const InPlace& in_place) {
  std::vector<std::string> notices;
  const std::string target = fs.Target(path);
  const int wait = LockWaitMilliseconds();
  const std::unique_ptr<SettingsFileSystem::Lock> lock =
      fs.TakeLock(path, target, wait);
  if (!lock) throw LockTimeoutError(path, wait);
  fs.BeforeRead(path, target);

  // Under the lock no other writer is at work: every temporary file of our
  // names is a crashed writer's.
  for (const std::string& stale : fs.ListStale(target)) fs.Remove(stale);

  std::string old;
  const Status read =
      RetryWhileBusy([&] { return fs.ReadWhole(target, kMaxFileSize, old); });
  if (!read.ok() && read.failure != Failure::kMissing) {
    throw ReadError(path, read);
  }
  const bool existed = read.ok();
  const std::string_view bytes = old;
  const IniEdit edit = plan(bytes, existed);
  if (existed) fs.MayReplace(path, target);

  std::unique_ptr<SettingsFileSystem::Temporary> temp;
  std::random_device random;
  for (int attempt = 0; attempt < 16 && !temp; ++attempt) {
    const Status made = fs.CreateTemporary(
        target, static_cast<uint32_t>(random() % 1000000), temp);
    if (made.ok() || made.failure == Failure::kExists) continue;
    if (made.failure == Failure::kDenied && in_place) {
      in_place();
      notices.push_back(
          "the settings file " + path +
          " was written in place, as the profile functions write it, since "
          "no temporary file can be made beside it (" +
          made.reason +
          "); a crash during such a write can cut the file short");
      return notices;
    }
    throw AccessError(path, "write", made.reason);
  }
  if (!temp) throw AccessError(path, "write", "no free temporary file name");

  // The old bytes before the change, the changed lines, the old bytes after:
  // the new text is never held in memory as a whole.
  Status step = fs.WriteAll(*temp, bytes.substr(0, edit.offset));
  if (step.ok()) step = fs.WriteAll(*temp, edit.inserted);
  if (step.ok()) {
    step = fs.WriteAll(*temp, bytes.substr(edit.offset + edit.removed));
  }
  if (step.ok()) step = fs.Flush(*temp);
  if (step.ok()) step = fs.CarryOver(path, target, existed, *temp, notices);
  if (!step.ok()) {
    Discard(fs, temp);
    throw AccessError(path, "write", step.reason);
  }

  const Status replaced =
      RetryWhileBusy([&] { return fs.Replace(*temp, target); });
  if (!replaced.ok()) {
    Discard(fs, temp);
    if (replaced.failure == Failure::kBusy) {
      throw BusyError(path,
                      "another program kept the file open for more than " +
                          std::to_string(ShareRetryMilliseconds()) + " ms (" +
                          replaced.reason + ")");
    }
    throw AccessError(path, "replace", replaced.reason);
  }
  // The data is on disk and in place: closing changes nothing.
  temp.reset();
  fs.SyncDirectory(target);
  return notices;
}

}  // namespace kelmacc::settings_file
