// The settings file's file system on Windows: a temporary file in the same
// directory that MoveFileExW puts in the place of the old one, under a named
// mutex.
//
// Why not the profile functions: WritePrivateProfileStringA rewrites the file
// in place, so a process killed during a write can leave it empty (under Wine
// 13 of 20 kills did), and two writers lose each other's updates. Why not
// ReplaceFileW: under Wine it is not atomic (a kill left no file at all) and
// drops the hidden attribute. Why not a byte-range lock on the file: Windows'
// locks are mandatory, so the host's own GetPrivateProfileStringA would fail
// while one is held.
#include "kelmacc/settings/settings_file_win32.h"

#include <windows.h>

#include <algorithm>
#include <cstdint>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "kelmacc/base/error.h"
#include "kelmacc/base/win32_handle.h"
#include "kelmacc/base/win32_text.h"
#include "kelmacc/settings/settings_file_common.h"
#include "kelmacc/settings/settings_file_system.h"

namespace kelmacc {
namespace win32 {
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

std::string Reason(DWORD error) { return win32::SystemErrorText(error); }

// The last error as a status; `sharing` when a refusal for access or sharing
// means another program holds the file.
Status Failed(DWORD error, bool sharing) {
  Failure failure = Failure::kOther;
  if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND) {
    failure = Failure::kMissing;
  } else if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) {
    failure = Failure::kExists;
  } else if (sharing && (error == ERROR_ACCESS_DENIED ||
                         error == ERROR_SHARING_VIOLATION ||
                         error == ERROR_LOCK_VIOLATION)) {
    failure = Failure::kBusy;
  } else if (error == ERROR_ACCESS_DENIED) {
    failure = Failure::kDenied;
  }
  return {failure, Reason(error)};
}

Status LastError(bool sharing = false) {
  return Failed(::GetLastError(), sharing);
}

std::wstring DirectoryOf(const std::wstring& full) {
  const size_t slash = full.find_last_of(L"\\/");
  return slash == std::wstring::npos ? L"." : full.substr(0, slash);
}

std::string NameOf(const std::wstring& full) {
  const size_t slash = full.find_last_of(L"\\/");
  return win32::Narrow(slash == std::wstring::npos ? full
                                                   : full.substr(slash + 1));
}

class WritersMutex : public SettingsFileSystem::Lock {
 public:
  explicit WritersMutex(HANDLE mutex) : mutex_(mutex) {}
  ~WritersMutex() override { ::ReleaseMutex(mutex_.get()); }

 private:
  win32::KernelHandle mutex_;
};

class Win32Temporary : public SettingsFileSystem::Temporary {
 public:
  Win32Temporary(std::string path, HANDLE file)
      : Temporary(std::move(path)), file_(file) {}
  HANDLE handle() const { return file_.get(); }
  // The handle is closed before the file is given its attributes and put in
  // place.
  void Close() { file_.Reset(); }

 private:
  win32::KernelHandle file_;
};

Win32Temporary& Win32(SettingsFileSystem::Temporary& file) {
  return static_cast<Win32Temporary&>(file);
}

constexpr DWORD kKeptAttributes =
    FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
    FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;

// The discretionary access control list of `from` set on `to`.
bool CopySecurity(const std::wstring& from, const std::wstring& to) {
  DWORD needed = 0;
  ::GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION, nullptr, 0,
                     &needed);
  if (needed == 0) return false;
  std::vector<unsigned char> descriptor(needed);
  return ::GetFileSecurityW(from.c_str(), DACL_SECURITY_INFORMATION,
                            descriptor.data(), needed, &needed) &&
         ::SetFileSecurityW(to.c_str(), DACL_SECURITY_INFORMATION,
                            descriptor.data());
}

class Win32FileSystem : public SettingsFileSystem {
 public:
  std::string Target(const std::string& path) override {
    return win32::Narrow(win32::FullPath(path));
  }

  // A named mutex of the file's full path. An abandoned one (its holder died
  // during a write, which left the old file whole and at most a temporary
  // file) is taken and the write goes on.
  std::unique_ptr<Lock> TakeLock(const std::string& path, const std::string&,
                                 int milliseconds) override {
    HANDLE mutex =
        ::CreateMutexW(nullptr, FALSE, win32::SettingsMutexName(path).c_str());
    if (mutex == nullptr) {
      throw AccessError(path, "write",
                        "the writers' mutex: " + Reason(::GetLastError()));
    }
    win32::KernelHandle owned(mutex);
    switch (::WaitForSingleObject(mutex, static_cast<DWORD>(milliseconds))) {
      case WAIT_OBJECT_0:
      case WAIT_ABANDONED:
        return std::make_unique<WritersMutex>(owned.Detach());
      case WAIT_TIMEOUT:
        return nullptr;
      default:
        throw AccessError(path, "write",
                          "the writers' mutex: " + Reason(::GetLastError()));
    }
  }

