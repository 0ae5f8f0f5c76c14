// The settings file on POSIX systems: read with open/read, replaced by a
// temporary file in the same directory that is renamed over the old one, under
// a flock() lock on a lock file beside it.
//
// flock() locks belong to an open file description, not to a process: two
// threads of one process that each open the lock file exclude each other as
// two processes do, whatever process-id namespace each runs in, and the kernel
// drops the lock of a writer that dies. They are taken on a descriptor open
// for reading only, so a writer never needs to own or write the lock file.
//
// A directory that is group-writable with the set-group-ID bit (as the
// packages make the settings file's) is shared by its group: every file a
// write makes there (the settings file, its lock file, temporary files) gets
// the directory's group and the group's read and write bits, whatever the
// writer's umask and owner, so that each member of the group can write after
// any other (and after root).
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/posix_calls.h"
#include "kelmacc/settings/settings_file.h"
#include "kelmacc/settings/settings_file_common.h"

namespace kelmacc {
namespace posix {
namespace {

thread_local SystemCalls* thread_calls = nullptr;

int Failed(int error) {
  errno = error;
  return -1;
}

}  // namespace

const char* CallName(Call call) {
  switch (call) {
    case Call::kOpen:
      return "open";
    case Call::kRead:
      return "read";
    case Call::kWrite:
      return "write";
    case Call::kFsync:
      return "fsync";
    case Call::kClose:
      return "close";
    case Call::kRename:
      return "rename";
    case Call::kUnlink:
      return "unlink";
    case Call::kFstat:
      return "fstat";
    case Call::kLstat:
      return "lstat";
    case Call::kFchmod:
      return "fchmod";
    case Call::kFchown:
      return "fchown";
    case Call::kLock:
      return "flock";
    case Call::kReadlink:
      return "readlink";
    case Call::kAccess:
      return "access";
    case Call::kListDirectory:
      return "readdir";
  }
  return "?";
}

int SystemCalls::Open(const char* path, int flags, mode_t mode) {
  if (const int e = Fault(Call::kOpen)) return Failed(e);
  return ::open(path, flags, mode);
}
ssize_t SystemCalls::Read(int fd, void* buffer, size_t size) {
  if (const int e = Fault(Call::kRead)) return Failed(e);
  return ::read(fd, buffer, size);
}
ssize_t SystemCalls::Write(int fd, const void* buffer, size_t size) {
  if (const int e = Fault(Call::kWrite)) return Failed(e);
  return ::write(fd, buffer, size);
}
int SystemCalls::Fsync(int fd) {
  if (const int e = Fault(Call::kFsync)) return Failed(e);
  return ::fsync(fd);
}
int SystemCalls::Close(int fd) {
  const int e = Fault(Call::kClose);
  const int result = ::close(fd);
  return e != 0 ? Failed(e) : result;
}
int SystemCalls::Rename(const char* from, const char* to) {
  if (const int e = Fault(Call::kRename)) return Failed(e);
  return ::rename(from, to);
}
int SystemCalls::Unlink(const char* path) {
  if (const int e = Fault(Call::kUnlink)) return Failed(e);
  return ::unlink(path);
}
int SystemCalls::Fstat(int fd, struct stat* st) {
  if (const int e = Fault(Call::kFstat)) return Failed(e);
  return ::fstat(fd, st);
}
int SystemCalls::Lstat(const char* path, struct stat* st) {
  if (const int e = Fault(Call::kLstat)) return Failed(e);
  return ::lstat(path, st);
}
int SystemCalls::Fchmod(int fd, mode_t mode) {
  if (const int e = Fault(Call::kFchmod)) return Failed(e);
  return ::fchmod(fd, mode);
}
int SystemCalls::Fchown(int fd, uid_t owner, gid_t group) {
  if (const int e = Fault(Call::kFchown)) return Failed(e);
  return ::fchown(fd, owner, group);
}
int SystemCalls::Lock(int fd) {
  if (const int e = Fault(Call::kLock)) return Failed(e);
  return ::flock(fd, LOCK_EX | LOCK_NB);
}
ssize_t SystemCalls::Readlink(const char* path, char* buffer, size_t size) {
  if (const int e = Fault(Call::kReadlink)) return Failed(e);
  return ::readlink(path, buffer, size);
}
int SystemCalls::Access(const char* path, int mode) {
  if (const int e = Fault(Call::kAccess)) return Failed(e);
  return ::access(path, mode);
}
int SystemCalls::ListDirectory(const std::string& dir,
                               std::vector<std::string>& names) {
  if (const int e = Fault(Call::kListDirectory)) return Failed(e);
  DIR* stream = ::opendir(dir.c_str());
  if (stream == nullptr) return -1;
  errno = 0;
  while (const dirent* entry = ::readdir(stream))
    names.emplace_back(entry->d_name);
  const int error = errno;
  ::closedir(stream);
  return error != 0 ? Failed(error) : 0;
}

SystemCalls& CurrentSystemCalls() {
  static SystemCalls real;
  return thread_calls != nullptr ? *thread_calls : real;
}

namespace internal {
void ReplaceSystemCallsForTesting(SystemCalls* calls) { thread_calls = calls; }
}  // namespace internal

}  // namespace posix

namespace settings_file {
namespace {

using posix::CurrentSystemCalls;
using posix::SystemCalls;

// The longest chain of links followed, as the kernel's limit.
constexpr int kMaxLinks = 40;

std::string Reason(int error) { return std::strerror(error); }

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ >= 0) CurrentSystemCalls().Close(fd_);
  }
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }
  // Gives the descriptor up without closing it.
  int Release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }
  // Closes now; the close's own result.
  int Close() {
    const int result = CurrentSystemCalls().Close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Reads the whole file into memory of its own size; answers as Read does.
// `errno_out` gets the errno of a failure (0 when read or missing): EFBIG for
// a file larger than kMaxFileSize, ENOMEM for one that does not fit.
ReadResult ReadFile(const std::string& path, int& errno_out) {
  SystemCalls& calls = CurrentSystemCalls();
  errno_out = 0;
  // O_NONBLOCK: a FIFO at the path must not hang the till.
  Descriptor fd(calls.Open(path.c_str(),
                           O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
  if (fd.get() < 0) {
    if (errno == ENOENT || errno == ENOTDIR) return {};
    errno_out = errno;
    return {std::nullopt, Reason(errno)};
  }
  struct stat st {};
  if (calls.Fstat(fd.get(), &st) != 0) {
    errno_out = errno;
    return {std::nullopt, Reason(errno)};
  }
  if (S_ISDIR(st.st_mode)) {
    errno_out = EISDIR;
    return {std::nullopt, Reason(EISDIR)};
  }
  if (!S_ISREG(st.st_mode)) {
    errno_out = EINVAL;
    return {std::nullopt, "not a regular file"};
  }
  const uint64_t size = static_cast<uint64_t>(st.st_size);
  if (size > kMaxFileSize) {
    errno_out = EFBIG;
    return {std::nullopt, TooLargeReason(size)};
  }
  std::string bytes;
  try {
    bytes.resize(static_cast<size_t>(size));
  } catch (const std::bad_alloc&) {
    errno_out = ENOMEM;
    return {std::nullopt, Reason(ENOMEM)};
  }
  // The size is the one fstat saw; a file that grows since is read on.
  size_t got = 0;
  char more[8192];
  while (true) {
    const bool within = got < bytes.size();
    const ssize_t n =
        within ? calls.Read(fd.get(), bytes.data() + got, bytes.size() - got)
               : calls.Read(fd.get(), more, sizeof more);
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_out = errno;
      return {std::nullopt, Reason(errno)};
    }
    if (n == 0) break;
    if (!within) {
      if (bytes.size() + static_cast<size_t>(n) > kMaxFileSize) {
        errno_out = EFBIG;
        return {std::nullopt, TooLargeReason(bytes.size() + n)};
      }
      bytes.append(more, static_cast<size_t>(n));
    }
    got += static_cast<size_t>(n);
  }
  bytes.resize(got);
  return {std::move(bytes), {}};
}

// The file a write at `path` replaces: `path` itself, or for a symbolic link
// the file at the end of its chain. Refuses, as the kernel's protected-symlinks
// rule does, a link in a directory that is sticky or writable by everyone when
// the link belongs neither to the directory's owner nor to this user: such a
// link may have been planted to point the write at another file.
std::string ResolveTarget(const std::string& path) {
  SystemCalls& calls = CurrentSystemCalls();
  std::string current = path;
  for (int hop = 0; hop <= kMaxLinks; ++hop) {
    struct stat link {};
    if (calls.Lstat(current.c_str(), &link) != 0) {
      if (errno == ENOENT) return current;
      throw AccessError(path, "write", Reason(errno));
    }
    if (!S_ISLNK(link.st_mode)) return current;
    const std::string dir = DirectoryOf(current);
    struct stat dir_stat {};
    if (calls.Lstat(dir.c_str(), &dir_stat) != 0) {
      throw AccessError(path, "write", Reason(errno));
    }
    const bool open_dir = (dir_stat.st_mode & (S_ISVTX | S_IWOTH)) != 0;
    if (open_dir && link.st_uid != dir_stat.st_uid &&
        link.st_uid != ::geteuid()) {
      throw AccessError(
          path, "write",
          "the symbolic link " + current + " belongs to user " +
              std::to_string(link.st_uid) +
              ", neither this user nor the owner of the directory " + dir +
              ", which others can write; it is not followed");
    }
    std::string target(4096, '\0');
    const ssize_t n = calls.Readlink(current.c_str(), target.data(), 4096);
    if (n < 0) throw AccessError(path, "write", Reason(errno));
    if (n >= 4096) throw AccessError(path, "write", Reason(ENAMETOOLONG));
    target.resize(static_cast<size_t>(n));
    current = target.front() == '/' ? target : dir + "/" + target;
  }
  throw AccessError(path, "write", Reason(ELOOP));
}

// The group that shares the directory `dir`: its group when it is
// group-writable with the set-group-ID bit, nothing otherwise (or when it
// cannot be looked at: the write then fails where it needs the directory).
std::optional<gid_t> SharingGroup(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  if ((st.st_mode & (S_ISGID | S_IWGRP)) != (S_ISGID | S_IWGRP)) {
    return std::nullopt;
  }
  return st.st_gid;
}

// Gives the new file `fd` the sharing group and the group's read and write
// bits on top of `mode`; false with errno when the group cannot be set.
bool ShareWithGroup(int fd, mode_t mode, gid_t group) {
  SystemCalls& calls = CurrentSystemCalls();
  struct stat st {};
  if (calls.Fstat(fd, &st) != 0) return false;
  if (st.st_gid != group &&
      calls.Fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    return false;
  }
  return calls.Fchmod(fd, (mode & 07777) | S_IRGRP | S_IWGRP) == 0;
}

// The lock file "<target>.lock", opened for reading and locked: waits for
// another writer up to LockWaitMilliseconds(). A new lock file takes the
// permission bits of the settings file (`mode`, when it exists), so that
// whoever may read the one may lock the other, and in a shared directory the
// group's read and write bits.
int LockWriters(const std::string& path, const std::string& target,
                std::optional<mode_t> mode, std::optional<gid_t> group) {
  SystemCalls& calls = CurrentSystemCalls();
  const std::string lock = target + ".lock";
  const auto lock_error = [&](const std::string& reason) {
    return AccessError(path, "write", "the lock file " + lock + ": " + reason);
  };
  const auto open_lock = [&](int flags) {
    return calls.Open(lock.c_str(),
                      O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags,
                      0666);
  };
  int fd = open_lock(O_CREAT | O_EXCL);
  const bool created = fd >= 0;
  if (fd < 0 && errno == EEXIST) fd = open_lock(0);
  if (fd < 0) throw lock_error(Reason(errno));
  Descriptor descriptor(fd);
  struct stat st {};
  if (calls.Fstat(fd, &st) != 0) throw lock_error(Reason(errno));
  if (!S_ISREG(st.st_mode)) {
    throw AccessError(path, "write",
                      "the lock file " + lock + " is not a regular file");
  }
  if (created && group) {
    // Best effort: a lock file the group can read is all the others need.
    ShareWithGroup(fd, st.st_mode, *group);
  } else if (created && mode) {
    calls.Fchmod(fd, (*mode & 0666) | 0600);
  } else if (group && st.st_uid == ::geteuid() &&
             (st.st_gid != *group ||
              (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))) {
    // A lock file an earlier version made for its writer alone: its owner
    // shares it now (best effort; the other members need read access).
    ShareWithGroup(fd, st.st_mode, *group);
  }
  const int wait = LockWaitMilliseconds();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
  auto pause = std::chrono::microseconds(200);
  while (calls.Lock(fd) != 0) {
    if (errno != EWOULDBLOCK && errno != EINTR) {
      throw lock_error(Reason(errno));
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      throw LockTimeoutError(path, wait);
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::microseconds(10000));
  }
  return descriptor.Release();
}

// Removes the temporary files that crashed writers left beside `target`:
// under the writers' lock every file of our names is one. Only regular files
// are removed (a link with such a name is no file of ours). Best effort:
// whatever cannot be listed or removed stays, and the write goes on.
void RemoveStaleTemporaryFiles(const std::string& target) {
  SystemCalls& calls = CurrentSystemCalls();
  const std::string dir = DirectoryOf(target);
  const std::string name = NameOf(target);
  std::vector<std::string> entries;
  if (calls.ListDirectory(dir, entries) != 0) return;
  for (const std::string& entry : entries) {
    if (!IsTemporaryName(entry, name, /*ignore_case=*/false)) continue;
    const std::string temp = dir + "/" + entry;
    struct stat named {};
    if (calls.Lstat(temp.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
      calls.Unlink(temp.c_str());
    }
  }
}

// A new temporary file beside `target`. Its name in `temp`.
int CreateTemporaryFile(const std::string& path, const std::string& target,
                        std::string& temp) {
  SystemCalls& calls = CurrentSystemCalls();
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = DirectoryOf(target) + "/" +
           TemporaryName(NameOf(target), static_cast<uint64_t>(::getpid()),
                         static_cast<uint32_t>(random() % 1000000));
    const int fd =
        calls.Open(temp.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd >= 0) return fd;
    if (errno != EEXIST) throw AccessError(path, "write", Reason(errno));
  }
  throw AccessError(path, "write", "no free temporary file name");
}

// Writes all of `bytes`; false with errno on a failure.
bool WriteAll(int fd, std::string_view bytes) {
  SystemCalls& calls = CurrentSystemCalls();
  while (!bytes.empty()) {
    // At most 1 GiB a call, which every system takes whole.
    const size_t chunk = std::min(bytes.size(), size_t{1} << 30);
    const ssize_t n = calls.Write(fd, bytes.data(), chunk);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Syncs the directory so that the rename itself survives a power cut. Best
// effort: the new file is in place either way.
void SyncDirectory(const std::string& dir) {
  SystemCalls& calls = CurrentSystemCalls();
  Descriptor fd(calls.Open(dir.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY, 0));
  if (fd.get() >= 0) calls.Fsync(fd.get());
}

}  // namespace

ReadResult Read(const std::string& path) {
  int error = 0;
  return ReadFile(path, error);
}

// POSIX never writes in place: where no temporary file can be made, the write
// fails with error 75.
std::vector<std::string> Replace(const std::string& path, const Plan& plan,
                                 const InPlace&) {
  SystemCalls& calls = CurrentSystemCalls();
  std::vector<std::string> notices;
  const std::string target = ResolveTarget(path);

  struct stat old_stat {};
  const bool existed_before = calls.Lstat(target.c_str(), &old_stat) == 0;
  if (existed_before && !S_ISREG(old_stat.st_mode)) {
    // A directory or a FIFO at the path: refused before a lock file is made
    // beside it.
    int error = 0;
    const ReadResult refused = ReadFile(target, error);
    if (error != 0) {
      throw AccessError(path, error == EISDIR ? "replace" : "read",
                        refused.problem);
    }
  }
  const std::optional<gid_t> group = SharingGroup(DirectoryOf(target));
  Descriptor lock(LockWriters(
      path, target,
      existed_before ? std::optional<mode_t>(old_stat.st_mode) : std::nullopt,
      group));

  int read_error = 0;
  ReadResult old = ReadFile(target, read_error);
  if (read_error == ENOMEM) {
    throw OutOfMemoryError(path, static_cast<uint64_t>(old_stat.st_size));
  }
  if (read_error != 0) {
    throw AccessError(path, read_error == EISDIR ? "replace" : "read",
                      old.problem);
  }
  const bool existed = old.bytes.has_value();
  const std::string_view bytes =
      existed ? std::string_view(*old.bytes) : std::string_view();
  const IniEdit edit = plan(bytes, existed);

  if (existed) {
    if (calls.Lstat(target.c_str(), &old_stat) != 0) {
      throw AccessError(path, "write", Reason(errno));
    }
    // A file no one may write was made read-only on purpose. Otherwise, in
    // a shared directory, any member of the group replaces the file, whoever
    // wrote it last (and so owns it); elsewhere only who may write it.
    if ((old_stat.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      throw AccessError(path, "write", "it is read-only (no one may write it)");
    }
    if (!group && calls.Access(target.c_str(), W_OK) != 0) {
      throw AccessError(path, "write", Reason(errno));
    }
  }

  RemoveStaleTemporaryFiles(target);

  std::string temp;
  Descriptor fd(CreateTemporaryFile(path, target, temp));
  auto fail = [&](const std::string& reason) {
    calls.Unlink(temp.c_str());
    return AccessError(path, "write", reason);
  };
  if (group) {
    // Shared by the group: the group's, readable and writable by it. The
    // owner is kept where this user may (root); otherwise the file is the
    // writer's, which the group's bits make no matter.
    struct stat mine {};
    if (calls.Fstat(fd.get(), &mine) != 0) throw fail(Reason(errno));
    if (existed && mine.st_uid != old_stat.st_uid) {
      calls.Fchown(fd.get(), old_stat.st_uid, static_cast<gid_t>(-1));
    }
    const mode_t mode = existed ? old_stat.st_mode : mine.st_mode;
    if (!ShareWithGroup(fd.get(), mode, *group)) {
      notices.push_back(
          "the settings file " + path + " could not be given the group " +
          std::to_string(*group) + " of its directory (" + Reason(errno) +
          "): other members of the group may not write it");
      calls.Fchmod(fd.get(), mode & 07777);
    }
  } else if (existed) {
    if (calls.Fchmod(fd.get(), old_stat.st_mode & 07777) != 0) {
      throw fail(Reason(errno));
    }
    struct stat mine {};
    if (calls.Fstat(fd.get(), &mine) != 0) throw fail(Reason(errno));
    if ((mine.st_uid != old_stat.st_uid || mine.st_gid != old_stat.st_gid) &&
        calls.Fchown(fd.get(), old_stat.st_uid, old_stat.st_gid) != 0) {
      const std::string reason = Reason(errno);
      // Keep at least the group, which shared files are usually shared by.
      const bool group_kept =
          mine.st_gid == old_stat.st_gid ||
          calls.Fchown(fd.get(), static_cast<uid_t>(-1), old_stat.st_gid) == 0;
      notices.push_back(
          "the settings file " + path + " now belongs to user " +
          std::to_string(mine.st_uid) + (group_kept ? "" : " and its group") +
          " instead of user " + std::to_string(old_stat.st_uid) +
          (group_kept ? "" : " and group " + std::to_string(old_stat.st_gid)) +
          ": its owner could not be kept (" + reason + ")");
      // fchown may have cleared set-id bits; the mode is set again.
      calls.Fchmod(fd.get(), old_stat.st_mode & 07777);
    } else if (mine.st_uid != old_stat.st_uid ||
               mine.st_gid != old_stat.st_gid) {
      calls.Fchmod(fd.get(), old_stat.st_mode & 07777);
    }
  }
  // The old bytes before the change, the changed lines, the old bytes after:
  // the new text is never held in memory as a whole.
  if (!WriteAll(fd.get(), bytes.substr(0, edit.offset)) ||
      !WriteAll(fd.get(), edit.inserted) ||
      !WriteAll(fd.get(), bytes.substr(edit.offset + edit.removed))) {
    throw fail(Reason(errno));
  }
  if (calls.Fsync(fd.get()) != 0) throw fail(Reason(errno));
  if (calls.Rename(temp.c_str(), target.c_str()) != 0) {
    throw fail(Reason(errno));
  }
  // The data is on disk (fsync) and in place: a failing close changes
  // nothing.
  fd.Close();
  SyncDirectory(DirectoryOf(target));
  return notices;
}

}  // namespace settings_file
}  // namespace kelmacc
