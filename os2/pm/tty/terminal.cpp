// The terminal taken and given back (terminal.h).
#include "os2/pm/tty/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <locale.h>
#include <poll.h>
#include <signal.h>
#include <sys/mman.h>
#include <termios.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <map>
#include <mutex>

#include "os2/exceptq/exceptq.h"
#include "os2/pm/tty/terminfo.h"
#include "os2/base/utf8.h"

namespace os2::tty {

namespace {

// Read by signal handlers: plain globals set once before the handlers go in.
int g_fd = -1;
struct termios g_saved;
int g_stdoutSaved = -1, g_stderrSaved = -1, g_stderrHeld = -1;
int g_sigPipe[2] = {-1, -1};
enum State { kFree, kTaken, kStopped };  // kStopped: given back for a stop, output still held
std::atomic<int> g_state{kFree};
std::atomic<bool> g_held{false};  // standard output and error are held
locale_t g_inputCharset = nullptr;

constexpr char kEnter[] =
    "\x1b[?1049h"                    // alternate screen
    "\x1b[?25l"                      // cursor hidden
    "\x1b[?7l"                       // no wrap at the right edge
    "\x1b[?1000h\x1b[?1002h\x1b[?1003h\x1b[?1006h"  // presses, drags, motion; SGR reports
    "\x1b[0m\x1b[H\x1b[2J";
// Its ESC also ends a sequence that a dropped frame left unfinished.
constexpr char kLeave[] = "\x1b[?1006l\x1b[?1003l\x1b[?1002l\x1b[?1000l\x1b[0m\x1b[?7h\x1b[?25h\x1b[?1049l";

// Giving back waits this long for a terminal that takes nothing, and
// gives up after kGiveBackEndMs in all (a slow one that reads may use it).
constexpr int kGiveBackStallMs = 300, kGiveBackEndMs = 900;

// Signals whose default action ends the process: each gives the terminal
// back first. (The faults are exceptq's, which calls back after its report.)
constexpr int kEndSignals[] = {SIGINT,  SIGTERM,   SIGHUP,  SIGQUIT, SIGUSR1, SIGUSR2, SIGPIPE, SIGALRM,
                               SIGVTALRM, SIGXCPU, SIGXFSZ, SIGPROF, SIGTRAP, SIGSYS};

long long NowMs() {
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return ts.tv_sec * 1000LL + ts.tv_nsec / 1000000;
}

// Async-signal-safe; fd is non-blocking. Gives up when the terminal has
// taken nothing for stallMs, or at end (NowMs).
bool WriteFor(int fd, const char* p, size_t n, int stallMs, long long end) {
    long long stall = NowMs() + stallMs;
    while (n > 0) {
        const ssize_t w = write(fd, p, n);
        if (w > 0) {
            p += w, n -= size_t(w);
            stall = NowMs() + stallMs;
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        const long long left = std::min(stall, end) - NowMs();
        if (w == 0 || errno != EAGAIN || left <= 0) return false;
        struct pollfd pfd{fd, POLLOUT, 0};
        poll(&pfd, 1, int(left));
    }
    return true;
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

// The screen and the settings as they were. What the terminal has not
// taken of a frame is dropped, so that the leave sequence goes in at once.
void GiveBackScreen(long long end) {
    tcflush(g_fd, TCOFLUSH);
    WriteFor(g_fd, kLeave, sizeof kLeave - 1, kGiveBackStallMs, end);
    tcsetattr(g_fd, TCSANOW, &g_saved);
}

// Standard output and error back, and what was written to standard error
// meanwhile shown there.
void GiveBackOutput(long long end) {
    if (!g_held.exchange(false)) return;
    if (g_stdoutSaved >= 0) dup2(g_stdoutSaved, 1);
    if (g_stderrSaved < 0) return;
    dup2(g_stderrSaved, 2);
    const int flags = fcntl(2, F_GETFL);
    fcntl(2, F_SETFL, flags | O_NONBLOCK);  // a terminal that does not read holds nobody up
    char buf[4096];
    off_t at = 0;
    ssize_t n;
    while ((n = pread(g_stderrHeld, buf, sizeof buf, at)) > 0 && WriteFor(2, buf, size_t(n), kGiveBackStallMs, end))
        at += n;
    fcntl(2, F_SETFL, flags);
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

// ---------------------------------------------------------------- writing

struct Out {
    std::mutex m;
    std::string queue;  // bytes the terminal has not taken yet
    size_t at = 0;      // of queue, written
    locale_t locale = nullptr;  // the user's character set, when it is not UTF-8
    std::map<char32_t, std::string> glyphs;  // in it
};
Out& TheOut() {
    static Out* const out = new Out;  // used at exit
    return *out;
}

// What a line, mark or sign is in ASCII, for a character set without it:
// one cell each, as the screen was laid out.
char Ascii(char32_t c) {
    switch (c) {
    case U'\u2500': case U'\u2501': case U'\u2550': return '-';
    case U'\u2502': case U'\u2503': case U'\u2551': return '|';
    case U'\u2612': case U'\u2713': return 'X';  // a check box checked, a tick
    case U'\u2610': return '_';                   // one unchecked
    case U'\u25C9': return '*';                   // a radio button chosen
    case U'\u25CB': return '.';                   // one not chosen
    case U'\u2195': return '^';                   // a spin button's arrows
    case U'\u2261': return '=';                   // the system menu
    case U'\u00B0': return 'o';                   // the degree sign
    case U'\u2591': case U'\u2592': case U'\u2593': case U'\u2588': return '#';
    default: return (c >= U'\u2500' && c <= U'\u257F') ? '+' : '?';
    }
}

// The glyphs of a UTF-8 text in the user's character set (under o.m).
std::string InLocale(Out& o, const std::string& bytes) {
    std::string out;
    out.reserve(bytes.size());
    for (size_t i = 0; i < bytes.size();) {
        if (uint8_t(bytes[i]) < 0x80) {
            out += bytes[i++];
            continue;
        }
        char32_t c = 0;
        const size_t len = utf8::Decode(bytes, i, c);
        i += len ? len : 1;
        auto [it, fresh] = o.glyphs.try_emplace(len ? c : U'?');
        if (fresh) {
            const locale_t before = uselocale(o.locale);
            char mb[MB_LEN_MAX];
            std::mbstate_t st{};
            const size_t n = std::wcrtomb(mb, wchar_t(c), &st);
            uselocale(before);
            it->second = (len && n != size_t(-1) && n > 0) ? std::string(mb, n) : std::string(1, Ascii(c));
        }
        out += it->second;
    }
    return out;
}

// Writes what the terminal takes of the queue (under o.m); true when none is left.
bool FlushLocked(Out& o) {
    while (o.at < o.queue.size()) {
        if (g_state != kTaken) break;
        const ssize_t w = write(g_fd, o.queue.data() + o.at, o.queue.size() - o.at);
        if (w > 0) {
            o.at += size_t(w);
            continue;
        }
        if (w < 0 && errno == EINTR) continue;
        if (w < 0 && errno == EAGAIN) return false;
        break;  // the terminal is gone: its reader says so
    }
    o.queue.clear(), o.at = 0;
    return true;
}

void SendLocked(Out& o, const std::string& bytes) {
    if (g_state != kTaken) return;
    const bool idle = o.at == o.queue.size();
    o.queue += o.locale ? InLocale(o, bytes) : bytes;
    if (!FlushLocked(o) && idle) {  // the input thread is to wait for the terminal to take more
        const char c = 0;
        (void)!write(g_sigPipe[1], &c, 1);
    }
}

// Where standard output and error go while the terminal is taken.
void HoldOutput() {
    if (isatty(1)) {
        const int full = open("/dev/full", O_WRONLY | O_CLOEXEC);
        const int saved = full >= 0 ? fcntl(1, F_DUPFD_CLOEXEC, 3) : -1;
        if (saved >= 0 && dup2(full, 1) == 1) g_stdoutSaved = saved;
        else if (saved >= 0) close(saved);
        if (full >= 0) close(full);
    }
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
    g_held = true;
}

}  // namespace

int TakeTerminal(std::string& error) {
    // A descriptor of our own: non-blocking without changing the shell's.
    int fd = open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && isatty(1)) {
        char name[256];
        if (ttyname_r(1, name, sizeof name) == 0) fd = open(name, O_RDWR | O_NOCTTY | O_CLOEXEC | O_NONBLOCK);
    }
    if (fd < 0 || !isatty(fd)) {
        error = "there is no terminal (no controlling terminal, and standard output is not one)";
        if (fd >= 0) close(fd);
        return -1;
    }
    if (!terminfo::CanAddressCursor(std::getenv("TERM"), error)) {
        close(fd);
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
    if (const locale_t user = newlocale(LC_CTYPE_MASK, "", nullptr)) {
        const char* set = nl_langinfo_l(CODESET, user);
        if (std::strcmp(set, "UTF-8") != 0) {
            TheOut().locale = user;
            const locale_t before = uselocale(user);
            // keys in an 8-bit set; in plain ASCII what comes is most likely UTF-8
            if (MB_CUR_MAX == 1 && std::strcmp(set, "ANSI_X3.4-1968") != 0) g_inputCharset = user;
            uselocale(before);
        } else {
            freelocale(user);
        }
    }
    g_fd = fd;
    g_saved = t;
    HoldOutput();
    MakeRaw(t);
    tcsetattr(fd, TCSANOW, &t);
    g_state = kTaken;
    Send(kEnter);

    std::atexit(GiveBackTerminal);
    exceptq::SetFatalHook(RestoreTerminal);
    struct sigaction sa{};
    sigemptyset(&sa.sa_mask);
    sa.sa_handler = OnEndSignal;
    for (int s : kEndSignals) sigaction(s, &sa, nullptr);
    sa.sa_handler = OnWakeSignal;
    sa.sa_flags = SA_RESTART;
    for (int s : {SIGWINCH, SIGCONT, SIGTSTP}) sigaction(s, &sa, nullptr);
    return fd;
}

int SignalPipe() { return g_sigPipe[0]; }

locale_t InputCharset() { return g_inputCharset; }

void Send(const std::string& bytes) {
    Out& o = TheOut();
    std::lock_guard<std::mutex> lk(o.m);
    SendLocked(o, bytes);
}

void Bell() {
    Out& o = TheOut();
    std::lock_guard<std::mutex> lk(o.m);
    if (o.at == o.queue.size()) SendLocked(o, "\a");
}

bool Behind() {
    Out& o = TheOut();
    std::lock_guard<std::mutex> lk(o.m);
    return o.at < o.queue.size();
}

bool Flush() {
    Out& o = TheOut();
    std::lock_guard<std::mutex> lk(o.m);
    return FlushLocked(o);
}

// Given back under the queue's lock, so no write of a frame follows the
// leave sequence; the stop is SIGTSTP's own (a shell sees it as such, and
// an orphaned process group ignores it as it would).
void StopForTheShell() {
    Out& o = TheOut();
    {
        std::lock_guard<std::mutex> lk(o.m);
        int taken = kTaken;
        if (g_state.compare_exchange_strong(taken, kStopped)) GiveBackScreen(NowMs() + kGiveBackEndMs);
    }
    struct sigaction dfl{}, own{};
    sigemptyset(&dfl.sa_mask);
    dfl.sa_handler = SIG_DFL;
    sigaction(SIGTSTP, &dfl, &own);
    raise(SIGTSTP);  // stops here until the continue
    sigaction(SIGTSTP, &own, nullptr);
}

bool RetakeTerminal() {
    int state = g_state;
    if (state == kFree) return false;
    // continued in the background: the next continue (fg) takes it; a
    // terminal that is not ours to control cannot tell, and is taken
    const pid_t fg = tcgetpgrp(g_fd);
    if (fg >= 0 && fg != getpgrp()) return false;
    if (state == kStopped && !g_state.compare_exchange_strong(state, kTaken)) return false;
    struct termios t = g_saved;
    MakeRaw(t);
    tcsetattr(g_fd, TCSANOW, &t);
    Out& o = TheOut();
    std::lock_guard<std::mutex> lk(o.m);
    o.queue.clear(), o.at = 0;  // drawn for a screen that is gone
    SendLocked(o, kEnter);
    return true;
}

// Async-signal-safe: tcflush, write, poll, tcsetattr, dup2, fcntl, pread.
void RestoreTerminal() {
    const long long end = NowMs() + kGiveBackEndMs;
    const int state = g_state.exchange(kFree);
    if (state == kTaken) GiveBackScreen(end);
    GiveBackOutput(end);
}

// No write is under way while the queue's lock is held, and none follows.
void GiveBackTerminal() {
    Out& o = TheOut();
    std::lock_guard<std::mutex> lk(o.m);
    RestoreTerminal();
    o.queue.clear(), o.at = 0;
}

}  // namespace os2::tty
