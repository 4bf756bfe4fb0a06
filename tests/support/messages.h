// What a message recorder keeps: the messages that reached windows, in
// order, with their parameters, safe to read from any thread while the
// PM thread records. Threads can wait for a record to come. The PM thread
// a test records on is the kit's PmThread (pm_thread.h).
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <ostream>
#include <utility>
#include <vector>

#include "os2.h"

namespace support {

struct Rec {
    ULONG msg;
    uintptr_t mp1, mp2;
    bool operator==(const Rec&) const = default;
};
std::ostream& operator<<(std::ostream& os, const Rec& r);

class MessageLog {
public:
    // Keeps the message unless Watch narrowed what is kept and it is not one.
    void Record(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
    void Watch(std::vector<ULONG> msgs);  // empty: every message
    void Clear();

    std::vector<Rec> Of(HWND hwnd) const;  // in order
    std::vector<Rec> All() const;
    std::vector<ULONG> Messages() const;  // the kinds, in order
    int Count(HWND hwnd, ULONG msg) const;
    int Count(ULONG msg) const;
    LONG LastParam(ULONG msg) const;  // mp1 of the last msg recorded, -1 when none came

    // Sleeps on the records until pred (which may read this log) holds.
    bool WaitFor(const std::function<bool()>& pred, int ms = 30000);

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    std::vector<std::pair<HWND, Rec>> log_;
    std::vector<ULONG> watch_;
    uint64_t records_ = 0;  // ever recorded
};

}  // namespace support
