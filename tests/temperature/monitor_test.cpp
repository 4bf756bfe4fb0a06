// Monitoring runs with the real pipe, queue, sessions and temperature tool
// on simulated disks (or a stand-in tool script where a tool must stay
// silent): what reaches the unit table, what is posted to the window, what
// is logged, and what is left once a run is over.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstring>
#include <memory>
#include <algorithm>
#include <string>
#include <csignal>
#include <filesystem>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

#include "os2/dos/clock.h"
#include "tests/support/files.h"
#include "tests/support/proc.h"
#include "tests/temperature/harness.h"

using namespace temptest;

namespace {

ULONG Temp(int u) { return std::atomic_ref<ULONG>(sd[u].Temperature).load(); }
ULONG Pid(int u) { return std::atomic_ref<ULONG>(sd[u].Pid).load(); }
ULONG Realloc(int u) { return std::atomic_ref<ULONG>(sd[u].ReallocatedBlocks).load(); }

std::string Trim(std::string s) {
    while (!s.empty() && s.back() == ' ') s.pop_back();
    return s;
}

class TemperatureMonitor : public ::testing::Test {
protected:
    void SetUp() override {
        EnterPrivateDir();
        setenv("PATH", "/usr/bin:/bin", 1);  // a test before may have emptied it
        options = OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK;
        TempCheckTime = 15;
        TempInC = 1;
        ticker_ = std::make_unique<Ticker>();
        recorder_ = std::make_unique<Recorder>();
        ASSERT_NE(recorder_->hwnd(), 0u);
        mainwin = recorder_->hwnd();
    }
    void TearDown() override {
        StopSMThread();
        // every monitor thread has run its end, with the clock still moving
        EXPECT_TRUE(WaitForLog([] {
            return CountLog("SmartMonitor thread started") == CountLog("Smartmon thread ending");
        }));
        EXPECT_TRUE(WaitForNoChildren());
        recorder_.reset();
        ticker_.reset();
    }
    int TempOffs() { return recorder_->Count(WM_TEMPOFF); }
    bool RunEnded(int runs = 1) {
        return WaitForLog([runs] { return CountLog("Smartmon thread ending") >= runs; });
    }

    std::unique_ptr<Ticker> ticker_;
    std::unique_ptr<Recorder> recorder_;
};

TEST_F(TemperatureMonitor, TemperaturesArriveAndStopEndsTheTools) {
    UseSimDisks({Celsius(0, 41, 2), Celsius(3, 38)});
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Temp(0) == 41 && Temp(3) == 38; }));
    EXPECT_EQ(Realloc(0), 2u);
    EXPECT_EQ(NumSmartmon.load(), 2);
    ULONG pid0 = Pid(0), pid3 = Pid(3);
    ASSERT_NE(pid0, 0u);
    ASSERT_NE(pid3, 0u);
    EXPECT_EQ(Trim(CommandLine((int)pid0)), "/0 /TM /DETAIL /DELAY:900");
    EXPECT_EQ(Trim(CommandLine((int)pid3)), "/3 /TM /DETAIL /DELAY:900");
    EXPECT_EQ(PipeFiles().size(), 1u);

    StopSMThread();
    EXPECT_EQ(NumSmartmon.load(), 0);
    EXPECT_EQ(Temp(0), NO_TEMPERATURE);
    EXPECT_EQ(Temp(3), NO_TEMPERATURE);
    EXPECT_EQ(Pid(0), 0u);
    EXPECT_EQ(Pid(3), 0u);
    EXPECT_TRUE(PipeFiles().empty());
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(TempOffs(), 0);
    EXPECT_TRUE(WaitForNoChildren());

    std::vector<std::string> want = {
        "Starting SmartMonitor Thread",
        "SmartMonitor thread started",
        "Unit 0m [Disk 0] at 41\xF8" "C has 2 reallocated blocks",
        "Stopping SmartMonitor Thread",
        "Unit 0m [Disk 0] Stopping smartmon PID " + std::to_string(pid0),
        "Unit 1s [Disk 3] Stopping smartmon PID " + std::to_string(pid3),
        "Smartmon thread ending",
    };
    // The reader logs each end on its own thread, so its lines fall in
    // among the stop's: between the stop's start and the run's end.
    std::vector<std::string> got;
    int ends = 0;
    bool stopping = false, ended = false;
    for (const std::string& line : LogLines()) {
        if (line.rfind("Waiting for SmartMonitor", 0) == 0) continue;
        if (line == "Smartmon termination rc = 0") {
            EXPECT_TRUE(stopping && !ended) << "an end logged outside the stop";
            ends++;
            continue;
        }
        stopping = stopping || line == "Stopping SmartMonitor Thread";
        ended = ended || line == "Smartmon thread ending";
        got.push_back(line);
    }
    EXPECT_EQ(got, want);
    EXPECT_EQ(ends, 2);
}

