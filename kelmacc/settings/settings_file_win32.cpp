// The settings file on Windows: replaced by a temporary file in the same
// directory that MoveFileExW puts in its place, under a named mutex.
//
// Why not the profile functions: WritePrivateProfileStringA rewrites the file
// in place, so a process killed during a write can leave it empty (under Wine
// 13 of 20 kills did), and two writers lose each other's updates. Why not
// ReplaceFileW: under Wine it is not atomic (a kill left no file at all) and
// drops the hidden attribute. Why not a byte-range lock on the file: Windows'
// locks are mandatory, so the host's own GetPrivateProfileStringA would fail
// while one is held.
#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/base/thread_object.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/settings/settings_file.h"
#include "kelmacc/settings/settings_file_common.h"
#include "kelmacc/settings/win32_file_calls.h"

namespace kelmacc {
namespace win32 {
namespace {

struct CallsTag {};

FileCalls*& ThreadCalls() { return ThreadObject<FileCalls*, CallsTag>(); }

}  // namespace

const char* FileCallName(FileCall call) {
  switch (call) {
    case FileCall::kOpenForReading:
      return "CreateFileW (read)";
    case FileCall::kReadFile:
      return "ReadFile";
    case FileCall::kCreateTemporaryFile:
      return "CreateFileW (temporary file)";
    case FileCall::kWriteFile:
      return "WriteFile";
    case FileCall::kFlushFileBuffers:
      return "FlushFileBuffers";
    case FileCall::kCopySecurity:
      return "SetFileSecurityW";
    case FileCall::kSetFileAttributes:
      return "SetFileAttributesW";
    case FileCall::kMoveFileEx:
      return "MoveFileExW";
    case FileCall::kDeleteFile:
      return "DeleteFileW";
  }
  // Reached only by a value outside the enumeration, since each enumerator returns above. The
  // switch has no default label, so a compiler can warn when a new enumerator gets no name here.
  return "?";
}

// Asks Fault() before the system is touched. A nonzero answer becomes the thread's last error and
// the enclosing method returns `failed`, so callers can't tell it from a real failure; 0 falls
// through to the real call.
#define KELMACC_FAULT(call, failed)  \
  if (const DWORD e = Fault(call)) { \
    ::SetLastError(e);               \
    return failed;                   \
  }

HANDLE FileCalls::OpenForReading(const std::wstring& path) {
  KELMACC_FAULT(FileCall::kOpenForReading, INVALID_HANDLE_VALUE);
  return ::CreateFileW(path.c_str(), GENERIC_READ,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                       nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}
HANDLE FileCalls::CreateTemporaryFile(const std::wstring& path) {
  KELMACC_FAULT(FileCall::kCreateTemporaryFile, INVALID_HANDLE_VALUE);
  // Share mode 0 means that the file can't be opened again, deleted or renamed until this handle
  // is closed; Replace closes it before each of those steps. CREATE_NEW fails on a name already
  // taken, which sends Replace on to another name.
  return ::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                       FILE_ATTRIBUTE_NORMAL, nullptr);
}
BOOL FileCalls::ReadFile(HANDLE file, void* buffer, DWORD size, DWORD* read) {
  KELMACC_FAULT(FileCall::kReadFile, FALSE);
  // The leading :: is needed here and in the methods below: unqualified, the name would find the
  // member function itself and not the system's.
  return ::ReadFile(file, buffer, size, read, nullptr);
}
BOOL FileCalls::WriteFile(HANDLE file, const void* buffer, DWORD size,
                          DWORD* written) {
  KELMACC_FAULT(FileCall::kWriteFile, FALSE);
  return ::WriteFile(file, buffer, size, written, nullptr);
}
BOOL FileCalls::FlushFileBuffers(HANDLE file) {
  KELMACC_FAULT(FileCall::kFlushFileBuffers, FALSE);
  return ::FlushFileBuffers(file);
}
BOOL FileCalls::CopySecurity(const std::wstring& from, const std::wstring& to) {
  KELMACC_FAULT(FileCall::kCopySecurity, FALSE);
  // The first query passes no buffer and is expected to fail; it is made only for the size it
  // leaves in `needed`. A size still 0 means that the query failed for another reason, and its
  // last error stands for the caller.
  DWORD needed = 0;
  ::GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0,
                     &needed);
  if (needed == 0) return FALSE;
  std::vector<unsigned char> descriptor(needed);
  if (!::GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION,
                          descriptor.data(), needed, &needed)) {
    return FALSE;
  }
  return ::SetFileSecurityW(to.c_str(), DACL_SECURITY_INFORMATION,
                            descriptor.data());
}
BOOL FileCalls::SetFileAttributesW(const std::wstring& path, DWORD attributes) {
  KELMACC_FAULT(FileCall::kSetFileAttributes, FALSE);
  return ::SetFileAttributesW(path.c_str(), attributes);
}
BOOL FileCalls::MoveFileExW(const std::wstring& from, const std::wstring& to,
                            DWORD flags) {
  KELMACC_FAULT(FileCall::kMoveFileEx, FALSE);
  return ::MoveFileExW(from.c_str(), to.c_str(), flags);
}
BOOL FileCalls::DeleteFileW(const std::wstring& path) {
  KELMACC_FAULT(FileCall::kDeleteFile, FALSE);
  return ::DeleteFileW(path.c_str());
}

