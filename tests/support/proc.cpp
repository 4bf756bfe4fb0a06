/*
 * Reads /proc to list this process's children and threads, and starts the test program again as a
 * child with its output in a file. WaitForNoChildren repeats the listing and sleeps on the first
 * child found, until a listing comes back empty or the time is up.
 */
#include "tests/support/proc.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tests/support/files.h"
#include "tests/support/wait.h"

namespace support {

std::vector<int> ChildPids() {
    std::vector<int> pids;
    DIR* d = opendir("/proc");
    if (!d) return pids;
    while (dirent* e = readdir(d)) {
        int pid = atoi(e->d_name);
        if (pid <= 0) continue;
        std::string stat = ReadFile("/proc/" + std::string(e->d_name) + "/stat");
        // The name in parentheses may itself hold blanks or ')', so the fields are read after the
        // last one: "12 (a) b) S 7" gives state S and parent 7.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        char state;
        int ppid;
        if (sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid) == 2 && ppid == getpid()) pids.push_back(pid);
    }
    closedir(d);
    return pids;
}

bool WaitForNoChildren(int ms) {
    return Until([] { return ChildPids().empty(); }, ms, [](const Deadline& d) {
        std::vector<int> pids = ChildPids();
        // A child that has ended but is not reaped is still listed, and WaitForExit returns at
        // once for it; the short sleep keeps this from spinning.
        if (!pids.empty() && WaitForExit(pids[0], d.LeftMs()))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2, d.LeftMs())));
    });
}

std::string CommandLine(int pid) {
    // Arguments end in a NUL each, so "prog\0-a\0b\0" comes out as "-a b". The separator is built
    // by count because a literal "\0" would convert to an empty string.
    std::vector<std::string> args = Split(ReadFile("/proc/" + std::to_string(pid) + "/cmdline"), std::string(1, '\0'));
    std::string out;
    for (size_t i = 1; i < args.size(); i++) out += (i > 1 ? " " : "") + args[i];
    return out;
}

int ThreadCount() {
    int n = 0;
    DIR* d = opendir("/proc/self/task");
    if (!d) return -1;
    while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
    closedir(d);
    return n;
}

std::set<int> ThreadIds() {
    std::set<int> ids;
    if (DIR* d = opendir("/proc/self/task")) {
        while (dirent* e = readdir(d))
            if (e->d_name[0] != '.') ids.insert(std::atoi(e->d_name));
        closedir(d);
    }
    return ids;
}

int RunSelf(const std::string& filter, const std::string& tmpdir, const std::string& out, int ms) {
    // all made before the fork: the child only opens, redirects and execs
    std::vector<std::string> args = {"/proc/self/exe", "--gtest_filter=" + filter, "--gtest_also_run_disabled_tests"};
    std::vector<std::string> env = {"TMPDIR=" + tmpdir};
    for (char** e = ::environ; *e; e++)
        if (strncmp(*e, "TMPDIR=", 7) != 0) env.push_back(*e);
    std::vector<char*> argv, envp;
    // These pointers reach into the strings of args and env, so neither vector may change from
    // here to the execve.
    for (std::string& a : args) argv.push_back(a.data());
    for (std::string& e : env) envp.push_back(e.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);
    const pid_t pid = fork();
    if (pid == 0) {
        const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        // The copies made by dup2 do not inherit O_CLOEXEC, so 1 and 2 outlive the exec while fd
        // closes. _exit skips the exit handlers and stdio buffers copied from the parent.
        if (fd < 0 || dup2(fd, 1) < 0 || dup2(fd, 2) < 0) _exit(126);
        // the current folder here may be one a test before has removed
        if (chdir(tmpdir.c_str()) != 0) _exit(125);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    if (pid < 0) return -1;
    const bool ended = WaitForExit(pid, ms);
    if (!ended) kill(pid, SIGKILL);
    int status = 0;
    // Reaps the child in the killed case too, so it does not linger among ChildPids. A run ended
    // by a signal has no exit code and gives -1.
    if (waitpid(pid, &status, 0) != pid || !ended) return -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace support
