// Waits for an event with a deadline in real time. Each wait sleeps on what
// announces the change it waits for: a folder's changes (inotify), a flag
// set under a condition variable, a process's end (pidfd). The one that
// cannot, WaitFor, says why at its declaration.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>

namespace support {

class Deadline {
public:
    explicit Deadline(int ms) : end_(std::chrono::steady_clock::now() + std::chrono::milliseconds(ms)) {}
    bool Passed() const { return std::chrono::steady_clock::now() >= end_; }
    int LeftMs() const;  // 0 once passed

private:
    std::chrono::steady_clock::time_point end_;
};

// Looks at pred, and while it does not hold lets between(deadline) sleep on
// the caller's event, until the deadline; then gives pred a last look.
bool Until(const std::function<bool()>& pred, int ms, const std::function<void(const Deadline&)>& between);

// For state that other threads of this process change without announcing
// it (the program's globals, a table of the stand-in's): there is nothing to
// sleep on, so it looks again every everyMs of real time, within the bound.
bool WaitFor(const std::function<bool()>& pred, int ms = 30000, int everyMs = 2);

// For what the files of a folder come to hold: sleeps on the folder's
// changes (inotify) between looks. A folder that cannot be watched makes
// it look every few ms instead.
bool WaitForFiles(const std::string& dir, const std::function<bool()>& pred, int ms = 30000);

// For what the log in the current directory comes to say.
bool WaitForLog(const std::function<bool()>& pred, int ms = 30000);

// For what a descriptor comes to give (data, its end): sleeps on its
// readiness between looks.
bool WaitForFd(int fd, const std::function<bool()>& pred, int ms = 30000);

// Sleeps until the process (a child of this one or not) has ended: false
// when it still runs at the deadline.
bool WaitForExit(pid_t pid, int ms = 30000);

// A one-way flag that threads wait on.
class Flag {
public:
    void Set();
    bool IsSet() const;
    bool Wait(int ms);  // true once set

private:
    mutable std::mutex m_;
    std::condition_variable cv_;
    bool set_ = false;
};

}  // namespace support