TEST_F(TemperatureMonitor, RestartCarriesTheNewIntervalAndScale) {
    UseSimDisks({Celsius(0, 40)});
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Temp(0) == 40; }));
    StopSMThread();
    EXPECT_EQ(Temp(0), NO_TEMPERATURE);

    TempInC = 0;
    TempCheckTime = 1;
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Temp(0) == 104; }));
    EXPECT_EQ(Trim(CommandLine((int)Pid(0))), "/0 /TM /DETAIL /DELAY:60 /F");

    // the first run's end, which comes later, leaves the second run whole
    ASSERT_TRUE(RunEnded(1));
    EXPECT_EQ(NumSmartmon.load(), 1);
    EXPECT_EQ(PipeFiles().size(), 1u);
    ASSERT_TRUE(SendReport("0\tx\t99\t0"));
    EXPECT_TRUE(WaitFor([] { return Temp(0) == 99; }));
    EXPECT_EQ(TempOffs(), 0);
}

TEST_F(TemperatureMonitor, EveryUnitNotAvailableTurnsMonitoringOff) {
    UseSimDisks({NotAvailable(1), NotAvailable(2)});
    StartSMThread();
    ASSERT_TRUE(recorder_->WaitFor([this] { return TempOffs() == 1; }));
    EXPECT_EQ(SmartmonError.load(), 0u);
    EXPECT_EQ(NumSmartmon.load(), 0);
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(NumUnitsNotReportingTemp.load(), 0);
    EXPECT_EQ(CountLog("Unit 0s [Disk 1] does not report temperature. Smartmon PID "), 1);
    EXPECT_EQ(CountLog("Unit 1m [Disk 2] does not report temperature. Smartmon PID "), 1);
    EXPECT_EQ(CountLog("DosKillProcess"), 0);
    EXPECT_EQ(CountLog("Smartmon termination rc = 0"), 2);
    EXPECT_EQ(Pid(1), 0u);
    EXPECT_EQ(Pid(2), 0u);
    EXPECT_TRUE(PipeFiles().empty());

    // the window then turns the setting off; a stop finds nothing to do
    StopSMThread();
    EXPECT_EQ(CountLog("DosClose"), 0);
    EXPECT_EQ(CountLog("DosDisConnectNPipe"), 0);
    EXPECT_EQ(TempOffs(), 1);
}

TEST_F(TemperatureMonitor, FailingToolTurnsMonitoringOffWithError) {
    UseSimDisks({Exits(0, 2), Exits(1, 2)});
    StartSMThread();
    ASSERT_TRUE(recorder_->WaitFor([this] { return TempOffs() == 1; }));
    EXPECT_EQ(SmartmonError.load(), 1u);
    EXPECT_EQ(CountLog("Smartmon termination rc = 2"), 2);
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(NumSmartmon.load(), 0);
    // the tools are gone, so a later stop has nothing to kill
    EXPECT_EQ(Pid(0), 0u);
    EXPECT_EQ(Pid(1), 0u);
    StopSMThread();
    EXPECT_EQ(CountLog("DosKillProcess"), 0);
    EXPECT_EQ(CountLog("Unit "), 0);
}

// A tool that never reports is ended by the stop too, which then returns
// as soon as its end is seen. Units 1 and 3 only: session numbers and unit
// indexes differ.
TEST_F(TemperatureMonitor, StopEndsToolsThatNeverReported) {
    UseSimDisks({Celsius(1, 41), Celsius(3, 41)});
    UseFakeTool();
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return FakeToolArgs().size() == 2 && Pid(1) != 0 && Pid(3) != 0; }));
    std::vector<std::string> args = FakeToolArgs();
    for (std::string& a : args) a = Trim(a);
    std::sort(args.begin(), args.end());  // the two tools write their lines in either order
    EXPECT_EQ(args, (std::vector<std::string>{"/1 /TM /DETAIL /DELAY:900", "/3 /TM /DETAIL /DELAY:900"}));

    StopSMThread();
    EXPECT_EQ(NumSmartmon.load(), 0);
    EXPECT_LT(CountLog("Waiting for SmartMonitor thread to stop"), 20);  // well within the bound
    EXPECT_TRUE(WaitForNoChildren());
    ASSERT_TRUE(RunEnded());
    EXPECT_EQ(TempOffs(), 0);
}

