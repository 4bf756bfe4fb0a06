// The one way the stand-in ends the process on an error it cannot go on
// from: a bad setting, a display that cannot open or was lost.
#pragma once

#include <string>

namespace os2 {

// Runs the hook, writes the message and a line feed to standard error and
// ends the process with status 1. Static destructors and atexit handlers do
// not run: another thread may hold the stand-in's locks.
[[noreturn]] void Fatal(const std::string& message);

// What must be put right before any abnormal end (a terminal display puts
// the terminal back). Async-signal-safe only: the fault handler runs it too.
void SetFatalHook(void (*hook)());
void RunFatalHook();

}  // namespace os2
