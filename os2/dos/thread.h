// Threads the runtime started (_beginthread, for DosCreateThread's users).
#pragma once

#include <chrono>

namespace os2 {

// Waits (real time, up to limit) until every thread the runtime started
// has returned from its function; false when some still run. For a fresh
// start of the stand-in, which may not take down what a thread still uses.
bool WaitForThreads(std::chrono::milliseconds limit);

}  // namespace os2