// Clients that are no tool: one that sends nothing, one that sends 10,000
// bytes, one that leaves after part of a report, one that stops half way
// and holds the pipe. None changes a unit, each that sent something is
// logged, and the pipe serves on.
TEST_F(TemperatureMonitor, BadClientsChangeNothingElse) {
    UseSimDisks({Celsius(0, 41), Celsius(2, 41), Celsius(4, 41)});
    UseFakeTool();
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return FakeToolArgs().size() == 3 && Pid(0) && Pid(2) && Pid(4); }));
    ULONG temps[MAX_UNITS], counts[MAX_UNITS], pids[MAX_UNITS];
    for (int u = 0; u < MAX_UNITS; u++) {
        temps[u] = Temp(u);
        counts[u] = Realloc(u);
        pids[u] = Pid(u);
    }

    ASSERT_TRUE(SendReport(""));
    ASSERT_TRUE(SendReport("2\tx\t77\t0\t" + std::string(10000, 'x')));
    ASSERT_TRUE(WaitForLog([] { return CountLog("Report rejected, longer than 256 bytes: \"2\\tx\\t77") == 1; }));
    ASSERT_TRUE(SendReport("9\tpart"));
    ASSERT_TRUE(WaitForLog([] { return CountLog("Report rejected, no temperature: \"9\\tpart\"") == 1; }));
    // one that stops half way and keeps the pipe: dropped, and what came is no report
    int fd = HoldPipe("4\tx\t6");
    ASSERT_GE(fd, 0);
    ASSERT_TRUE(WaitForLog([] { return CountLog("Report rejected, no count of reallocated blocks: \"4\\tx\\t6\"") == 1; }));
    close(fd);
    ASSERT_TRUE(SendReport("0\tx\t55\t0"));
    ASSERT_TRUE(WaitFor([] { return Temp(0) == 55; }));

    for (int u = 1; u < MAX_UNITS; u++) {
        EXPECT_EQ(Temp(u), temps[u]) << "unit " << u;
        EXPECT_EQ(Realloc(u), counts[u]) << "unit " << u;
        EXPECT_EQ(Pid(u), pids[u]) << "unit " << u;
    }
    EXPECT_EQ(CountLog("Report rejected"), 3);
    EXPECT_EQ(NumSmartmon.load(), 3);
    EXPECT_EQ(TempOffs(), 0);
}

// A report written in pieces is one report, taken once its client has
// ended: no piece reaches the row on its own.
TEST_F(TemperatureMonitor, ReportInPiecesIsTakenWhole) {
    UseSimDisks({Celsius(0, 41), Celsius(3, 41)});
    UseFakeTool();
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Pid(0) && Pid(3); }));
    int fd = HoldPipe("3\tZen");
    ASSERT_GE(fd, 0);
    for (const char* piece : {"tro\t4", "1\t0\n"}) {
        // the monitor has read what came so far before the next piece comes
        ASSERT_TRUE(WaitFor([fd] { return Unread(fd) == 0; }));
        ASSERT_EQ(write(fd, piece, strlen(piece)), (ssize_t)strlen(piece));
    }
    ASSERT_TRUE(WaitFor([fd] { return Unread(fd) == 0; }));
    EXPECT_EQ(Temp(3), NO_TEMPERATURE) << "nothing before the report is whole";
    close(fd);
    ASSERT_TRUE(WaitFor([] { return Temp(3) == 41; }));
    EXPECT_EQ(Temp(0), NO_TEMPERATURE);
    EXPECT_EQ(CountLog("Report rejected"), 0);
    EXPECT_EQ(TempOffs(), 0);
}

