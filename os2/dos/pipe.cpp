// Named pipes "\PIPE\name" as Unix-domain stream sockets in the user's
// runtime directory ($XDG_RUNTIME_DIR/os2/pipe/, else /tmp/os2-UID/pipe/),
// whose 0700 directories keep every other user out.
//
// The server has one instance and a small accepting thread. A client
// that connects sends one request byte: 'O' to open the pipe, 'Q' to ask
// whether it is free, 'W' to wait until it is (DosWaitNPipe). The thread
// answers 'Y' or 'B' (busy) at once, so a client never waits on the
// program's polling; a 'W' told 'B' stays connected and gets a 'Y' when
// the server next listens. A flock on a lock file beside the socket tells
// a live server from a crashed one.
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <set>
#include <strings.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "os2/dos/clock.h"
#include "os2/dos/handles.h"

namespace os2 {
namespace {

constexpr char kOpen = 'O', kQuery = 'Q', kWait = 'W', kYes = 'Y', kBusy = 'B';
constexpr int kReplyTimeoutMs = 2000;    // a server that does not answer in time is busy
constexpr int kRequestTimeoutMs = 500;   // a client must send its request byte in time
constexpr uint64_t kHoldMs = 2000;       // an open client must have closed by then, or it is dropped
constexpr size_t kMaxPending = 16;
constexpr int kWriteTimeoutMs = 10000;   // a client write never blocks longer
constexpr ULONG kMaxWaitMs = 60000;      // bound of DosWaitNPipe, also for NP_INDEFINITE_WAIT
constexpr ULONG kDefaultWaitMs = 50;     // server default wait when created with 0

uint64_t RealMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// A directory only this user can enter: a real directory (no symlink),
// owned by us, no access for group or others. Created when missing.
APIRET PrivateDir(const std::string& path) {
    if (mkdir(path.c_str(), 0700) == 0) {
        chmod(path.c_str(), 0700);  // the umask may have taken bits
    } else if (errno != EEXIST) {
        return ERROR_PATH_NOT_FOUND;
    }
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
    if (!S_ISDIR(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0) return ERROR_ACCESS_DENIED;
    return NO_ERROR;
}

APIRET PipeDirectory(std::string& dir) {
    std::string base, top;
    const char* xdg = getenv("XDG_RUNTIME_DIR");
    if (xdg && xdg[0] == '/') {
        base = xdg;
        top = base + "/os2";
    } else {
        base = "/tmp";
        top = "/tmp/os2-" + std::to_string(geteuid());
    }
    // The parent must not let another user swap our directory.
    struct stat st;
    if (stat(base.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
    if (st.st_uid != geteuid() && st.st_uid != 0) return ERROR_ACCESS_DENIED;
    if ((st.st_mode & 022) && !(st.st_mode & S_ISVTX)) return ERROR_ACCESS_DENIED;
    APIRET rc = PrivateDir(top);
    if (rc == NO_ERROR) rc = PrivateDir(top + "/pipe");
    if (rc == NO_ERROR) dir = top + "/pipe";
    return rc;
}

// "IBMHDD" -> the socket's file name. Pipe names ignore letter case.
APIRET PipeFileName(const std::string& name, std::string& file) {
    if (name.empty() || name.size() > 64 || name[0] == '.') return ERROR_INVALID_NAME;
    file.clear();
    for (char c : name) {
        if (c == '/' || c == '\\' || (unsigned char)c < 0x20) return ERROR_INVALID_NAME;
        file += (char)toupper((unsigned char)c);
    }
    return NO_ERROR;
}

APIRET SocketPath(const std::string& name, std::string& path, std::string* lockPath) {
    std::string file, dir;
    APIRET rc = PipeFileName(name, file);
    if (rc == NO_ERROR) rc = PipeDirectory(dir);
    if (rc != NO_ERROR) return rc;
    path = dir + "/" + file;
    if (path.size() >= sizeof(sockaddr_un::sun_path)) return ERROR_INVALID_NAME;
    if (lockPath) *lockPath = dir + "/." + file + ".lock";
    return NO_ERROR;
}

sockaddr_un Address(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    memcpy(a.sun_path, path.c_str(), path.size() + 1);
    return a;
}

bool PeerIsUs(int fd) {
    ucred cred{};
    socklen_t len = sizeof cred;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == geteuid();
}

// Holds the lock of a pipe name: taken means a live server has the name.
// The lock file is checked to be the one at the path after locking, so a
// server that just removed it cannot leave two owners.
APIRET LockName(const std::string& lockPath, int& out) {
    for (int attempt = 0; attempt < 8; ++attempt) {
        int fd = open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (fd < 0) return ERROR_ACCESS_DENIED;
        if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
            close(fd);
            return ERROR_PIPE_NOT_AVAILABLE;
        }
        struct stat held, now;
        if (fstat(fd, &held) == 0 && lstat(lockPath.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
            held.st_dev == now.st_dev) {
            out = fd;
            return NO_ERROR;
        }
        close(fd);
    }
    return ERROR_PIPE_NOT_AVAILABLE;
}

// Socket and lock files of the live servers, removed when the process exits.
struct LiveFiles {
    std::mutex m;
    std::set<std::string> paths;
};

LiveFiles& liveFiles() {
    static LiveFiles* live = [] {
        auto* l = new LiveFiles;
        atexit([] {
            auto& lf = liveFiles();
            std::lock_guard<std::mutex> g(lf.m);
            for (auto& p : lf.paths) unlink(p.c_str());
        });
        return l;
    }();
    return *live;
}

class PipeServer : public HandleObject {
public:
    ~PipeServer() override { Shutdown(); }

    APIRET Create(const std::string& name, ULONG defaultWait) {
        APIRET rc = SocketPath(name, path_, &lockPath_);
        if (rc != NO_ERROR) return rc;
        rc = LockName(lockPath_, lockFd_);
        if (rc != NO_ERROR) return rc;
        {
            auto& lf = liveFiles();
            std::lock_guard<std::mutex> g(lf.m);
            lf.paths.insert(lockPath_);
        }
        defaultWait_ = defaultWait ? defaultWait : kDefaultWaitMs;
        // We hold the name: whatever socket file is there was left by a crash.
        unlink(path_.c_str());
        listenFd_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd_ < 0) return Fail(ERROR_NOT_ENOUGH_MEMORY);
        sockaddr_un a = Address(path_);
        if (bind(listenFd_, (sockaddr*)&a, sizeof a) != 0) return Fail(ERROR_ACCESS_DENIED);
        bound_ = true;
        {
            auto& lf = liveFiles();
            std::lock_guard<std::mutex> g(lf.m);
            lf.paths.insert(path_);
        }
        chmod(path_.c_str(), 0600);
        if (listen(listenFd_, (int)kMaxPending) != 0 || pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0)
            return Fail(ERROR_NOT_ENOUGH_MEMORY);
        acceptor_ = std::thread([this] { Accept(); });
        return NO_ERROR;
    }

    APIRET Connect() {
        std::lock_guard<std::mutex> g(m_);
        switch (state_) {
            case State::Disconnected:
                state_ = State::Listening;
                if (!waiters_.empty()) {  // the acceptor tells them the pipe is free
                    char c = 0;
                    (void)!write(wake_[1], &c, 1);
                }
                return ERROR_PIPE_NOT_CONNECTED;
            case State::Listening:
                return ERROR_PIPE_NOT_CONNECTED;
            case State::Connected:
                break;
        }
        if (dropped_) return ERROR_BROKEN_PIPE;
        pollfd p{client_, POLLRDHUP, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLRDHUP | POLLHUP | POLLERR))) return ERROR_BROKEN_PIPE;
        // One that holds the pipe without ending its write would keep every
        // other client out: it counts as gone, and what it wrote is read.
        if (RealMs() - admitted_ >= kHoldMs) {
            dropped_ = true;
            return ERROR_BROKEN_PIPE;
        }
        return NO_ERROR;
    }

    void SetSem(HEV sem) {
        std::lock_guard<std::mutex> g(m_);
        sem_ = sem;
    }

    APIRET Disconnect() {
        std::lock_guard<std::mutex> g(m_);
        if (client_ >= 0) close(client_);
        client_ = -1;
        state_ = State::Disconnected;
        return NO_ERROR;
    }

    APIRET Read(void* buffer, ULONG cb, ULONG* actual) override {
        *actual = 0;
        std::lock_guard<std::mutex> g(m_);
        if (state_ != State::Connected) return ERROR_PIPE_NOT_CONNECTED;
        char* out = static_cast<char*>(buffer);
        while (*actual < cb) {
            ssize_t n = recv(client_, out + *actual, cb - *actual, MSG_DONTWAIT);
            if (n > 0) {
                *actual += (ULONG)n;
                continue;
            }
            if (n == 0) break;  // the client has closed and everything is read
            if (errno == EINTR) continue;
            // It left without reading our answer: that is its end, not the pipe's.
            if (errno == ECONNRESET) break;
            if (errno == EAGAIN || errno == EWOULDBLOCK) {
                if (*actual == 0 && !dropped_) return ERROR_NO_DATA;
                break;
            }
            if (*actual == 0) return ERROR_BROKEN_PIPE;
            break;
        }
        return NO_ERROR;
    }

    APIRET Close() override {
        Shutdown();
        return NO_ERROR;
    }

private:
    enum class State { Disconnected, Listening, Connected };

    APIRET Fail(APIRET rc) {
        Shutdown();
        return rc;
    }

    void Shutdown() {
        if (acceptor_.joinable()) {
            {
                std::lock_guard<std::mutex> g(m_);
                stopping_ = true;
            }
            char c = 0;
            (void)!write(wake_[1], &c, 1);
            acceptor_.join();
        }
        if (bound_) {
            unlink(path_.c_str());
            auto& lf = liveFiles();
            std::lock_guard<std::mutex> g(lf.m);
            lf.paths.erase(path_);
            bound_ = false;
        }
        if (lockFd_ >= 0) {
            unlink(lockPath_.c_str());  // still ours: we hold its lock
            close(lockFd_);
            lockFd_ = -1;
            auto& lf = liveFiles();
            std::lock_guard<std::mutex> g(lf.m);
            lf.paths.erase(lockPath_);
        }
        {
            // A read on another thread may still hold this object.
            std::lock_guard<std::mutex> g(m_);
            if (client_ >= 0) close(client_);
            client_ = -1;
            state_ = State::Disconnected;
        }
        for (int* fd : {&listenFd_, &wake_[0], &wake_[1]}) {
            if (*fd >= 0) close(*fd);
            *fd = -1;
        }
    }

    void Reply(int fd, char request) {
        std::lock_guard<std::mutex> g(m_);
        bool free = state_ == State::Listening && client_ < 0;
        if (request == kOpen) {
            char answer = free ? kYes : kBusy;
            send(fd, &answer, 1, MSG_NOSIGNAL);
            if (free) {
                client_ = fd;
                state_ = State::Connected;
                admitted_ = RealMs();
                dropped_ = false;
                if (sem_) DosPostEventSem(sem_);
                return;
            }
        } else if (request == kQuery || request == kWait) {
            char answer[5] = {free ? kYes : kBusy};
            memcpy(answer + 1, &defaultWait_, 4);
            send(fd, answer, sizeof answer, MSG_NOSIGNAL);
            // DosWaitNPipe: told again, with one byte, when the pipe is free
            if (request == kWait && !free && waiters_.size() < kMaxPending) {
                waiters_.push_back(fd);
                return;
            }
        }
        close(fd);
    }

    // Tells the waiting clients once the pipe is free; m_ held.
    void AnswerWaitersLocked() {
        if (state_ != State::Listening || client_ >= 0) return;
        for (int fd : waiters_) {
            send(fd, &kYes, 1, MSG_NOSIGNAL);
            close(fd);
        }
        waiters_.clear();
    }

    // Accepts clients of our own user and answers their request byte.
    void Accept() {
        struct Pending {
            int fd;
            uint64_t deadline;
        };
        std::vector<Pending> pending;
        for (;;) {
            std::vector<pollfd> fds{{wake_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
            // No time-out but the first pending client's: a stop writes
            // to the wake pipe.
            int timeout = -1;
            uint64_t now = RealMs();
            for (auto& p : pending) {
                fds.push_back({p.fd, POLLIN, 0});
                const int left = p.deadline > now ? (int)(p.deadline - now) : 0;
                timeout = timeout < 0 ? left : std::min(timeout, left);
            }
            std::vector<int> waiting;
            {
                std::lock_guard<std::mutex> g(m_);
                waiting = waiters_;
            }
            for (int fd : waiting) fds.push_back({fd, POLLIN, 0});  // readable: the client gave up
            int n = poll(fds.data(), fds.size(), timeout);
            if (n < 0 && errno != EINTR) break;
            {
                std::lock_guard<std::mutex> g(m_);
                if (stopping_) break;
            }
            char drain[16];
            while (read(wake_[0], drain, sizeof drain) > 0) {
            }
            now = RealMs();
            const size_t pendingCount = pending.size();
            std::vector<Pending> still;
            for (size_t i = 0; i < pending.size(); ++i) {
                Pending p = pending[i];
                short ev = fds[i + 2].revents;
                if (ev & (POLLIN | POLLHUP | POLLERR)) {
                    char request = 0;
                    ssize_t got = recv(p.fd, &request, 1, MSG_DONTWAIT);
                    if (got == 1) {
                        Reply(p.fd, request);
                    } else if (got < 0 && (errno == EAGAIN || errno == EINTR)) {
                        still.push_back(p);
                    } else {
                        close(p.fd);
                    }
                } else if (now >= p.deadline) {
                    close(p.fd);  // connected and said nothing
                } else {
                    still.push_back(p);
                }
            }
            pending.swap(still);
            {
                std::lock_guard<std::mutex> g(m_);
                for (size_t i = 0; i < waiting.size(); ++i) {
                    if (!(fds[2 + pendingCount + i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
                    auto it = std::find(waiters_.begin(), waiters_.end(), waiting[i]);
                    if (it == waiters_.end()) continue;
                    close(*it);
                    waiters_.erase(it);
                }
                AnswerWaitersLocked();
            }
            if (fds[1].revents & POLLIN) {
                for (;;) {
                    int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
                    if (fd < 0) break;
                    if (!PeerIsUs(fd) || pending.size() >= kMaxPending) {
                        close(fd);
                        continue;
                    }
                    pending.push_back({fd, now + kRequestTimeoutMs});
                }
            }
        }
        for (auto& p : pending) close(p.fd);
        std::lock_guard<std::mutex> g(m_);
        for (int fd : waiters_) close(fd);
        waiters_.clear();
    }

    std::mutex m_;
    State state_ = State::Disconnected;
    int client_ = -1;
    uint64_t admitted_ = 0;  // when client_ came, real time
    bool dropped_ = false;   // client_ held the pipe too long
    HEV sem_ = 0;            // posted when a client comes
    std::vector<int> waiters_;  // clients in DosWaitNPipe, told when the pipe is free
    bool stopping_ = false;
    std::string path_, lockPath_;
    bool bound_ = false;
    int listenFd_ = -1, lockFd_ = -1;
    int wake_[2] = {-1, -1};
    ULONG defaultWait_ = kDefaultWaitMs;
    std::thread acceptor_;
};

class PipeClient : public HandleObject {
public:
    explicit PipeClient(int fd) : fd_(fd) {}
    ~PipeClient() override {
        if (fd_ >= 0) close(fd_);
    }

    APIRET Write(const void* buffer, ULONG cb, ULONG* actual) override {
        *actual = 0;
        const char* p = static_cast<const char*>(buffer);
        uint64_t deadline = RealMs() + kWriteTimeoutMs;
        while (*actual < cb) {
            ssize_t n = send(fd_, p + *actual, cb - *actual, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                *actual += (ULONG)n;
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
                uint64_t now = RealMs();
                if (now >= deadline) return ERROR_TIMEOUT;
                pollfd pf{fd_, POLLOUT, 0};
                poll(&pf, 1, (int)(deadline - now));
                continue;
            }
            return ERROR_BROKEN_PIPE;
        }
        return NO_ERROR;
    }

    APIRET Close() override {
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return NO_ERROR;
    }

private:
    int fd_;
};

// Connects to the pipe's server, sends the request byte and reads the
// answer (cbAnswer bytes). fd stays open for the caller on success.
APIRET Ask(const std::string& name, char request, char* answer, size_t cbAnswer, int& fdOut) {
    std::string path;
    APIRET rc = SocketPath(name, path, nullptr);
    if (rc != NO_ERROR) return rc;
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0) return ERROR_NOT_ENOUGH_MEMORY;
    sockaddr_un a = Address(path);
    if (connect(fd, (sockaddr*)&a, sizeof a) != 0) {
        int e = errno;
        close(fd);
        if (e == EAGAIN) return ERROR_PIPE_BUSY;  // the server's backlog is full
        if (e == EACCES || e == EPERM) return ERROR_ACCESS_DENIED;
        return ERROR_PATH_NOT_FOUND;  // no such pipe, or no live server behind it
    }
    if (!PeerIsUs(fd)) {
        close(fd);
        return ERROR_ACCESS_DENIED;
    }
    if (send(fd, &request, 1, MSG_NOSIGNAL) != 1) {
        close(fd);
        return ERROR_PIPE_BUSY;
    }
    size_t got = 0;
    uint64_t deadline = RealMs() + kReplyTimeoutMs;
    while (got < cbAnswer) {
        uint64_t now = RealMs();
        if (now >= deadline) break;
        pollfd pf{fd, POLLIN, 0};
        if (poll(&pf, 1, (int)(deadline - now)) <= 0) continue;
        ssize_t n = recv(fd, answer + got, cbAnswer - got, MSG_DONTWAIT);
        if (n > 0) {
            got += (size_t)n;
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            break;
        }
    }
    if (got < cbAnswer) {
        close(fd);
        return ERROR_PIPE_BUSY;  // no answer: shutting down, or refused us
    }
    fdOut = fd;
    return NO_ERROR;
}

}  // namespace

APIRET OpenPipeClient(const std::string& name, std::shared_ptr<HandleObject>& out) {
    char answer = 0;
    int fd = -1;
    APIRET rc = Ask(name, kOpen, &answer, 1, fd);
    if (rc != NO_ERROR) return rc;
    if (answer != kYes) {
        close(fd);
        return ERROR_PIPE_BUSY;
    }
    out = std::make_shared<PipeClient>(fd);
    return NO_ERROR;
}

}  // namespace os2

using namespace os2;

namespace {

// Unknown or closed handle numbers give ERROR_INVALID_HANDLE, like every
// handle call; a live handle of another kind gives ERROR_BAD_PIPE.
APIRET FindServer(HPIPE h, std::shared_ptr<PipeServer>& server) {
    auto object = FindHandle(h);
    if (!object) return ERROR_INVALID_HANDLE;
    server = std::dynamic_pointer_cast<PipeServer>(object);
    return server ? NO_ERROR : ERROR_BAD_PIPE;
}

bool HasPipePrefix(PCSZ name) { return name && strncasecmp(name, "\\PIPE\\", 6) == 0; }

}  // namespace

extern "C" APIRET APIENTRY DosCreateNPipe(PCSZ pszName, PHPIPE pHpipe, ULONG openmode, ULONG pipemode,
                                          ULONG cbOutbuf, ULONG cbInbuf, ULONG msec) {
    (void)cbOutbuf, (void)cbInbuf;  // the host sizes the socket buffers
    if (!pHpipe) return ERROR_INVALID_PARAMETER;
    if (!HasPipePrefix(pszName)) return ERROR_INVALID_NAME;
    // What is offered: inbound, byte stream, one instance, non-blocking.
    if ((openmode & 3) != NP_ACCESS_INBOUND) return ERROR_INVALID_PARAMETER;
    if ((pipemode & 0xFF) != 1 || (pipemode & (NP_TYPE_MESSAGE | NP_READMODE_MESSAGE)) ||
        !(pipemode & NP_NOWAIT))
        return ERROR_INVALID_PARAMETER;
    auto server = std::make_shared<PipeServer>();
    APIRET rc = server->Create(pszName + 6, msec);
    if (rc != NO_ERROR) return rc;
    *pHpipe = AddHandle(std::move(server));
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosConnectNPipe(HPIPE hpipe) {
    std::shared_ptr<PipeServer> server;
    APIRET rc = FindServer(hpipe, server);
    return rc != NO_ERROR ? rc : server->Connect();
}

extern "C" APIRET APIENTRY DosDisConnectNPipe(HPIPE hpipe) {
    std::shared_ptr<PipeServer> server;
    APIRET rc = FindServer(hpipe, server);
    return rc != NO_ERROR ? rc : server->Disconnect();
}

extern "C" APIRET APIENTRY DosSetNPipeSem(HPIPE hpipe, HEV hsem, ULONG key) {
    (void)key;
    std::shared_ptr<PipeServer> server;
    APIRET rc = FindServer(hpipe, server);
    if (rc != NO_ERROR) return rc;
    server->SetSem(hsem);
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosWaitNPipe(PCSZ pszName, ULONG msec) {
    if (!HasPipePrefix(pszName)) return ERROR_INVALID_NAME;
    std::string name = pszName + 6;
    bool useDefault = msec == NP_DEFAULT_WAIT;
    ULONG timeout = std::min(msec, kMaxWaitMs);
    uint64_t deadline = 0;
    for (bool first = true;; first = false) {
        char answer[5] = {};
        int fd = -1;
        APIRET rc = Ask(name, kWait, answer, sizeof answer, fd);
        if (rc == ERROR_PIPE_BUSY) {
            answer[0] = kBusy;  // no answer: a full backlog, or a server shutting down
        } else if (rc != NO_ERROR) {
            return rc;
        }
        if (first) {
            if (useDefault) {
                ULONG serverWait = kDefaultWaitMs;
                if (rc == NO_ERROR) memcpy(&serverWait, answer + 1, 4);
                timeout = std::min(serverWait, kMaxWaitMs);
            }
            deadline = clock::NowMs() + timeout;
        }
        if (answer[0] == kYes) {
            close(fd);
            return NO_ERROR;
        }
        uint64_t now = clock::NowMs();
        if (now >= deadline) {
            if (fd >= 0) close(fd);
            return ERROR_TIMEOUT;
        }
        // The server writes one byte when the pipe is free; it closes the
        // connection when it ends. Either wakes this wait, nothing else.
        const int left = (int)std::min<uint64_t>(deadline - now, kMaxWaitMs);
        if (fd < 0) {
            std::mutex m;
            std::condition_variable cv;
            std::unique_lock<std::mutex> lk(m);
            clock::WaitUntil(lk, cv, now + std::min(left, 100), [] { return false; });
            continue;
        }
        pollfd pf{fd, POLLIN, 0};
        const int ready = poll(&pf, 1, left);
        char yes = 0;
        const bool told = ready > 0 && recv(fd, &yes, 1, MSG_DONTWAIT) == 1 && yes == kYes;
        close(fd);
        if (told) return NO_ERROR;
        if (ready == 0 && !clock::IsManual()) return ERROR_TIMEOUT;
        // the server went away (ask again to learn why), or manual time
        // has not reached the deadline yet
    }
}
