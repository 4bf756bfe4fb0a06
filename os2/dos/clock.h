// The stand-in's one clock. DosSleep and the Presentation Manager's timers
// wait on it, so a test can switch it to manual and step time instead of
// sleeping: a 5-second poll then costs nothing.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace os2::clock {

inline constexpr uint64_t kForever = UINT64_MAX;

// Milliseconds since the process started, on the stand-in's clock.
uint64_t NowMs();

// Manual mode: time stands still until Advance() moves it.
void SetManual(bool manual);
bool IsManual();
void Advance(uint64_t ms);

// Waits on cv (lk held) until pred() holds or the clock reaches deadline
// (kForever: no deadline). Returns pred()'s last value. Safe in both modes:
// in manual mode Advance() wakes every waiter to re-check its deadline.
template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t deadline, Pred pred);

// ---- implementation details ----
namespace detail {
void AddWaiter(std::condition_variable* cv);
void RemoveWaiter(std::condition_variable* cv);
std::chrono::steady_clock::time_point RealDeadline(uint64_t deadline);
}  // namespace detail

template <class Pred>
bool WaitUntil(std::unique_lock<std::mutex>& lk, std::condition_variable& cv, uint64_t deadline, Pred pred) {
    detail::AddWaiter(&cv);
    struct Remove {
        std::condition_variable* cv;
        ~Remove() { detail::RemoveWaiter(cv); }
    } remove{&cv};
    while (!pred()) {
        if (deadline != kForever && NowMs() >= deadline) return pred();
        if (IsManual() || deadline == kForever) {
            // A short real-time slice covers a wake-up lost between the
            // deadline check and the wait.
            cv.wait_for(lk, std::chrono::milliseconds(20));
        } else {
            cv.wait_until(lk, detail::RealDeadline(deadline));
        }
    }
    return true;
}

}  // namespace os2::clock
