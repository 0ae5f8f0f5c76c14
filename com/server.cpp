// The four exports of the in-process server: class factory, unload check and
// registration.
#include <windows.h>
// windows.h comes first: the headers below build on it.

#include <objbase.h>
#include <oleauto.h>

#include <atomic>
#include <string>

#include "com/ado_connection.h"
#include "com/apartment.h"
#include "com/class1_object.h"
#include "com/error_barrier.h"
#include "com/guids.h"
#include "kelmacc/base/com_ptr.h"
#include "kelmacc/base/win32_handle.h"

namespace kelmacc::com {
namespace {

// Counts LockServer locks and references to the factory together; DllCanUnloadNow answers S_OK
// only when it is zero. Atomic, since hosts may lock and release on different threads.
std::atomic<long> server_locks{0};

// Hands out Class1 objects. One static instance serves every request, so its reference count never
// deletes it and only keeps the DLL loaded.
class Class1Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IClassFactory)) {
      *out = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  // The factory is static; a reference to it holds the server as a lock does.
  ULONG STDMETHODCALLTYPE AddRef() override { return ++server_locks + 1; }
  // The added 1 stands for the static instance: a first AddRef returns 2 and its Release returns
  // 1, so a balanced count never reaches 0.
  ULONG STDMETHODCALLTYPE Release() override { return --server_locks + 1; }

  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID iid,
                                           void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    HRESULT result = S_OK;
    // Barrier returns S_OK unless the body throws, so a plain failure such as E_NOINTERFACE
    // travels in `result` and an exception in `barrier`. The exports below use the same pair.
    const HRESULT barrier = Barrier([&] { result = CreateClass1(iid, out); });
    return FAILED(barrier) ? barrier : result;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override {
    if (lock) {
      ++server_locks;
    } else {
      --server_locks;
    }
    return S_OK;
  }
};

Class1Factory factory;

std::wstring GuidText(const GUID& guid) {
  wchar_t text[40];
  StringFromGUID2(guid, text, 40);
  return text;
}

// Writes one string value, creating the key if it is absent; a null `name` sets the key's default
// value.
LSTATUS SetValue(HKEY root, const std::wstring& key, const wchar_t* name,
                 const std::wstring& value) {
  win32::RegistryKey handle;
  const LSTATUS status =
      RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr,
                      handle.Put(), nullptr);
  if (status != ERROR_SUCCESS) return status;
  // The size is in bytes and includes the terminator: L"1.0" takes (3 + 1) * 2 = 8.
  return RegSetValueExW(
      handle.get(), name, 0, REG_SZ,
      reinterpret_cast<const BYTE*>(value.c_str()),
      static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

// Any failure to open counts as absent, not only a missing key.
bool KeyExists(const std::wstring& key) {
  win32::RegistryKey handle;
  return RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ,
                       handle.Put()) == ERROR_SUCCESS;
}

#ifdef _WIN64
// Subkeys of the type library's registration, one per system kind. UnregisterServer deletes its
// own and looks for the other to learn whether that DLL is still registered.
constexpr wchar_t kOwnKind[] = L"win64";
constexpr wchar_t kOtherKind[] = L"win32";
#else
constexpr wchar_t kOwnKind[] = L"win32";
constexpr wchar_t kOtherKind[] = L"win64";
#endif

std::wstring TypeLibVersionKey() {
  return L"TypeLib\\" + GuidText(kLibid) + L"\\1.0";
}

HRESULT Check(LSTATUS status) {
  return status == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(status);
}

