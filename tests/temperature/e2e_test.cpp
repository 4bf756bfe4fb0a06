// Temperature monitoring in the whole program: the real VantrelMain on the
// headless display with simulated disks and the real temperature tool on
// PATH, turned on, rescaled and off through the Setup dialog as a user
// would, and read back from what the window shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include <sys/stat.h>

#include "os2/dos/clock.h"
#include "tests/other_user.h"
#include "tests/ui/harness.h"  // the end-to-end harness of tests/ui
#include "os2/pm/testing.h"
#include "vantrel.h"
#include "tests/support/clock.h"

namespace {

using ui_test::Disk;
using ui_test::json;

const std::string kDeg = "\xC2\xB0";  // the degree sign, as the dump gives it in UTF-8

ULONG Temp(int u) { return std::atomic_ref<ULONG>(sd[u].Temperature).load(); }

class TemperatureProgram : public ui_test::Vantrel {
protected:
    void SetUp() override {
        Vantrel::SetUp();
        ProvideSmartmon(SMARTMON_PATH);
    }

    json SetupBox() { return TopLevel("Setup"); }

    // Waits for the box that tells the user monitoring has stopped, finds
    // text in it and dismisses it: checking is then off and the row gone.
    void ExpectStoppedBox(const std::string& caption, const std::string& text) {
        // the box's frame may be in the window dump before its texts are
        auto says = [&] {
            std::vector<std::string> texts = BoxTexts(TopLevel(caption));
            return std::find(texts.begin(), texts.end(), text) != texts.end();
        };
        ASSERT_TRUE(support::DriveClock([&] { return !TopLevel(caption).is_null(); })) << caption;
        EXPECT_TRUE(support::DriveClock(says)) << text << "\nthe box says: " << TopLevel(caption).dump();
        DismissBox(caption);
        EXPECT_FALSE(options & OPT_TEMPCHECK);
        EXPECT_FALSE(RowShown());
    }

    // Closes with F3; the profile then starts the next run with checking
    // off, or (kept) on, to try again.
    void ExpectClosedWithCheckingOff(bool kept = false) {
        EXPECT_EQ(CloseWithF3(), 0);
        ULONG stored = 0;
        ASSERT_TRUE(ProfileValue("Options", stored));
        EXPECT_EQ(stored & OPT_TEMPCHECK, kept ? (ULONG)OPT_TEMPCHECK : 0u);
    }

