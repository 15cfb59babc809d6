// The process-wide quit request.
//
// Set (only ever to true) by the console signal handler and the service stop;
// polled once per pass by the frame loop, the network thread and the database
// thread, which are handed its address. Lock-free, so it may be set from a
// signal context.
#pragma once

#include <atomic>

extern std::atomic<bool> ServerQuitFlag;
static_assert(std::atomic<bool>::is_always_lock_free, "the quit flag must be lock-free");
