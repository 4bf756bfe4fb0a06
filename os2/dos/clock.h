// The stand-in's one clock. DosSleep and the Presentation Manager's timers
// wait on it, so a test can switch it to manual and step time instead of
// sleeping: a 5-second poll then costs nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <mutex>

namespace os2::clock {

inline constexpr uint64_t kForever = UINT64_MAX;

// Milliseconds since the process started, on the stand-in's clock.
uint64_t NowMs();

// Manual mode: time stands still until Advance() moves it. Neither may be
// called while holding a mutex that a waiter of WaitUntil uses.
void SetManual(bool manual);
bool IsManual();
void Advance(uint64_t ms);
// Back to real time (a fresh start of the stand-in).
void Reset();

// Waits on cv (lk held) until pred() holds or the clock reaches deadline
// (kForever: no deadline). Returns pred()'s last value. The thread sleeps
// until cv is notified or the deadline comes, never in slices: in real
// mode the deadline is a real one; in manual mode Advance() and a change of
// mode notify every waiter under its own mutex, so none misses a step.
// The lock is let go for a moment on the way out.
template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t deadline, Pred pred);

// For tests: waits (real time, up to limit) until at least n threads wait
// in WaitUntil; false when they do not in time.
bool WaitForWaiters(size_t n, std::chrono::milliseconds limit);
// For tests: waits (real time, up to limit) until every thread that waits in
// WaitUntil has looked at the clock since its last step, and has either gone
// back to waiting or left; so after Advance() the waiters still counted are
// those whose deadline is ahead. False when they do not in time.
bool WaitForSettled(std::chrono::milliseconds limit);

// ---- implementation details ----
namespace detail {
struct Waiter {
    std::mutex* m;
    std::condition_variable* cv;
    uint64_t looked = UINT64_MAX;  // the step of the clock it last looked at (none yet)
};
void AddWaiter(Waiter* w);     // w->m held
void RemoveWaiter(Waiter* w);  // w->m not held
uint64_t Step();               // the clock's steps so far
void Looked(Waiter* w, uint64_t step);  // w->m held: it looked at the clock of that step and waits again
std::chrono::steady_clock::time_point RealDeadline(uint64_t deadline);
}  // namespace detail

template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t deadline, Pred pred) {
    if (pred()) return true;
    detail::Waiter self{lk.mutex(), &cv};
    detail::AddWaiter(&self);
    while (!pred()) {
        const uint64_t step = detail::Step();  // taken before the time, which a step changes first
        if (deadline != kForever && NowMs() >= deadline) break;
        detail::Looked(&self, step);
        if (IsManual() || deadline == kForever) cv.wait(lk);
        else cv.wait_until(lk, detail::RealDeadline(deadline));
    }
    // An Advance() may be about to lock our mutex to notify us.
    lk.unlock();
    detail::RemoveWaiter(&self);
    lk.lock();
    return pred();
}

}  // namespace os2::clock
