// A counted reference to a COM object (Windows builds only), in the shape of
// the usual COM smart pointers:
//
//   win32::ComPtr<IDispatch> object;
//   CoCreateInstance(..., IID_IDispatch, object.PutVoid());  // an out value
//   win32::ComPtr<IDispatch> copy = object;                  // AddRef
//   IDispatch* given = object.Detach();  // the reference, to the caller
//   object.Attach(given);                // takes it back, no AddRef
//
// Made from a raw pointer it takes a reference of its own (AddRef), as a copy
// does; Attach() adopts one the caller already holds. The reference is
// released when the pointer is reset, replaced or destroyed. Not thread-safe
// as an object (the COM object's count is).
#ifndef KELMACC_BASE_COM_PTR_H_
#define KELMACC_BASE_COM_PTR_H_

#include <windows.h>
// windows.h comes first: the headers below build on it.

#include <unknwn.h>

#include <cstddef>
#include <utility>

namespace kelmacc::win32 {

template <typename T>
class ComPtr {
 public:
  ComPtr() noexcept = default;
  ComPtr(std::nullptr_t) noexcept {}  // NOLINT(runtime/explicit)
  // Takes a reference of its own.
  explicit ComPtr(T* object) noexcept : object_(object) { Retain(); }
  ComPtr(const ComPtr& other) noexcept : object_(other.object_) { Retain(); }
  ComPtr(ComPtr&& other) noexcept : object_(other.Detach()) {}
  ComPtr& operator=(const ComPtr& other) noexcept {
    ComPtr(other).Swap(*this);
    return *this;
  }
  ComPtr& operator=(ComPtr&& other) noexcept {
    ComPtr(std::move(other)).Swap(*this);
    return *this;
  }
  ~ComPtr() { Reset(); }

  T* get() const noexcept { return object_; }
  T* operator->() const noexcept { return object_; }
  explicit operator bool() const noexcept { return object_ != nullptr; }

  // Releases the reference held, if any.
  void Reset() noexcept {
    if (T* old = std::exchange(object_, nullptr)) old->Release();
  }
  // Releases the reference held and adopts `object`'s, without an AddRef.
  void Attach(T* object) noexcept {
    if (T* old = std::exchange(object_, object)) old->Release();
  }
  // The reference, no longer released here.
  T* Detach() noexcept { return std::exchange(object_, nullptr); }
  // Where a function puts a new reference (an out parameter), after the one
  // held is released.
  T** operator&() noexcept {
    Reset();
    return &object_;
  }
  void** PutVoid() noexcept { return reinterpret_cast<void**>(operator&()); }
  // A new reference for an out parameter of the caller's.
  T* CopyOut() const noexcept {
    if (object_ != nullptr) object_->AddRef();
    return object_;
  }
  // The object's interface `iid` into `out` (emptied first);
  // QueryInterface's answer, E_POINTER when this holds nothing.
  template <typename U>
  HRESULT QueryInterface(REFIID iid, ComPtr<U>& out) const noexcept {
    void** slot = out.PutVoid();
    if (object_ == nullptr) return E_POINTER;
    return object_->QueryInterface(iid, slot);
  }

  void Swap(ComPtr& other) noexcept { std::swap(object_, other.object_); }

 private:
  void Retain() noexcept {
    if (object_ != nullptr) object_->AddRef();
  }

  T* object_ = nullptr;
};

}  // namespace kelmacc::win32

#endif  // KELMACC_BASE_COM_PTR_H_
