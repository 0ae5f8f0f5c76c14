// The bookkeeping of one thread's objects (kelmacc/base/thread_object.h),
// shared by the storage of each platform that holds it for the thread.
#ifndef KELMACC_BASE_THREAD_OBJECTS_H_
#define KELMACC_BASE_THREAD_OBJECTS_H_

#include <cstddef>
#include <utility>
#include <vector>

#include "kelmacc/base/thread_object.h"

namespace kelmacc::thread_object_detail {

// A thread's objects by slot, and the slots in the order they were filled.
class ThreadObjects {
 public:
  void* Find(std::size_t slot) const {
    return slot < by_slot_.size() ? by_slot_[slot].object : nullptr;
  }
  // Throws std::bad_alloc, and then keeps nothing.
  void Keep(std::size_t slot, void* object, Destroy destroy) {
    if (slot >= by_slot_.size()) by_slot_.resize(slot + 1);
    made_.reserve(made_.size() + 1);
    made_.push_back(slot);
    by_slot_[slot] = Entry{object, destroy};
  }
  // Newest first; a destructor that makes another object gets it destroyed
  // too.
  void DestroyAll() {
    while (!made_.empty()) {
      const std::size_t slot = made_.back();
      made_.pop_back();
      Entry entry = std::exchange(by_slot_[slot], Entry{});
      entry.destroy(entry.object);
    }
  }

 private:
  struct Entry {
    void* object = nullptr;
    Destroy destroy = nullptr;
  };
  std::vector<Entry> by_slot_;
  std::vector<std::size_t> made_;
};

}  // namespace kelmacc::thread_object_detail

#endif  // KELMACC_BASE_THREAD_OBJECTS_H_
