// DosSleep on the stand-in's clock, so a test in manual mode steps time
// instead of waiting. Nothing wakes a sleeper early: it always returns
// NO_ERROR once the clock has reached its deadline.
#include <sched.h>

#include "os2/dos/clock.h"
#include "os2.h"

extern "C" APIRET APIENTRY DosSleep(ULONG msec) {
    if (msec == 0) {
        sched_yield();
        return NO_ERROR;
    }
    std::mutex m;
    std::condition_variable cv;
    std::unique_lock<std::mutex> lk(m);
    os2::clock::WaitUntil(lk, cv, os2::clock::NowMs() + msec, [] { return false; });
    return NO_ERROR;
}