#undef KELMACC_FAULT

FileCalls& CurrentFileCalls() {
  // One object shared by the threads that have no replacement; it holds no data, so sharing it
  // needs no lock.
  static FileCalls real;
  FileCalls* calls = ThreadCalls();
  return calls != nullptr ? *calls : real;
}

namespace internal {
void ReplaceFileCallsForTesting(FileCalls* calls) { ThreadCalls() = calls; }
}  // namespace internal

namespace {

// Asks for the size, then for the text. The first call counts the terminating null and the second,
// on success, does not: "c:\a.ini" gives size 9, then length 8. A length of 9 or more would mean
// that the result no longer fits, as when the current directory changed in between; then, as on
// failure, the path is returned as given.
std::wstring FullPath(const std::string& path) {
  const std::wstring wide = Widen(path);
  const DWORD size = ::GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr);
  if (size == 0) return wide;
  std::wstring full(size, L'\0');
  const DWORD length =
      ::GetFullPathNameW(wide.c_str(), size, full.data(), nullptr);
  full.resize(length < size ? length : 0);
  return full.empty() ? wide : full;
}

}  // namespace

std::wstring SettingsMutexName(const std::string& path) {
  std::wstring full = FullPath(path);
  // Slashes and letter case are evened out before hashing, so "c:/a.ini" and "C:\A.INI" give one
  // name. Writers that hashed different spellings would take different mutexes and not exclude
  // each other.
  std::replace(full.begin(), full.end(), L'/', L'\\');
  ::CharUpperBuffW(full.data(), static_cast<DWORD>(full.size()));
  // FNV-1a over the 16-bit units: a name of fixed length, whatever the path.
  uint64_t hash = 14695981039346656037ull;
  for (const wchar_t unit : full) {
    hash = (hash ^ static_cast<uint16_t>(unit)) * 1099511628211ull;
  }
  wchar_t hex[17];
  // Fills the digits from the right, the lowest four bits first: a hash ending in A3 puts '3' in
  // hex[15] and 'a' in hex[14]. Leading zeros are kept, so there are 16 digits for every hash.
  for (int i = 15; i >= 0; --i, hash >>= 4) {
    hex[i] = L"0123456789abcdef"[hash & 0xF];
  }
  hex[16] = L'\0';
  return std::wstring(L"Local\\kelmacc-settings-") + hex;
}

}  // namespace win32

