#include "com/class1_object.h"

#include <oleauto.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <new>
#include <string>
#include <utility>

#include "com/ado_connection.h"
#include "com/apartment.h"
#include "com/error_barrier.h"
#include "com/guids.h"
#include "com/wide_text.h"
#include "kelmacc/base/com_ptr.h"
#include "kelmacc/base/error.h"
#include "kelmacc/service/class1.h"
#include "kelmacc/ui/win32/win32_toolkit.h"
#include "kelmacclib.h"

namespace kelmacc::com {
namespace {

std::atomic<long> objects_alive{0};

// The dispid of ApplyMemberDeduction in the type library.
constexpr DISPID kDispidApplyMemberDeduction = 0x60030000;

// The argument of `params` that stands for the first parameter (the
// connection): the named one with dispid 0, else the first positional one
// (IDispatch lists arguments last first, named ones before positional ones).
// -1 when there is none.
int ConnectionArgument(const DISPPARAMS& params) {
  for (UINT i = 0; i < params.cNamedArgs; ++i) {
    if (params.rgdispidNamedArgs != nullptr && params.rgdispidNamedArgs[i] == 0)
      return static_cast<int>(i);
  }
  if (params.cArgs > params.cNamedArgs)
    return static_cast<int>(params.cArgs) - 1;
  return -1;
}

bool IsNull(const VARIANTARG& arg) {
  if (arg.vt == VT_NULL) return true;
  return arg.vt == (VT_BYREF | VT_VARIANT) && arg.pvarVal != nullptr &&
         arg.pvarVal->vt == VT_NULL;
}

// The arguments of ApplyMemberDeduction: the connection and the amount.
using DeductionArgs = std::array<VARIANTARG, 2>;

// When the connection argument of `params` is Null, fills `args` with a copy
// of the arguments (no references taken: `params` keeps them alive) whose
// connection is a null VT_DISPATCH, and returns true. More arguments than the
// method has are left to the type library to refuse.
bool WidenNullConnection(const DISPPARAMS& params, DeductionArgs& args) {
  if (params.rgvarg == nullptr || params.cArgs > args.size()) return false;
  const int index = ConnectionArgument(params);
  if (index < 0 || !IsNull(params.rgvarg[index])) return false;
  std::copy(params.rgvarg, params.rgvarg + params.cArgs, args.begin());
  VariantInit(&args[index]);
  args[index].vt = VT_DISPATCH;
  args[index].pdispVal = nullptr;
  return true;
}

class Class1Object final : public _Class1, public ISupportErrorInfo {
 public:
  explicit Class1Object(win32::ComPtr<ITypeInfo> type_info)
      : type_info_(std::move(type_info)) {
    ++objects_alive;
  }
  ~Class1Object() { --objects_alive; }
  Class1Object(const Class1Object&) = delete;
  Class1Object& operator=(const Class1Object&) = delete;

  // IUnknown
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch) ||
        IsEqualIID(iid, kIidClass1)) {
      *out = static_cast<_Class1*>(this);
    } else if (IsEqualIID(iid, IID_ISupportErrorInfo)) {
      *out = static_cast<ISupportErrorInfo*>(this);
    } else {
      *out = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    const ULONG left = --refs_;
    if (left == 0) delete this;
    return left;
  }

  // IDispatch, through the type library.
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* count) override {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT index, LCID,
                                        ITypeInfo** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (index != 0) return DISP_E_BADINDEX;
    *out = type_info_.CopyOut();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count,
                                          LCID, DISPID* ids) override {
    return type_info_->GetIDsOfNames(names, count, ids);
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags,
                                   DISPPARAMS* params, VARIANT* result,
                                   EXCEPINFO* exception,
                                   UINT* bad_argument) override {
    if (id == kDispidApplyMemberDeduction && params != nullptr) {
      // JScript has no Nothing: its `null` arrives as VT_NULL, which the
      // type library's conversion to _Connection* refuses with a type
      // mismatch. It is taken as no connection, as Nothing (a null
      // VT_DISPATCH) is. VT_EMPTY and a missing argument stay refused.
      DeductionArgs args;
      DISPPARAMS widened = *params;
      if (WidenNullConnection(*params, args)) {
        widened.rgvarg = args.data();
        return type_info_->Invoke(static_cast<_Class1*>(this), id, flags,
                                  &widened, result, exception, bad_argument);
      }
    }
    return type_info_->Invoke(static_cast<_Class1*>(this), id, flags, params,
                              result, exception, bad_argument);
  }

  // _Class1
  HRESULT STDMETHODCALLTYPE ApplyMemberDeduction(_Connection* zDBConnection,
                                                 CURRENCY zAmtdue,
                                                 BSTR* result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    return Barrier([&] {
      WatchApartment();
      // A call made while this thread's deduction runs (from a host timer or
      // an incoming call in the window's message loop) is refused by the
      // service with error 5, before it replaces anything.
      std::shared_ptr<db::Connection> connection =
          MakeAdoConnection(reinterpret_cast<IUnknown*>(zDBConnection));
      const std::string text = service_.ApplyMemberDeduction(
          std::move(connection), Currency::FromRaw(zAmtdue.int64));
      *result = ToBstr(text);
    });
  }

  HRESULT STDMETHODCALLTYPE GetVersion(BSTR* result) override {
    if (result == nullptr) return E_POINTER;
    *result = nullptr;
    return Barrier([&] { *result = ToBstr(service_.GetVersion()); });
  }

  // ISupportErrorInfo
  HRESULT STDMETHODCALLTYPE InterfaceSupportsErrorInfo(REFIID iid) override {
    return IsEqualIID(iid, kIidClass1) ? S_OK : S_FALSE;
  }

 private:
  std::atomic<ULONG> refs_{1};
  win32::ComPtr<ITypeInfo> type_info_;
  Class1 service_;
};

HMODULE module_handle = nullptr;

}  // namespace

HMODULE ModuleHandle() { return module_handle; }

HRESULT LoadOwnTypeLib(ITypeLib** out) {
  wchar_t path[MAX_PATH];
  const DWORD length = GetModuleFileNameW(module_handle, path, MAX_PATH);
  if (length == 0 || length == MAX_PATH)
    return HRESULT_FROM_WIN32(GetLastError());
  return LoadTypeLibEx(path, REGKIND_NONE, out);
}

HRESULT CreateClass1(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  *out = nullptr;
  win32::ComPtr<ITypeLib> library;
  HRESULT result = LoadOwnTypeLib(&library);
  if (FAILED(result)) return result;
  win32::ComPtr<ITypeInfo> type_info;
  result = library->GetTypeInfoOfGuid(kIidClass1, &type_info);
  if (FAILED(result)) return result;
  // The object's first reference, given up when this returns: the caller
  // keeps the one QueryInterface adds.
  win32::ComPtr<_Class1> object;
  object.Attach(new (std::nothrow) Class1Object(std::move(type_info)));
  if (!object) return E_OUTOFMEMORY;
  WatchApartment();
  return object->QueryInterface(iid, out);
}

long Class1ObjectsAlive() { return objects_alive.load(); }

}  // namespace kelmacc::com

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  // Thread notifications stay on: the per-thread state's destructors run
  // through them when a thread ends.
  if (reason == DLL_PROCESS_ATTACH) {
    kelmacc::com::module_handle = instance;
    // The windows of a deduction are Win32 windows with their classes in this
    // DLL. This only stores the module and the factory; no window class is
    // registered under the loader lock.
    kelmacc::ui::UseWin32ToolkitByDefault(instance);
  }
  return TRUE;
}
