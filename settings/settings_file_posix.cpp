// The settings file on POSIX systems: read with open/read, replaced by a
// temporary file in the same directory that is renamed over the old one.
//
// A writer holds an open-file-description lock on its temporary file from the
// moment it exists until it has been renamed, so any later writer can tell a
// temporary file left by a crashed one (no lock) from one that is being
// written (locked), whatever process-id namespace the other writer runs in.
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "base/error.h"
#include "settings/posix_calls.h"
#include "settings/settings_file.h"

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
      return "fcntl(F_OFD_SETLK)";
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
int SystemCalls::Lock(int fd, short type) {
  if (const int e = Fault(Call::kLock)) return Failed(e);
  struct flock lock {};
  lock.l_type = type;
  lock.l_whence = SEEK_SET;
  lock.l_start = 0;
  lock.l_len = 0;
  return ::fcntl(fd, F_OFD_SETLK, &lock);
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

Error AccessError(const std::string& path, const std::string& what,
                  const std::string& reason) {
  return Error(kPathFileAccessError, "Path/File access error: cannot " + what +
                                         " the settings file " + path + ": " +
                                         reason);
}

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
  // Closes now; the close's own result.
  int Close() {
    const int result = CurrentSystemCalls().Close(fd_);
    fd_ = -1;
    return result;
  }

 private:
  int fd_;
};

// Reads the whole file; answers as Read does. `errno_out` gets the errno of a
// failure (0 when read or missing).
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
  std::string bytes;
  char buffer[8192];
  while (true) {
    const ssize_t n = calls.Read(fd.get(), buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      errno_out = errno;
      return {std::nullopt, Reason(errno)};
    }
    if (n == 0) break;
    bytes.append(buffer, static_cast<size_t>(n));
  }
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

// "<name>.tmp<digits>-<digits>": the names our writers give their temporary
// files beside `name`.
bool IsOurTemporaryName(const std::string& entry, const std::string& name) {
  const std::string prefix = name + ".tmp";
  if (entry.size() <= prefix.size() || entry.compare(0, prefix.size(), prefix))
    return false;
  const std::string rest = entry.substr(prefix.size());
  const size_t dash = rest.find('-');
  if (dash == 0 || dash == std::string::npos || dash + 1 == rest.size())
    return false;
  for (size_t i = 0; i < rest.size(); ++i) {
    if (i != dash && (rest[i] < '0' || rest[i] > '9')) return false;
  }
  return true;
}

// Removes the temporary files that crashed writers left beside `target`: those
// of our names whose writer no longer holds its lock. Best effort: whatever
// cannot be checked or removed stays, and the write goes on.
void RemoveStaleTemporaryFiles(const std::string& target) {
  SystemCalls& calls = CurrentSystemCalls();
  const std::string dir = DirectoryOf(target);
  const std::string name = NameOf(target);
  std::vector<std::string> entries;
  if (calls.ListDirectory(dir, entries) != 0) return;
  for (const std::string& entry : entries) {
    if (!IsOurTemporaryName(entry, name)) continue;
    const std::string temp = dir + "/" + entry;
    Descriptor fd(calls.Open(
        temp.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0));
    if (fd.get() < 0) continue;
    struct stat opened {};
    if (calls.Fstat(fd.get(), &opened) != 0 || !S_ISREG(opened.st_mode)) {
      continue;
    }
    // A live writer holds a write lock: taking a read lock fails.
    if (calls.Lock(fd.get(), F_RDLCK) != 0) continue;
    struct stat named {};
    if (calls.Lstat(temp.c_str(), &named) == 0 &&
        named.st_dev == opened.st_dev && named.st_ino == opened.st_ino) {
      calls.Unlink(temp.c_str());
    }
  }
}

// A new temporary file beside `target`, locked for writing. Its name in
// `temp`.
int CreateLockedTemporaryFile(const std::string& target, std::string& temp) {
  SystemCalls& calls = CurrentSystemCalls();
  std::random_device random;
  for (int attempt = 0; attempt < 16; ++attempt) {
    temp = target + ".tmp" + std::to_string(::getpid()) + "-" +
           std::to_string(random() % 1000000);
    const int fd =
        calls.Open(temp.c_str(),
                   O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      throw AccessError(target, "write", Reason(errno));
    }
    // Between the open and the lock another writer may have taken the new file
    // for a stale one: then it holds the lock, or has removed the name, and
    // this file is given up for another.
    struct stat opened {};
    struct stat named {};
    if (calls.Lock(fd, F_WRLCK) == 0 && calls.Fstat(fd, &opened) == 0 &&
        calls.Lstat(temp.c_str(), &named) == 0 &&
        opened.st_dev == named.st_dev && opened.st_ino == named.st_ino) {
      return fd;
    }
    const int error = errno;
    calls.Close(fd);
    if (error != EAGAIN && error != EACCES && error != ENOENT) {
      // The name may still be ours.
      calls.Unlink(temp.c_str());
      throw AccessError(target, "write", Reason(error));
    }
  }
  throw AccessError(target, "write", "no free temporary file name");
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

std::vector<std::string> Replace(const std::string& path,
                                 const Update& update) {
  SystemCalls& calls = CurrentSystemCalls();
  std::vector<std::string> notices;
  const std::string target = ResolveTarget(path);

  int read_error = 0;
  ReadResult old = ReadFile(target, read_error);
  if (read_error != 0) {
    throw AccessError(path, read_error == EISDIR ? "replace" : "read",
                      old.problem);
  }
  const std::string content = update(old.bytes);

  struct stat old_stat {};
  const bool existed = old.bytes.has_value();
  if (existed) {
    if (calls.Lstat(target.c_str(), &old_stat) != 0) {
      throw AccessError(path, "write", Reason(errno));
    }
    if (calls.Access(target.c_str(), W_OK) != 0) {
      throw AccessError(path, "write", Reason(errno));
    }
  }

  RemoveStaleTemporaryFiles(target);

  std::string temp;
  int raw_fd = CreateLockedTemporaryFile(target, temp);
  Descriptor fd(raw_fd);
  auto fail = [&](const std::string& reason) {
    calls.Unlink(temp.c_str());
    return AccessError(path, "write", reason);
  };
  if (existed) {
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
  size_t written = 0;
  while (written < content.size()) {
    const ssize_t n = calls.Write(fd.get(), content.data() + written,
                                  content.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw fail(Reason(errno));
    }
    written += static_cast<size_t>(n);
  }
  if (calls.Fsync(fd.get()) != 0) throw fail(Reason(errno));
  // The lock is held until the rename, so no other writer takes the file for a
  // stale one.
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
