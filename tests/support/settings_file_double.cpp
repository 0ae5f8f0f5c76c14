/*
 * Stands between the settings code and the platform's file system so that a test can act at a
 * chosen step of a read or write. Each operation first asks Before about its step; if that yields
 * a failure, the operation reports it in its own way and neither the real call nor After runs.
 * Otherwise the call goes to real_ with the same arguments, and After runs once it has returned.
 * The double is in place from its construction to its destruction.
 */
#include "support/settings_file_double.h"

#include "kelmacc/settings/settings_file_common.h"

namespace kelmacc::testing {

using settings_file::Status;

const char* StepName(Step step) {
  switch (step) {
    case Step::kTarget:
      return "Target";
    case Step::kTakeLock:
      return "TakeLock";
    case Step::kBeforeRead:
      return "BeforeRead";
    case Step::kListStale:
      return "ListStale";
    case Step::kRemove:
      return "Remove";
    case Step::kReadWhole:
      return "ReadWhole";
    case Step::kMayReplace:
      return "MayReplace";
    case Step::kCreateTemporary:
      return "CreateTemporary";
    case Step::kWriteAll:
      return "WriteAll";
    case Step::kFlush:
      return "Flush";
    case Step::kCarryOver:
      return "CarryOver";
    case Step::kReplace:
      return "Replace";
    case Step::kSyncDirectory:
      return "SyncDirectory";
  }
  // Reached only by a value that matches no case; with no default label, compilers that check enum
  // switches can point out a step left without a name.
  return "?";
}

// real_ is bound in the initializer list, before the body installs the double, so forwarded calls
// have their destination before any can arrive.
FileSystemDouble::FileSystemDouble()
    : real_(settings_file::PlatformFileSystem()) {
  settings_file::internal::ReplaceFileSystemForTesting(this);
}

FileSystemDouble::~FileSystemDouble() {
  // Withdraws the pointer the constructor handed over, which would dangle once this object is
  // gone.
  settings_file::internal::ReplaceFileSystemForTesting(nullptr);
}

std::string FileSystemDouble::Target(const std::string& path) {
  if (const auto failed = Before(Step::kTarget)) {
    // A string result has no room for a Status, so the failure is thrown, carrying the caller's
    // path and the injected reason.
    throw settings_file::AccessError(path, "write", failed->reason);
  }
  std::string target = real_.Target(path);
  After(Step::kTarget);
  return target;
}

std::unique_ptr<FileSystemDouble::Lock> FileSystemDouble::TakeLock(
    const std::string& path, const std::string& target, int milliseconds) {
  // A forced failure is a null lock, returned at once without waiting out `milliseconds`; the
  // injected reason is dropped.
  if (Before(Step::kTakeLock)) return nullptr;
  std::unique_ptr<Lock> lock = real_.TakeLock(path, target, milliseconds);
  After(Step::kTakeLock);
  return lock;
}

void FileSystemDouble::BeforeRead(const std::string& path,
                                  const std::string& target) {
  if (const auto failed = Before(Step::kBeforeRead)) {
    throw settings_file::AccessError(path, "write", failed->reason);
  }
  // If the real call throws, After is not reached for this step.
  real_.BeforeRead(path, target);
  After(Step::kBeforeRead);
}

std::vector<std::string> FileSystemDouble::ListStale(
    const std::string& target) {
  // A forced failure looks to the caller just like a directory with nothing stale in it.
  if (Before(Step::kListStale)) return {};
  std::vector<std::string> stale = real_.ListStale(target);
  After(Step::kListStale);
  return stale;
}

Status FileSystemDouble::Remove(const std::string& file) {
  if (auto failed = Before(Step::kRemove)) return *failed;
  Status status = real_.Remove(file);
  // Runs whatever the real status is: After marks that the call returned, not that it succeeded.
  After(Step::kRemove);
  return status;
}

Status FileSystemDouble::ReadWhole(const std::string& file, uint64_t limit,
                                   std::string& bytes) {
  // On a forced failure `bytes` keeps what the caller had in it.
  if (auto failed = Before(Step::kReadWhole)) return *failed;
  Status status = real_.ReadWhole(file, limit, bytes);
  After(Step::kReadWhole);
  return status;
}

void FileSystemDouble::MayReplace(const std::string& path,
                                  const std::string& target) {
  if (const auto failed = Before(Step::kMayReplace)) {
    throw settings_file::AccessError(path, "write", failed->reason);
  }
  real_.MayReplace(path, target);
  After(Step::kMayReplace);
}

Status FileSystemDouble::CreateTemporary(const std::string& target, uint32_t n,
                                         std::unique_ptr<Temporary>& made) {
  // `made` is left as it was, so no new temporary comes with the failure.
  if (auto failed = Before(Step::kCreateTemporary)) return *failed;
  Status status = real_.CreateTemporary(target, n, made);
  After(Step::kCreateTemporary);
  return status;
}

Status FileSystemDouble::WriteAll(Temporary& file, std::string_view bytes) {
  // Fails before the first byte is passed on, so the temporary's contents stay unchanged.
  if (auto failed = Before(Step::kWriteAll)) return *failed;
  Status status = real_.WriteAll(file, bytes);
  After(Step::kWriteAll);
  return status;
}

Status FileSystemDouble::Flush(Temporary& file) {
  if (auto failed = Before(Step::kFlush)) return *failed;
  Status status = real_.Flush(file);
  After(Step::kFlush);
  return status;
}

Status FileSystemDouble::CarryOver(const std::string& path,
                                   const std::string& target, bool existed,
                                   Temporary& file,
                                   std::vector<std::string>& notices) {
  if (auto failed = Before(Step::kCarryOver)) return *failed;
  Status status = real_.CarryOver(path, target, existed, file, notices);
  After(Step::kCarryOver);
  return status;
}

Status FileSystemDouble::Replace(Temporary& file, const std::string& target) {
  // The real replacement is not attempted, so both the target and the temporary stay as they were.
  if (auto failed = Before(Step::kReplace)) return *failed;
  Status status = real_.Replace(file, target);
  After(Step::kReplace);
  return status;
}

void FileSystemDouble::SyncDirectory(const std::string& target) {
  // With no result to return, a forced failure just skips the sync, and the caller is told
  // nothing.
  if (Before(Step::kSyncDirectory)) return;
  real_.SyncDirectory(target);
  After(Step::kSyncDirectory);
}

}  // namespace kelmacc::testing
