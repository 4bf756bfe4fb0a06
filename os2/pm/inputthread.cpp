// The input thread: blocks in the display back-end until input comes, with
// no time-out, and routes each event. It also answers WaitIdle's question
// whether the back-end has input queued: WaitIdle wakes it, and a woken
// wait hands out everything queued before it returns (display.h).
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "os2/pm/input.h"
#include "os2/pm/window.h"

namespace os2::pm {

namespace {

// Requests of InputDrained, and the last one answered: the back-end had
// nothing queued after it.
std::atomic<uint64_t> g_inputRequest{0};
uint64_t g_inputDrained = 0;  // under g_drainedLock
std::mutex& g_drainedLock = *new std::mutex;
std::condition_variable& g_drainedCv = *new std::condition_variable;

// Never destroyed: the thread may still wait in the back-end at exit.
std::thread& g_thread = *new std::thread;
std::atomic<bool> g_stop{false};

void InputThread() {
    display::Backend& b = DisplayBackend();
    while (!g_stop) {
        display::InputEvent ev;
        if (b.WaitInput(ev, -1)) {
            RouteEvent(ev);
            continue;
        }
        // Woken: what came before the request has been handed out but for
        // what arrived meanwhile, which a look takes.
        const uint64_t request = g_inputRequest.load();
        while (b.WaitInput(ev, 0)) RouteEvent(ev);
        std::lock_guard<std::mutex> g(g_drainedLock);
        g_inputDrained = std::max(g_inputDrained, request);
        g_drainedCv.notify_all();
    }
}

}  // namespace

void StartInputThread() {
    g_stop = false;
    g_thread = std::thread(InputThread);
}

void StopInputThread() {
    if (!g_thread.joinable()) return;
    g_stop = true;
    DisplayBackend().Wake();
    g_thread.join();
}

bool InputDrained(std::chrono::steady_clock::time_point deadline) {
    const uint64_t request = ++g_inputRequest;
    // A wake is kept until the thread's next blocking wait takes it, so one
    // is enough: that wait reads a request at least as new as ours.
    DisplayBackend().Wake();
    std::unique_lock<std::mutex> lk(g_drainedLock);
    return g_drainedCv.wait_until(lk, deadline, [&] { return g_inputDrained >= request; });
}

}  // namespace os2::pm
