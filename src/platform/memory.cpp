#include "platform/memory.h"

#include <malloc.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>


namespace platform {

namespace {


class HeapReturner {
 public:
  ~HeapReturner() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      stopping_ = true;
    }
    wake_.notify_one();
    if (thread_.joinable()) thread_.join();
  }

  void Request() {
    bool alone = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      requested_ = true;
      if (!thread_.joinable() && !startFailed_) Start();
      alone = startFailed_;
    }
    if (alone) {
      ReturnFreeHeapMemory();  // no thread: the caller does it, as before
      done_.fetch_add(1, std::memory_order_release);
      return;
    }
    wake_.notify_one();
  }

  std::uint64_t Done() const { return done_.load(std::memory_order_acquire); }

 private:
  // Called with the mutex held.
  void Start() {
    try {
      thread_ = std::thread([this] { Run(); });
    } catch (const std::system_error&) {
      startFailed_ = true;
    }
  }

  // At the priority of the threads that serve players (it keeps that of the
  // thread that first asks: in the server, the frame thread): the hand-back
  // holds the allocator's locks while it works, and a thread held back by
  // them would hold up every thread that allocates.
  void Run() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return stopping_ || requested_; });
      if (stopping_) return;
      requested_ = false;
      lock.unlock();
      ReturnFreeHeapMemory();
      done_.fetch_add(1, std::memory_order_release);
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  bool requested_ = false;
  bool stopping_ = false;
  bool startFailed_ = false;
  std::atomic<std::uint64_t> done_{0};
  std::thread thread_;
};

HeapReturner& Returner() {
  static HeapReturner returner;
  return returner;
}

}  // namespace

void ReturnFreeHeapMemory() { malloc_trim(0); }

void ReturnFreeHeapMemorySoon() { Returner().Request(); }

std::uint64_t HeapReturnsDone() { return Returner().Done(); }

}  // namespace platform
