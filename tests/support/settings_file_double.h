// A test double of the settings file's file system: each call goes on to the
// platform's own, after a hook that may make it fail, stop the write there or
// watch it. Installed for the calling thread while it lives.
#ifndef KELMACC_TESTS_SUPPORT_SETTINGS_FILE_DOUBLE_H_
#define KELMACC_TESTS_SUPPORT_SETTINGS_FILE_DOUBLE_H_

#include <optional>
#include <string>
#include <vector>

#include "kelmacc/settings/settings_file_system.h"

namespace kelmacc::testing {

// The calls of the file system, in the order a write makes them.
enum class Step {
  kTarget,
  kTakeLock,
  kBeforeRead,
  kListStale,
  kRemove,
  kReadWhole,
  kMayReplace,
  kCreateTemporary,
  kWriteAll,
  kFlush,
  kCarryOver,
  kReplace,
  kSyncDirectory,
};
const char* StepName(Step step);

class FileSystemDouble : public settings_file::SettingsFileSystem {
 public:
  FileSystemDouble();
  ~FileSystemDouble() override;
  FileSystemDouble(const FileSystemDouble&) = delete;
  FileSystemDouble& operator=(const FileSystemDouble&) = delete;

  std::string Target(const std::string& path) override;
  std::unique_ptr<Lock> TakeLock(const std::string& path,
                                 const std::string& target,
                                 int milliseconds) override;
  void BeforeRead(const std::string& path, const std::string& target) override;
  std::vector<std::string> ListStale(const std::string& target) override;
  settings_file::Status Remove(const std::string& file) override;
  settings_file::Status ReadWhole(const std::string& file, uint64_t limit,
                                  std::string& bytes) override;
  void MayReplace(const std::string& path, const std::string& target) override;
  settings_file::Status CreateTemporary(
      const std::string& target, uint32_t n,
      std::unique_ptr<Temporary>& made) override;
  settings_file::Status WriteAll(Temporary& file,
                                 std::string_view bytes) override;
  settings_file::Status Flush(Temporary& file) override;
  settings_file::Status CarryOver(const std::string& path,
                                  const std::string& target, bool existed,
                                  Temporary& file,
                                  std::vector<std::string>& notices) override;
  settings_file::Status Replace(Temporary& file,
                                const std::string& target) override;
  void SyncDirectory(const std::string& target) override;

 protected:
  // Before each call: a failure makes the call fail so without reaching the
  // system: a call that answers with a status answers with it, one that
  // throws error 75 throws it with its reason, the lock is not taken (as
  // after a wait in vain), the listing finds nothing, the directory's sync is
  // skipped. It may also throw, to stop the write there.
  virtual std::optional<settings_file::Status> Before(Step) {
    return std::nullopt;
  }
  // After each call that went through to the system.
  virtual void After(Step) {}

 private:
  settings_file::SettingsFileSystem& real_;
};

}  // namespace kelmacc::testing

#endif  // KELMACC_TESTS_SUPPORT_SETTINGS_FILE_DOUBLE_H_