// Registers the type library first, then the class and ProgID keys. Nothing already written is
// undone when a later step fails.
HRESULT RegisterServer() {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(ModuleHandle(), path, MAX_PATH);
  // A length of MAX_PATH means the path was cut, and a cut path in the registry would keep COM
  // from finding the DLL.
  if (length == 0 || length == MAX_PATH)
    return HRESULT_FROM_WIN32(GetLastError());

  win32::ComPtr<ITypeLib> library;
  HRESULT result = LoadOwnTypeLib(&library);
  if (FAILED(result)) return result;
  // Records TypeLib\{LIBID}\1.0\0\win32 or win64 and the Interface key of
  // _Class1 with the type-library marshaller.
  result = RegisterTypeLib(library.get(), path, nullptr);
  if (FAILED(result)) return result;

  const std::wstring clsid = L"CLSID\\" + GuidText(kClsidClass1);
  const HKEY root = HKEY_CLASSES_ROOT;
  // The initialiser runs every write in order before the loop looks at the results, so one failure
  // does not stop the later writes; the first failure is what gets returned.
  const HRESULT steps[] = {
      Check(SetValue(root, clsid, nullptr, L"Class1")),
      Check(SetValue(root, clsid + L"\\InprocServer32", nullptr, path)),
      Check(SetValue(root, clsid + L"\\InprocServer32", L"ThreadingModel",
                     L"Apartment")),
      Check(SetValue(root, clsid + L"\\ProgID", nullptr, kProgId)),
      Check(SetValue(root, clsid + L"\\VERSION", nullptr, L"1.0")),
      Check(SetValue(root, clsid + L"\\TypeLib", nullptr, GuidText(kLibid))),
      Check(SetValue(root, kProgId, nullptr, kProgId)),
      Check(SetValue(root, std::wstring(kProgId) + L"\\CLSID", nullptr,
                     GuidText(kClsidClass1))),
  };
  for (HRESULT step : steps) {
    if (FAILED(step)) return step;
  }
  return S_OK;
}

HRESULT UnregisterServer() {
  // The class key lives in this bitness's view of the registry; the ProgID,
  // the interface and the type library's keys are shared with a DLL of the
  // other bitness, which keeps them while it is registered.
  const std::wstring clsid = L"CLSID\\" + GuidText(kClsidClass1);
  LSTATUS status = RegDeleteTreeW(HKEY_CLASSES_ROOT, clsid.c_str());
  // A key that is already gone is accepted, so unregistering twice succeeds.
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return HRESULT_FROM_WIN32(status);

  const std::wstring version = TypeLibVersionKey();
  // With the other bitness still registered, only this platform's subkey goes and the function
  // ends here, before the shared ProgID and interface are touched.
  if (KeyExists(version + L"\\0\\" + kOtherKind)) {
    status = RegDeleteTreeW(HKEY_CLASSES_ROOT,
                            (version + L"\\0\\" + kOwnKind).c_str());
    if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
      return HRESULT_FROM_WIN32(status);
    return S_OK;
  }
  status = RegDeleteTreeW(HKEY_CLASSES_ROOT, kProgId);
  if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
    return HRESULT_FROM_WIN32(status);
#ifdef _WIN64
  const SYSKIND kind = SYS_WIN64;
#else
  const SYSKIND kind = SYS_WIN32;
#endif
  const HRESULT result =
      UnRegisterTypeLib(kLibid, kLibMajor, kLibMinor, 0, kind);
  // Nothing to remove is no failure.
  if (result == TYPE_E_REGISTRYACCESS || result == TYPE_E_LIBNOTREGISTERED)
    return S_OK;
  return result;
}

}  // namespace
}  // namespace kelmacc::com

using kelmacc::com::Barrier;

// COM's way in: a host gets the factory here, then calls CreateInstance on it. `out` is nulled
// before the class check, so a refused CLSID leaves no stray pointer.
extern "C" HRESULT STDAPICALLTYPE DllGetClassObject(REFCLSID clsid, REFIID iid,
                                                    void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  if (!IsEqualCLSID(clsid, kelmacc::com::kClsidClass1))
    return CLASS_E_CLASSNOTAVAILABLE;
  HRESULT result = S_OK;
  const HRESULT barrier =
      Barrier([&] { result = kelmacc::com::factory.QueryInterface(iid, out); });
  return FAILED(barrier) ? barrier : result;
}

// No object, no lock, and no thread that still holds a host connection or
// watches its apartment: the code of those is needed until they are gone.
extern "C" HRESULT STDAPICALLTYPE DllCanUnloadNow() {
  using namespace kelmacc::com;
  // A host that holds only the class factory also keeps the DLL loaded, as its references are part
  // of server_locks.
  const bool idle = Class1ObjectsAlive() == 0 && server_locks.load() == 0 &&
                    AdoConnectionsAlive() == 0 && ApartmentsWatched() == 0;
  return idle ? S_OK : S_FALSE;
}

extern "C" HRESULT STDAPICALLTYPE DllRegisterServer() {
  HRESULT result = S_OK;
  const HRESULT barrier =
      Barrier([&] { result = kelmacc::com::RegisterServer(); });
  return FAILED(barrier) ? barrier : result;
}

extern "C" HRESULT STDAPICALLTYPE DllUnregisterServer() {
  HRESULT result = S_OK;
  const HRESULT barrier =
      Barrier([&] { result = kelmacc::com::UnregisterServer(); });
  return FAILED(barrier) ? barrier : result;
}
