// The in-process test interface (testing.h): waiting for idle, the manual
// clock stepped from timer to timer, and looks at the window tree.
#include "os2/pm/testing.h"

#include <chrono>

#include "os2/dos/clock.h"
#include "os2/pm/dump.h"
#include "os2/pm/input.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/startup.h"
#include "os2/pm/window.h"

namespace os2::pm::testing {

bool WaitIdle(int timeoutMs) {
    StartOnce();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    Lock lk(PmMutex());
    for (;;) {
        // A queue becomes idle only on its thread's way into its wait or
        // out of PM, which notes it (NoteActivity): sleep until then.
        if (!ActivityCv().wait_until(lk, deadline, [] { return AllQueuesIdleLocked(); })) return false;
        const uint64_t before = Activity();
        lk.unlock();
        if (!InputDrained(deadline)) return false;
        lk.lock();
        if (AllQueuesIdleLocked() && Activity() == before) return true;
    }
}

void AdvanceTime(uint64_t ms) {
    if (!os2::clock::IsManual()) os2::clock::SetManual(true);
    const uint64_t target = os2::clock::NowMs() + ms;
    WaitIdle();
    for (;;) {
        const uint64_t now = os2::clock::NowMs();
        if (now >= target) break;
        uint64_t next;
        {
            Lock lk(PmMutex());
            next = NextTimerDueLocked(now, target);
        }
        os2::clock::Advance(next - now);
        WaitIdle();
    }
}

std::vector<HWND> TopLevelWindows() {
    StartOnce();
    Lock lk(PmMutex());
    std::vector<HWND> out;
    for (Window* w : Desktop()->children) out.push_back(w->h);
    return out;
}

std::string DumpJson() {
    StartOnce();
    Lock lk(PmMutex());
    return BuildDumpLocked();
}

void WaitWarmed() { os2::pm::WaitWarmed(); }

uint64_t PaintCount(HWND hwnd) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    return w ? w->paints : 0;
}

uint64_t HostOf(HWND hwnd) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    return w ? w->host : 0;
}

}  // namespace os2::pm::testing