  // What the profile functions may still hold of the file goes to it first.
  // Windows refuses to write a read-only file; the check is the library's own
  // so that the answer is the same where the system would let the write
  // through (Wine run as root does).
  void BeforeRead(const std::string& path, const std::string& target) override {
    if (const auto ansi_path = win32::Utf8ToAnsi(path)) {
      ::WritePrivateProfileStringA(nullptr, nullptr, nullptr,
                                   ansi_path->c_str());
    }
    const DWORD attributes = ::GetFileAttributesW(win32::Widen(target).c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
      throw AccessError(path, "write", "it is a directory");
    }
    if (attributes & FILE_ATTRIBUTE_READONLY) {
      throw AccessError(path, "write", "the file is read-only");
    }
  }

  std::vector<std::string> ListStale(const std::string& target) override {
    std::vector<std::string> stale;
    const std::wstring full = win32::Widen(target);
    const std::wstring dir = DirectoryOf(full);
    const std::string name = NameOf(full);
    WIN32_FIND_DATAW found;
    const std::wstring pattern = dir + L"\\" + win32::Widen(name) + L".tmp*";
    const win32::FileSearch search(::FindFirstFileW(pattern.c_str(), &found));
    if (!search) return stale;
    do {
      if (found.dwFileAttributes &
          (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) {
        continue;
      }
      const std::string entry = win32::Narrow(found.cFileName);
      if (IsTemporaryName(entry, name, /*ignore_case=*/true)) {
        stale.push_back(win32::Narrow(dir + L"\\" + found.cFileName));
      }
    } while (::FindNextFileW(search.get(), &found));
    return stale;
  }

  Status Remove(const std::string& file) override {
    return ::DeleteFileW(win32::Widen(file).c_str()) ? Status{} : LastError();
  }

  Status ReadWhole(const std::string& file, uint64_t limit,
                   std::string& bytes) override {
    const win32::KernelHandle handle(
        ::CreateFileW(win32::Widen(file).c_str(), GENERIC_READ,
                      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!handle) return LastError(/*sharing=*/true);
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(handle.get(), &size)) return LastError();
    const uint64_t length = static_cast<uint64_t>(size.QuadPart);
    if (length > limit) return {Failure::kTooLarge, {}, length};
    try {
      bytes.assign(static_cast<size_t>(length), '\0');
    } catch (const std::bad_alloc&) {
      return {Failure::kNoMemory, {}, length};
    }
    size_t got = 0;
    while (got < bytes.size()) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(bytes.size() - got, 1u << 26));
      DWORD read = 0;
      if (!::ReadFile(handle.get(), bytes.data() + got, chunk, &read,
                      nullptr)) {
        return LastError();
      }
      if (read == 0) break;
      got += read;
    }
    bytes.resize(got);
    return {};
  }

  void MayReplace(const std::string&, const std::string&) override {}

  Status CreateTemporary(const std::string& target, uint32_t n,
                         std::unique_ptr<Temporary>& made) override {
    const std::wstring full = win32::Widen(target);
    const std::wstring temp =
        DirectoryOf(full) + L"\\" +
        win32::Widen(TemporaryName(NameOf(full), ::GetCurrentProcessId(), n));
    const HANDLE file =
        ::CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return LastError();
    made = std::make_unique<Win32Temporary>(win32::Narrow(temp), file);
    return {};
  }

  Status WriteAll(Temporary& file, std::string_view bytes) override {
    while (!bytes.empty()) {
      const DWORD chunk =
          static_cast<DWORD>(std::min<size_t>(bytes.size(), 1u << 26));
      DWORD written = 0;
      if (!::WriteFile(Win32(file).handle(), bytes.data(), chunk, &written,
                       nullptr)) {
        return LastError();
      }
      bytes.remove_prefix(written);
    }
    return {};
  }

  Status Flush(Temporary& file) override {
    return ::FlushFileBuffers(Win32(file).handle()) ? Status{} : LastError();
  }

  // The old file's access control list and attributes (hidden, system,
  // archive) go to the new one; where they cannot, the write goes on.
  Status CarryOver(const std::string& path, const std::string& target,
                   bool existed, Temporary& file,
                   std::vector<std::string>& notices) override {
    Win32(file).Close();
    if (!existed) return {};
    const std::wstring old = win32::Widen(target);
    const std::wstring temp = win32::Widen(file.path());
    if (!CopySecurity(old, temp)) {
      notices.push_back("the settings file " + path +
                        " may have lost its access control list: it could not "
                        "be copied to the new file (" +
                        Reason(::GetLastError()) + ")");
    }
    const DWORD attributes = ::GetFileAttributesW(old.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES &&
        (attributes & kKeptAttributes) != 0 &&
        !::SetFileAttributesW(temp.c_str(), attributes & kKeptAttributes)) {
      notices.push_back("the settings file " + path +
                        " lost its attributes (hidden, system): they could "
                        "not be set on the new file (" +
                        Reason(::GetLastError()) + ")");
    }
    return {};
  }

  // Retried by the caller while another program holds the file open without
  // delete sharing (the profile functions open it so).
  Status Replace(Temporary& file, const std::string& target) override {
    Win32(file).Close();
    return ::MoveFileExW(win32::Widen(file.path()).c_str(),
                         win32::Widen(target).c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)
               ? Status{}
               : LastError(/*sharing=*/true);
  }

  void SyncDirectory(const std::string&) override {}
};

}  // namespace

SettingsFileSystem& PlatformFileSystem() {
  static Win32FileSystem file_system;
  return file_system;
}

}  // namespace settings_file
}  // namespace kelmacc
