#include "tests/temperature/harness.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fstream>
#include <sstream>
#include <linux/sockios.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "os2/dos/clock.h"

namespace temptest {

namespace {

std::string Dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

void PrependPath(const std::string& dir) {
    const char* old = getenv("PATH");
    std::string path = dir + ":" + (old ? old : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace

SimUnit Celsius(int unit, int c, int reallocated) {
    return {unit, "{ \"value\": " + std::to_string(c) + ", \"reallocated\": " + std::to_string(reallocated) + " }"};
}
SimUnit NotAvailable(int unit) { return {unit, "\"N/A\""}; }
SimUnit Exits(int unit, int code) { return {unit, "{ \"exit\": " + std::to_string(code) + " }"}; }

void UseSimDisks(const std::vector<SimUnit>& units) {
    std::string json = "{ \"units\": [\n";
    std::vector<int> indexes;
    for (size_t i = 0; i < units.size(); i++) {
        json += "  { \"unit\": " + std::to_string(units[i].unit) + ", \"model\": \"Disk " +
                std::to_string(units[i].unit) + "\", \"temperature\": " + units[i].temperature + " }";
        json += i + 1 < units.size() ? ",\n" : "\n";
        indexes.push_back(units[i].unit);
    }
    json += "] }\n";
    std::string path = Dir() + "/disks.json";
    std::ofstream(path) << json;
    setenv("OS2_IBMS506", ("sim:" + path).c_str(), 1);
    SetUnits(indexes);
    PrependPath(SMARTMON_DIR);
}

void UseFakeTool(const std::string& body) {
    std::string bin = Dir() + "/fakebin";
    mkdir(bin.c_str(), 0700);
    std::string script = bin + "/smartmon";
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << Dir() << "/args.txt'\n" << body << "\n";
    chmod(script.c_str(), 0700);
    PrependPath(bin);
}

std::vector<std::string> FakeToolArgs() {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(Dir() + "/args.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool WaitFor(const std::function<bool()>& pred, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (!pred()) {
        if (std::chrono::steady_clock::now() >= end) return pred();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

Ticker::Ticker() {
    os2::clock::SetManual(true);
    thread_ = std::thread([this] {
        while (!stop_) {
            os2::clock::Advance(5);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
}

Ticker::~Ticker() {
    stop_ = true;
    thread_.join();
}

std::mutex Recorder::lock_;
std::vector<ULONG> Recorder::messages_;
std::vector<ULONG> Recorder::params_;

Recorder::Recorder() {
    setenv("OS2_PM", "headless", 0);
    {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.clear();
        params_.clear();
    }
    thread_ = std::thread([this] { Run(); });
    WaitFor([this] { return hwnd_ != 0; }, 10000);
}

Recorder::~Recorder() {
    if (hwnd_) WinPostMsg(hwnd_, WM_QUIT, MPVOID, MPVOID);
    thread_.join();
}

MRESULT EXPENTRY Recorder::Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg >= WM_USER) {
        std::lock_guard<std::mutex> hold(lock_);
        messages_.push_back(msg);
        params_.push_back(LONGFROMMP(mp1));
        return MRVOID;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

void Recorder::Run() {
    HAB habr = WinInitialize(0);
    HMQ hmqr = WinCreateMsgQueue(habr, 0);
    WinRegisterClass(habr, "TempRecorder", Proc, 0, 0);
    HWND hwnd = WinCreateWindow(HWND_OBJECT, "TempRecorder", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, NULL, NULL);
    hwnd_ = hwnd;
    QMSG qmsg;
    while (WinGetMsg(habr, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(habr, &qmsg);
    WinDestroyWindow(hwnd);
    WinDestroyMsgQueue(hmqr);
    WinTerminate(habr);
}

std::vector<ULONG> Recorder::Messages() {
    std::lock_guard<std::mutex> hold(lock_);
    return messages_;
}

LONG Recorder::LastParam(ULONG msg) {
    std::lock_guard<std::mutex> hold(lock_);
    for (size_t i = messages_.size(); i-- > 0;)
        if (messages_[i] == msg) return (LONG)params_[i];
    return -1;
}

int Recorder::Count(ULONG msg) {
    int n = 0;
    for (ULONG m : Messages()) n += m == msg;
    return n;
}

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

std::string CommandLine(int pid) {
    std::string raw = ReadFile("/proc/" + std::to_string(pid) + "/cmdline");
    std::vector<std::string> args;
    size_t start = 0;
    while (start < raw.size()) {
        size_t end = raw.find('\0', start);
        if (end == std::string::npos) end = raw.size();
        args.push_back(raw.substr(start, end - start));
        start = end + 1;
    }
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

std::vector<std::string> PipeFiles() {
    std::vector<std::string> files;
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string dir = std::string(runtime ? runtime : ".") + "/os2/pipe";
    DIR* d = opendir(dir.c_str());
    if (!d) return files;
    while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') files.push_back(e->d_name);
    closedir(d);
    return files;
}

int CountLog(const std::string& prefix) {
    int n = 0;
    for (const std::string& line : LogLines()) n += line.rfind(prefix, 0) == 0;
    return n;
}

bool LogHas(const std::string& line) {
    for (const std::string& l : LogLines())
        if (l == line) return true;
    return false;
}

bool SendReport(const std::string& bytes, int ms) {
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        HFILE h = 0;
        ULONG action = 0;
        APIRET rc = DosOpen(SMARTMON_PIPE, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, NULL);
        if (rc == NO_ERROR) {
            ULONG written = 0;
            rc = bytes.empty() ? NO_ERROR : DosWrite(h, bytes.data(), (ULONG)bytes.size(), &written);
            DosClose(h);
            return rc == NO_ERROR;
        }
        if (std::chrono::steady_clock::now() >= end) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

static int OpenRaw(const std::string& bytes, int ms, bool readAnswer) {
    const char* runtime = getenv("XDG_RUNTIME_DIR");
    std::string path = std::string(runtime ? runtime : ".") + "/os2/pipe/IBMHDD";
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        snprintf(a.sun_path, sizeof a.sun_path, "%s", path.c_str());
        char reply = 0;
        // the open request, answered Y (in) or B (busy); a peek leaves it unread
        if (fd >= 0 && connect(fd, (sockaddr*)&a, sizeof a) == 0 && write(fd, "O", 1) == 1 &&
            recv(fd, &reply, 1, readAnswer ? 0 : MSG_PEEK) == 1 && reply == 'Y') {
            if (write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size()) return fd;
        }
        if (fd >= 0) close(fd);
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int HoldPipe(const std::string& bytes, int ms) { return OpenRaw(bytes, ms, true); }

int HoldPipeUnanswered(const std::string& bytes, int ms) { return OpenRaw(bytes, ms, false); }

int Unread(int fd) {
    int n = -1;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

}  // namespace temptest
