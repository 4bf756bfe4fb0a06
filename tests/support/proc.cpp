#include "tests/support/proc.h"

#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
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
        if (!pids.empty() && WaitForExit(pids[0], d.LeftMs()))
            std::this_thread::sleep_for(std::chrono::milliseconds(std::min(2, d.LeftMs())));
    });
}

std::string CommandLine(int pid) {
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

}  // namespace support
