// The stand-in's clock: real monotonic time, or manual time for tests.
#include "os2/dos/clock.h"

#include <algorithm>
#include <atomic>
#include <vector>

namespace os2::clock {
namespace {

using Steady = std::chrono::steady_clock;

const Steady::time_point start = Steady::now();
std::atomic<bool> manual{false};
std::atomic<uint64_t> manualNow{0};
// Real time runs on from where manual time was left, so the clock never
// goes back (manual time may have been stepped past real time).
std::atomic<uint64_t> realOffset{0};

// Never destroyed: threads may still wait while the process exits.
struct Waiters {
    std::mutex m;
    std::condition_variable changed;  // a waiter came, or a round of notifying ended
    std::vector<detail::Waiter*> list;
    int notifying = 0;  // rounds of NotifyAll using a copy of list
    uint64_t step = 0;  // counts the rounds: what a waiter has looked at
    std::vector<detail::Waiter*> copy;  // NotifyAll's, under advanceLock; keeps its capacity
};
Waiters& W() {
    static Waiters* const w = new Waiters;
    return *w;
}
std::mutex& advanceLock = *new std::mutex;

uint64_t RealNow() {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Steady::now() - start).count() + realOffset.load();
}

// Every waiter looks at the clock again. Each is notified under its own
// mutex, so one between its deadline check and its wait cannot miss it.
void NotifyAll() {
    Waiters& w = W();
    {
        std::lock_guard<std::mutex> g(w.m);
        w.copy.assign(w.list.begin(), w.list.end());
        ++w.notifying;
        ++w.step;
    }
    for (detail::Waiter* waiter : w.copy) {
        std::lock_guard<std::mutex> g(*waiter->m);
        waiter->cv->notify_all();
    }
    std::lock_guard<std::mutex> g(w.m);
    --w.notifying;
    w.changed.notify_all();
}

}  // namespace

uint64_t NowMs() { return manual ? manualNow.load() : RealNow(); }

void SetManual(bool on) {
    std::lock_guard<std::mutex> a(advanceLock);
    if (on == manual) return;
    if (on) manualNow = RealNow();
    else if (manualNow > RealNow()) realOffset += manualNow - RealNow();
    manual = on;
    NotifyAll();  // real deadlines become manual ones, or the other way round
}

bool IsManual() { return manual; }

void Reset() { SetManual(false); }

void Advance(uint64_t ms) {
    std::lock_guard<std::mutex> a(advanceLock);
    manualNow += ms;
    NotifyAll();
}

bool WaitForWaiters(size_t n, std::chrono::milliseconds limit) {
    Waiters& w = W();
    std::unique_lock<std::mutex> lk(w.m);
    return w.changed.wait_for(lk, limit, [&] { return w.list.size() >= n; });
}

bool WaitForSettled(std::chrono::milliseconds limit) {
    Waiters& w = W();
    std::unique_lock<std::mutex> lk(w.m);
    return w.changed.wait_for(lk, limit, [&] {
        return std::all_of(w.list.begin(), w.list.end(), [&](const detail::Waiter* x) { return x->looked == w.step; });
    });
}

namespace detail {

void AddWaiter(Waiter* waiter) {
    Waiters& w = W();
    std::lock_guard<std::mutex> g(w.m);
    w.list.push_back(waiter);
    w.changed.notify_all();
}

uint64_t Step() {
    Waiters& w = W();
    std::lock_guard<std::mutex> g(w.m);
    return w.step;
}

void Looked(Waiter* waiter, uint64_t step) {
    Waiters& w = W();
    std::lock_guard<std::mutex> g(w.m);
    waiter->looked = step;
    w.changed.notify_all();
}

void RemoveWaiter(Waiter* waiter) {
    Waiters& w = W();
    std::unique_lock<std::mutex> lk(w.m);
    std::erase(w.list, waiter);
    w.changed.notify_all();  // one fewer to wait for
    // A round that copied the list may still lock our mutex.
    w.changed.wait(lk, [&] { return w.notifying == 0; });
}

Steady::time_point RealDeadline(uint64_t deadline) {
    const uint64_t offset = realOffset.load();
    return start + std::chrono::milliseconds(deadline > offset ? deadline - offset : 0);
}

}  // namespace detail
}  // namespace os2::clock