    // Opens Setup from the window's menu command, clicks the given
    // controls and presses OK; true once the dialog is gone.
    bool SetupClicks(const std::vector<ULONG>& clicks) {
        WinPostMsg(mainwin, WM_COMMAND, MPFROMSHORT(IDM_SETUP), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        if (!WaitFor([this] { return !SetupBox().is_null(); })) return false;
        HWND dlg = SetupBox()["hwnd"].get<HWND>();
        for (ULONG id : clicks) WinPostMsg(WinWindowFromID(dlg, id), BM_CLICK, MPVOID, MPVOID);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return support::DriveClock([this] { return SetupBox().is_null(); });
    }

    // Opens Setup, posts the messages to its controls and presses cmd.
    bool SetupPosts(const std::vector<std::pair<ULONG, std::pair<ULONG, MPARAM>>>& posts, ULONG cmd = DID_OK) {
        WinPostMsg(mainwin, WM_COMMAND, MPFROMSHORT(IDM_SETUP), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        if (!WaitFor([this] { return !SetupBox().is_null(); })) return false;
        HWND dlg = SetupBox()["hwnd"].get<HWND>();
        for (auto& p : posts) WinPostMsg(WinWindowFromID(dlg, p.first), p.second.first, p.second.second, MPVOID);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return support::DriveClock([this] { return SetupBox().is_null(); });
    }
    int LogCount(const std::string& what) {
        std::string log = LogText();
        int n = 0;
        for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) n++;
        return n;
    }

    // One disk at 41 degrees, the program started and checking turned on
    // through Setup: back once the tool's first report is in.
    void StartWithOneReportingDisk() {
        Disk a(0);
        a.temperature = {{"value", 41}, {"reallocated", 0}};
        UseDisks({a});
        Start();
        ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
        ASSERT_TRUE(support::DriveClock([] { return Temp(0) == 41; }));
    }

    std::string TempRow() { return Text(ID_VAL_TEMP); }
    bool RowShown() {
        json c = Control(ID_VAL_TEMP);
        return !c.is_null() && c.value("visible", false);
    }
};

TEST_F(TemperatureProgram, RowShowsTheToolsReportsInEitherScale) {
    Disk a(0, "Zentro ZD800A-01"), b(3, "Zentro ZD400");
    a.temperature = {{"value", 41}, {"reallocated", 0}};
    b.temperature = {{"value", 40}, {"reallocated", 0}};
    UseDisks({a, b});
    Start();
    EXPECT_FALSE(RowShown());

    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    EXPECT_TRUE(options & OPT_TEMPCHECK);
    // the window is laid out anew just after the dialog has gone
    EXPECT_TRUE(support::DriveClock([this] { return RowShown(); }));
    // before the tools have reported the row says N/A, once they have it
    // shows their figures at the next refresh
    Tick(2);
    if (Temp(0) == NO_TEMPERATURE) {
        EXPECT_NE(TempRow().find("    N/A"), std::string::npos) << TempRow();
    }
    ASSERT_TRUE(support::DriveClock([] { return Temp(0) == 41 && Temp(3) == 40; }));
    Tick();
    EXPECT_EQ(TempRow(), "   41" + kDeg + "C    40" + kDeg + "C ") << TempRow();

    ASSERT_TRUE(SetupClicks({ID_FAHRENHEIT}));
    EXPECT_EQ(TempInC, 0u);
    ASSERT_TRUE(support::DriveClock([] { return Temp(3) == 104 && Temp(0) != NO_TEMPERATURE; }));
    Tick();
    EXPECT_NE(TempRow().find("  104" + kDeg + "F"), std::string::npos) << TempRow();
    EXPECT_EQ(CloseWithF3(), 0);
}

TEST_F(TemperatureProgram, NoDiskReportingShowsTheBoxAndTurnsMonitoringOff) {
    Disk a(0), b(1, "Zentro ZD400");
    a.temperature = "N/A";
    b.temperature = "N/A";
    UseDisks({a, b});
    Start();
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ExpectStoppedBox("Temperature reporting not supported",
                     "None of your disks report temperatures so monitoring has been turned off");
    ExpectClosedWithCheckingOff();
}

TEST_F(TemperatureProgram, FailingToolShowsTheErrorText) {
    Disk a(0);
    a.temperature = {{"exit", 2}};
    UseDisks({a});
    Start();
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ExpectStoppedBox("Temperature reporting not supported",
                     "Smartmon reported an error when invoked with /TM /DETAIL /DELAY:nnn");
    EXPECT_EQ(CloseWithF3(), 0);
}

TEST_F(TemperatureProgram, TurningItOffEndsTheToolsWithoutTheBox) {
    ASSERT_NO_FATAL_FAILURE(StartWithOneReportingDisk());
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    // the dialog is gone before the stop that follows it has run
    ASSERT_TRUE(support::DriveClock([] { return NumSmartmon.load() == 0; }));
    EXPECT_FALSE(RowShown());
    // the run's end comes and goes without a word to the user
    ASSERT_TRUE(support::DriveClock([this] { return LogText().find("Smartmon thread ending") != std::string::npos; }));
    Tick(2);
    EXPECT_TRUE(TopLevel("Temperature reporting not supported").is_null());
    EXPECT_EQ(CloseWithF3(), 0);
}

// Below zero is a figure like any other, but for -1 (0xFFFFFFFF), which
// is no reading; what no disk can be (250 °C) the tool reports as N/A.
TEST_F(TemperatureProgram, NegativeReadingsShowAsFiguresButNoReading) {
    Disk a(0), b(1, "Zentro ZD400"), c(2, "Zentro ZD200");
    a.temperature = {{"value", -5}, {"reallocated", 1}};
    b.temperature = {{"value", -1}, {"reallocated", 1}};
    c.temperature = {{"value", 250}, {"reallocated", 0}};
    UseDisks({a, b, c});
    Start();
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ASSERT_TRUE(support::DriveClock([this] {
        std::string log = LogText();
        return log.find("at -5\xF8" "C has 1") != std::string::npos && log.find("at -1\xF8" "C has 1") != std::string::npos &&
               log.find("Unit 1m [Zentro ZD200] does not report temperature") != std::string::npos;
    }));
    Tick(2);
    EXPECT_EQ(TempRow(), "   -5" + kDeg + "C     N/A     N/A ") << TempRow();
    EXPECT_EQ(CloseWithF3(), 0);
}

// A tool that stays silent for three of its intervals no longer shows its
// last reading as if it were live, and the log says when it falls silent
// and when it is heard again.
TEST_F(TemperatureProgram, SilentToolReadsNotAvailable) {
    Disk a(0);
    a.temperature = {{"value", 41}, {"reallocated", 0}};
    UseDisks({a});
    Start();
    ASSERT_TRUE(SetupPosts({{ID_TEMPCHECK, {BM_CLICK, MPVOID}}, {ID_TEMPTIME, {SPBM_SETCURRENTVALUE, MPFROMLONG(1)}}}));
    ASSERT_EQ(TempCheckTime, 1u);
    ASSERT_TRUE(support::DriveClock([] { return Temp(0) == 41; }));
    Tick(2);  // the first tick may only prime the counters
    EXPECT_EQ(TempRow(), "   41" + kDeg + "C ");
    // the tool reports once a minute of its own time; here none passes
    os2::pm::testing::AdvanceTime(160000);
    Tick();
    EXPECT_EQ(TempRow(), "   41" + kDeg + "C ") << "within three intervals";
    EXPECT_EQ(LogCount("smartmon has not reported"), 0);
    os2::pm::testing::AdvanceTime(15000);
    Tick();
    EXPECT_EQ(TempRow(), "    N/A ");
    Tick();
    // said once when the cell turns N/A, once when the tool is heard again
    EXPECT_EQ(LogCount("Unit 0m [Zentro ZD800A-01] smartmon has not reported in three intervals: temperature N/A\n"), 1);
    EXPECT_EQ(LogCount("smartmon reports again"), 0);
    // the tool's own minute has not passed: a report as it would send
    HFILE h = 0;
    ULONG action = 0, written = 0;
    ASSERT_EQ(DosOpen(SMARTMON_PIPE, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS,
                      OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, NULL), 0u);
    ASSERT_EQ(DosWrite(h, "0\tx\t42\t0\n", 8, &written), 0u);
    DosClose(h);
    ASSERT_TRUE(support::DriveClock([this] { return Temp(0) == 42 && LogCount("smartmon reports again") == 1; }));
    Tick();
    EXPECT_EQ(TempRow(), "   42" + kDeg + "C ");
    EXPECT_EQ(LogCount("Unit 0m [Zentro ZD800A-01] smartmon reports again\n"), 1);
    EXPECT_EQ(LogCount("smartmon has not reported"), 1);
    EXPECT_EQ(CloseWithF3(), 0);
}

// Every tool ends by itself: the user is told, and checking is off.
TEST_F(TemperatureProgram, ToolsThatEndShowTheBox) {
    Disk a(0);
    a.temperature = {{"exit", 0}};
    UseDisks({a});
    Start();
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ExpectStoppedBox("Temperature monitoring stopped",
                     "Smartmon stopped reporting temperatures so monitoring has been turned off. See vantrel.log");
    ExpectClosedWithCheckingOff();
}

// Another server holds the pipe's name: the user is told at once.
TEST_F(TemperatureProgram, PipeTakenShowsTheBox) {
    Disk a(0);
    a.temperature = {{"value", 41}, {"reallocated", 0}};
    UseDisks({a});
    Start();
    HPIPE other = 0;
    ASSERT_EQ(DosCreateNPipe(SMARTMON_PIPE, &other, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100), 0u);
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ExpectStoppedBox("Temperature monitoring stopped",
                     "Another program already receives the reports of smartmon so monitoring has been turned off. "
                     "See vantrel.log");
    EXPECT_NE(LogText().find("DosCreateNPipe rc = 234\n"), std::string::npos);
    DosClose(other);
    ExpectClosedWithCheckingOff(true);
}

// After such a failure the stored setting is the user's again once the
// user turns checking on and then off.
TEST_F(TemperatureProgram, AfterAKeptFailureTheUsersChoiceDecides) {
    Disk a(0);
    a.temperature = {{"value", 41}, {"reallocated", 0}};
    UseDisks({a});
    Start();
    HPIPE other = 0;
    ASSERT_EQ(DosCreateNPipe(SMARTMON_PIPE, &other, NP_ACCESS_INBOUND, NP_NOWAIT | 1, 1024, 1024, 100), 0u);
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    DismissBox("Temperature monitoring stopped");
    DosClose(other);
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ASSERT_TRUE(support::DriveClock([] { return Temp(0) == 41; }));
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ExpectClosedWithCheckingOff();
}

// The pipe's private folder is open to others: the pipe is not made there,
// and the user is told so.
TEST_F(TemperatureProgram, PipeFolderNotPrivateShowsTheBox) {
    Disk a(0);
    a.temperature = {{"value", 41}, {"reallocated", 0}};
    UseDisks({a});
    Start();
    const std::string dir = std::string(getenv("XDG_RUNTIME_DIR")) + "/os2/pipe";
    mkdir((std::string(getenv("XDG_RUNTIME_DIR")) + "/os2").c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ExpectStoppedBox("Temperature monitoring stopped",
                     "The pipe for the reports of smartmon could not be created so monitoring has been turned off. "
                     "See vantrel.log");
    EXPECT_NE(LogText().find("DosCreateNPipe rc = 5\n"), std::string::npos);
    chmod(dir.c_str(), 0700);
    ExpectClosedWithCheckingOff(true);
}

// The ends the monitor finds in a running run (a broken pipe, a queue that
// failed) each tell the user in words of their own; the user did not cause
// them, so the next start tries again.
class UnaskedEnd : public TemperatureProgram,
                   public ::testing::WithParamInterface<std::pair<ULONG, const char*>> {};

TEST_P(UnaskedEnd, ShowsItsBoxAndKeepsTheStoredSetting) {
    ASSERT_NO_FATAL_FAILURE(StartWithOneReportingDisk());
    WinPostMsg(mainwin, WM_TEMPOFF, MPFROMLONG(GetParam().first), MPVOID);
    ExpectStoppedBox("Temperature monitoring stopped", GetParam().second);
    ExpectClosedWithCheckingOff(true);
}

INSTANTIATE_TEST_SUITE_P(
    PipeOrQueue, UnaskedEnd,
    ::testing::Values(
        std::make_pair((ULONG)TEMPOFF_PIPE,
                       "Reading the reports of smartmon failed so monitoring has been turned off. See vantrel.log"),
        std::make_pair((ULONG)TEMPOFF_QUEUE,
                       "The ends of smartmon could not be watched so monitoring has been turned off. See vantrel.log")));

// Started from a folder anyone may write to, where another user planted a
// smartmon and a vantrel.log linked to a file of ours: the tool comes from
// PATH, the planted one never runs, and nothing is written through the link.
TEST_F(TemperatureProgram, PlantedToolAndLogInASharedFolderAreLeftAlone) {
    testusers::OtherUser other;
    if (!other.ok()) GTEST_SKIP() << "a second user is needed: " << other.why();
    const std::string shared = dir_ + "/shared", victim = dir_ + "/victim.txt", ran = shared + "/ran";
    ASSERT_EQ(chmod(dir_.c_str(), 0711), 0);
    ASSERT_EQ(mkdir(shared.c_str(), 0755), 0);
    ASSERT_EQ(chmod(shared.c_str(), 01777), 0);
    {
        FILE* f = fopen(victim.c_str(), "w");
        ASSERT_TRUE(f);
        fputs("mine\n", f);
        fclose(f);
    }
    ASSERT_EQ(other.Run([&] {
        const std::string tool = shared + "/smartmon";
        FILE* f = fopen(tool.c_str(), "w");
        if (!f) return 1;
        fprintf(f, "#!/bin/sh\nid > %s\n", ran.c_str());
        fclose(f);
        if (chmod(tool.c_str(), 0755) != 0) return 2;
        return symlink(victim.c_str(), (shared + "/vantrel.log").c_str()) == 0 ? 0 : 3;
    }), 0);
    ASSERT_EQ(chdir(shared.c_str()), 0);
    Disk a(0);
    a.temperature = {{"value", 41}, {"reallocated", 0}};
    UseDisks({a});
    Start();
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    EXPECT_TRUE(support::DriveClock([] { return Temp(0) == 41; })) << "the tool on PATH reports";
    EXPECT_EQ(CloseWithF3(), 0);
    EXPECT_EQ(access(ran.c_str(), F_OK), -1) << "the planted tool ran";
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), "mine\n");
    ASSERT_EQ(chdir(dir_.c_str()), 0);
}

// Monitoring gives up while Setup is open: Cancel keeps it off, and OK with
// the box still checked starts a new run.
class TempOffDuringSetup : public TemperatureProgram, public ::testing::WithParamInterface<ULONG> {};

TEST_P(TempOffDuringSetup, SettingFollowsTheRun) {
    ASSERT_NO_FATAL_FAILURE(StartWithOneReportingDisk());

    WinPostMsg(mainwin, WM_COMMAND, MPFROMSHORT(IDM_SETUP), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    ASSERT_TRUE(WaitFor([this] { return !SetupBox().is_null(); }));
    HWND dlg = SetupBox()["hwnd"].get<HWND>();
    SmartmonError = 0;
    WinPostMsg(mainwin, WM_TEMPOFF, MPVOID, MPVOID);
    const char* caption = "Temperature reporting not supported";
    ASSERT_TRUE(WaitFor([this, caption] { return !TopLevel(caption).is_null(); }));
    DismissBox(caption);
    ASSERT_TRUE(WaitFor([this, caption] { return TopLevel(caption).is_null(); }));
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(GetParam()), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    ASSERT_TRUE(support::DriveClock([this] { return SetupBox().is_null(); }));
    if (GetParam() == DID_CANCEL) {
        EXPECT_FALSE(options & OPT_TEMPCHECK);
        EXPECT_FALSE(RowShown());
    } else {
        // the box was still checked: a run of its own
        EXPECT_TRUE(support::DriveClock([this] { return LogCount("Starting SmartMonitor Thread") == 2; }));
        EXPECT_TRUE(options & OPT_TEMPCHECK);
        EXPECT_TRUE(support::DriveClock([this] { return RowShown(); }));
    }
    EXPECT_EQ(CloseWithF3(), 0);
    ULONG stored = 0;
    ASSERT_TRUE(ProfileValue("Options", stored));
    EXPECT_EQ(stored & OPT_TEMPCHECK, GetParam() == DID_CANCEL ? 0u : (ULONG)OPT_TEMPCHECK);
}

INSTANTIATE_TEST_SUITE_P(CancelOrOk, TempOffDuringSetup, ::testing::Values((ULONG)DID_CANCEL, (ULONG)DID_OK));

// A restart in the other scale, and checking turned off and on again: the
// row shows N/A from the moment it is back until the new run reports.
TEST_F(TemperatureProgram, RowShowsNoOldFigureAfterARestart) {
    ASSERT_NO_FATAL_FAILURE(StartWithOneReportingDisk());
    Tick(2);
    ASSERT_EQ(TempRow(), "   41" + kDeg + "C ");

    ASSERT_TRUE(SetupClicks({ID_FAHRENHEIT}));
    // no refresh has come since
    EXPECT_TRUE(WaitFor([this] { return TempRow() == "    N/A "; })) << TempRow();
    ASSERT_TRUE(support::DriveClock([] { return Temp(0) == 106; }));
    Tick();
    ASSERT_EQ(TempRow(), "  106" + kDeg + "F ");

    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ASSERT_TRUE(support::DriveClock([this] { return !RowShown(); }));
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    EXPECT_TRUE(WaitFor([this] { return RowShown() && TempRow() == "    N/A "; })) << TempRow();
    EXPECT_EQ(CloseWithF3(), 0);
}

}  // namespace