// Clients that send a report and leave without reading the pipe's answer:
// each one's end is its own, its report is taken, and more than ten of
// them in a row leave monitoring on.
TEST_F(TemperatureMonitor, ClientsThatLeaveWithoutTheAnswerAreTheirOwnEnd) {
    UseSimDisks({Celsius(0, 41)});
    UseFakeTool();
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Pid(0) != 0; }));
    for (ULONG t = 60; t < 72; t++) {
        int fd = HoldPipeUnanswered("0\tx\t" + std::to_string(t) + "\t0");
        ASSERT_GE(fd, 0);
        // read while the client is still there, so its end comes as a reset
        ASSERT_TRUE(WaitFor([fd] { return Unread(fd) == 0; }));
        close(fd);
        ASSERT_TRUE(WaitFor([t] { return Temp(0) == t; })) << t;
    }
    EXPECT_EQ(CountLog("DosRead"), 0);
    EXPECT_EQ(TempOffs(), 0);
    EXPECT_EQ(NumSmartmon.load(), 1);
}

// A start while a run is still going stops that run first: its pipe holds
// the name and its tools must not report into the new run.
TEST_F(TemperatureMonitor, StartOverARunningRunStopsItFirst) {
    UseSimDisks({Celsius(0, 41)});
    UseFakeTool();
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Pid(0) != 0; }));
    ULONG first = Pid(0);
    StartSMThread();
    ASSERT_TRUE(WaitFor([first] { return Pid(0) != 0 && Pid(0) != first; }));
    EXPECT_EQ(NumSmartmon.load(), 1);
    EXPECT_EQ(CountLog("Stopping SmartMonitor Thread"), 1);
    EXPECT_EQ(CountLog("Starting SmartMonitor Thread"), 2);
    EXPECT_EQ(CountLog("DosCreateNPipe"), 0);
    EXPECT_TRUE(WaitFor([] { return ChildPids().size() == 1; }));
}

// No tool to be found: every start fails (told on standard output), the
// run ends at once, and the window hears nothing.
TEST_F(TemperatureMonitor, ToolMissingEndsTheRunQuietly) {
    UseSimDisks({Celsius(0, 41), Celsius(1, 41)});
    setenv("PATH", "/nonexistent", 1);
    ::testing::internal::CaptureStdout();
    StartSMThread();
    ASSERT_TRUE(RunEnded());
    std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "DosStartSession error : return code = 2\nDosStartSession error : return code = 2\n");
    EXPECT_EQ(NumSmartmon.load(), 0);
    EXPECT_TRUE(options & OPT_TEMPCHECK);
    EXPECT_EQ(TempOffs(), 0);
    EXPECT_TRUE(PipeFiles().empty());
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Starting SmartMonitor Thread", "SmartMonitor thread started",
                                                    "Smartmon thread ending"}));
}

TEST_F(TemperatureMonitor, NothingWhileTheSettingIsOff) {
    UseSimDisks({Celsius(0, 41)});
    options &= ~OPT_TEMPCHECK;
    // the threads by id: one of an earlier test (or the font warmer) may
    // end meanwhile, and none may begin
    const std::set<int> before = support::ThreadIds();
    StartSMThread();
    EXPECT_TRUE(PipeFiles().empty());
    EXPECT_TRUE(LogLines().empty());
    for (int id : support::ThreadIds()) EXPECT_TRUE(before.count(id)) << "a thread began: " << id;

    StopSMThread();
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"Stopping SmartMonitor Thread"}));
}

// The disks and the tool are set up while the stand-in's threads run, and
// one of them reads the environment (for the fonts): the setup adds no
// name, which would move the environment's array under that reader.
TEST_F(TemperatureMonitor, SettingUpAddsNoNameToTheEnvironment) {
    auto names = [] {
        size_t n = 0;
        while (environ[n]) n++;
        return n;
    };
    char** const array = environ;
    const size_t before = names();
    UseSimDisks({Celsius(0, 41)});
    UseFakeTool();
    EXPECT_EQ(names(), before);
    EXPECT_EQ(environ, array) << "the environment moved";
}

