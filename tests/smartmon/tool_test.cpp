// The real tool, started as a session the way the monitor starts it, on a
// sim fixture, reporting through a real pipe served here.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

#include "tests/smartmon/fake_sysfs.h"
#include "os2.h"

namespace fs = std::filesystem;

namespace {

// One unit for each behaviour: a set reading, a reading of N/A, an end code, and a unit with no
// temperature given, which the tests expect to read 41 C with 2 reallocated. Units above 3 do not
// exist here.
const char kFixture[] = R"({
  "units": [
    { "unit": 0, "model": "Zentro ZD800A-01", "temperature": { "value": 41, "reallocated": 2 } },
    { "unit": 1, "model": "Zentro ZD400", "temperature": "N/A" },
    { "unit": 2, "model": "Zentro ZD200", "temperature": { "exit": 5 } },
    { "unit": 3, "model": "Zentro ZD100" }
  ]
})";

// SetUp prepares a private folder, the environment and the queue that hears of ended sessions. A
// test then calls Serve before Start, takes reports with NextReport, and calls EndCode once for
// each session. The queue is first in, first out, so an end code left unread would be taken for
// that of the next session.
class Tool : public ::testing::Test {
protected:
    void SetUp() override {
        char tmpl[] = "/tmp/smartmon-tool-XXXXXX";
        dir = mkdtemp(tmpl);
        chmod(dir.c_str(), 0700);
        std::ofstream(dir + "/fixture.json") << kFixture;
        // Sessions inherit this process's environment, so both variables must be set before Start.
        setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
        setenv("OS2_IBMS506", ("sim:" + dir + "/fixture.json").c_str(), 1);
        ASSERT_EQ(DosCreateQueue(&queue, QUE_FIFO, "\\QUEUES\\SMTHREAD"), NO_ERROR);
    }
    void TearDown() override {
        // Zero when the test never called Serve.
        if (pipe) DosClose(pipe);
        DosCloseQueue(queue);
        fs::remove_all(dir);
    }

    void Serve() {
        // The server end only reads. NP_NOWAIT makes connecting and reading return at once, which
        // lets NextReport keep to its deadline, and the 1 allows a single instance, so only one
        // tool can hold the pipe at a time.
        ASSERT_EQ(DosCreateNPipe("\\PIPE\\IBMHDD", &pipe, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100),
                  NO_ERROR);
        // With no client yet, a connect that does not wait returns this code, and the pipe listens
        // from here on.
        ASSERT_EQ(DosConnectNPipe(pipe), ERROR_PIPE_NOT_CONNECTED);
    }

    PID Start(const std::string& args) {
        STARTDATA sd{};
        sd.Length = STARTDATA_FULL_LENGTH;
        // The termination queue is told of child sessions only, so EndCode depends on this.
        sd.Related = SSF_RELATED_CHILD;
        sd.FgBg = SSF_FGBG_BACK;
        sd.PgmName = const_cast<PSZ>(SMARTMON);
        sd.PgmInputs = (PBYTE)args.c_str();
        sd.TermQ = (PBYTE) "\\QUEUES\\SMTHREAD";
        sd.InheritOpt = SSF_INHERTOPT_PARENT;
        sd.PgmControl = SSF_CONTROL_INVISIBLE;
        ULONG id = 0;
        PID pid = 0;
        EXPECT_EQ(DosStartSession(&sd, &id, &pid), NO_ERROR);
        return pid;
    }

    // One whole report, served as the monitor serves the pipe (bounded).
    std::optional<std::string> NextReport() {
        std::string got;
        auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (std::chrono::steady_clock::now() < until) {
            // Asked anew on each round, as the result tells the client's state: not connected
            // until a tool opens the pipe, NO_ERROR while it is open, and a broken pipe once the
            // tool has closed its end.
            APIRET rc = DosConnectNPipe(pipe);
            if (rc == ERROR_PIPE_NOT_CONNECTED) {
                usleep(5000);
                continue;
            }
            if (rc != NO_ERROR && rc != ERROR_BROKEN_PIPE) {
                ADD_FAILURE() << "connect " << rc;
                return std::nullopt;
            }
            char buf[256];
            ULONG n = 0;
            APIRET read = DosRead(pipe, buf, sizeof buf, &n);
            if (read == NO_ERROR) got.append(buf, n);
            // The tool's close marks the end of a report, but bytes may still be waiting then. The
            // report is complete only when the pipe is closed and a read brings nothing more.
            if (rc == ERROR_BROKEN_PIPE && (read != NO_ERROR || n == 0)) {
                // The single instance must be disconnected and set listening again before the next
                // tool can open it.
                DosDisConnectNPipe(pipe);
                DosConnectNPipe(pipe);
                return got;
            }
            if (read == ERROR_NO_DATA) usleep(5000);
        }
        return std::nullopt;
    }

