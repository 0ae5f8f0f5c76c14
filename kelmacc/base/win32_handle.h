// Owners of Windows handles (Windows builds only): one template, one kind a
// way of giving the handle back (CloseHandle, DeleteObject, RegCloseKey, ...).
//
//   win32::KernelHandle file(::CreateFileW(...));
//   if (!file) ...;            // INVALID_HANDLE_VALUE and null are no handle
//   ::WriteFile(file.get(), ...);
//
// An owner is moved, never copied. Detach() hands the handle over to the
// caller, Reset() closes it early, Put() is the address a function that
// makes a handle writes it to (after closing the one held). A device context
// of a window (GetDC), which goes back to its window, is a WindowDc.
#ifndef KELMACC_BASE_WIN32_HANDLE_H_
#define KELMACC_BASE_WIN32_HANDLE_H_

#include <windows.h>

#include <utility>

namespace kelmacc::win32 {

// `Kind` gives the handle's type (Kind::Type), the value of no handle
// (Kind::kNone), whether a value is a handle (Kind::Valid) and how it is
// given back (Kind::Close).
template <typename Kind>
class UniqueHandle {
 public:
  using Type = typename Kind::Type;

  UniqueHandle() noexcept = default;
  explicit UniqueHandle(Type handle) noexcept : handle_(handle) {}
  ~UniqueHandle() { Reset(); }
  UniqueHandle(const UniqueHandle&) = delete;
  UniqueHandle& operator=(const UniqueHandle&) = delete;
  UniqueHandle(UniqueHandle&& other) noexcept : handle_(other.Detach()) {}
  UniqueHandle& operator=(UniqueHandle&& other) noexcept {
    if (this != &other) Reset(other.Detach());
    return *this;
  }

  Type get() const noexcept { return handle_; }
  explicit operator bool() const noexcept { return Kind::Valid(handle_); }

  // Closes the handle held, if any, and holds `handle`.
  void Reset(Type handle = Kind::kNone) noexcept {
    const Type old = std::exchange(handle_, handle);
    if (Kind::Valid(old)) Kind::Close(old);
  }
  // The handle, no longer owned.
  Type Detach() noexcept { return std::exchange(handle_, Kind::kNone); }
  // Closes the handle held, if any; where a function puts a new one.
  Type* Put() noexcept {
    Reset();
    return &handle_;
  }

 private:
  Type handle_ = Kind::kNone;
};

namespace handle_kinds {

// The kinds whose functions answer null for no handle.
template <typename T>
struct NullIsNone {
  using Type = T;
  static constexpr Type kNone = nullptr;
  static bool Valid(Type h) { return h != nullptr; }
};

// Kernel objects: files, mutexes, events, processes, threads. CreateFile
// answers INVALID_HANDLE_VALUE, the others null.
struct Kernel : NullIsNone<HANDLE> {
  static bool Valid(Type h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
  }
  static void Close(Type h) { ::CloseHandle(h); }
};

// A search of FindFirstFile, which answers INVALID_HANDLE_VALUE.
struct FileSearch {
  using Type = HANDLE;
  static inline const Type kNone = INVALID_HANDLE_VALUE;
  static bool Valid(Type h) {
    return h != nullptr && h != INVALID_HANDLE_VALUE;
  }
  static void Close(Type h) { ::FindClose(h); }
};

// GDI objects: fonts, brushes, bitmaps, pens.
template <typename T>
struct Gdi : NullIsNone<T> {
  static void Close(T h) { ::DeleteObject(h); }
};

// A device context made by CreateDC or CreateCompatibleDC (one from GetDC is
// a WindowDc, below).
struct CreatedDc : NullIsNone<HDC> {
  static void Close(HDC h) { ::DeleteDC(h); }
};

struct RegistryKey : NullIsNone<HKEY> {
  static void Close(HKEY h) { ::RegCloseKey(h); }
};

struct Module : NullIsNone<HMODULE> {
  static void Close(HMODULE h) { ::FreeLibrary(h); }
};

// Memory the system allocated for the caller with LocalAlloc
// (FORMAT_MESSAGE_ALLOCATE_BUFFER, ConvertSidToStringSid, ...).
template <typename T>
struct Local : NullIsNone<T*> {
  static void Close(T* h) { ::LocalFree(h); }
};

}  // namespace handle_kinds

using KernelHandle = UniqueHandle<handle_kinds::Kernel>;
template <typename T>
using GdiHandle = UniqueHandle<handle_kinds::Gdi<T>>;
using FontHandle = GdiHandle<HFONT>;
using BrushHandle = GdiHandle<HBRUSH>;
using BitmapHandle = GdiHandle<HBITMAP>;
using DcHandle = UniqueHandle<handle_kinds::CreatedDc>;
using RegistryKey = UniqueHandle<handle_kinds::RegistryKey>;
using FileSearch = UniqueHandle<handle_kinds::FileSearch>;
using LoadedModule = UniqueHandle<handle_kinds::Module>;
template <typename T>
using LocalMemory = UniqueHandle<handle_kinds::Local<T>>;

// A window's device context from GetDC (a null window: the screen's), given
// back to the window with ReleaseDC.
class WindowDc {
 public:
  explicit WindowDc(HWND window) noexcept
      : window_(window), dc_(::GetDC(window)) {}
  ~WindowDc() {
    if (dc_ != nullptr) ::ReleaseDC(window_, dc_);
  }
  WindowDc(const WindowDc&) = delete;
  WindowDc& operator=(const WindowDc&) = delete;

  HDC get() const noexcept { return dc_; }
  explicit operator bool() const noexcept { return dc_ != nullptr; }

 private:
  HWND window_;
  HDC dc_;
};

}  // namespace kelmacc::win32

#endif  // KELMACC_BASE_WIN32_HANDLE_H_
