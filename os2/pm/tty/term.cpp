// The terminal taken and given back (term.h).
#include "term.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "exceptq.h"

namespace os2::tty {

namespace {

// Read by signal handlers: plain globals set once before the handlers go in.
int g_fd = -1;
struct termios g_saved;
std::atomic<int> g_taken{0};
int g_stderrSaved = -1, g_stderrHeld = -1;
int g_sigPipe[2] = {-1, -1};

constexpr char kEnter[] =
    "\x1b[?1049h"                    // alternate screen
    "\x1b[?25l"                      // cursor hidden
    "\x1b[?7l"                       // no wrap at the right edge
    "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h"  // presses, drags, motion; SGR reports
    "\x1b[0m\x1b[H\x1b[2J";
constexpr char kLeave[] = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

void WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w < 0) {
            if (errno == EINTR) continue;
            if (errno == EAGAIN) {
                struct pollfd pfd{fd, POLLOUT, 0};
                poll(&pfd, 1, 1000);
                continue;
            }
            return;
        }
        p += w;
        n -= size_t(w);
    }
}

void OnEndSignal(int signo) {
    const int saved = errno;
    RestoreTerminal();
    signal(signo, SIG_DFL);
    errno = saved;
    raise(signo);  // pending until we return, then the default action ends the process
}

void OnWakeSignal(int signo) {
    const int saved = errno;
    const char c = char(signo);
    (void)!write(g_sigPipe[1], &c, 1);
    errno = saved;
}

void MakeRaw(struct termios& t) {
    t.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
    t.c_oflag &= ~tcflag_t(OPOST);
    t.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    t.c_cflag &= ~tcflag_t(CSIZE | PARENB);
    t.c_cflag |= CS8;
    t.c_cc[VMIN] = 1;
    t.c_cc[VTIME] = 0;
}

// Writes to the terminal while it is taken; one at a time, and none
// once it is given back.
struct Gate {
    std::mutex m;
    std::condition_variable cv;
    bool writing = false;
};
Gate& Out() {
    static Gate* const gate = new Gate;  // used at exit
    return *gate;
}

}  // namespace

int TakeTerminal(std::string& error) {
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0 && isatty(1)) fd = fcntl(1, F_DUPFD_CLOEXEC, 3);
    if (fd < 0 || !isatty(fd)) {
        error = "there is no terminal (no controlling terminal, and standard output is not one)";
        if (fd >= 0) close(fd);
        return -1;
    }
    struct termios t;
    if (tcgetattr(fd, &t) != 0) {
        error = std::string("cannot read the terminal's settings: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    if (pipe2(g_sigPipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        error = std::string("cannot make a pipe: ") + std::strerror(errno);
        close(fd);
        return -1;
    }
    g_fd = fd;
    g_saved = t;
    if (isatty(2)) {  // what is written there now would vanish with the alternate screen
        const int held = memfd_create("stderr", MFD_CLOEXEC);
        const int saved = held >= 0 ? fcntl(2, F_DUPFD_CLOEXEC, 3) : -1;
        if (held >= 0 && saved >= 0 && dup2(held, 2) == 2) {
            g_stderrHeld = held, g_stderrSaved = saved;
        } else {
            if (held >= 0) close(held);
            if (saved >= 0) close(saved);
        }
    }
    MakeRaw(t);
    tcsetattr(fd, TCSADRAIN, &t);
    WriteAll(fd, kEnter, sizeof kEnter - 1);
    g_taken = 1;

    std::atexit(RestoreAfterWrites);
    exceptq::SetFatalHook(RestoreTerminal);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnEndSignal;
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) sigaction(s, &sa, nullptr);
    sa.sa_handler = OnWakeSignal;
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGWINCH, SIGCONT}) sigaction(s, &sa, nullptr);
    return fd;
}

int SignalPipe() { return g_sigPipe[0]; }

void WriteTerminal(const char* p, size_t n) {
    Gate& g = Out();
    {
        std::unique_lock<std::mutex> lk(g.m);
        g.cv.wait(lk, [&] { return !g.writing; });
        if (!g_taken) return;
        g.writing = true;
    }
    WriteAll(g_fd, p, n);
    std::lock_guard<std::mutex> lk(g.m);
    g.writing = false;
    g.cv.notify_all();
}

void RetakeTerminal() {
    if (!g_taken) return;
    struct termios t = g_saved;
    MakeRaw(t);
    tcsetattr(g_fd, TCSADRAIN, &t);
    WriteTerminal(kEnter, sizeof kEnter - 1);
}

// Async-signal-safe: write, tcsetattr, dup2, pread.
void RestoreTerminal() {
    if (g_taken.exchange(0) != 1) return;
    WriteAll(g_fd, kLeave, sizeof kLeave - 1);
    tcsetattr(g_fd, TCSADRAIN, &g_saved);
    if (g_stderrSaved >= 0) {
        dup2(g_stderrSaved, 2);
        char buf[4096];
        off_t at = 0;
        for (;;) {
            const ssize_t n = pread(g_stderrHeld, buf, sizeof buf, at);
            if (n <= 0) break;
            WriteAll(2, buf, size_t(n));
            at += n;
        }
    }
}

// At exit a window thread may be writing a frame: it may finish (a
// second at most, the terminal may have stopped reading), then the
// terminal is given back and nothing more is written.
void RestoreAfterWrites() {
    Gate& g = Out();
    std::unique_lock<std::mutex> lk(g.m);
    g.cv.wait_for(lk, std::chrono::seconds(1), [&] { return !g.writing; });
    RestoreTerminal();
}

}  // namespace os2::tty
