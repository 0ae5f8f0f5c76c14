// Per-thread objects (kelmacc/base/thread_object.h): one per thread, made on
// first use, destroyed on the thread that ends, newest first. The last case is
// the thread-exit crash of the statically linked Windows builds: there two
// threads ending together with C++ thread_local objects that own heap memory
// crash in about one run in five within 200 rounds; over ThreadObject they
// must not, and every object must still be destroyed.
#include "kelmacc/base/thread_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kelmacc {
namespace {

std::mutex log_mutex;
std::vector<std::string> destroyed_log;

struct First {
  std::string name = "first";
  ~First() {
    std::lock_guard<std::mutex> lock(log_mutex);
    destroyed_log.push_back(name);
  }
};
struct Second {
  std::string name = "second";
  ~Second() {
    std::lock_guard<std::mutex> lock(log_mutex);
    destroyed_log.push_back(name);
  }
};

TEST(ThreadObjectTest, OnePerThreadMadeOnFirstUse) {
  int* mine = &ThreadObject<int>();
  EXPECT_EQ(*mine, 0);
  *mine = 7;
  EXPECT_EQ(&ThreadObject<int>(), mine);
  int* theirs = nullptr;
  int their_value = -1;
  std::thread other([&] {
    theirs = &ThreadObject<int>();
    their_value = *theirs;
  });
  other.join();
  EXPECT_NE(theirs, mine);
  EXPECT_EQ(their_value, 0);
  EXPECT_EQ(ThreadObject<int>(), 7);
}

TEST(ThreadObjectTest, TagsGiveSeparateObjectsOfOneType) {
  struct OtherTag {};
  std::string& plain = ThreadObject<std::string>();
  std::string& tagged = ThreadObject<std::string, OtherTag>();
  plain = "plain";
  tagged = "tagged";
  EXPECT_NE(&plain, &tagged);
  EXPECT_EQ(ThreadObject<std::string>(), "plain");
  EXPECT_EQ((ThreadObject<std::string, OtherTag>()), "tagged");
}

TEST(ThreadObjectTest, DestroyedOnTheEndingThreadNewestFirst) {
  {
    std::lock_guard<std::mutex> lock(log_mutex);
    destroyed_log.clear();
  }
  std::thread worker([] {
    ThreadObject<First>().name = "first of worker";
    ThreadObject<Second>().name = "second of worker";
  });
  worker.join();
  std::lock_guard<std::mutex> lock(log_mutex);
  EXPECT_EQ(destroyed_log,
            (std::vector<std::string>{"second of worker", "first of worker"}));
}

std::atomic<int> heap_objects{0};

struct HeapObject {
  std::vector<int> data = std::vector<int>(64, 1);
  HeapObject() { ++heap_objects; }
  ~HeapObject() { --heap_objects; }
};

TEST(ThreadObjectTest, ThreadsEndingTogetherWhileOthersAllocate) {
  constexpr int kRounds = 200;
  auto work = [] {
    ThreadObject<std::unique_ptr<HeapObject>>() =
        std::make_unique<HeapObject>();
    for (int i = 0; i < 100; ++i) {
      auto scratch = std::make_unique<HeapObject>();
    }
  };
  for (int round = 0; round < kRounds; ++round) {
    std::thread a(work);
    std::thread b(work);
    a.join();
    b.join();
  }
  EXPECT_EQ(heap_objects.load(), 0) << "objects of ended threads left alive";
}

}  // namespace
}  // namespace kelmacc
