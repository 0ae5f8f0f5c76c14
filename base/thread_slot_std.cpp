// The per-thread objects of base/thread_slot.h over C++ thread_local.
#include <atomic>
#include <utility>
#include <vector>

#include "base/thread_slot.h"

namespace kelmacc::thread_object_detail {
namespace {

std::atomic<std::size_t> next_slot{0};

struct Entry {
  void* object = nullptr;
  Destroy destroy = nullptr;
};

// The thread's objects by slot, and the slots in the order they were filled.
struct ThreadObjects {
  std::vector<Entry> by_slot;
  std::vector<std::size_t> made;

  ~ThreadObjects() {
    // Newest first; a destructor that makes another object gets it destroyed
    // too.
    while (!made.empty()) {
      const std::size_t slot = made.back();
      made.pop_back();
      Entry entry = std::exchange(by_slot[slot], Entry{});
      entry.destroy(entry.object);
    }
  }
};

ThreadObjects& Objects() {
  thread_local ThreadObjects objects;
  return objects;
}

}  // namespace

std::size_t NewSlot() { return next_slot++; }

void* Find(std::size_t slot) {
  const ThreadObjects& objects = Objects();
  return slot < objects.by_slot.size() ? objects.by_slot[slot].object : nullptr;
}

void Keep(std::size_t slot, void* object, Destroy destroy) {
  ThreadObjects& objects = Objects();
  if (slot >= objects.by_slot.size()) objects.by_slot.resize(slot + 1);
  objects.made.reserve(objects.made.size() + 1);
  objects.made.push_back(slot);
  objects.by_slot[slot] = Entry{object, destroy};
}

}  // namespace kelmacc::thread_object_detail
