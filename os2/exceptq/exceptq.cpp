// The per-thread exception handler chain and MYHANDLER.
//
// The first registration in the process installs one signal handler for
// the faults (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) and prepares all
// the handler needs: the trap file's name, the local time offset, the
// unwinder (backtrace loads it on first use, which is not safe inside a
// signal handler). Each registering thread gets an alternate signal stack,
// so a stack overflow is reported too. Inside the handler only
// async-signal-safe calls run: open, write, close, clock_gettime,
// backtrace (primed) and backtrace_symbols_fd.
#include "os2/exceptq/exceptq.h"

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <mutex>
#include <strings.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#include "os2/base/fatal.h"
#include "os2/base/ownfile.h"

namespace os2::exceptq {
namespace {

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kAltStackSize = 64 * 1024;
constexpr int kMaxFrames = 64;

// nullptr is the empty chain; a trivially initialised thread_local is read
// directly, with no wrapper call, so the signal handler may read it.
thread_local PEXCEPTIONREGISTRATIONRECORD chainHead = nullptr;

char trapName[256] = "program.trp";
char programName[240] = "program";
long utcOffset = 0;  // seconds east of UTC, taken at registration
struct sigaction previous[NSIG];
std::once_flag installed;
std::atomic<int> reporting{0};

// The thread's alternate signal stack, released when the thread ends.
struct AltStack {
    void* base = nullptr;
    ~AltStack() {
        if (!base) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        sigaltstack(&off, nullptr);
        munmap(base, kAltStackSize);
    }
};
thread_local AltStack altStack;

void OnSignal(int signo, siginfo_t* info, void* uc);

void Install() {
    const char* name = program_invocation_short_name;
    if (name && name[0]) {
        size_t n = strnlen(name, sizeof programName - 1);
        if (n > 4 && strncasecmp(name + n - 4, ".exe", 4) == 0) n -= 4;
        memcpy(programName, name, n);
        programName[n] = '\0';
    }
    memcpy(trapName, programName, strlen(programName));
    memcpy(trapName + strlen(programName), ".trp", 5);

    time_t now = time(nullptr);
    struct tm local;
    if (localtime_r(&now, &local)) utcOffset = local.tm_gmtoff;

    // Load the unwinder and bind what the handler calls, now.
    void* frames[4];
    int n = backtrace(frames, 4);
    int fd = open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (fd >= 0) {
        backtrace_symbols_fd(frames, n, fd);
        close(fd);
    }
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);