// Stop and start a hundred times over, sometimes at once, sometimes once
// the tools run, sometimes once they have reported. Nothing may be left:
// no tool, no socket, no thread, no session end unread.
TEST_F(TemperatureMonitor, StressHundredRestarts) {
    UseSimDisks({Celsius(0, 41), Celsius(1, 42), Celsius(2, 43), Celsius(3, 44)});
    int threads = ThreadCount();
    for (int i = 0; i < 100; i++) {
        StartSMThread();
        if (i % 3 == 1) WaitFor([] { return Pid(0) && Pid(1) && Pid(2) && Pid(3); }, 10000);
        if (i % 10 == 5) WaitFor([] { return Temp(0) == 41 && Temp(3) == 44; }, 10000);
        StopSMThread();
        ASSERT_EQ(NumSmartmon.load(), 0) << "restart " << i;
    }
    EXPECT_TRUE(WaitForNoChildren());
    EXPECT_TRUE(PipeFiles().empty());
    EXPECT_TRUE(WaitForLog([] { return CountLog("Smartmon thread ending") == 100; }));
    EXPECT_TRUE(WaitFor([threads] { return ThreadCount() <= threads; }));
    EXPECT_EQ(CountLog("SmartMonitor thread started"), 100);
    // every tool the stops ended was seen ending, each exactly once
    int killed = CountLog("Unit ");  // no reallocated blocks: only the stops' lines
    EXPECT_GT(killed, 0);
    EXPECT_EQ(CountLog("Smartmon termination rc = 0"), killed);
    EXPECT_EQ(CountLog("Smartmon termination rc = "), CountLog("Smartmon termination rc = 0"));
    EXPECT_EQ(CountLog("DosCreate"), 0);
    EXPECT_EQ(CountLog("DosKillProcess"), 0);
    EXPECT_EQ(TempOffs(), 0);
}

}  // namespace

namespace {

// Sixteen tools, one per disk, as in-process clients on the manual clock:
// each sends its report, waiting its turn while the pipe is taken (trying
// every 10 ms, giving up after 120 s), then sleeps its one-minute interval.
// The test moves the clock only while every tool is asleep, so what the
// monitor serves depends on its own waits alone.
class FakeTools {
public:
    explicit FakeTools(int n) : n_(n) {
        for (int u = 0; u < n_; u++) {
            wake_[u] = 0;
            reports_[u] = 0;
            threads_.emplace_back([this, u] { Run(u); });
        }
    }
    ~FakeTools() {
        // A tool's sleep ends on the stop too: one that only now goes to
        // sleep (after the step below) sees it before it waits.
        stop_ = true;
        os2::clock::Advance(1);
        for (auto& t : threads_) t.join();
    }
    // Real-time bounded: every tool asleep, its wake-up still ahead.
    bool Asleep() {
        auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            uint64_t now = os2::clock::NowMs();
            bool asleep = true;
            for (int u = 0; u < n_ && asleep; u++) asleep = wake_[u] > now;
            if (asleep) return true;
            if (std::chrono::steady_clock::now() > end) return false;
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }
    // The clock's next step: to the first wake-up, in 10 ms steps while a
    // tool waits for its turn.
    uint64_t Step() {
        uint64_t now = os2::clock::NowMs(), first = UINT64_MAX;
        bool waiting = false;
        for (int u = 0; u < n_; u++) {
            first = std::min<uint64_t>(first, wake_[u]);
            waiting |= turn_[u].load();
        }
        return std::min<uint64_t>(first - now, waiting ? 10 : 1000);
    }
    int Reports(int u) { return reports_[u]; }

private:
    // The deadline shown is the one slept to: a DosSleep would take the
    // clock again, and a step between the two would leave the tool asleep
    // past the wake-up the test waits for.
    void Sleep(int u, ULONG ms) {
        const uint64_t deadline = os2::clock::NowMs() + ms;
        wake_[u] = deadline;
        std::mutex m;
        std::condition_variable cv;
        std::unique_lock<std::mutex> lk(m);
        os2::clock::WaitUntil(lk, cv, deadline, [this] { return stop_.load(); });
        wake_[u] = 0;
    }
    void Run(int u) {
        std::string report = std::to_string(u) + "\tsim\t" + std::to_string(30 + u) + "\t0\n";
        while (!stop_) {
            turn_[u] = true;
            for (ULONG waited = 0; !stop_; waited += 10) {
                HFILE h = 0;
                ULONG action = 0, written = 0;
                if (DosOpen(SMARTMON_PIPE, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                            OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, NULL) == NO_ERROR) {
                    if (DosWrite(h, report.data(), (ULONG)report.size(), &written) == NO_ERROR) reports_[u]++;
                    DosClose(h);
                    break;
                }
                if (waited >= 120000) break;
                Sleep(u, 10);
            }
            turn_[u] = false;
            if (!stop_) Sleep(u, 60000);
        }
        wake_[u] = UINT64_MAX;
    }
    int n_;
    std::atomic<bool> stop_{false};
    std::atomic<uint64_t> wake_[MAX_UNITS];
    std::atomic<bool> turn_[MAX_UNITS] = {};
    std::atomic<int> reports_[MAX_UNITS];
    std::vector<std::thread> threads_;
};

// Sixteen disks checked every minute: after a report the next waiting tool
// is served at once, so every unit has its temperature before two minutes
// and every tool gets its turn every minute after.
TEST_F(TemperatureMonitor, SixteenDisksEveryMinuteAllGetTheirTurn) {
    ticker_.reset();  // the clock moves only as this test says
    setenv("PATH", "/usr/bin:/bin", 1);
    std::vector<SimUnit> units;
    for (int u = 0; u < MAX_UNITS; u++) units.push_back(Celsius(u, 30 + u));
    UseSimDisks(units);
    UseFakeTool();  // the sessions; their reports come from FakeTools
    TempCheckTime = 1;
    uint64_t start = os2::clock::NowMs();
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return NumSmartmon.load() == MAX_UNITS; }));
    uint64_t all = 0;
    {
        FakeTools tools(MAX_UNITS);
        while (os2::clock::NowMs() - start < 300000) {
            ASSERT_TRUE(tools.Asleep()) << "a tool did not get back to sleep";
            bool every = true;
            for (int u = 0; u < MAX_UNITS; u++) every &= Temp(u) != NO_TEMPERATURE;
            if (every && !all) all = os2::clock::NowMs() - start;
            os2::clock::Advance(std::min<uint64_t>(tools.Step(), start + 300000 - os2::clock::NowMs()));
        }
        EXPECT_GT(all, 0u) << "a unit never showed a temperature";
        EXPECT_LT(all, 120000u);
        RecordProperty("all_reported_ms", std::to_string(all));
        for (int u = 0; u < MAX_UNITS; u++) {
            EXPECT_EQ(Temp(u), ULONG(30 + u)) << "unit " << u;
            // at 0, 1, 2, 3 and 4 minutes
            EXPECT_GE(tools.Reports(u), 5) << "unit " << u;
        }
    }
    ticker_ = std::make_unique<Ticker>();
}

}  // namespace

