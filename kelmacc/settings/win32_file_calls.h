// The Windows file calls of the settings file's writer, behind a seam so that
// tests can make any one of them fail on real files (the Windows counterpart
// of kelmacc/settings/posix_calls.h).
#ifndef KELMACC_SETTINGS_WIN32_FILE_CALLS_H_
#define KELMACC_SETTINGS_WIN32_FILE_CALLS_H_

#include <windows.h>

#include <string>

namespace kelmacc::win32 {

enum class FileCall {
  kOpenForReading,
  kReadFile,
  kCreateTemporaryFile,
  kWriteFile,
  kFlushFileBuffers,
  kCopySecurity,
  kSetFileAttributes,
  kMoveFileEx,
  kDeleteFile,
};

const char* FileCallName(FileCall call);

// Each call does what the kernel32 call of its name does and reports failures
// the same way (its failure result and GetLastError).
class FileCalls {
 public:
  virtual ~FileCalls() = default;

  // CreateFileW for reading, every kind of sharing allowed, OPEN_EXISTING.
  HANDLE OpenForReading(const std::wstring& path);
  // CreateFileW for writing, no sharing, CREATE_NEW.
  HANDLE CreateTemporaryFile(const std::wstring& path);
  BOOL ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read);
  BOOL WriteFile(HANDLE file, const void* buffer, DWORD size, DWORD* written);
  BOOL FlushFileBuffers(HANDLE file);
  // The discretionary access control list of `from` set on `to`
  // (GetFileSecurityW, SetFileSecurityW).
  BOOL CopySecurity(const std::wstring& from, const std::wstring& to);
  BOOL SetFileAttributesW(const std::wstring& path, DWORD attributes);
  BOOL MoveFileExW(const std::wstring& from, const std::wstring& to,
                   DWORD flags);
  BOOL DeleteFileW(const std::wstring& path);

 protected:
  // Called before each call: a nonzero answer makes the call fail with that
  // error instead. Tests override it.
  virtual DWORD Fault(FileCall) { return 0; }
};

// The calls the calling thread's writes use.
FileCalls& CurrentFileCalls();

// The name of the mutex that the writers of the settings file `path` take:
// one name for every spelling of the file's full path (letter case, "." and
// ".." parts), the same in 32- and 64-bit processes.
std::wstring SettingsMutexName(const std::string& path);

namespace internal {
// Test seam: the calling thread uses `calls` (not owned) until this is called
// again with nullptr.
void ReplaceFileCallsForTesting(FileCalls* calls);
}  // namespace internal

}  // namespace kelmacc::win32

#endif  // KELMACC_SETTINGS_WIN32_FILE_CALLS_H_
