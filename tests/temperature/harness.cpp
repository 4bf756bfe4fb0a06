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
#include "tests/support/files.h"

namespace temptest {

namespace {

// Read afresh on each call, so UseFakeTool and FakeToolArgs agree on args.txt only while the
// working directory stays the same.
std::string Dir() {
    char buf[4096];
    return getcwd(buf, sizeof buf) ? buf : ".";
}

// The newest directory is searched first, so of several calls the last one decides which smartmon
// is found.
void PrependPath(const std::string& dir) {
    const char* old = getenv("PATH");
    std::string path = dir + ":" + (old ? old : "/usr/bin:/bin");
    setenv("PATH", path.c_str(), 1);
}

}  // namespace

// The temperature is raw JSON text pasted in unchanged: Celsius(0, 41, 0) yields { "value": 41,
// "reallocated": 0 }, while NotAvailable has to carry its own quotes.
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
    support::UseSimFixture(Dir(), json);
    SetUnits(indexes);
    PrependPath(SMARTMON_DIR);
}

void UseFakeTool(const std::string& body) {
    std::string bin = Dir() + "/fakebin";
    mkdir(bin.c_str(), 0700);
    std::string script = bin + "/smartmon";
    // The arguments are logged before the body runs, so even a body that exits at once leaves its
    // line. The temporary stream closes at the end of this statement, leaving the script complete
    // before it can be executed.
    std::ofstream(script) << "#!/bin/sh\necho \"$*\" >> '" << Dir() << "/args.txt'\n" << body << "\n";
    chmod(script.c_str(), 0700);
    PrependPath(bin);
}

std::vector<std::string> FakeToolArgs() {
    std::vector<std::string> lines;
    std::istringstream in(support::ReadFile(Dir() + "/args.txt"));
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Each pass advances the clock by 5 and then sleeps one real millisecond, which lets other threads
// react between steps.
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

support::MessageLog Recorder::log_;

Recorder::Recorder() {
    // The final 0 keeps a value already set in the environment.
    setenv("OS2_PM", "headless", 0);
    log_.Clear();
    pm_ = std::make_unique<support::PmThread>();
    pm_->Run([this] {
        WinRegisterClass(0, "TempRecorder", Proc, 0, 0);
        hwnd_ = WinCreateWindow(HWND_OBJECT, "TempRecorder", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, NULL, NULL);
    });
}

Recorder::~Recorder() {
    // A window has to be destroyed on the thread that created it, hence before that thread is
    // dropped.
    pm_->Run([this] { WinDestroyWindow(hwnd_); });
    pm_.reset();
}

MRESULT EXPENTRY Recorder::Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg >= WM_USER) {
        log_.Record(hwnd, msg, mp1, mp2);
        return MRVOID;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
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

// A pipe that is busy tells a client nothing when it is free again: both
// of these try again a few ms later, within the bound.
bool SendReport(const std::string& bytes, int ms) {
    // The deadline is checked after an attempt, so even ms = 0 tries once. Only opening is
    // retried: a failed write returns false at once.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        HFILE h = 0;
        ULONG action = 0;
        APIRET rc = DosOpen(SMARTMON_PIPE, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, NULL);
        if (rc == NO_ERROR) {
            ULONG written = 0;
            // With empty bytes the pipe is merely opened and closed.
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
            // The caller owns the returned descriptor and must close it. A short write falls
            // through to a fresh connection.
            if (write(fd, bytes.data(), bytes.size()) == (ssize_t)bytes.size()) return fd;
        }
        if (fd >= 0) close(fd);
        if (std::chrono::steady_clock::now() >= end) return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
}

int HoldPipe(const std::string& bytes, int ms) { return OpenRaw(bytes, ms, true); }

int HoldPipeUnanswered(const std::string& bytes, int ms) { return OpenRaw(bytes, ms, false); }

// Zero means the peer has taken everything. For a Unix socket Linux counts buffer memory, overhead
// included, so a positive result is not the number of bytes sent.
int Unread(int fd) {
    int n = -1;
    return ioctl(fd, SIOCOUTQ, &n) == 0 ? n : -1;
}

}  // namespace temptest
