/*
 * Each throw enters __wrap___cxa_throw, which bumps an atomic count and then hands the exception
 * to __real___cxa_throw unchanged; ThrownSoFar reads that count.
 */
#include "support/throw_counter.h"

#include <atomic>

namespace {
std::atomic<std::size_t> g_thrown{0};
}  // namespace

extern "C" {
[[noreturn]] void __real___cxa_throw(void* object, void* type, void (*destructor)(void*));

[[noreturn]] void __wrap___cxa_throw(void* object, void* type, void (*destructor)(void*)) {
  ++g_thrown;
  __real___cxa_throw(object, type, destructor);
}
}

namespace testsupport {
std::size_t ThrownSoFar() { return g_thrown.load(); }
}  // namespace testsupport
