// Queues of the process, as the session manager sees them: a session
// holds its termination queue from its start, so a late end never lands in
// a newer queue that took over the name.
#pragma once

#include <memory>
#include <string>

#include "os2.h"

namespace os2 {

class Queue;

// The open queue named "\QUEUES\name", or nullptr.
std::shared_ptr<Queue> FindQueue(const char* name);

// Appends an element; the queue owns data (from DosAllocMem) on success.
// Fails once the queue has been closed.
// Closes every queue and forgets its name (a fresh start of the stand-in).
void CloseAllQueues();

APIRET WriteQueue(const std::shared_ptr<Queue>& q, PID writer, ULONG request, ULONG cbData, void* data,
                  ULONG priority);

}  // namespace os2
