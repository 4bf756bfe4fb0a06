// The PM core's start-up: the back-end, the built-in classes, the input
// thread and the dump writer.
#pragma once

namespace os2::pm {

// Starts the core the first time it is called; later calls return at once.
void StartOnce();

}  // namespace os2::pm
