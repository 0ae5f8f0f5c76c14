// The settings file's file system on POSIX systems: a temporary file renamed
// over the old one, under a flock() lock on a lock file beside it. flock()
// locks belong to an open file description: two threads exclude each other as
// two processes do, the kernel drops a dead writer's, and a descriptor open
// for reading takes one, so a writer never needs to own the lock file.
//
// A directory that is group-writable with the set-group-ID bit (as the
// packages make the settings file's) is shared by its group: every file a
// write makes there gets the directory's group and the group's read and write
// bits, whatever the writer's umask and owner.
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
#include <optional>
#include <thread>

#include "kelmacc/base/error.h"
#include "kelmacc/settings/settings_file_common.h"
#include "kelmacc/settings/settings_file_system.h"

namespace kelmacc::settings_file {
namespace {

constexpr int kMaxLinks = 40;  // the longest chain of links, as the kernel's

std::string Reason(int error) { return std::strerror(error); }

Status Failed(int error, std::string reason = {}) {
  const Failure failure = error == ENOENT || error == ENOTDIR
                              ? Failure::kMissing
                          : error == EEXIST ? Failure::kExists
                          : error == EISDIR ? Failure::kNotAFile
                                            : Failure::kOther;
  return {failure, reason.empty() ? Reason(error) : std::move(reason)};
}

std::string DirectoryOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// A descriptor, closed with the object.
class Closer {
 public:
  explicit Closer(int fd) : fd(fd) {}
  ~Closer() {
    if (fd >= 0) ::close(fd);
  }
  Closer(const Closer&) = delete;
  Closer& operator=(const Closer&) = delete;
  const int fd;
};

struct PosixLock : SettingsFileSystem::Lock {
  explicit PosixLock(int fd) : open(fd) {}
  Closer open;
};

struct PosixTemporary : SettingsFileSystem::Temporary {
  PosixTemporary(std::string path, int fd)
      : Temporary(std::move(path)), open(fd) {}
  Closer open;
};

int FdOf(SettingsFileSystem::Temporary& file) {
  return static_cast<PosixTemporary&>(file).open.fd;
}

// The group that shares the directory `dir`: its group when it is
// group-writable with the set-group-ID bit.
std::optional<gid_t> SharingGroup(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0) return std::nullopt;
  if ((st.st_mode & (S_ISGID | S_IWGRP)) != (S_ISGID | S_IWGRP)) return {};
  return st.st_gid;
}

// Gives the new file `fd` the group `group` and its read and write bits on
// top of `mode`; false with errno when it cannot.
bool ShareWithGroup(int fd, mode_t mode, gid_t group) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return false;
  if (st.st_gid != group && ::fchown(fd, static_cast<uid_t>(-1), group) != 0) {
    return false;
  }
  return ::fchmod(fd, (mode & 07777) | S_IRGRP | S_IWGRP) == 0;
}

class PosixFileSystem : public SettingsFileSystem {
 public:
  // A symbolic link is followed to its file, except (as the kernel's
  // protected-symlinks rule) one in a sticky or world-writable directory
  // that belongs neither to the directory's owner nor to this user.
  std::string Target(const std::string& path) override {
    std::string current = path;
    for (int hop = 0; hop <= kMaxLinks; ++hop) {
      struct stat link {};
      if (::lstat(current.c_str(), &link) != 0) {
        if (errno == ENOENT) return current;
        throw AccessError(path, "write", Reason(errno));
      }
      if (!S_ISLNK(link.st_mode)) {
        // A directory or a FIFO: refused before a lock file is made beside it.
        if (S_ISDIR(link.st_mode)) {
          throw AccessError(path, "replace", Reason(EISDIR));
        }
        if (!S_ISREG(link.st_mode)) {
          throw AccessError(path, "read", "not a regular file");
        }
        return current;
      }
      const std::string dir = DirectoryOf(current);
      struct stat dir_stat {};
      if (::lstat(dir.c_str(), &dir_stat) != 0) {
        throw AccessError(path, "write", Reason(errno));
      }
      if ((dir_stat.st_mode & (S_ISVTX | S_IWOTH)) != 0 &&
          link.st_uid != dir_stat.st_uid && link.st_uid != ::geteuid()) {
        throw AccessError(
            path, "write",
            "the symbolic link " + current + " belongs to user " +
                std::to_string(link.st_uid) +
                ", neither this user nor the owner of the directory " + dir +
                ", which others can write; it is not followed");
      }
      std::string target(4096, '\0');
      const ssize_t n = ::readlink(current.c_str(), target.data(), 4096);
      if (n < 0) throw AccessError(path, "write", Reason(errno));
      if (n >= 4096) throw AccessError(path, "write", Reason(ENAMETOOLONG));
      target.resize(static_cast<size_t>(n));
      current = target.front() == '/' ? target : dir + "/" + target;
    }
    throw AccessError(path, "write", Reason(ELOOP));
  }

