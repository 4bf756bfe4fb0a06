/*
 * Builds the waits on one loop, Until, which alternates between looking at a condition and
 * sleeping on an event. The folder, descriptor and timed waits differ in the sleep they hand it;
 * WaitForExit and Flag sleep directly on a pidfd and a condition variable.
 */
#include "tests/support/wait.h"

#include <errno.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <thread>

namespace support {

int Deadline::LeftMs() const {
    // Rounds down: with 0.4 ms left this is 0 although Passed is still false, so a sleep of that
    // length returns at once and the loop looks again.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end_ - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}

bool Until(const std::function<bool()>& pred, int ms, const std::function<void(const Deadline&)>& between) {
    Deadline deadline(ms);
    while (!pred()) {
        // The condition may have come true during the last sleep, so the deadline alone does not
        // decide the result.
        if (deadline.Passed()) return pred();
        between(deadline);
    }
    return true;
}

bool WaitFor(const std::function<bool()>& pred, int ms, int everyMs) {
    return Until(pred, ms, [everyMs](const Deadline& d) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::min(everyMs, d.LeftMs())));
    });
}

bool WaitForFiles(const std::string& dir, const std::function<bool()>& pred, int ms) {
    int fd = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    // watched before the first look, so no change after it goes unseen
    if (fd < 0 || inotify_add_watch(fd, dir.c_str(), IN_CREATE | IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO |
                                                         IN_MOVED_FROM | IN_DELETE | IN_ATTRIB) < 0) {
        if (fd >= 0) close(fd);
        return WaitFor(pred, ms, 5);
    }
    bool held = Until(pred, ms, [fd](const Deadline& d) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, d.LeftMs()) > 0) {
            char events[4096];
            // Empties the queue, or the next poll would return at once for changes already looked
            // at. The read ends the loop by failing when nothing is left, which needs IN_NONBLOCK.
            while (read(fd, events, sizeof events) > 0) {
            }
        }
    });
    close(fd);
    return held;
}

// The folder is the one that is current when the wait begins; a later chdir does not move the
// watch.
bool WaitForLog(const std::function<bool()>& pred, int ms) { return WaitForFiles(".", pred, ms); }

bool WaitForFd(int fd, const std::function<bool()>& pred, int ms) {
    bool wasReady = false;
    return Until(pred, ms, [fd, &wasReady](const Deadline& d) {
        // ready again and pred still false (data it leaves unread): look again shortly, not at once
        if (wasReady) std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2, d.LeftMs())));
        pollfd p{fd, POLLIN | POLLRDHUP, 0};
        wasReady = poll(&p, 1, d.LeftMs()) > 0;
    });
}

bool WaitForExit(pid_t pid, int ms) {
    // A pidfd turns readable when its process ends. Polling it does not reap a child, so the
    // caller can still collect the status with waitpid.
    int fd = int(syscall(SYS_pidfd_open, pid, 0));
    if (fd < 0) return true;  // no such process: it has ended
    Deadline deadline(ms);
    int ready;
    do {
        pollfd p{fd, POLLIN, 0};
        // A signal may interrupt the poll; it is then repeated with only the time that remains.
        ready = poll(&p, 1, deadline.LeftMs());
    } while (ready < 0 && errno == EINTR && !deadline.Passed());
    close(fd);
    return ready > 0;
}

void Flag::Set() {
    {
        // Changed under the lock so that a waiter between its check and its sleep cannot miss the
        // notify.
        std::lock_guard<std::mutex> hold(m_);
        set_ = true;
    }
    cv_.notify_all();
}

bool Flag::IsSet() const {
    std::lock_guard<std::mutex> hold(m_);
    return set_;
}

bool Flag::Wait(int ms) {
    std::unique_lock<std::mutex> hold(m_);
    // Returns at once when the flag is already set, so Wait(0) is a plain test.
    return cv_.wait_for(hold, std::chrono::milliseconds(ms), [this] { return set_; });
}

}  // namespace support
