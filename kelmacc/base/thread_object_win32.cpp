// The per-thread objects of kelmacc/base/thread_object.h over fiber-local
// storage.
//
// The statically linked mingw-w64 runtime can free a thread's C++
// thread_local storage while other threads still use the same heap blocks
// (a crash at thread exit). Nothing here is a C++ thread_local: the thread's
// objects hang on one fiber-local slot whose callback Windows calls on the
// ending thread, and the callback destroys them there.
#include <windows.h>

#include <atomic>
#include <memory>
#include <new>

#include "kelmacc/base/thread_object.h"
#include "kelmacc/base/thread_objects.h"

namespace kelmacc::thread_object_detail {
namespace {

std::atomic<std::size_t> next_slot{0};

void WINAPI AtThreadEnd(void* data) {
  if (data == nullptr) return;
  auto* objects = static_cast<ThreadObjects*>(data);
  objects->DestroyAll();
  delete objects;
}

// The one fiber-local index of the module, freed when the module goes (also
// a DLL unloaded while threads live on: FlsFree runs the callback for the
// values still held, so no callback is left pointing into unloaded code).
class Index {
 public:
  Index() : index_(FlsAlloc(&AtThreadEnd)) {
    if (index_ == FLS_OUT_OF_INDEXES) throw std::bad_alloc();
  }
  ~Index() { FlsFree(index_); }
  Index(const Index&) = delete;
  Index& operator=(const Index&) = delete;

  DWORD value() const { return index_; }

 private:
  DWORD index_;
};

DWORD FlsIndex() {
  static const Index index;
  return index.value();
}

ThreadObjects* Existing() {
  return static_cast<ThreadObjects*>(FlsGetValue(FlsIndex()));
}

}  // namespace

std::size_t NewSlot() { return next_slot++; }

void* Find(std::size_t slot) {
  const ThreadObjects* objects = Existing();
  return objects != nullptr ? objects->Find(slot) : nullptr;
}

void Keep(std::size_t slot, void* object, Destroy destroy) {
  ThreadObjects* objects = Existing();
  if (objects == nullptr) {
    auto made = std::make_unique<ThreadObjects>();
    if (!FlsSetValue(FlsIndex(), made.get())) throw std::bad_alloc();
    objects = made.release();
  }
  objects->Keep(slot, object, destroy);
}

}  // namespace kelmacc::thread_object_detail
