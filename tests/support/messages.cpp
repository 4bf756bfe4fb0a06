/*
 * Keeps (window, message) pairs in arrival order under one mutex and lets threads sleep until
 * another is kept. Record appends and raises a counter, and the readers copy or count under the
 * same lock, so a returned list no longer changes with the log. WaitFor compares the counter and
 * not the list's size, so a Clear neither wakes it nor hides a record.
 */
#include "tests/support/messages.h"

#include <algorithm>

#include "tests/support/wait.h"

namespace support {

std::ostream& operator<<(std::ostream& os, const Rec& r) {
    return os << "{0x" << std::hex << r.msg << ", 0x" << r.mp1 << ", 0x" << r.mp2 << std::dec << "}";
}

void MessageLog::Record(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    {
        std::lock_guard<std::mutex> g(m_);
        // A message that is filtered out leaves before the counter and the notify, so it wakes no
        // waiter.
        if (!watch_.empty() && std::find(watch_.begin(), watch_.end(), msg) == watch_.end()) return;
        log_.push_back({hwnd, Rec{msg, uintptr_t(mp1), uintptr_t(mp2)}});
        records_++;
    }
    cv_.notify_all();
}

void MessageLog::Watch(std::vector<ULONG> msgs) {
    std::lock_guard<std::mutex> g(m_);
    watch_ = std::move(msgs);
}

void MessageLog::Clear() {
    std::lock_guard<std::mutex> g(m_);
    log_.clear();
}

std::vector<Rec> MessageLog::Of(HWND hwnd) const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Rec> out;
    for (auto& [h, r] : log_)
        if (h == hwnd) out.push_back(r);
    return out;
}

std::vector<Rec> MessageLog::All() const {
    std::lock_guard<std::mutex> g(m_);
    std::vector<Rec> out;
    for (auto& [h, r] : log_) out.push_back(r);
    return out;
}

std::vector<ULONG> MessageLog::Messages() const {
    std::vector<ULONG> out;
    for (const Rec& r : All()) out.push_back(r.msg);
    return out;
}

int MessageLog::Count(HWND hwnd, ULONG msg) const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& [h, r] : log_) n += h == hwnd && r.msg == msg;
    return n;
}

int MessageLog::Count(ULONG msg) const {
    std::lock_guard<std::mutex> g(m_);
    int n = 0;
    for (auto& [h, r] : log_) n += r.msg == msg;
    return n;
}

LONG MessageLog::LastParam(ULONG msg) const {
    std::lock_guard<std::mutex> g(m_);
    // The test comes before the decrement, so i runs from size - 1 down to 0, and an empty log
    // skips the loop without wrapping below zero.
    for (size_t i = log_.size(); i-- > 0;)
        if (log_[i].second.msg == msg) return LONG(log_[i].second.mp1);
    return -1;
}

bool MessageLog::WaitFor(const std::function<bool()>& pred, int ms) {
    Deadline deadline(ms);
    for (;;) {
        // counted before the look: a record that comes during it wakes the sleep
        uint64_t seen;
        {
            std::lock_guard<std::mutex> g(m_);
            seen = records_;
        }
        if (pred()) return true;
        // Locked only after pred has run: pred may call Count or All, which take m_ themselves,
        // and a std::mutex cannot be locked twice by one thread.
        std::unique_lock<std::mutex> hold(m_);
        // With seen 4, a record kept during pred makes records_ 5, and this returns at once.
        if (!cv_.wait_for(hold, std::chrono::milliseconds(deadline.LeftMs()), [&] { return records_ != seen; })) {
            hold.unlock();
            return pred();
        }
    }
}

}  // namespace support
