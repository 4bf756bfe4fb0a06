// Sessions: each is a child process started from an argument vector, never
// through a shell, with standard input from /dev/null. One reaper thread
// starts the children and waits for their ends; it lives while sessions
// do, so the children's parent-death signal only fires when the whole
// process is gone. When a session ends its termination element (16-bit
// session id, 16-bit result code) goes to the queue it was started with.
//
// DosKillProcess reaches only our own running sessions. It signals through
// a pidfd held since the start (where the kernel has them), or through a
// pid whose child has not been reaped yet: the reaper reaps under the same
// lock, so a pid can never name another process by then.
#include <cerrno>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <map>
#include <mutex>
#include <poll.h>
#include <set>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "os2.h"
#include "os2/dos/queue.h"
#include "os2/dos/search.h"

extern char** environ;

namespace os2 {
namespace {

struct Session {
    ULONG id;
    pid_t pid;
    int pidfd;  // -1 where the kernel has none
    bool killed = false;
    std::shared_ptr<Queue> termq;
    USHORT select = SET_SESSION_SELECTABLE, bond = SET_SESSION_NO_BOND;
    bool watched = false;  // without a pidfd: a watcher thread waits for its end
};

struct Request {
    std::string path;
    std::vector<std::string> argv, envp;
    std::shared_ptr<Queue> termq;
    bool done = false, cancelled = false;
    APIRET rc = NO_ERROR;
    ULONG id = 0;
    pid_t pid = 0;
};

struct Sessions {
    std::mutex m;
    std::condition_variable cv;
    std::map<ULONG, Session> running;
    std::set<ULONG> ended;  // ids of ours whose session is over, until reused
    std::deque<std::shared_ptr<Request>> requests;
    bool reaper = false;
    int wake[2] = {-1, -1};
    ULONG lastId = 0;
};

// Never destroyed: the reaper may run while the process exits.
Sessions& sessions() {
    static Sessions* s = [] {
        auto* n = new Sessions;
        if (pipe2(n->wake, O_CLOEXEC | O_NONBLOCK) != 0) n->wake[0] = n->wake[1] = -1;
        return n;
    }();
    return *s;
}

void Wake(Sessions& s) {
    char c = 0;
    if (s.wake[1] >= 0) (void)!write(s.wake[1], &c, 1);
}

int PidfdOpen(pid_t pid) {
#ifdef SYS_pidfd_open
    return (int)syscall(SYS_pidfd_open, pid, 0);
#else
    (void)pid;
    return -1;
#endif
}

int SendKill(const Session& s) {
#ifdef SYS_pidfd_send_signal
    if (s.pidfd >= 0) return (int)syscall(SYS_pidfd_send_signal, s.pidfd, SIGKILL, nullptr, 0);
#endif
    return kill(s.pid, SIGKILL);
}

// Without reaping it. A child someone else has reaped (or SIGCHLD ignored)
// counts as ended too: its pid may already be another process's.
bool HasEnded(pid_t pid) {
    siginfo_t info{};
    if (waitid(P_PID, pid, &info, WEXITED | WNOHANG | WNOWAIT) != 0) return errno == ECHILD;
    return info.si_pid == pid;
}

// Where the kernel gives no pidfds, a small thread waits for the child's
// end without reaping it (the reaper does that under its lock) and wakes
// the reaper.
void WatchWithoutPidfd(pid_t pid) {
    std::thread([pid] {
        siginfo_t info{};
        while (waitid(P_PID, pid, &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
        }
        Wake(sessions());
    }).detach();
}

APIRET FromErrno(int e) {
    switch (e) {
        case ENOENT:
        case ENOTDIR:
            return ERROR_FILE_NOT_FOUND;
        case EACCES:
        case EPERM:
            return ERROR_ACCESS_DENIED;
        case ENOEXEC:
            return ERROR_SMG_INVALID_PROGRAM_TYPE;
        case ENOMEM:
        case EAGAIN:
            return ERROR_NOT_ENOUGH_MEMORY;
        default:
            return ERROR_GEN_FAILURE;
    }
}

// Only async-signal-safe calls between fork and exec.
[[noreturn]] void Child(const Request& r, char* const* argv, char* const* envp, int errFd, pid_t parent) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(127);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    for (int sig = 1; sig < NSIG; ++sig) sigaction(sig, &dfl, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    int in = open("/dev/null", O_RDONLY);
    if (in >= 0 && in != 0) {
        dup2(in, 0);
        close(in);
    }
    // Nothing of ours leaks into the session past exec.
#ifdef SYS_close_range
    if (syscall(SYS_close_range, 3, ~0U, 4 /* CLOSE_RANGE_CLOEXEC */) != 0)
#endif
    {
        struct rlimit rl;
        int max = getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < 65536 ? (int)rl.rlim_cur : 65536;
        for (int fd = 3; fd < max; ++fd)
            if (fd != errFd) fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
    execve(r.path.c_str(), argv, envp);
    int e = errno;
    (void)!write(errFd, &e, sizeof e);
    _exit(127);
}

APIRET Spawn(const Request& r, pid_t& pidOut, int& pidfdOut) {
    std::vector<char*> argv, envp;
    for (auto& a : r.argv) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    for (auto& e : r.envp) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    int err[2];
    if (pipe2(err, O_CLOEXEC) != 0) return ERROR_NOT_ENOUGH_MEMORY;
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid < 0) {
        close(err[0]);
        close(err[1]);
        return ERROR_NOT_ENOUGH_MEMORY;
    }
    if (pid == 0) Child(r, argv.data(), envp.data(), err[1], parent);
    close(err[1]);
    int e = 0;
    ssize_t n;
    do n = read(err[0], &e, sizeof e);
    while (n < 0 && errno == EINTR);
    close(err[0]);
    if (n == (ssize_t)sizeof e) {
        waitpid(pid, nullptr, 0);  // exec failed: the child has exited
        return FromErrno(e);
    }
    pidOut = pid;
    pidfdOut = PidfdOpen(pid);
    return NO_ERROR;
}

// Session ids are 16 bits in the termination element.
ULONG NextId(Sessions& s) {
    for (int tries = 0; tries < 0xFFFF; ++tries) {
        s.lastId = s.lastId >= 0xFFFF ? 1 : s.lastId + 1;
        if (!s.running.count(s.lastId)) break;
    }
    s.ended.erase(s.lastId);
    return s.lastId;
}

// A session we killed ends with result code 0; one killed by any other
// signal with 128 plus the signal number; otherwise its exit code.
USHORT ResultCode(int status, bool killed) {
    if (WIFEXITED(status)) return (USHORT)WEXITSTATUS(status);
    if (WIFSIGNALED(status)) return killed ? 0 : (USHORT)(128 + WTERMSIG(status));
    return 0;
}

void PostEnd(const std::shared_ptr<Queue>& q, ULONG id, USHORT code) {
    if (!q) return;
    void* p = nullptr;
    if (DosAllocMem(&p, 4, PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR) return;
    USHORT element[2] = {(USHORT)id, code};
    memcpy(p, element, sizeof element);
    if (WriteQueue(q, (PID)getpid(), 0, sizeof element, p, 0) != NO_ERROR) DosFreeMem(p);
}

void Reaper() {
    auto& s = sessions();
    for (;;) {
        std::vector<pollfd> fds;
        {
            std::unique_lock<std::mutex> lk(s.m);
            while (!s.requests.empty()) {
                auto r = s.requests.front();
                s.requests.pop_front();
                if (r->cancelled) continue;
                pid_t pid = 0;
                int pidfd = -1;
                r->rc = Spawn(*r, pid, pidfd);
                if (r->rc == NO_ERROR) {
                    r->id = NextId(s);
                    r->pid = pid;
                    s.running[r->id] = Session{r->id, pid, pidfd, false, r->termq};
                }
                r->done = true;
                s.cv.notify_all();
            }
            if (s.running.empty()) {
                s.reaper = false;
                return;
            }
            fds.push_back({s.wake[0], POLLIN, 0});
            for (auto& [id, session] : s.running) {
                if (session.pidfd >= 0) {
                    fds.push_back({session.pidfd, POLLIN, 0});
                } else if (!session.watched) {
                    session.watched = true;
                    WatchWithoutPidfd(session.pid);
                }
            }
        }
        // A pidfd becomes readable when its child ends; the wake pipe
        // brings new requests, kills and the ends of children without one.
        poll(fds.data(), fds.size(), -1);
        char drain[64];
        while (read(s.wake[0], drain, sizeof drain) > 0) {
        }
        struct End {
            std::shared_ptr<Queue> q;
            ULONG id;
            USHORT code;
        };
        std::vector<End> ends;
        {
            std::lock_guard<std::mutex> g(s.m);
            for (auto it = s.running.begin(); it != s.running.end();) {
                Session& session = it->second;
                int status = 0;
                if (!HasEnded(session.pid)) {
                    ++it;
                    continue;
                }
                pid_t reaped = waitpid(session.pid, &status, WNOHANG);
                if (reaped == 0) {
                    ++it;
                    continue;
                }
                if (reaped != session.pid) status = 0;  // reaped elsewhere: the code is lost
                if (session.pidfd >= 0) close(session.pidfd);
                ends.push_back({session.termq, session.id, ResultCode(status, session.killed)});
                s.ended.insert(session.id);
                it = s.running.erase(it);
            }
        }
        for (auto& e : ends) PostEnd(e.q, e.id, e.code);
    }
}

// Blanks separate arguments; double quotes keep blanks in one and are
// removed ("" gives an empty argument).
std::vector<std::string> SplitArguments(const char* inputs) {
    std::vector<std::string> args;
    if (!inputs) return args;
    std::string cur;
    bool inArg = false, quoted = false;
    for (const char* p = inputs; *p; ++p) {
        char c = *p;
        if (c == '"') {
            quoted = !quoted;
            inArg = true;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (inArg) args.push_back(cur);
            cur.clear();
            inArg = false;
        } else {
            cur += c;
            inArg = true;
        }
    }
    if (inArg) args.push_back(cur);
    return args;
}

std::vector<std::string> Environment(const char* block) {
    std::vector<std::string> env;
    if (block) {
        // "NAME=value\0NAME=value\0\0", as the system passes it
        for (const char* p = block; *p; p += strlen(p) + 1) env.emplace_back(p);
        return env;
    }
    for (char** e = environ; e && *e; ++e) env.emplace_back(*e);
    return env;
}

void ReportObject(const STARTDATA& sd, bool has, const std::string& name) {
    if (!has || !sd.ObjectBuffer || sd.ObjectBuffLen == 0) return;
    size_t n = std::min<size_t>(name.size(), sd.ObjectBuffLen - 1);
    memcpy(sd.ObjectBuffer, name.data(), n);
    sd.ObjectBuffer[n] = 0;
}

}  // namespace
}  // namespace os2

using namespace os2;

// Offsets in the system's 60-byte record, which Length counts.
enum : USHORT {
    kThroughInputs = 24,
    kThroughTermQ = 28,
    kThroughEnvironment = 32,
    kFull = STARTDATA_FULL_LENGTH
};

extern "C" APIRET APIENTRY DosStartSession(PSTARTDATA psd, PULONG pidSession, PPID ppid) {
    if (!psd || psd->Length < kThroughInputs || psd->Length > kFull) return ERROR_INVALID_PARAMETER;
    const STARTDATA& sd = *psd;
    bool hasObject = sd.Length >= kFull;
    if (!sd.PgmName || !*sd.PgmName) return ERROR_INVALID_PARAMETER;
    std::string name = sd.PgmName;
    std::string path;
    const char* pathList = getenv("PATH");
    // The same lookup as the path search: current directory, then PATH.
    bool found = FindProgram(name, true, pathList ? pathList : "", path);
    if (!found) {
        ReportObject(sd, hasObject, name);
        return ERROR_FILE_NOT_FOUND;
    }
    auto r = std::make_shared<Request>();
    r->path = path;
    r->argv.push_back(name);
    for (auto& a : SplitArguments((const char*)sd.PgmInputs)) r->argv.push_back(a);
    // Without an environment of its own the session gets the parent's
    // (there is no shell's to choose instead).
    r->envp = Environment(sd.Length >= kThroughEnvironment ? (const char*)sd.Environment : nullptr);
    if (sd.Length >= kThroughTermQ && sd.TermQ && sd.TermQ[0]) {
        r->termq = FindQueue((const char*)sd.TermQ);
        if (!r->termq) {
            ReportObject(sd, hasObject, (const char*)sd.TermQ);
            return ERROR_QUE_NAME_NOT_EXIST;
        }
    }
    auto& s = sessions();
    if (s.wake[0] < 0) return ERROR_NOT_ENOUGH_MEMORY;
    std::unique_lock<std::mutex> lk(s.m);
    s.requests.push_back(r);
    if (!s.reaper) {
        try {
            std::thread(Reaper).detach();
        } catch (...) {
            s.requests.pop_back();
            return ERROR_NOT_ENOUGH_MEMORY;
        }
        s.reaper = true;
    }
    Wake(s);
    if (!s.cv.wait_for(lk, std::chrono::seconds(30), [&] { return r->done; })) {
        r->cancelled = true;
        return ERROR_GEN_FAILURE;
    }
    if (r->rc != NO_ERROR) {
        ReportObject(sd, hasObject, name);
        return r->rc;
    }
    if (pidSession) *pidSession = r->id;
    if (ppid) *ppid = (PID)r->pid;
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosSetSession(ULONG idSession, PSTATUSDATA psd) {
    if (!psd || psd->Length != 6) return ERROR_INVALID_PARAMETER;
    if (psd->SelectInd > SET_SESSION_NON_SELECTABLE || psd->BondInd > SET_SESSION_NO_BOND)
        return ERROR_INVALID_PARAMETER;
    auto& s = sessions();
    std::lock_guard<std::mutex> g(s.m);
    auto it = s.running.find(idSession);
    if (it == s.running.end()) {
        // A session of ours that has just ended is no error: how soon a
        // session ends must not decide whether its start is logged as failed.
        return s.ended.count(idSession) ? NO_ERROR : ERROR_SMG_SESSION_NOT_FOUND;
    }
    // Sessions have no windows here; the state is only kept.
    if (psd->SelectInd != SET_SESSION_UNCHANGED) it->second.select = psd->SelectInd;
    if (psd->BondInd != SET_SESSION_UNCHANGED) it->second.bond = psd->BondInd;
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosKillProcess(ULONG action, PID pid) {
    if (action != DKP_PROCESS && action != DKP_PROCESSTREE) return ERROR_INVALID_PARAMETER;
    // 0 and "negative" numbers would mean groups to the host's kill.
    if (pid == 0 || pid > (PID)INT_MAX) return ERROR_INVALID_PROCID;
    auto& s = sessions();
    std::lock_guard<std::mutex> g(s.m);
    for (auto& [id, session] : s.running) {
        if (session.pid != (pid_t)pid) continue;
        if (HasEnded(session.pid)) return ERROR_INVALID_PROCID;  // ending; its element is on the way
        if (SendKill(session) != 0) return ERROR_INVALID_PROCID;
        session.killed = true;
        Wake(s);
        return NO_ERROR;
    }
    return ERROR_INVALID_PROCID;
}
