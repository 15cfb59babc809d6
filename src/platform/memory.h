// Handing freed heap memory back to the system.
//
// The allocator keeps what a burst of work freed for later use, so a process
// that once held a lot stays that large. Thread-safe.
//
// Threads: ReturnFreeHeapMemorySoon hands the work to a thread of its own,
// started with the first request and ended at exit; it owns nothing and
// calls nothing but the allocator.
#pragma once

#include <cstdint>

namespace platform {

// Returns every whole free page of the heap to the system. Costs time in
// proportion to the heap (tens of milliseconds after a large burst), so call
// it once a burst is over, not routinely.
void ReturnFreeHeapMemory();

// The same on the background thread; returns at once. Requests made while
// one is under way come to one more hand-back after it.
void ReturnFreeHeapMemorySoon();

// How many background hand-backs have finished so far (for tests that wait
// for one).
std::uint64_t HeapReturnsDone();

}  // namespace platform