    struct sigaction sa{};
    sa.sa_sigaction = OnSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigfillset(&sa.sa_mask);
    for (int s : kSignals) sigaction(s, &sa, &previous[s]);
}

void EnsureAltStack() {
    if (altStack.base) return;
    stack_t current{};
    if (sigaltstack(nullptr, &current) == 0 && !(current.ss_flags & SS_DISABLE)) return;  // someone else's
    void* base = mmap(nullptr, kAltStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (base == MAP_FAILED) return;
    stack_t ss{};
    ss.ss_sp = base;
    ss.ss_size = kAltStackSize;
    if (sigaltstack(&ss, nullptr) != 0) {
        munmap(base, kAltStackSize);
        return;
    }
    altStack.base = base;
}

// ---- formatting without the C library's buffers ----

void Put(int fd, const char* s) {
    size_t n = strlen(s);
    while (n > 0) {
        ssize_t w = write(fd, s, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return;
        s += w;
        n -= static_cast<size_t>(w);
    }
}

void PutDec(int fd, unsigned long long v, int width = 0) {
    char buf[24];
    int i = sizeof buf - 1;
    buf[i] = '\0';
    do {
        buf[--i] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v && i > 0);
    while (sizeof buf - 1 - i < static_cast<size_t>(width) && i > 0) buf[--i] = '0';
    Put(fd, buf + i);
}

void PutHex(int fd, uintptr_t v) {
    char buf[2 + 2 * sizeof v + 1];
    buf[0] = '0';
    buf[1] = 'x';
    for (size_t i = 0; i < 2 * sizeof v; i++) buf[2 + i] = "0123456789abcdef"[(v >> (4 * (2 * sizeof v - 1 - i))) & 15];
    buf[sizeof buf - 1] = '\0';
    Put(fd, buf);
}

// Local date and time as "%Y-%m-%d %H:%M:%S +hhmm", from days since 1970.
void PutTime(int fd) {
    struct timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    long long t = static_cast<long long>(ts.tv_sec) + utcOffset;
    long long days = t >= 0 ? t / 86400 : (t - 86399) / 86400;
    long long secs = t - days * 86400;
    long long z = days + 719468;
    long long era = (z >= 0 ? z : z - 146096) / 146097;
    long long doe = z - era * 146097;
    long long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    long long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    long long mp = (5 * doy + 2) / 153;
    long long d = doy - (153 * mp + 2) / 5 + 1;
    long long m = mp < 10 ? mp + 3 : mp - 9;
    long long y = yoe + era * 400 + (m <= 2);
    PutDec(fd, static_cast<unsigned long long>(y), 4);
    Put(fd, "-");
    PutDec(fd, static_cast<unsigned long long>(m), 2);
    Put(fd, "-");
    PutDec(fd, static_cast<unsigned long long>(d), 2);
    Put(fd, " ");
    PutDec(fd, static_cast<unsigned long long>(secs / 3600), 2);
    Put(fd, ":");
    PutDec(fd, static_cast<unsigned long long>(secs / 60 % 60), 2);
    Put(fd, ":");
    PutDec(fd, static_cast<unsigned long long>(secs % 60), 2);
    long off = utcOffset < 0 ? -utcOffset : utcOffset;
    Put(fd, utcOffset < 0 ? " -" : " +");
    PutDec(fd, static_cast<unsigned long long>(off / 3600), 2);
    PutDec(fd, static_cast<unsigned long long>(off / 60 % 60), 2);
}

const char* SignalName(int signo) {
    switch (signo) {
    case SIGSEGV: return "SIGSEGV (segmentation fault)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    case SIGFPE: return "SIGFPE (arithmetic fault)";
    case SIGABRT: return "SIGABRT (abort)";
    default: return "unknown signal";
    }
}

uintptr_t InstructionPointer(void* uc) {
    if (!uc) return 0;
#if defined(__x86_64__)
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(uc)->uc_mcontext.gregs[REG_RIP]);
#elif defined(__i386__)
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(uc)->uc_mcontext.gregs[REG_EIP]);
#elif defined(__aarch64__)
    return static_cast<uintptr_t>(static_cast<ucontext_t*>(uc)->uc_mcontext.pc);
#else
    return 0;
#endif
}

void WriteReport(const TrapReport* r) {
    // in a shared folder, never through a link planted there
    int fd = os2::OpenOwnFile(trapName, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
    if (fd < 0) return;
    long tid = syscall(SYS_gettid);
    char threadName[17] = {0};
    prctl(PR_GET_NAME, threadName, 0, 0, 0);

    Put(fd, "Trap report of ");
    Put(fd, programName);
    Put(fd, "\nTime: ");
    PutTime(fd);
    Put(fd, "\nSignal: ");
    PutDec(fd, static_cast<unsigned long long>(r->signo));
    Put(fd, " ");
    Put(fd, SignalName(r->signo));
    if (r->info) {
        Put(fd, ", code ");
        if (r->info->si_code < 0) {
            Put(fd, "-");
            PutDec(fd, static_cast<unsigned long long>(-static_cast<long long>(r->info->si_code)));
        } else {
            PutDec(fd, static_cast<unsigned long long>(r->info->si_code));
        }
    }
    Put(fd, "\nFaulting address: ");
    if (r->info && r->info->si_code <= 0) {
        // raised by a process (abort, kill): there is no faulting address
        Put(fd, "none (sent by process ");
        PutDec(fd, static_cast<unsigned long long>(r->info->si_pid));
        Put(fd, ")");
    } else {
        PutHex(fd, r->info ? reinterpret_cast<uintptr_t>(r->info->si_addr) : 0);
    }
    Put(fd, "\nInstruction: ");
    PutHex(fd, InstructionPointer(r->ucontext));
    Put(fd, "\nProcess: ");
    PutDec(fd, static_cast<unsigned long long>(getpid()));
    Put(fd, "\nThread: ");
    PutDec(fd, static_cast<unsigned long long>(tid));
    Put(fd, tid == getpid() ? " (main thread) \"" : " \"");
    Put(fd, threadName);
    Put(fd, "\"\nBack trace:\n");
    void* frames[kMaxFrames];
    int n = backtrace(frames, kMaxFrames);
    backtrace_symbols_fd(frames, n, fd);
    Put(fd, "End of trap report\n\n");
    close(fd);
}

bool ChainHolds(PEXCEPTIONREGISTRATIONRECORD rec, PEXCEPTIONREGISTRATIONRECORD* found) {
    for (; rec && rec != END_OF_CHAIN; rec = rec->prev_structure) {
        if (rec->ExceptionHandler == MYHANDLER) {
            *found = rec;
            return true;
        }
    }
    return false;
}

void OnSignal(int signo, siginfo_t* info, void* uc) {
    int saved = errno;
    PEXCEPTIONREGISTRATIONRECORD rec = nullptr;
    bool report = ChainHolds(chainHead, &rec);

    // One report per process: a second thread that faults meanwhile waits
    // for the first to end the process.
    if (reporting.exchange(1) != 0) {
        for (;;) pause();
    }

    struct sigaction sa{};
    if (report) {
        TrapReport r{signo, info, uc};
        MYHANDLER(&r, rec, uc, nullptr);
        sa.sa_handler = SIG_DFL;
    } else {
        sa = previous[signo];  // a thread without the handler ends as before
    }
    sigemptyset(&sa.sa_mask);
    sigaction(signo, &sa, nullptr);
    RunFatalHook();
    errno = saved;
    // Pending until the handler returns, then the default action ends the
    // process by this same signal.
    raise(signo);
}

}  // namespace

PEXCEPTIONREGISTRATIONRECORD ChainHead() { return chainHead ? chainHead : END_OF_CHAIN; }

void SetFatalHook(void (*hook)()) { os2::SetFatalHook(hook); }

const char* TrapFileName() {
    std::call_once(installed, Install);
    return trapName;
}

}  // namespace os2::exceptq

