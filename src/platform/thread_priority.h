// A thread's share of the processor against the process's other threads.
#pragma once

namespace platform {

// Gives the calling thread a smaller share of the processor than the
// process's other threads get while they compete for it (a nice value of
// steps above the process's); with no competition it runs at full speed.
// False when the system refused.
bool LowerCurrentThreadPriority(int steps);

}  // namespace platform