  // The lock file "<target>.lock", opened for reading. A new one takes the
  // settings file's permission bits, so that whoever may read the one may
  // lock the other, and in a shared directory the group's bits.
  std::unique_ptr<Lock> TakeLock(const std::string& path,
                                 const std::string& target,
                                 int milliseconds) override {
    const std::string name = target + ".lock";
    const auto lock_error = [&](const std::string& reason) {
      return AccessError(path, "write",
                         "the lock file " + name + ": " + reason);
    };
    const auto open_lock = [&](int flags) {
      return ::open(name.c_str(),
                    O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | flags,
                    0666);
    };
    int fd = open_lock(O_CREAT | O_EXCL);
    const bool created = fd >= 0;
    if (fd < 0 && errno == EEXIST) fd = open_lock(0);
    if (fd < 0) throw lock_error(Reason(errno));
    auto lock = std::make_unique<PosixLock>(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw lock_error(Reason(errno));
    if (!S_ISREG(st.st_mode)) {
      throw AccessError(path, "write",
                        "the lock file " + name + " is not a regular file");
    }
    const std::optional<gid_t> group = SharingGroup(DirectoryOf(target));
    struct stat file {};
    if (created && group) {
      // Best effort: a lock file the group can read is all the others need.
      ShareWithGroup(fd, st.st_mode, *group);
    } else if (created && ::lstat(target.c_str(), &file) == 0) {
      ::fchmod(fd, (file.st_mode & 0666) | 0600);
    } else if (group && st.st_uid == ::geteuid() &&
               (st.st_gid != *group ||
                (st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))) {
      // One an earlier version made for its writer alone: shared now.
      ShareWithGroup(fd, st.st_mode, *group);
    }
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::milliseconds(milliseconds);
    auto pause = std::chrono::microseconds(200);
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
      if (errno != EWOULDBLOCK && errno != EINTR) {
        throw lock_error(Reason(errno));
      }
      if (std::chrono::steady_clock::now() >= deadline) return nullptr;
      std::this_thread::sleep_for(pause);
      pause = std::min(pause * 2, std::chrono::microseconds(10000));
    }
    return lock;
  }

  void BeforeRead(const std::string&, const std::string&) override {}

  std::vector<std::string> ListStale(const std::string& target) override {
    std::vector<std::string> stale;
    const std::string dir = DirectoryOf(target);
    DIR* stream = ::opendir(dir.c_str());
    if (stream == nullptr) return stale;
    while (const dirent* entry = ::readdir(stream)) {
      if (!IsTemporaryName(entry->d_name, NameOf(target), false)) continue;
      const std::string temp = dir + "/" + entry->d_name;
      struct stat named {};
      // A link with such a name is no file of ours.
      if (::lstat(temp.c_str(), &named) == 0 && S_ISREG(named.st_mode)) {
        stale.push_back(temp);
      }
    }
    ::closedir(stream);
    return stale;
  }

  Status Remove(const std::string& file) override {
    return ::unlink(file.c_str()) == 0 ? Status{} : Failed(errno);
  }

  Status ReadWhole(const std::string& file, uint64_t limit,
                   std::string& bytes) override {
    // O_NONBLOCK: a FIFO at the path must not hang the till.
    const Closer fd(
        ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0));
    if (fd.fd < 0) return Failed(errno);
    struct stat st {};
    if (::fstat(fd.fd, &st) != 0) return Failed(errno);
    if (S_ISDIR(st.st_mode)) return Failed(EISDIR);
    if (!S_ISREG(st.st_mode)) return {Failure::kOther, "not a regular file"};
    const uint64_t size = static_cast<uint64_t>(st.st_size);
    if (size > limit) return {Failure::kTooLarge, {}, size};
    try {
      bytes.assign(static_cast<size_t>(size), '\0');
    } catch (const std::bad_alloc&) {
      return {Failure::kNoMemory, Reason(ENOMEM), size};
    }
    // The size is the one fstat saw; a file that grows since is read on.
    size_t got = 0;
    char more[8192];
    while (true) {
      const bool within = got < bytes.size();
      const ssize_t n =
          within ? ::read(fd.fd, bytes.data() + got, bytes.size() - got)
                 : ::read(fd.fd, more, sizeof more);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed(errno);
      if (n == 0) break;
      if (!within) {
        if (bytes.size() + static_cast<size_t>(n) > limit) {
          return {Failure::kTooLarge, {}, bytes.size() + n};
        }
        bytes.append(more, static_cast<size_t>(n));
      }
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
    return {};
  }

