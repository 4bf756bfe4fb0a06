// Starts the PM core on first use: opens the display back-end (or ends the
// program with a message), registers the built-in classes, and starts the
// input thread and the dump writer. Stop takes all of it down again.
#include "os2/pm/startup.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <thread>

#include "os2/pm/draw.h"
#include "os2/pm/dump.h"
#include "os2/dos/thread.h"
#include "os2/pm/input.h"
#include "os2/pm/menu.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/paint.h"
#include "os2/pm/profile.h"
#include "os2/pm/window.h"

namespace os2::pm {

namespace {

std::mutex& g_startLock = *new std::mutex;
std::atomic<bool> g_started{false};
// The face warmer runs detached, so a process that ends without Stop leaves
// no thread unjoined; Stop waits until it is done.
std::mutex& g_warmLock = *new std::mutex;
std::condition_variable& g_warmDone = *new std::condition_variable;
bool g_warming = false;
bool g_profileOpening = false;  // the same for the profile's early opening

}  // namespace

void StartOnce() {
    if (g_started) return;
    std::lock_guard<std::mutex> g(g_startLock);
    if (g_started) return;
    // The faces the stand-in names are made (fontconfig read, glyphs
    // rendered) while the display opens and the program starts up, not in
    // the way of its first window.
    {
        std::lock_guard<std::mutex> w(g_warmLock);
        if (!g_warming) {
            g_warming = true;
            std::thread([] {
                draw::OpenFont("5.System VIO");
                draw::DefaultFont();
                draw::VerifyFontMatches();  // off the first paint's way
                std::lock_guard<std::mutex> d(g_warmLock);
                g_warming = false;
                g_warmDone.notify_all();
            }).detach();
        }
    }
    DisplayBackend();  // chooses and opens the back-end, or ends the program with a message
    {
        Lock lk(PmMutex());
        RegisterBuiltinClasses();
    }
    StartInputThread();
    StartDumpWriter();
    g_started = true;
}

void OpenProfileBeside() {
    std::lock_guard<std::mutex> w(g_warmLock);
    if (g_profileOpening) return;
    g_profileOpening = true;
    std::thread([] {
        OpenProfileAhead();
        std::lock_guard<std::mutex> d(g_warmLock);
        g_profileOpening = false;
        g_warmDone.notify_all();
    }).detach();
}

void WaitWarmed() {
    std::unique_lock<std::mutex> w(g_warmLock);
    g_warmDone.wait(w, [] { return !g_warming && !g_profileOpening; });
}

void Stop() {
    std::lock_guard<std::mutex> g(g_startLock);
    if (!g_started) return;
    // Threads of the last run that still take messages end as at the end
    // of their loop.
    if (!QuitOtherQueues(std::chrono::seconds(10)))
        std::fprintf(stderr, "PM: a thread of the last run kept its message queue\n");
    // What any thread of the last run still uses must not go under it.
    if (!WaitForThreads(std::chrono::seconds(10)))
        std::fprintf(stderr, "PM: a thread of the last run is still running\n");
    StopInputThread();
    StopDumpWriter();
    {
        std::unique_lock<std::mutex> w(g_warmLock);
        g_warmDone.wait(w, [] { return !g_warming && !g_profileOpening; });
    }
    {
        Lock lk(PmMutex());
        ForgetWindowsLocked();
        ForgetQueuesLocked();
        ForgetPresSpacesLocked();
        ForgetAccelTablesLocked();
        ForgetInputLocked();
        ForgetHandlesLocked();
    }
    display::Close();
    g_started = false;
}

}  // namespace os2::pm
