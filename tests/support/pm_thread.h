// A PM thread of the test's own.
#pragma once

#include <functional>
#include <thread>

#include "os2.h"

namespace support {

// A thread with an anchor block and a queue, running WinGetMsg /
// WinDispatchMsg; Run executes code on it and waits, RunAsync posts it.
class PmThread {
public:
    PmThread();
    ~PmThread();
    void Run(std::function<void()> f);
    void RunAsync(std::function<void()> f);
    HWND Runner() const { return runner_; }
    std::thread::id Id() const { return thread_.get_id(); }

private:
    std::thread thread_;
    HWND runner_ = 0;
};

}  // namespace support
