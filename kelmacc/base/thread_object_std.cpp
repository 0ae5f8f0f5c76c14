// The per-thread objects of kelmacc/base/thread_object.h over C++ thread_local.
#include <atomic>

#include "kelmacc/base/thread_object.h"
#include "kelmacc/base/thread_objects.h"

namespace kelmacc::thread_object_detail {
namespace {

std::atomic<std::size_t> next_slot{0};

// ThreadObjects has no destructor of its own that runs the kept destroy functions, so this
// wrapper's destructor ties DestroyAll to the end of the thread.
struct ThreadLocalObjects {
  ThreadObjects objects;
  ~ThreadLocalObjects() { objects.DestroyAll(); }
};

ThreadObjects& Objects() {
  thread_local ThreadLocalObjects objects;
  return objects.objects;
}

}  // namespace

// The atomic increment gives threads that instantiate different templates at once distinct slots,
// counted from 0.
std::size_t NewSlot() { return next_slot++; }

void* Find(std::size_t slot) { return Objects().Find(slot); }

void Keep(std::size_t slot, void* object, Destroy destroy) {
  Objects().Keep(slot, object, destroy);
}

}  // namespace kelmacc::thread_object_detail
