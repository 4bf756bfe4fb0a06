// The stand-in's clock: real monotonic time, or manual time for tests.
#include "clock.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace os2::clock {
namespace {

using Steady = std::chrono::steady_clock;

const Steady::time_point start = Steady::now();
std::atomic<bool> manual{false};
std::atomic<uint64_t> manualNow{0};

// Never destroyed: threads may still wait while the process exits.
std::mutex& waitersLock = *new std::mutex;
std::vector<std::condition_variable*>& waiters = *new std::vector<std::condition_variable*>;

uint64_t RealNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count();
}

}  // namespace

uint64_t NowMs() { return manual ? manualNow.load() : RealNow(); }

void SetManual(bool on) {
    if (on && !manual) manualNow = RealNow();
    manual = on;
}

bool IsManual() { return manual; }

void Advance(uint64_t ms) {
    manualNow += ms;
    std::lock_guard<std::mutex> g(waitersLock);
    for (auto* cv : waiters) cv->notify_all();
}

namespace detail {

void AddWaiter(std::condition_variable* cv) {
    std::lock_guard<std::mutex> g(waitersLock);
    waiters.push_back(cv);
}

void RemoveWaiter(std::condition_variable* cv) {
    std::lock_guard<std::mutex> g(waitersLock);
    auto it = std::find(waiters.begin(), waiters.end(), cv);
    if (it != waiters.end()) waiters.erase(it);
}

Steady::time_point RealDeadline(uint64_t deadline) {
    return start + std::chrono::milliseconds(deadline);
}

}  // namespace detail
}  // namespace os2::clock
