// Counts the C++ exceptions thrown by the code of a test binary, the script
// engine's included. Only a binary linked with -Wl,--wrap=__cxa_throw
// (tests/CMakeLists.txt: vok_count_throws) has the counter: every throw in
// its own objects and static libraries passes through it.
#pragma once

#include <cstddef>

namespace testsupport {

// Throws so far in this process.
std::size_t ThrownSoFar();

}  // namespace testsupport