using namespace os2::exceptq;

extern "C" APIRET APIENTRY DosSetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec) {
    if (!pERegRec) return ERROR_INVALID_PARAMETER;
    std::call_once(installed, Install);
    EnsureAltStack();
    pERegRec->prev_structure = chainHead ? chainHead : END_OF_CHAIN;
    std::atomic_signal_fence(std::memory_order_seq_cst);
    chainHead = pERegRec;
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosUnsetExceptionHandler(PEXCEPTIONREGISTRATIONRECORD pERegRec) {
    if (!pERegRec) return ERROR_INVALID_PARAMETER;
    auto Next = [](PEXCEPTIONREGISTRATIONRECORD r) {
        return r->prev_structure == END_OF_CHAIN ? nullptr : r->prev_structure;
    };
    if (chainHead == pERegRec) {
        chainHead = Next(pERegRec);
        return NO_ERROR;
    }
    // Not the head: take it out from further down the chain.
    for (PEXCEPTIONREGISTRATIONRECORD r = chainHead; r; r = Next(r)) {
        if (r->prev_structure == pERegRec) {
            r->prev_structure = pERegRec->prev_structure;
            return NO_ERROR;
        }
    }
    return ERROR_INVALID_PARAMETER;
}

extern "C" ULONG APIENTRY MYHANDLER(void* report, PEXCEPTIONREGISTRATIONRECORD reg, void* context,
                                    void* dispatcher) {
    (void)reg, (void)context, (void)dispatcher;
    if (report) WriteReport(static_cast<const TrapReport*>(report));
    return 0;  // continue the search: the fault still ends the process
}
