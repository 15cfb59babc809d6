// Handing freed heap memory back to the system.
//
// The allocator keeps what a burst of work freed for later use, so a process
// that once held a lot stays that large. Thread-safe.
#pragma once

namespace platform {

// Returns every whole free page of the heap to the system. Costs time in
// proportion to the heap, so call it once a burst is over, not routinely.
void ReturnFreeHeapMemory();

}  // namespace platform
