#include "net/send_helper.h"

#include <algorithm>
#include <atomic>
#include <string>
#include <system_error>

#include "core/log.h"
#include "platform/clock.h"
#include "platform/thread_priority.h"

namespace {

std::atomic<std::uint64_t> g_helperCpuNanoseconds{0};

// Both threads send this way.
void SendRange(SendEntry* entries, std::size_t first, std::size_t end) {
  for (std::size_t i = first; i < end; ++i) {
    SendEntry& entry = entries[i];
    entry.result = platform::SendSpans(entry.socket, entry.spans, entry.count);
  }
}

}  // namespace

SendHelper::~SendHelper() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  work_.notify_one();
  if (thread_.joinable()) thread_.join();
}

void SendHelper::Take(std::size_t& first, std::size_t& end) {
  first = std::min(next_, count_);
  end = std::min(first + SEND_ENTRIES_PER_TAKE, count_);
  next_ = end;
}

bool SendHelper::StartThread() {
  if (thread_.joinable()) return true;
  if (startFailed_) return false;
  try {
    thread_ = std::thread([this] { RunThread(); });
    return true;
  } catch (const std::system_error& error) {
    startFailed_ = true;
    WriteProgramLog(std::string("Warning: The network thread sends alone: no helper thread could be started: ") +
                        error.what(),
                    LOG_WARNING, false);
    return false;
  }
}

void SendHelper::Run(std::vector<SendEntry>& entries) {
  if (entries.size() < SHARED_SENDS_MIN || !StartThread()) {
    SendRange(entries.data(), 0, entries.size());
    return;
  }
  {
    std::lock_guard<std::mutex> lock(mutex_);
    entries_ = entries.data();
    count_ = entries.size();
    next_ = 0;
  }
  work_.notify_one();
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    std::size_t first = 0;
    std::size_t end = 0;
    Take(first, end);
    if (first == end) break;
    lock.unlock();
    SendRange(entries.data(), first, end);
    lock.lock();
  }
  // Nothing is left to take; the helper may still be sending what it took.
  done_.wait(lock, [this] { return !helperSending_; });
  entries_ = nullptr;
  count_ = 0;
  next_ = 0;
}

double SendHelperCpuSeconds() {
  return static_cast<double>(g_helperCpuNanoseconds.load(std::memory_order_relaxed)) * 1e-9;
}

void SendHelper::RunThread() {
  // The frame loop shares the server's cores: while both want one, the
  // frame's work comes first, and the network thread takes over the entries
  // the helper leaves.
  platform::LowerCurrentThreadPriority(SEND_HELPER_NICE_STEPS);
  double counted = 0.0;  // of this thread's CPU time, what the total has
  bool sent = false;     // since it was last counted
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (sent && next_ >= count_) {
      const double used = platform::CurrentThreadCpuSeconds();
      g_helperCpuNanoseconds.fetch_add(static_cast<std::uint64_t>((used - counted) * 1e9), std::memory_order_relaxed);
      counted = used;
      sent = false;
    }
    work_.wait(lock, [this] { return stopping_ || next_ < count_; });
    if (stopping_) return;
    std::size_t first = 0;
    std::size_t end = 0;
    Take(first, end);
    helperSending_ = true;
    SendEntry* entries = entries_;
    lock.unlock();
    SendRange(entries, first, end);
    lock.lock();
    sent = true;
    helperSending_ = false;
    done_.notify_one();
  }
}
