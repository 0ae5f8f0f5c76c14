#include "com/apartment.h"

#include <windows.h>
// windows.h comes first: the headers below build on it.

#include <objbase.h>

#include <atomic>

#include "kelmacc/deduction/deduction_state.h"

namespace kelmacc::com {
namespace {

std::atomic<long> apartments_watched{0};

// One per thread, not reference counted: it lives as long as the thread.
class InitializeSpy : public IInitializeSpy {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IInitializeSpy)) {
      *out = static_cast<IInitializeSpy*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }

  HRESULT STDMETHODCALLTYPE PreInitialize(DWORD, DWORD) override {
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostInitialize(HRESULT result, DWORD,
                                           DWORD) override {
    return result;
  }
  HRESULT STDMETHODCALLTYPE PreUninitialize(DWORD current_refs) override {
    // The apartment's last CoUninitialize: give the host its connection back
    // while COM is still up on the thread.
    if (current_refs == 1) CurrentDeductionState().DbConnection.reset();
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE PostUninitialize(DWORD new_refs) override {
    if (new_refs == 0 && registered_) {
      registered_ = false;
      CoRevokeInitializeSpy(cookie_);
      --apartments_watched;
    }
    return S_OK;
  }

  void Register() {
    if (registered_) return;
    if (SUCCEEDED(CoRegisterInitializeSpy(this, &cookie_))) {
      registered_ = true;
      ++apartments_watched;
    }
  }

 private:
  bool registered_ = false;
  ULARGE_INTEGER cookie_ = {};
};

}  // namespace

void WatchApartment() {
  thread_local InitializeSpy spy;
  spy.Register();
}

long ApartmentsWatched() { return apartments_watched.load(); }

}  // namespace kelmacc::com