    USHORT EndCode() {
        REQUESTDATA req;
        ULONG cb;
        void* p = nullptr;
        BYTE prio;
        // Blocks until a session has ended, with no time limit.
        EXPECT_EQ(DosReadQueue(queue, &req, &cb, &p, 0, DCWW_WAIT, &prio, 0), NO_ERROR);
        // The queue entry holds two 16-bit numbers, the session's id and then its end code. The
        // reader owns the buffer and frees it.
        USHORT e[2] = {};
        if (p) memcpy(e, p, 4), DosFreeMem(p);
        return e[1];
    }

    std::string dir;
    HPIPE pipe = 0;
    HQUEUE queue = 0;
};

TEST_F(Tool, ReportsCelsiusThenFahrenheit) {
    Serve();
    PID pid = Start("/0 /TM /DETAIL /DELAY:900 ");
    EXPECT_EQ(NextReport(), "0\tsim unit 0\t41\t2\n");
    // The long delay keeps the tool waiting after its first report, so it is still there to be
    // killed; a killed tool's end code is 0.
    ASSERT_EQ(DosKillProcess(DKP_PROCESS, pid), NO_ERROR);
    EXPECT_EQ(EndCode(), 0);

    pid = Start("/3 /TM /DETAIL /DELAY:900 /F");
    EXPECT_EQ(NextReport(), "3\tsim unit 3\t106\t2\n") << "the default reading, 41 C";
    ASSERT_EQ(DosKillProcess(DKP_PROCESS, pid), NO_ERROR);
    EXPECT_EQ(EndCode(), 0);
}

TEST_F(Tool, CopiesTakeTurns) {
    Serve();
    PID a = Start("/0 /TM /DETAIL /DELAY:900 ");
    PID b = Start("/3 /TM /DETAIL /DELAY:900 ");
    std::vector<std::string> reports;
    for (int i = 0; i < 2; ++i) {
        auto r = NextReport();
        ASSERT_TRUE(r);
        reports.push_back(*r);
    }
    // Which copy gets the pipe first is not fixed. Sorting puts the report that begins with "0"
    // before the one that begins with "3".
    std::sort(reports.begin(), reports.end());
    EXPECT_EQ(reports[0], "0\tsim unit 0\t41\t2\n");
    EXPECT_EQ(reports[1], "3\tsim unit 3\t41\t2\n");
    DosKillProcess(DKP_PROCESS, a);
    DosKillProcess(DKP_PROCESS, b);
    // Waits for both copies to be gone before TearDown removes their folder.
    EndCode();
    EndCode();
}

TEST_F(Tool, NotAvailableThenWaitsToBeEnded) {
    Serve();
    PID pid = Start("/1 /TM /DETAIL /DELAY:900 ");
    EXPECT_EQ(NextReport(), "1\tN/A");
    ASSERT_EQ(DosKillProcess(DKP_PROCESS, pid), NO_ERROR) << "still there to be killed";
    EXPECT_EQ(EndCode(), 0);
}