namespace {

// A tool that dies takes its reading with it; the other unit keeps its own.
TEST_F(TemperatureMonitor, DeadToolsUnitHasNoTemperature) {
    UseSimDisks({Celsius(0, 41), Celsius(1, 42)});
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Temp(0) == 41 && Temp(1) == 42; }));
    ASSERT_EQ(kill((pid_t)Pid(0), SIGKILL), 0);
    EXPECT_TRUE(WaitFor([] { return Temp(0) == NO_TEMPERATURE; }));
    EXPECT_TRUE(WaitForLog([] { return CountLog("Smartmon termination rc = 137") == 1; }));
    EXPECT_EQ(Temp(1), 42u);
    EXPECT_EQ(Pid(0), 0u);
    EXPECT_EQ(NumSmartmon.load(), 1);
}

// Runs that end without the user: the window is told why, and no reading
// of the run is left.
TEST_F(TemperatureMonitor, ToolsThatEndByThemselvesAreTold) {
    UseSimDisks({Celsius(0, 41)});
    UseFakeTool("exit 0");
    StartSMThread();
    ASSERT_TRUE(recorder_->WaitFor([this] { return TempOffs() == 1; }));
    EXPECT_EQ(recorder_->LastParam(WM_TEMPOFF), TEMPOFF_ENDED);
    EXPECT_EQ(SmartmonError.load(), 0u);
    EXPECT_EQ(CountLog("Smartmon termination rc = 0"), 1);
}

TEST_F(TemperatureMonitor, PipeFailureIsToldAndLeavesNoReading) {
    UseSimDisks({Celsius(0, 41), Celsius(1, 41)});
    UseFakeTool();
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Pid(0) != 0 && Pid(1) != 0; }));
    ASSERT_TRUE(SendReport("0\tx\t41\t0"));
    ASSERT_TRUE(WaitFor([] { return Temp(0) == 41; }));
    // the handle goes away under the monitor
    ASSERT_EQ(DosClose(hPipe), 0u);
    ASSERT_TRUE(recorder_->WaitFor([this] { return TempOffs() == 1; }));
    EXPECT_EQ(recorder_->LastParam(WM_TEMPOFF), TEMPOFF_PIPE);
    EXPECT_EQ(CountLog("Pipe error 6 in SmartMonitor thread"), 1);
    EXPECT_EQ(Temp(0), NO_TEMPERATURE);
}

