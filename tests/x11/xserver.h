// Programs and a private X server for the tests that drive a real one:
// Xvfb on a display number it picks itself, ended with the test.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

// Finds programs on PATH, starts them with posix_spawn and runs one kind of child for a whole
// test: an X server. Start opens a pipe, lets the server write its display number into it and
// publishes that number in DISPLAY. Programs spawned afterwards inherit it, because Spawn passes
// on the current environ. Start therefore has to succeed before any client is run.
extern char** environ;

namespace xtest {

// An empty PATH entry means the current directory. The loop runs while start <= size so that a
// trailing colon counts as one: for "/bin:" the second round starts at 5 and yields "".
inline std::string FindProgram(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::string p = path ? path : "/usr/bin:/bin";
    size_t start = 0;
    while (start <= p.size()) {
        const size_t end = p.find(':', start);
        const std::string dir = p.substr(start, end == std::string::npos ? std::string::npos : end - start);
        const std::string full = (dir.empty() ? "." : dir) + "/" + name;
        if (access(full.c_str(), X_OK) == 0) return full;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return "";
}

// argv[0] must be a path, since posix_spawn does not search PATH. The caller has to wait for the
// returned pid.
inline pid_t Spawn(const std::vector<std::string>& argv, posix_spawn_file_actions_t* actions = nullptr) {
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, args[0], actions, nullptr, args.data(), environ) != 0) return -1;
    return pid;
}

// -1 stands both for a program that could not be started and for one ended by a signal.
inline int RunProgram(const std::vector<std::string>& argv) {
    const pid_t pid = Spawn(argv);
    if (pid < 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// An Xvfb on a display number it picks itself, ended with the test.
class Xvfb {
public:
    bool Start(std::string& error, const std::string& screen = "800x600x24") {
        const std::string xvfb = FindProgram("Xvfb");
        if (xvfb.empty()) {
            error = "Xvfb is not installed";
            return false;
        }
        int fds[2];
        if (pipe(fds) != 0) return false;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addclose(&actions, fds[0]);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        pid_ = Spawn({xvfb, "-displayfd", std::to_string(fds[1]), "-screen", "0", screen, "-nolisten", "tcp",
                      "-noreset"},
                     &actions);
        posix_spawn_file_actions_destroy(&actions);
        // The parent's copy of the write end must go, or read would never see end of file when the
        // server dies early.
        close(fds[1]);
        std::string number;
        pollfd pfd{fds[0], POLLIN, 0};
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (pid_ > 0 && std::chrono::steady_clock::now() < until && number.find('\n') == std::string::npos) {
            // Short waits let the loop look at the deadline again; a timeout or an interrupted
            // poll just goes round.
            if (poll(&pfd, 1, 200) <= 0) continue;
            char buf[16];
            const ssize_t n = read(fds[0], buf, sizeof buf);
            if (n <= 0) break;
            number.append(buf, size_t(n));
        }
        close(fds[0]);
        // Only the newline proves the number complete: "9" may be the first half of "99\n", which
        // gives display ":99".
        if (number.find('\n') == std::string::npos) {
            error = "Xvfb did not start";
            return false;
        }
        display_ = ":" + number.substr(0, number.find('\n'));
        setenv("DISPLAY", display_.c_str(), 1);
        return true;
    }
    void Stop() {
        if (pid_ > 0) {
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
            // Makes a second Stop, such as the destructor's, do nothing.
            pid_ = -1;
        }
    }
    ~Xvfb() { Stop(); }
    const std::string& display() const { return display_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace xtest