TEST_F(Tool, EndCodes) {
    Serve();
    struct Case {
        const char* args;
        USHORT code;
    };
    const Case cases[] = {
        {"/2 /TM /DETAIL /DELAY:900 ", 5},   // the fixture's exit
        {"/4 /TM /DETAIL /DELAY:900 ", 2},   // no such unit in the fixture
        {"/16 /TM /DETAIL /DELAY:900 ", 2},  // no such unit at all
        {"/0 /TM /DELAY:soon", 1},
        {"/TM /DETAIL", 1},
        {"/0 /BOGUS", 1},
        {"/0 /DETAIL /DELAY:60", 0},  // without /TM one report, then done
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        Start(c.args);
        EXPECT_EQ(EndCode(), c.code);
    }
    // The report outlives the tool that wrote it and waits in the pipe. Being the first one read,
    // it also shows that no earlier row sent a report.
    EXPECT_EQ(NextReport(), "0\tsim unit 0\t41\t2\n") << "the one report of the run without /TM";
}

TEST_F(Tool, NoPipeNoReport) {
    // Serve is not called, so there is no pipe to open, and the tool ends with 3.
    Start("/0 /TM /DETAIL /DELAY:900 ");
    EXPECT_EQ(EndCode(), 3);
}

TEST_F(Tool, BadFixtureStopsTheTool) {
    Serve();
    // Replaces the file SetUp wrote; the tool finds it by the same path when it starts.
    std::ofstream(dir + "/fixture.json") << "{ \"units\": [ { \"unit\": 99 } ] }";
    Start("/0 /TM /DETAIL /DELAY:900 ");
    EXPECT_EQ(EndCode(), 1);
}

// Refused as the driver refuses them: a clear message and the bad-arguments
// end, not an abort or a start that hangs.
TEST_F(Tool, OversizedNumberOrAFifoStopsTheTool) {
    Serve();
    // 1e400 is beyond the largest double, about 1.8e308.
    std::ofstream(dir + "/fixture.json") << "{\"units\":[{\"unit\":1e400}]}";
    Start("/0 /TM /DETAIL /DELAY:900 ");
    EXPECT_EQ(EndCode(), 1);
    fs::remove(dir + "/fixture.json");
    // Opening a FIFO for reading normally blocks until a writer comes, and none does here; a tool
    // stuck there would leave EndCode waiting.
    ASSERT_EQ(mkfifo((dir + "/fixture.json").c_str(), 0600), 0);
    Start("/0 /TM /DETAIL /DELAY:900 ");
    EXPECT_EQ(EndCode(), 1);
}

TEST_F(Tool, ReadsTheMachinesSensorsOnLinux) {
    std::string sysfs = smartmontest::MakeFakeSysfs();
    // Replaces the fixture that SetUp chose.
    setenv("OS2_IBMS506", "linux", 1);
    setenv("OS2_SYSFS", sysfs.c_str(), 1);
    Serve();
    // sda on ATA port 1 is unit 0, sdb on port 2 unit 2; the NVMe disk
    // takes the first free unit.
    struct Case {
        const char* args;
        const char* report;
    };
    // 30 C is 86 F. The reallocated count is 0 because the fake tree has no S.M.A.R.T. data.
    const Case cases[] = {
        {"/0 /TM /DETAIL /DELAY:900 ", "0\tsda drivetemp\t41\t0\n"},
        {"/2 /TM /DETAIL /DELAY:900 /F", "2\tsdb drivetemp\t86\t0\n"},
        {"/1 /TM /DETAIL /DELAY:900 ", "1\tnvme0n1 nvme\t39\t0\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.args);
        PID pid = Start(c.args);
        EXPECT_EQ(NextReport(), c.report);
        DosKillProcess(DKP_PROCESS, pid);
        EXPECT_EQ(EndCode(), 0);
    }
    Start("/3 /TM /DETAIL /DELAY:900 ");
    EXPECT_EQ(EndCode(), 2) << "no disk on unit 3";

    // Without its sensor a disk reports N/A.
    fs::remove_all(sysfs + "/class/hwmon/hwmon3");
    PID pid = Start("/0 /TM /DETAIL /DELAY:900 ");
    EXPECT_EQ(NextReport(), "0\tN/A");
    DosKillProcess(DKP_PROCESS, pid);
    EXPECT_EQ(EndCode(), 0);
    // SetUp sets OS2_IBMS506 anew for each test but not this variable, which would otherwise point
    // later tests at a removed tree.
    unsetenv("OS2_SYSFS");
    fs::remove_all(sysfs);
}

}  // namespace