TEST_F(TemperatureMonitor, QueueFailureIsTold) {
    UseSimDisks({Celsius(0, 41)});
    UseFakeTool();
    HQUEUE taken = 0;
    ASSERT_EQ(DosCreateQueue(&taken, QUE_FIFO, SMARTMON_QUEUE), 0u);
    StartSMThread();
    ASSERT_TRUE(recorder_->WaitFor([this] { return TempOffs() == 1; }));
    EXPECT_EQ(recorder_->LastParam(WM_TEMPOFF), TEMPOFF_QUEUE);
    EXPECT_EQ(CountLog("DosCreateQueue error rc = 332"), 1);
    DosCloseQueue(taken);
}

// The pipe cannot be created: served by another (234), or its directory
// is not private (5). No run, and the window is told with the result.
TEST_F(TemperatureMonitor, PipeThatCannotBeCreatedIsTold) {
    UseSimDisks({Celsius(0, 41)});
    UseFakeTool();
    HPIPE other = 0;
    ASSERT_EQ(DosCreateNPipe(SMARTMON_PIPE, &other, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100), 0u);
    StartSMThread();
    ASSERT_TRUE(recorder_->WaitFor([this] { return TempOffs() == 1; }));
    EXPECT_EQ(recorder_->LastParam(WM_TEMPOFF), TEMPOFF_NOPIPE);
    EXPECT_TRUE(LogHas("DosCreateNPipe rc = 234"));
    DosClose(other);

    std::string dir = std::string(getenv("XDG_RUNTIME_DIR")) + "/os2/pipe";
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    StartSMThread();
    ASSERT_TRUE(recorder_->WaitFor([this] { return TempOffs() == 2; }));
    EXPECT_TRUE(LogHas("DosCreateNPipe rc = 5"));
    EXPECT_EQ(CountLog("Starting SmartMonitor Thread"), 0);
    EXPECT_TRUE(FakeToolArgs().empty());
    chmod(dir.c_str(), 0700);
}

// A client that opens the pipe and neither writes nor closes is dropped,
// and the tool waiting behind it gets its turn.
TEST_F(TemperatureMonitor, ClientHoldingThePipeIsDropped) {
    UseSimDisks({Celsius(0, 41), Celsius(1, 41)});
    UseFakeTool();
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return Pid(0) != 0 && Pid(1) != 0; }));
    int silent = HoldPipe("");
    ASSERT_GE(silent, 0);
    ASSERT_TRUE(SendReport("0\tx\t41\t0"));
    EXPECT_TRUE(WaitFor([] { return Temp(0) == 41; }));
    // one that wrote its whole report and holds on is dropped, and its
    // report taken
    int whole = HoldPipe("1\tx\t3\t0");
    ASSERT_GE(whole, 0);
    ASSERT_TRUE(SendReport("0\tx\t44\t0"));
    EXPECT_TRUE(WaitFor([] { return Temp(0) == 44; }));
    EXPECT_EQ(Temp(1), 3u);
    close(silent);
    close(whole);
    EXPECT_EQ(CountLog("DosRead"), 0);
    EXPECT_EQ(CountLog("Report rejected"), 0);
    EXPECT_EQ(TempOffs(), 0);
}

// A run with the real tool, its test run here in a process of its own with
// $TMPDIR at a folder of ours: once that test has ended, nothing of it is
// left there (its folder, the log, the fixture, the pipes).
TEST(TemperatureFolders, ARunWithTheToolLeavesNothingBehind) {
    support::TempDir tmp("vantrel-temp-run");
    ASSERT_NE(tmp.path(), "");
    const std::string out = tmp.path() + "/output";
    ASSERT_EQ(support::RunSelf("TemperatureMonitor.TemperaturesArriveAndStopEndsTheTools", tmp.path(), out), 0)
        << support::ReadFile(out);
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(tmp.path()))
        if (e.path() != out) left.push_back(e.path());
    EXPECT_EQ(left, std::vector<std::string>{}) << support::ReadFile(out);
}

}  // namespace
