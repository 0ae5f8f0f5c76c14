/*
 * Calls a COM object's member by name and turns a failed call into a C++ exception. A caller
 * builds its arguments with the Variant factories, passes pointers to Invoke, and hands an object
 * result to TakeDispatch. The arguments must outlive the call, because Invoke copies only the raw
 * structs and leaves ownership of strings and references with the caller.
 */
#include "com/dispatch_call.h"

#include <new>
#include <string>
#include <vector>

#include "com/wide_text.h"
#include "kelmacc/base/error.h"

namespace kelmacc::com {
namespace {

constexpr int32_t kObjectRequired = 424;

// The error number a caller sees for `result`: the Automation number of an
// 0x800A.... HRESULT, otherwise the HRESULT itself.
int32_t ErrorNumberOf(HRESULT result) {
  const auto bits = static_cast<uint32_t>(result);
  if ((bits & 0xFFFF0000u) == 0x800A0000u)
    return static_cast<int32_t>(bits & 0xFFFFu);
  return static_cast<int32_t>(bits);
}

[[noreturn]] void ThrowCallError(const wchar_t* name, HRESULT result,
                                 EXCEPINFO* info) {
  if (result == E_OUTOFMEMORY) throw std::bad_alloc();
  if (result == DISP_E_EXCEPTION && info != nullptr) {
    // A callee may delay filling in the texts, so this must run before any field is read.
    if (info->pfnDeferredFillIn != nullptr) info->pfnDeferredFillIn(info);
    // A callee that sets only wCode is mapped into the same form: 1004 (0x3EC) becomes 0x800A03EC,
    // which ErrorNumberOf turns back into 1004.
    const HRESULT scode = info->scode != 0
                              ? info->scode
                              : static_cast<HRESULT>(0x800A0000u | info->wCode);
    // The receiver of an EXCEPINFO owns its strings: the text is copied first, then all three are
    // freed before the throw.
    std::string description = FromBstr(info->bstrDescription);
    SysFreeString(info->bstrDescription);
    SysFreeString(info->bstrSource);
    SysFreeString(info->bstrHelpFile);
    if (description.empty()) description = win32::SystemErrorText(scode);
    throw Error(ErrorNumberOf(scode), description);
  }
  throw Error(ErrorNumberOf(result),
              "The call of " + Narrow(name) +
                  " failed: " + win32::SystemErrorText(result));
}

}  // namespace

Variant Variant::Long(LONG number) {
  Variant v;
  v.value_.vt = VT_I4;
  v.value_.lVal = number;
  return v;
}

Variant Variant::Int64(LONGLONG number) {
  Variant v;
  v.value_.vt = VT_I8;
  v.value_.llVal = number;
  return v;
}

Variant Variant::Date(double ole_date) {
  Variant v;
  v.value_.vt = VT_DATE;
  v.value_.date = ole_date;
  return v;
}

Variant Variant::Text(const wchar_t* text, UINT length) {
  Variant v;
  // vt stays VT_EMPTY until the allocation has succeeded, so a throw leaves the destructor nothing
  // to free.
  v.value_.bstrVal = SysAllocStringLen(text, length);
  if (v.value_.bstrVal == nullptr) throw std::bad_alloc();
  v.value_.vt = VT_BSTR;
  return v;
}

Variant Variant::Dispatch(IDispatch* object) {
  Variant v;
  v.value_.vt = VT_DISPATCH;
  v.value_.pdispVal = object;
  if (object != nullptr) object->AddRef();
  return v;
}

Variant Invoke(IDispatch* object, const wchar_t* name, WORD flags,
               std::initializer_list<const VARIANT*> args) {
  if (object == nullptr) throw Error(kObjectRequired, "Object required");
  DISPID id = 0;
  LPOLESTR names[] = {const_cast<LPOLESTR>(name)};
  HRESULT result =
      object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id);
  if (FAILED(result)) ThrowCallError(name, result, nullptr);

  // IDispatch takes its arguments last first.
  std::vector<VARIANTARG> reversed(args.size());
  size_t i = args.size();
  // For arguments {a, b}, a lands in slot 1 and b in slot 0.
  for (const VARIANT* arg : args) reversed[--i] = *arg;
  DISPID put_id = DISPID_PROPERTYPUT;
  DISPPARAMS params = {reversed.data(), nullptr,
                       static_cast<UINT>(reversed.size()), 0};
  // A property put must name its new value, and the one named argument refers to slot 0, so the
  // value has to be last in `args`.
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &put_id;
    params.cNamedArgs = 1;
  }
  Variant out;
  EXCEPINFO info = {};
  UINT bad_arg = 0;
  result = object->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                          out.get(), &info, &bad_arg);
  if (FAILED(result)) ThrowCallError(name, result, &info);
  return out;
}

win32::ComPtr<IDispatch> TakeDispatch(Variant value) {
  VARIANT& v = *value.get();
  win32::ComPtr<IDispatch> object;
  if (v.vt == VT_DISPATCH && v.pdispVal != nullptr) {
    // The variant's reference moves to `object`; emptying the variant keeps its destructor from
    // releasing it a second time.
    object.Attach(v.pdispVal);
    v.vt = VT_EMPTY;
    v.pdispVal = nullptr;
    return object;
  }
  if (v.vt == VT_UNKNOWN && v.punkVal != nullptr &&
      SUCCEEDED(v.punkVal->QueryInterface(IID_IDispatch, object.PutVoid()))) {
    return object;
  }
  throw Error(kObjectRequired, "Object required");
}

}  // namespace kelmacc::com
