#ifndef KELMACC_BASE_THREAD_OBJECT_H_
#define KELMACC_BASE_THREAD_OBJECT_H_

#include <cstddef>
#include <memory>

// Per-thread objects: ThreadObject<T, Tag>() is the calling thread's T, made
// (value-initialised) on first use and destroyed when the thread ends, the
// thread's objects in the reverse order of their making.
//
// Why not a plain C++ thread_local: in the statically linked mingw-w64 builds
// a thread that ends while it holds thread_local objects with destructors can
// crash in the runtime (a use after free) when other threads allocate at the
// same moment. The storage behind this template is chosen per platform by the
// build: C++ thread_local where that is sound, the system's fiber-local
// storage with an exit callback on Windows.
namespace kelmacc {
namespace thread_object_detail {

using Destroy = void (*)(void*);

// A new slot number, one per ThreadObject<T, Tag> instantiation.
std::size_t NewSlot();
// The calling thread's object in `slot`, nullptr while it has none.
void* Find(std::size_t slot);
// Hands `object` to the calling thread: `destroy(object)` runs when the
// thread ends. Throws std::bad_alloc (and then keeps nothing).
void Keep(std::size_t slot, void* object, Destroy destroy);

}  // namespace thread_object_detail

template <typename T, typename Tag = T>
T& ThreadObject() {
  static const std::size_t slot = thread_object_detail::NewSlot();
  if (void* found = thread_object_detail::Find(slot)) {
    return *static_cast<T*>(found);
  }
  auto made = std::make_unique<T>();
  thread_object_detail::Keep(
      slot, made.get(), [](void* object) { delete static_cast<T*>(object); });
  return *made.release();
}

}  // namespace kelmacc

#endif  // KELMACC_BASE_THREAD_OBJECT_H_