  // A file no one may write was made read-only on purpose. Otherwise, in a
  // shared directory, any member of the group replaces the file, whoever
  // wrote it last; elsewhere only who may write it.
  void MayReplace(const std::string& path, const std::string& target) override {
    struct stat st {};
    if (::lstat(target.c_str(), &st) != 0) {
      throw AccessError(path, "write", Reason(errno));
    }
    if ((st.st_mode & (S_IWUSR | S_IWGRP | S_IWOTH)) == 0) {
      throw AccessError(path, "write", "it is read-only (no one may write it)");
    }
    if (!SharingGroup(DirectoryOf(target)) &&
        ::access(target.c_str(), W_OK) != 0) {
      throw AccessError(path, "write", Reason(errno));
    }
  }

  Status CreateTemporary(const std::string& target, uint32_t n,
                         std::unique_ptr<Temporary>& made) override {
    std::string temp =
        DirectoryOf(target) + "/" +
        TemporaryName(NameOf(target), static_cast<uint64_t>(::getpid()), n);
    const int fd =
        ::open(temp.c_str(),
               O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0666);
    if (fd < 0) return Failed(errno);
    made = std::make_unique<PosixTemporary>(std::move(temp), fd);
    return {};
  }

  Status WriteAll(Temporary& file, std::string_view bytes) override {
    while (!bytes.empty()) {
      // At most 1 GiB a call, which every system takes whole.
      const size_t chunk = std::min(bytes.size(), size_t{1} << 30);
      const ssize_t n = ::write(FdOf(file), bytes.data(), chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return Failed(errno);
      bytes.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  Status Flush(Temporary& file) override {
    return ::fsync(FdOf(file)) == 0 ? Status{} : Failed(errno);
  }

  Status CarryOver(const std::string& path, const std::string& target,
                   bool existed, Temporary& file,
                   std::vector<std::string>& notices) override {
    const int fd = FdOf(file);
    struct stat old {};
    if (existed && ::lstat(target.c_str(), &old) != 0) return Failed(errno);
    struct stat mine {};
    if (::fstat(fd, &mine) != 0) return Failed(errno);
    if (const std::optional<gid_t> group = SharingGroup(DirectoryOf(target))) {
      // The group's, readable and writable by it. The owner is kept where
      // this user may (root); otherwise the group's bits make it no matter.
      if (existed && mine.st_uid != old.st_uid) {
        (void)::fchown(fd, old.st_uid, static_cast<gid_t>(-1));
      }
      const mode_t mode = existed ? old.st_mode : mine.st_mode;
      if (!ShareWithGroup(fd, mode, *group)) {
        notices.push_back(
            "the settings file " + path + " could not be given the group " +
            std::to_string(*group) + " of its directory (" + Reason(errno) +
            "): other members of the group may not write it");
        ::fchmod(fd, mode & 07777);
      }
    } else if (existed) {
      if (::fchmod(fd, old.st_mode & 07777) != 0) return Failed(errno);
      if ((mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) &&
          ::fchown(fd, old.st_uid, old.st_gid) != 0) {
        const std::string reason = Reason(errno);
        // Keep at least the group, which shared files are usually shared by.
        const bool group_kept =
            mine.st_gid == old.st_gid ||
            ::fchown(fd, static_cast<uid_t>(-1), old.st_gid) == 0;
        notices.push_back(
            "the settings file " + path + " now belongs to user " +
            std::to_string(mine.st_uid) + (group_kept ? "" : " and its group") +
            " instead of user " + std::to_string(old.st_uid) +
            (group_kept ? "" : " and group " + std::to_string(old.st_gid)) +
            ": its owner could not be kept (" + reason + ")");
      }
      // fchown may have cleared set-id bits; the mode is set again.
      if (mine.st_uid != old.st_uid || mine.st_gid != old.st_gid) {
        ::fchmod(fd, old.st_mode & 07777);
      }
    } else {
      return {};
    }
    // The owner and mode on the disk with the bytes (best effort).
    ::fsync(fd);
    return {};
  }

  Status Replace(Temporary& file, const std::string& target) override {
    return ::rename(file.path().c_str(), target.c_str()) == 0 ? Status{}
                                                              : Failed(errno);
  }

  void SyncDirectory(const std::string& target) override {
    const Closer fd(::open(DirectoryOf(target).c_str(),
                           O_RDONLY | O_CLOEXEC | O_DIRECTORY));
    if (fd.fd >= 0) ::fsync(fd.fd);
  }
};

}  // namespace

SettingsFileSystem& PlatformFileSystem() {
  static PosixFileSystem file_system;
  return file_system;
}

}  // namespace kelmacc::settings_file
