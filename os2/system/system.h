// The stand-in as a whole: what an executable that runs on it calls before
// the program's own code, and what a test calls to begin again from the
// state a process starts in.
#pragma once

namespace os2::system {

// Starts the stand-in fresh: the disk driver is registered under
// "\DEV\IBMS506$" and nothing else is known or open. A second call, once
// every thread that used the stand-in has ended, first takes down what the
// last run left behind (PM's windows, queues and display back-end, the
// handle tables, the device registry, the manual clock), so the next run
// starts as a new process would.
void Start();

// For a program's executable, after Start: the user profile is opened
// beside the program's own start, as its first profile call would open it.
void OpenProfileEarly();

}  // namespace os2::system
