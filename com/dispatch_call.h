// Late-bound calls by name through IDispatch, as a script host makes them.
#ifndef KELMACC_COM_DISPATCH_CALL_H_
#define KELMACC_COM_DISPATCH_CALL_H_

#include <windows.h>
// windows.h comes first: the headers below build on it.

#include <oleauto.h>

#include <initializer_list>

#include "kelmacc/base/com_ptr.h"

namespace kelmacc::com {

// A VARIANT that clears itself.
class Variant {
 public:
  Variant() { VariantInit(&value_); }
  ~Variant() { VariantClear(&value_); }
  Variant(const Variant&) = delete;
  Variant& operator=(const Variant&) = delete;
  Variant(Variant&& other) noexcept : value_(other.value_) {
    VariantInit(&other.value_);
  }
  Variant& operator=(Variant&& other) noexcept {
    if (this != &other) {
      VariantClear(&value_);
      value_ = other.value_;
      VariantInit(&other.value_);
    }
    return *this;
  }

  static Variant Long(LONG number);
  static Variant Int64(LONGLONG number);
  static Variant Text(const wchar_t* text, UINT length);
  static Variant Date(double ole_date);
  // Takes a reference of its own.
  static Variant Dispatch(IDispatch* object);

  VARIANT* get() { return &value_; }
  const VARIANT& operator*() const { return value_; }

 private:
  VARIANT value_;
};

// Invokes member `name` of `object` with `flags` (DISPATCH_METHOD,
// DISPATCH_PROPERTYGET, ...) and `args` in their written order. Throws
// kelmacc::Error with the callee's error number and description.
Variant Invoke(IDispatch* object, const wchar_t* name, WORD flags,
               std::initializer_list<const VARIANT*> args = {});

// The IDispatch of a result that must be an object; throws error 424
// "Object required" otherwise.
win32::ComPtr<IDispatch> TakeDispatch(Variant value);

}  // namespace kelmacc::com

#endif  // KELMACC_COM_DISPATCH_CALL_H_
