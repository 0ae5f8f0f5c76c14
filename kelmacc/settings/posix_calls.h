// The POSIX system calls of the settings file's reader and writer, behind a
// seam so that tests can make any one of them fail on real files.
#ifndef KELMACC_SETTINGS_POSIX_CALLS_H_
#define KELMACC_SETTINGS_POSIX_CALLS_H_

#include <sys/stat.h>
#include <sys/types.h>

#include <string>
#include <vector>

namespace kelmacc::posix {

enum class Call {
  kOpen,
  kRead,
  kWrite,
  kFsync,
  kClose,
  kRename,
  kUnlink,
  kFstat,
  kLstat,
  kFchmod,
  kFchown,
  kLock,
  kReadlink,
  kAccess,
  kListDirectory,
};

const char* CallName(Call call);

// Each call does what the system call of its name does and reports failures
// the same way (-1 and errno).
class SystemCalls {
 public:
  virtual ~SystemCalls() = default;

  int Open(const char* path, int flags, mode_t mode);
  ssize_t Read(int fd, void* buffer, size_t size);
  ssize_t Write(int fd, const void* buffer, size_t size);
  int Fsync(int fd);
  // Closes the descriptor even when it reports a failure, as Linux does.
  int Close(int fd);
  int Rename(const char* from, const char* to);
  int Unlink(const char* path);
  int Fstat(int fd, struct stat* st);
  int Lstat(const char* path, struct stat* st);
  int Fchmod(int fd, mode_t mode);
  int Fchown(int fd, uid_t owner, gid_t group);
  // An exclusive lock on the open file description without waiting
  // (flock LOCK_EX | LOCK_NB), which a descriptor open for reading takes.
  int Lock(int fd);
  ssize_t Readlink(const char* path, char* buffer, size_t size);
  int Access(const char* path, int mode);
  // The names in a directory (opendir, readdir, closedir).
  int ListDirectory(const std::string& dir, std::vector<std::string>& names);

 protected:
  // Called before each call: a nonzero answer makes the call fail with that
  // errno instead (a close still closes). Tests override it.
  virtual int Fault(Call) { return 0; }
};

// The calls the calling thread's reads and writes use.
SystemCalls& CurrentSystemCalls();

namespace internal {
// Test seam: the calling thread uses `calls` (not owned) until this is called
// again with nullptr.
void ReplaceSystemCallsForTesting(SystemCalls* calls);
}  // namespace internal

}  // namespace kelmacc::posix

#endif  // KELMACC_SETTINGS_POSIX_CALLS_H_
