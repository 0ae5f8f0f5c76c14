// The file system under the settings file's writer: the few calls the replace
// (kelmacc/settings/settings_file.cpp) makes, each the platform's own. One
// implementation per platform, chosen by the build: settings_file_posix.cpp,
// settings_file_win32.cpp. Tests put a file system of their own in its place
// for a thread (internal::ReplaceFileSystemForTesting): the one seam through
// which they make any step of a write fail, or stop there.
#ifndef KELMACC_SETTINGS_SETTINGS_FILE_SYSTEM_H_
#define KELMACC_SETTINGS_SETTINGS_FILE_SYSTEM_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace kelmacc::settings_file {

// How a call failed, as far as the replace tells failures apart.
enum class Failure {
  kNone,
  kMissing,   // there is no such file
  kExists,    // a file of that name is there already
  kDenied,    // no file may be made there (access denied)
  kBusy,      // another program holds the file: worth retrying a while
  kNotAFile,  // a directory at the path
  kTooLarge,  // larger than the bound the caller gave; `size` says how large
  kNoMemory,  // does not fit in memory; `size` says how large
  kOther,
};

struct Status {
  Failure failure = Failure::kNone;
  // Why, in the system's words; empty when the call succeeded.
  std::string reason;
  uint64_t size = 0;
  bool ok() const { return failure == Failure::kNone; }
};

class SettingsFileSystem {
 public:
  // The writers' lock, held while the object lives.
  class Lock {
   public:
    virtual ~Lock() = default;
  };
  // A temporary file open for writing, closed when the object goes.
  class Temporary {
   public:
    explicit Temporary(std::string path) : path_(std::move(path)) {}
    virtual ~Temporary() = default;
    const std::string& path() const { return path_; }

   private:
    std::string path_;
  };

  virtual ~SettingsFileSystem() = default;

  // The file a write at `path` replaces (POSIX: the end of a chain of links;
  // Windows: the full path). Throws error 75 where nothing at `path` may be
  // written (a link planted by another user, a directory or a FIFO).
  virtual std::string Target(const std::string& path) = 0;

  // Takes the writers' lock of `target`, waiting for another writer at most
  // `milliseconds`; nullptr when that writer held it all that time. Throws
  // error 75 for a lock that cannot be taken.
  virtual std::unique_ptr<Lock> TakeLock(const std::string& path,
                                         const std::string& target,
                                         int milliseconds) = 0;

  // Under the lock, before the read: throws error 75 where the file must not
  // be written (Windows: a read-only file, a directory; what the profile
  // functions hold of it goes to the file first).
  virtual void BeforeRead(const std::string& path,
                          const std::string& target) = 0;

  // The temporary files of our names beside `target` (the full names of
  // regular files only); best effort, nothing when they cannot be listed.
  virtual std::vector<std::string> ListStale(const std::string& target) = 0;

  // Removes the file `file`.
  virtual Status Remove(const std::string& file) = 0;

  // All of the file `file` into `bytes`, refused when larger than `limit`.
  virtual Status ReadWhole(const std::string& file, uint64_t limit,
                           std::string& bytes) = 0;

  // Under the lock, after the read of an existing file: throws error 75 where
  // this writer may not replace it (POSIX: no write bit for anyone, or no
  // write access outside a shared directory).
  virtual void MayReplace(const std::string& path,
                          const std::string& target) = 0;

  // A new temporary file beside `target`, named with `n` (kExists when that
  // name is taken).
  virtual Status CreateTemporary(const std::string& target, uint32_t n,
                                 std::unique_ptr<Temporary>& made) = 0;

  virtual Status WriteAll(Temporary& file, std::string_view bytes) = 0;

  // The bytes written to `file` on the disk.
  virtual Status Flush(Temporary& file) = 0;

  // Gives the new file what the old one had (POSIX: owner, group and mode, or
  // the shared directory's group; Windows: access list and attributes).
  // Appends to `notices` what could not be kept; fails only where the new file
  // must not take the old one's place.
  virtual Status CarryOver(const std::string& path, const std::string& target,
                           bool existed, Temporary& file,
                           std::vector<std::string>& notices) = 0;

  // Puts `file` in the place of `target` in one step, whole or not at all.
  virtual Status Replace(Temporary& file, const std::string& target) = 0;

  // After the replace: the directory's entry on the disk too (best effort).
  virtual void SyncDirectory(const std::string& target) = 0;
};

// The platform's file system.
SettingsFileSystem& PlatformFileSystem();

// The file system the calling thread's reads and writes use.
SettingsFileSystem& CurrentFileSystem();

namespace internal {
// Test seam: the calling thread uses `file_system` (not owned) until this is
// called again with nullptr.
void ReplaceFileSystemForTesting(SettingsFileSystem* file_system);
}  // namespace internal

}  // namespace kelmacc::settings_file

#endif  // KELMACC_SETTINGS_SETTINGS_FILE_SYSTEM_H_
