// The exception handler stand-in: each thread has its own chain of
// registration records (DosSetExceptionHandler links at the head,
// DosUnsetExceptionHandler unlinks). A thread that faults while its chain
// holds MYHANDLER leaves a trap report, <program>.trp in the current
// directory, and the process then ends by the same signal.
#pragma once

#include <csignal>

#include "os2.h"

namespace os2::exceptq {

// What MYHANDLER receives as its report when a signal is dispatched.
struct TrapReport {
    int signo;
    siginfo_t* info;
    void* ucontext;
};

// The calling thread's chain head; END_OF_CHAIN when the chain is empty.
PEXCEPTIONREGISTRATIONRECORD ChainHead();

// Called in the fault handler after the report, just before the process
// ends (a terminal display puts the terminal back). Async-signal-safe only.
void SetFatalHook(void (*hook)());

// The trap report's file name ("vantrel.trp" for the program vantrel).
const char* TrapFileName();

}  // namespace os2::exceptq
