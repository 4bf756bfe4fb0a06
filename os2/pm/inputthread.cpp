// The input thread: waits on the display back-end and routes each event.
// It also answers WaitIdle's question whether the back-end has input
// queued.
#include <atomic>
#include <thread>

#include "input.h"
#include "window.h"

namespace os2::pm {

namespace {

// A poll generation that shows the back-end had nothing queued after a
// request.
std::atomic<uint64_t> g_inputRequest{0};
std::atomic<uint64_t> g_inputDrained{0};

void InputThread() {
    display::Backend& b = Disp();
    for (;;) {
        display::InputEvent ev;
        const uint64_t request = g_inputRequest.load();
        if (b.WaitInput(ev, 0)) {
            RouteEvent(ev);
            continue;
        }
        g_inputDrained = request;
        const auto t0 = std::chrono::steady_clock::now();
        if (b.WaitInput(ev, 50)) {
            RouteEvent(ev);
        } else if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(1)) {
            // a back-end that cannot wait (the null one): do not spin
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

}  // namespace

void StartInputThread() { std::thread(InputThread).detach(); }

bool InputDrained(std::chrono::steady_clock::time_point deadline) {
    const uint64_t request = ++g_inputRequest;
    while (g_inputDrained.load() < request) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Disp().Wake();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

}  // namespace os2::pm
