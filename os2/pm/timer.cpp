// Timers: WinStartTimer / WinStopTimer, kept in the queue of the window's
// thread and fired by GetMessage on the stand-in's clock.
#include <algorithm>

#include "os2/dos/clock.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/window.h"

namespace os2::pm {

// Ties go to the timer nearer the front of the list, as only a strictly earlier due time replaces
// the best. The pointer is into q->timers, so adding or erasing a timer can invalidate it.
Timer* DueTimerLocked(Queue* q, uint64_t now) {
    Timer* best = nullptr;
    for (Timer& t : q->timers)
        if (t.due <= now && (!best || t.due < best->due)) best = &t;
    return best;
}

uint64_t NextDeadlineLocked(Queue* q) {
    uint64_t d = clock::kForever;
    for (const Timer& t : q->timers) d = std::min(d, t.due);
    return d;
}

// Timers due at or before after are skipped, so with limit beyond after the result is too, and
// AdvanceTime's clock step is never zero. With after 100, limit 500 and timers due at 100 and 250,
// it gives 250.
uint64_t NextTimerDueLocked(uint64_t after, uint64_t limit) {
    uint64_t next = limit;
    for (Queue* q : AllQueues())
        for (const Timer& t : q->timers)
            if (t.due > after) next = std::min(next, t.due);
    return next;
}

void RemoveTimersLocked(HWND hwnd) {
    for (Queue* q : AllQueues())
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

}  // namespace os2::pm

using namespace os2::pm;

ULONG APIENTRY WinStartTimer(HAB, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
    Lock lk(PmMutex());
    Queue* q = nullptr;
    if (hwnd) {
        Window* w = Win(hwnd);
        if (!w) return 0;
        q = w->q;  // the window's own thread, whichever anchor block was passed
    } else {
        q = CurrentQueue();
    }
    if (!q) return 0;
    // A timeout of 0 counts as 1 ms here: started at 1000, it is due at 1001.
    const uint64_t due = os2::clock::NowMs() + std::max<ULONG>(dtTimeout, 1);
    // Starting a running timer again resets it in place, so a window and id pair has one entry at
    // most and WinStopTimer can end at its first match.
    for (Timer& t : q->timers) {
        if (t.hwnd == hwnd && t.id == idTimer) {
            t.period = dtTimeout;
            t.due = due;
            Signal(q);
            return idTimer ? idTimer : 1;
        }
    }
    q->timers.push_back(Timer{hwnd, idTimer, dtTimeout, due});
    Signal(q);
    // 0 reports failure, so id 0 is returned as 1.
    return idTimer ? idTimer : 1;
}

BOOL APIENTRY WinStopTimer(HAB, HWND hwnd, ULONG idTimer) {
    Lock lk(PmMutex());
    Queue* q = nullptr;
    if (hwnd) {
        Window* w = Win(hwnd);
        if (!w) return FALSE;
        q = w->q;
    } else {
        q = CurrentQueue();
    }
    if (!q) return FALSE;
    for (auto it = q->timers.begin(); it != q->timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == idTimer) {
            q->timers.erase(it);
            Signal(q);
            return TRUE;
        }
    }
    return FALSE;
}
