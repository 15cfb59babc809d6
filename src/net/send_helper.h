// A pass's sends shared with a second thread. A send to a peer on this
// machine or the next one costs the kernel several microseconds (on loopback
// the peer's whole receive path runs inside the call), and a frame on a
// crowded map has a send for every client: made one after the other on the
// network thread, the last of 5,000 clients hears of a frame some 40 ms after
// the first. The network thread lends the helper the pass's list of sends
// and both take entries from it until none is left.
//
// Threads: the helper thread owns nothing. While Run lasts, the entries and
// the bytes they point to are lent to it: it reads the bytes, makes the send
// call and writes the result of each entry it took, and the caller, which
// does the same with the entries it takes, touches neither the entries nor
// the buffers behind them otherwise. Run returns once every entry has its
// result and the helper has let go of the list. The helper calls nothing but
// the socket's send; the one mutex guards the list's cursor and is held only
// to take entries.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/socket.h"

// One send call to make: the count spans on socket, and what it did.
struct SendEntry {
  int socket = -1;
  const platform::ByteSpan* spans = nullptr;
  int count = 0;          // > 0
  std::size_t first = 0;  // where spans starts in its caller's list, for the caller
  platform::IoResult result;
};

// Fewer sends than this are made on the calling thread alone: waking the
// helper costs more than it saves.
constexpr std::size_t SHARED_SENDS_MIN = 32;
// Entries taken at a time; small enough that a thread the system holds back
// (the frame loop shares the two cores) leaves little for the other to wait
// for.
constexpr std::size_t SEND_ENTRIES_PER_TAKE = 8;

// How much less of the processor the helper gets than the frame loop while
// both want it (a nice value).
constexpr int SEND_HELPER_NICE_STEPS = 5;

class SendHelper {
 public:
  // The thread starts with the first list long enough to share.
  SendHelper() = default;
  // Ends and joins the thread.
  ~SendHelper();
  SendHelper(const SendHelper&) = delete;
  SendHelper& operator=(const SendHelper&) = delete;

  // Makes every entry's send and sets its result; lists from
  // SHARED_SENDS_MIN on are shared with the helper thread. If that thread
  // cannot be started, the calling thread makes them all.
  void Run(std::vector<SendEntry>& entries);

 private:
  void RunThread();
  // The next entries to send, [first, end); empty when none are left.
  // Called with the mutex held.
  void Take(std::size_t& first, std::size_t& end);
  bool StartThread();

  std::mutex mutex_;
  std::condition_variable work_;  // a list was lent, or stop was asked
  std::condition_variable done_;  // the helper let go of the entries it took
  SendEntry* entries_ = nullptr;
  std::size_t count_ = 0;
  std::size_t next_ = 0;
  bool helperSending_ = false;
  bool stopping_ = false;
  bool startFailed_ = false;
  std::thread thread_;
};

// CPU seconds used so far by every send helper thread of the process, as of
// the end of each one's last list (for benchmarks that count the network
// work in full). Any thread.
double SendHelperCpuSeconds();
