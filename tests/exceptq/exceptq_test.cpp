// The exception handler chain and MYHANDLER's trap report. Faults happen
// in forked children, which must die by the signal they raised.
#include <gtest/gtest.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "tests/other_user.h"
#include "os2/exceptq/exceptq.h"
#include "tests/support/files.h"

namespace fs = std::filesystem;
using os2::exceptq::ChainHead;

// Exported (not static) so the back trace can name them; kept from the
// sanitizers, which would report the fault themselves before it happens.
#define FAULT __attribute__((noinline, no_sanitize("address", "undefined")))
extern "C" {
FAULT void FaultSegv() { *reinterpret_cast<volatile int*>(0x18) = 1; }
FAULT void FaultFpe() {
    volatile int zero = 0;
    volatile int r = 7 / zero;
    (void)r;
}
FAULT void FaultIll() { __builtin_trap(); }
FAULT void FaultAbort() {
    volatile int go = 1;
    if (go) abort();  // not a tail call: the back trace keeps this frame
    puts("not reached");
}
FAULT void FaultBus() {
    // A mapping past the end of its file: touching it is a bus error.
    char name[] = "/tmp/vantrel-bus-XXXXXX";
    int fd = mkstemp(name);
    unlink(name);
    volatile char* p = static_cast<volatile char*>(mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    p[0] = 1;
}
volatile int recursionLimit = 1 << 30;  // far beyond any stack
FAULT int Recurse(int n) {
    if (n > recursionLimit) return 0;
    volatile char pad[1024];
    pad[0] = static_cast<char>(n);
    return Recurse(n + 1) + pad[0];
}
FAULT void FaultOverflow() { Recurse(0); }
}

namespace {

// Under AddressSanitizer a thread without the handler ends through the
// sanitizer's own report, as it would have without us: an exit, no signal.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kSanitizerEndsProcess = true;
#else
constexpr bool kSanitizerEndsProcess = false;
#endif

void ExpectEndedAsBefore(int status) {
    if (kSanitizerEndsProcess) {
        EXPECT_TRUE(WIFSIGNALED(status) || (WIFEXITED(status) && WEXITSTATUS(status) != 0)) << status;
    } else {
        ASSERT_TRUE(WIFSIGNALED(status)) << status;
        EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    }
}

class Exceptq : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(dir, "");
    }

    // Runs body in a child inside dir; returns the wait status.
    int InChild(void (*body)()) {
        pid_t pid = fork();
        if (pid == 0) {
            struct rlimit none = {0, 0};
            setrlimit(RLIMIT_CORE, &none);
            if (chdir(dir.c_str()) != 0) _exit(100);
            body();
            _exit(0);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        return status;
    }
    std::string Report() {
        std::ifstream in(dir + "/" + os2::exceptq::TrapFileName());
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }

    support::TempDir tmp_{"vantrel-trap"};  // removed with all in it at the end
    std::string dir = tmp_.path();
};

EXCEPTIONREGISTRATIONRECORD childRecord;
void (*childFault)();

void RegisterAndFault() {
    childRecord = {nullptr, MYHANDLER};
    DosSetExceptionHandler(&childRecord);
    childFault();
}

TEST_F(Exceptq, TrapFileIsNamedAfterTheProgram) {
    EXPECT_EQ(std::string(os2::exceptq::TrapFileName()), std::string(program_invocation_short_name) + ".trp");
}

TEST_F(Exceptq, FaultWritesReportAndEndsBySameSignal) {
    struct Case {
        void (*fault)();
        int signo;
        const char* name;
        const char* function;
    } cases[] = {
        {FaultSegv, SIGSEGV, "SIGSEGV", "FaultSegv"},     {FaultFpe, SIGFPE, "SIGFPE", "FaultFpe"},
        {FaultIll, SIGILL, "SIGILL", "FaultIll"},         {FaultAbort, SIGABRT, "SIGABRT", "FaultAbort"},
        {FaultBus, SIGBUS, "SIGBUS", "FaultBus"},         {FaultOverflow, SIGSEGV, "SIGSEGV", "Recurse"},
    };
    for (const Case& c : cases) {
        fs::remove(dir + "/" + os2::exceptq::TrapFileName());
        childFault = c.fault;
        int status = InChild(RegisterAndFault);
        ASSERT_TRUE(WIFSIGNALED(status)) << c.name << " status " << status;
        EXPECT_EQ(WTERMSIG(status), c.signo) << c.name;

        std::string report = Report();
        EXPECT_TRUE(std::regex_search(report, std::regex(R"(Time: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} [+-]\d{4})")))
            << c.name << "\n" << report;
        EXPECT_NE(report.find(std::string("Signal: ") + std::to_string(c.signo) + " " + c.name), std::string::npos)
            << report;
        EXPECT_TRUE(std::regex_search(report, std::regex(c.signo == SIGABRT
                                                             ? R"(Faulting address: none \(sent by process \d+\))"
                                                             : R"(Faulting address: 0x[0-9a-f]{16})")))
            << report;
        EXPECT_TRUE(std::regex_search(report, std::regex(R"(Thread: \d+ \(main thread\))"))) << report;
        EXPECT_NE(report.find("Back trace:\n"), std::string::npos) << report;
        EXPECT_NE(report.find(c.function), std::string::npos) << c.name << ": back trace names no function\n"
                                                              << report;
        EXPECT_NE(report.find("End of trap report"), std::string::npos) << report;
    }
}

// In a folder others may write to, the report goes only into a plain file
// of our own: a link planted in its place is not followed.
TEST_F(Exceptq, SharedFolderReportNeverFollowsALink) {
    std::string victim = dir + "/profile";
    std::ofstream(victim) << "mine\n";
    ASSERT_EQ(mkdir((dir + "/shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir + "/shared").c_str(), 0777), 0);
    std::string trap = dir + "/shared/" + os2::exceptq::TrapFileName();
    ASSERT_EQ(symlink(victim.c_str(), trap.c_str()), 0);
    std::string home = dir;
    dir += "/shared";
    childFault = FaultSegv;
    int status = InChild(RegisterAndFault);
    dir = home;
    ASSERT_TRUE(WIFSIGNALED(status));
    std::ifstream in(victim);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "mine\n");

    // with no link there, the report is written as ever
    ASSERT_EQ(unlink(trap.c_str()), 0);
    dir += "/shared";
    status = InChild(RegisterAndFault);
    EXPECT_NE(Report().find("End of trap report"), std::string::npos);
    dir = home;
}

// Another user's link or file in a shared (1777) folder is left alone.
TEST_F(Exceptq, AnotherUsersLinkOrFileInASharedFolder) {
    testusers::OtherUser other;
    if (!other.ok()) GTEST_SKIP() << "a second user is needed: " << other.why();
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    std::string victim = dir + "/bashrc";
    std::ofstream(victim) << "mine\n";
    ASSERT_EQ(mkdir((dir + "/shared").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir + "/shared").c_str(), 01777), 0);
    std::string trap = dir + "/shared/" + os2::exceptq::TrapFileName();
    ASSERT_EQ(other.Run([&] { return symlink(victim.c_str(), trap.c_str()) == 0 ? 0 : 1; }), 0);
    std::string home = dir;
    dir += "/shared";
    childFault = FaultSegv;
    InChild(RegisterAndFault);
    dir = home;
    auto text = [](const std::string& path) {
        std::ifstream in(path);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    EXPECT_EQ(text(victim), "mine\n");
    ASSERT_EQ(unlink(trap.c_str()), 0);

    ASSERT_EQ(other.Run([&] {
        int fd = open(trap.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0666);
        if (fd < 0 || write(fd, "theirs\n", 7) != 7) return 1;
        close(fd);
        return chmod(trap.c_str(), 0666) == 0 ? 0 : 2;
    }), 0);
    dir += "/shared";
    InChild(RegisterAndFault);
    dir = home;
    EXPECT_EQ(text(trap), "theirs\n");
}

TEST_F(Exceptq, ReportNamesTheFaultingAddress) {
    childFault = FaultSegv;
    int status = InChild(RegisterAndFault);
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_NE(Report().find("Faulting address: 0x0000000000000018"), std::string::npos) << Report();
}

// A thread that faults is named in the report; a thread whose chain does
// not hold the handler ends the process without one.
void FaultOnThread(bool registered) {
    std::thread t([registered] {
        EXCEPTIONREGISTRATIONRECORD rec = {nullptr, MYHANDLER};
        if (registered) DosSetExceptionHandler(&rec);
        int fd = open("tid", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string tid = std::to_string(syscall(SYS_gettid));
        if (write(fd, tid.data(), tid.size()) < 0) _exit(101);
        close(fd);
        FaultSegv();
    });
    t.join();
}

TEST_F(Exceptq, FaultOnAnotherThread) {
    int status = InChild([] {
        EXCEPTIONREGISTRATIONRECORD rec = {nullptr, MYHANDLER};
        DosSetExceptionHandler(&rec);  // the main thread's, not the faulting one's
        FaultOnThread(true);
    });
    ASSERT_TRUE(WIFSIGNALED(status));
    EXPECT_EQ(WTERMSIG(status), SIGSEGV);
    std::ifstream in(dir + "/tid");
    std::string tid;
    in >> tid;
    std::string report = Report();
    EXPECT_TRUE(std::regex_search(report, std::regex("Thread: " + tid + " \""))) << tid << "\n" << report;
    EXPECT_EQ(report.find("(main thread)"), std::string::npos);
}

TEST_F(Exceptq, ThreadWithoutHandlerLeavesNoReport) {
    int status = InChild([] {
        EXCEPTIONREGISTRATIONRECORD rec = {nullptr, MYHANDLER};
        DosSetExceptionHandler(&rec);
        FaultOnThread(false);
    });
    ExpectEndedAsBefore(status);
    EXPECT_FALSE(fs::exists(dir + "/" + os2::exceptq::TrapFileName()));
}

TEST_F(Exceptq, UnregisteredFaultLeavesNoReport) {
    int status = InChild([] {
        EXCEPTIONREGISTRATIONRECORD rec = {nullptr, MYHANDLER};
        DosSetExceptionHandler(&rec);
        DosUnsetExceptionHandler(&rec);
        FaultSegv();
    });
    ExpectEndedAsBefore(status);
    EXPECT_FALSE(fs::exists(dir + "/" + os2::exceptq::TrapFileName()));
}

ULONG APIENTRY OtherHandler(void*, PEXCEPTIONREGISTRATIONRECORD, void*, void*) { return 0; }

// Each thread links at the head of its own chain and unlinking restores
// the previous head, on several threads at once.
TEST_F(Exceptq, ChainPerThread) {
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 6; t++) {
        threads.emplace_back([&failures] {
            auto check = [&](bool ok) {
                if (!ok) failures++;
            };
            for (int round = 0; round < 200; round++) {
                check(ChainHead() == END_OF_CHAIN);
                EXCEPTIONREGISTRATIONRECORD a = {nullptr, MYHANDLER}, b = {nullptr, OtherHandler},
                                            c = {nullptr, MYHANDLER};
                check(DosSetExceptionHandler(&a) == 0);
                check(ChainHead() == &a && a.prev_structure == END_OF_CHAIN);
                check(DosSetExceptionHandler(&b) == 0);
                check(ChainHead() == &b && b.prev_structure == &a);
                check(DosSetExceptionHandler(&c) == 0);
                check(ChainHead() == &c && c.prev_structure == &b);
                check(DosUnsetExceptionHandler(&c) == 0);
                check(ChainHead() == &b);
                check(DosUnsetExceptionHandler(&b) == 0);
                check(ChainHead() == &a);
                check(DosUnsetExceptionHandler(&a) == 0);
                check(ChainHead() == END_OF_CHAIN);
                std::this_thread::yield();
            }
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_EQ(ChainHead(), END_OF_CHAIN);  // this thread's chain was never touched
}

TEST_F(Exceptq, UnlinkFromTheMiddleAndBadRecords) {
    EXCEPTIONREGISTRATIONRECORD a = {nullptr, MYHANDLER}, b = {nullptr, OtherHandler}, c = {nullptr, MYHANDLER};
    DosSetExceptionHandler(&a);
    DosSetExceptionHandler(&b);
    DosSetExceptionHandler(&c);
    EXPECT_EQ(DosUnsetExceptionHandler(&b), 0u);
    EXPECT_EQ(ChainHead(), &c);
    EXPECT_EQ(c.prev_structure, &a);
    EXCEPTIONREGISTRATIONRECORD stranger = {nullptr, MYHANDLER};
    EXPECT_NE(DosUnsetExceptionHandler(&stranger), 0u);
    EXPECT_NE(DosUnsetExceptionHandler(nullptr), 0u);
    EXPECT_NE(DosSetExceptionHandler(nullptr), 0u);
    EXPECT_EQ(DosUnsetExceptionHandler(&c), 0u);
    EXPECT_EQ(DosUnsetExceptionHandler(&a), 0u);
    EXPECT_EQ(ChainHead(), END_OF_CHAIN);
}

// Called directly, as a dispatcher would with no report, it does nothing.
TEST_F(Exceptq, HandlerWithoutReportContinuesSearch) {
    EXPECT_EQ(MYHANDLER(nullptr, nullptr, nullptr, nullptr), 0u);
}

}  // namespace
