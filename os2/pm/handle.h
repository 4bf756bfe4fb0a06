// The core's one lock and the handle table it guards.
//
// Locking: one mutex (PmMutex()) guards every table and window field of the
// core. It is never held while a window procedure runs, so procedures may
// call any PM function, and a send to another thread can wait without
// deadlock.
#pragma once

#include <mutex>

#include "os2.h"

namespace os2::pm {

std::mutex& PmMutex();
using Lock = std::unique_lock<std::mutex>;

// Handles of windows, queues, anchor blocks, accelerator tables and
// presentation spaces share one number space. Under PmMutex().
enum class HType { Window, Queue, Anchor, Accel, PS };
ULONG NewHandle(HType type);
bool HandleIs(ULONG h, HType type);
void DropHandle(ULONG h);
// Forgets every handle; numbers go on growing, so an old one stays invalid.
void ForgetHandlesLocked();

}  // namespace os2::pm