namespace settings_file {
namespace {

using win32::CurrentFileCalls;
using win32::FileCalls;

std::string Reason(DWORD error) { return win32::SystemErrorText(error); }

bool IsSharingFailure(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// Retries `call` while it fails for a sharing reason, for at most
// ShareRetryMilliseconds(); its last error in `error`.
template <typename Call>
bool RetrySharing(Call&& call, DWORD& error) {
  const ULONGLONG deadline = ::GetTickCount64() + ShareRetryMilliseconds();
  DWORD pause = 1;
  while (true) {
    if (call()) return true;
    error = ::GetLastError();
    // The deadline is looked at only after a failure, so `call` runs at least once even with a
    // limit of 0. An error of another kind ends the loop at once, since waiting would not cure it.
    if (!IsSharingFailure(error) || ::GetTickCount64() >= deadline) {
      return false;
    }
    ::Sleep(pause);
    // The pauses run 1, 2, 4, 8, 16, 16 ms and so on: a short clash is over quickly, and a long
    // one doesn't keep the processor busy.
    pause = std::min<DWORD>(pause * 2, 16);
  }
}

// The writers' named mutex, held while the object lives.
class WritersMutex {
 public:
  // Creates the mutex or opens the one another writer made, without owning it (FALSE); ownership
  // comes from the wait alone. When the constructor throws, the destructor does not run, so a
  // mutex that was never acquired is never released.
  explicit WritersMutex(const std::string& path)
      : mutex_(::CreateMutexW(nullptr, FALSE,
                              win32::SettingsMutexName(path).c_str())) {
    if (!mutex_) {
      throw AccessError(path, "write",
                        "the writers' mutex: " + Reason(::GetLastError()));
    }
    const int wait = LockWaitMilliseconds();
    switch (::WaitForSingleObject(mutex_.get(), static_cast<DWORD>(wait))) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:
        // An abandoned mutex: its holder died during a write, which left the
        // old file whole and at most a temporary file, removed below.
        return;
      case WAIT_TIMEOUT:
        throw LockTimeoutError(path, wait);
      default: {
        const DWORD error = ::GetLastError();
        throw AccessError(path, "write",
                          "the writers' mutex: " + Reason(error));
      }
    }
  }
  // Windows lets only the owning thread release a mutex, so the object must be destroyed on the
  // thread that made it. The release comes before the member closes the handle.
  ~WritersMutex() { ::ReleaseMutex(mutex_.get()); }
  WritersMutex(const WritersMutex&) = delete;
  WritersMutex& operator=(const WritersMutex&) = delete;

 private:
  win32::KernelHandle mutex_;
};

// Under the writers' mutex every temporary file of ours beside the file is a
// crashed writer's. Best effort.
void RemoveStaleTemporaryFiles(const std::wstring& dir,
                               const std::string& name) {
  FileCalls& calls = CurrentFileCalls();
  WIN32_FIND_DATAW found;
  const std::wstring pattern = dir + L"\\" + win32::Widen(name) + L".tmp*";
  const win32::FileSearch search(::FindFirstFileW(pattern.c_str(), &found));
  if (!search) return;
  do {
    if (found.dwFileAttributes &
        (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
      // In a do-while loop, continue goes to the condition, so the search still moves on to the
      // next entry. Directories and links that happen to match are left alone.
      continue;
    }
    const std::string entry = win32::Narrow(found.cFileName);
    // The wildcard only narrows the search, and it would also match names such as
    // "x.ini.tmp-notes"; this check on the whole name decides what is deleted.
    if (IsTemporaryName(entry, name, /*ignore_case=*/true)) {
      calls.DeleteFileW(dir + L"\\" + found.cFileName);
    }
  } while (::FindNextFileW(search.get(), &found));
}

struct OldFile {
  bool existed = false;
  std::string bytes;
};

OldFile ReadOldFile(const std::string& path, const std::wstring& wide) {
  FileCalls& calls = CurrentFileCalls();
  HANDLE raw = INVALID_HANDLE_VALUE;
  DWORD error = 0;
  if (!RetrySharing(
          [&] {
            raw = calls.OpenForReading(wide);
            return raw != INVALID_HANDLE_VALUE;
          },
          error)) {
    // A missing file is not an error: the result has `existed` false and no bytes, and the plan
    // starts from nothing. A missing directory has another code and throws.
    if (error == ERROR_FILE_NOT_FOUND) return {};
    throw AccessError(path, "read", Reason(error));
  }
  win32::KernelHandle file(raw);
  LARGE_INTEGER size{};
  if (!::GetFileSizeEx(file.get(), &size)) {
    throw AccessError(path, "read", Reason(::GetLastError()));
  }
  const uint64_t length = static_cast<uint64_t>(size.QuadPart);
  // Checked before the buffer is allocated, so a huge file is refused without first claiming
  // memory for it.
  if (length > kMaxFileSize)
    throw AccessError(path, "read", TooLargeReason(length));
  OldFile old{true, {}};
  try {
    old.bytes.resize(static_cast<size_t>(length));
  } catch (const std::bad_alloc&) {
    throw OutOfMemoryError(path, length);
  }
  size_t got = 0;
  while (got < old.bytes.size()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(old.bytes.size() - got, 1u << 26));
    DWORD read = 0;
    if (!calls.ReadFile(file.get(), old.bytes.data() + got, chunk, &read)) {
      throw AccessError(path, "read", Reason(::GetLastError()));
    }
    // The file became shorter after its size was taken. The loop would never end without this
    // exit, and the resize below cuts off the bytes that were not read.
    if (read == 0) break;
    got += read;
  }
  old.bytes.resize(got);
  return old;
}

// Writes in pieces of at most 64 MiB and drops from the view what the system reports as written,
// so a partial write goes on where it stopped: 100 MiB go out as 64 and 36. Empty input succeeds
// without a call.
bool WriteAll(HANDLE file, std::string_view bytes) {
  FileCalls& calls = CurrentFileCalls();
  while (!bytes.empty()) {
    const DWORD chunk =
        static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 26));
    DWORD written = 0;
    if (!calls.WriteFile(file, bytes.data(), chunk, &written)) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

}  // namespace

// Failures throw; the returned notices tell of a write that succeeded with something lost. Outside
// the in-place branch the planned change reaches the file only through the move at the end, so an
// exception before it leaves the change unmade.
std::vector<std::string> Replace(const std::string& path, const Plan& plan,
                                 const InPlace& in_place) {
  FileCalls& calls = CurrentFileCalls();
  std::vector<std::string> notices;
  const std::wstring wide = win32::FullPath(path);
  // For "c:\kelm7Temp.ini" the directory is "c:" and the name "kelm7Temp.ini". The directory has
  // no trailing backslash, so each use adds one; without it "c:" would mean the drive's current
  // directory.
  const size_t slash = wide.find_last_of(L"\\/");
  const std::wstring dir =
      slash == std::wstring::npos ? L"." : wide.substr(0, slash);
  const std::string name = win32::Narrow(
      slash == std::wstring::npos ? wide : wide.substr(slash + 1));

  // Held until the function returns, so reading, planning and moving are one step to other
  // writers. Taken after the read, it would let two writers plan from the same old bytes and the
  // second undo the first one's change.
  WritersMutex writers(path);

  // What the profile functions may still hold of the file goes to it first.
  if (const auto ansi_path = win32::Utf8ToAnsi(path)) {
    ::WritePrivateProfileStringA(nullptr, nullptr, nullptr, ansi_path->c_str());
  }
  // Windows refuses to write a read-only file; the check is the library's own
  // so that the answer is the same where the system would let the write
  // through (Wine run as root does).
  const DWORD attributes = ::GetFileAttributesW(wide.c_str());
  // Invalid attributes, as for a file that does not exist yet, are not an error here; ReadOldFile
  // settles that case. The value is kept for the new file's attributes below.
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      throw AccessError(path, "write", "it is a directory");
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      throw AccessError(path, "write", "the file is read-only");
    }
  }

  RemoveStaleTemporaryFiles(dir, name);

  const OldFile old = ReadOldFile(path, wide);
  const IniEdit edit = plan(old.bytes, old.existed);

  std::random_device random;
  std::wstring temp;
  HANDLE raw = INVALID_HANDLE_VALUE;
  // A name already taken costs one attempt and draws another number; any other error ends the loop
  // at once. Sixteen taken names in a row leave `raw` invalid, which is reported after the loop.
  for (int attempt = 0; attempt < 16 && raw == INVALID_HANDLE_VALUE;
       ++attempt) {
    temp =
        dir + L"\\" +
        win32::Widen(TemporaryName(name, ::GetCurrentProcessId(),
                                   static_cast<uint32_t>(random() % 1000000)));
    raw = calls.CreateTemporaryFile(temp);
    if (raw != INVALID_HANDLE_VALUE) break;
    const DWORD error = ::GetLastError();
    if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
    // The directory may refuse new files although the file itself can be written. With a callback
    // given, the write is done in place under the same mutex and the plan's edit is not used;
    // without one, this is an error like the others.
    if (error == ERROR_ACCESS_DENIED && in_place) {
      in_place();
      notices.push_back(
          "the settings file " + path +
          " was written in place, as the profile functions "
          "write it, since no temporary file can be made beside "
          "it (" +
          Reason(error) +
          "); a crash during such a write can cut the file short");
      return notices;
    }
    throw AccessError(path, "write", Reason(error));
  }
  if (raw == INVALID_HANDLE_VALUE) {
    throw AccessError(path, "write", "no free temporary file name");
  }
  win32::KernelHandle file(raw);
  // The handle must be closed first, or the deletion would fail on the file's own lack of sharing.
  // The error comes in as an argument because both steps here may change the last error.
  const auto fail = [&](DWORD error) {
    file.Reset();
    calls.DeleteFileW(temp);
    return AccessError(path, "write", Reason(error));
  };
  // The old bytes before the change, the changed lines, the old bytes after.
  const std::string_view bytes = old.bytes;
  // With old bytes "a=1\n", offset 2, removed 1 and inserted "22", the pieces are "a=", "22" and
  // "\n". The first failure skips the rest, so the last error belongs to it. The flush comes
  // before the move so that the name never passes to a file whose content is not yet on disk.
  if (!WriteAll(file.get(), bytes.substr(0, edit.offset)) ||
      !WriteAll(file.get(), edit.inserted) ||
      !WriteAll(file.get(), bytes.substr(edit.offset + edit.removed)) ||
      !calls.FlushFileBuffers(file.get())) {
    throw fail(::GetLastError());
  }
  file.Reset();

  // The new file takes the old one's place under its name only, so access list and attributes have
  // to be carried over by hand, and before the move. A failure here costs a notice and not the
  // write.
  if (old.existed) {
    if (!calls.CopySecurity(wide, temp)) {
      notices.push_back("the settings file " + path +
                        " may have lost its access control list: it could not "
                        "be copied to the new file (" +
                        Reason(::GetLastError()) + ")");
    }
    constexpr DWORD kKept = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                            FILE_ATTRIBUTE_ARCHIVE |
                            FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & kKept) != 0 &&
        !calls.SetFileAttributesW(temp, attributes & kKept)) {
      notices.push_back("the settings file " + path +
                        " lost its attributes (hidden, system): they could "
                        "not be set on the new file (" +
                        Reason(::GetLastError()) + ")");
    }
  }

  DWORD error = 0;
  // Another program that has the file open without sharing deletion blocks the move, often just
  // for a moment, hence the retries. On final failure the temporary file is removed and the old
  // file stays.
  if (!RetrySharing(
          [&] {
            return calls.MoveFileExW(
                temp, wide, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
          },
          error)) {
    calls.DeleteFileW(temp);
    if (IsSharingFailure(error)) {
      throw BusyError(path,
                      "another program kept the file open for more "
                      "than " +
                          std::to_string(ShareRetryMilliseconds()) + " ms (" +
                          Reason(error) + ")");
    }
    throw AccessError(path, "replace", Reason(error));
  }
  return notices;
}

}  // namespace settings_file
}  // namespace kelmacc
