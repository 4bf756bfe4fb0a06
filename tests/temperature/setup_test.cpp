// The Setup dialog. SetupDlgProc is tested on a dialog loaded without its
// modal loop: the states WM_INITDLG gives the controls, what clicks
// change, what OK takes. Setup is tested as the program runs it: from a
// window's procedure on a PM thread, with the dialog driven by messages
// posted from the test; that window stands for the monitor window, so the
// layout Setup gives it shows in its size.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "os2/dos/clock.h"
#include "tests/temperature/harness.h"
#include "os2/pm/testing.h"

using namespace temptest;

// Declared outside the unnamed namespace so that it names the program's own template; inside, the
// same line would declare a separate object with internal linkage.
extern const DLGRES SetupDialog;

namespace {

// The four globals that Setup edits. Their units differ: update is in milliseconds, tempCheckTime
// in minutes, and tempInC is 1 for Celsius and 0 for Fahrenheit.
struct Settings {
    LONG options;
    ULONG update;
    ULONG tempCheckTime;
    BOOL tempInC;
};

// Writes straight into the program's globals. Call it after EnterPrivateDir, which resets them,
// and before the dialog is loaded, because WM_INITDLG reads them.
void Apply(const Settings& s) {
    options = s.options;
    update = s.update;
    TempCheckTime = s.tempCheckTime;
    TempInC = s.tempInC;
}

bool Checked(HWND dlg, ULONG id) { return SHORT1FROMMR(WinSendDlgItemMsg(dlg, id, BM_QUERYCHECK, MPVOID, MPVOID)) != 0; }
bool Enabled(HWND dlg, ULONG id) { return WinIsWindowEnabled(WinWindowFromID(dlg, id)) != 0; }
// v starts at -1, which no case expects, so a query that writes nothing fails the comparison. A
// text length of 0 asks for the number instead of the text, and SPBQ_DONOTUPDATE leaves the field
// as it is.
LONG SpinValue(HWND dlg, ULONG id) {
    LONG v = -1;
    WinSendDlgItemMsg(dlg, id, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE));
    return v;
}

// The template as drawn on paper: frame, then each control's id, text and
// place in tab order.
TEST(SetupTemplate, MatchesTheDrawing) {
    EXPECT_EQ(SetupDialog.id, (ULONG)IDD_SETUP);
    EXPECT_STREQ(SetupDialog.pszTitle, "Setup");
    EXPECT_EQ(SetupDialog.flStyle, 0x94000090u);
    EXPECT_EQ(SetupDialog.flCreateFlags, FCF_TITLEBAR | FCF_SYSMENU);
    EXPECT_EQ((std::vector<int>{SetupDialog.x, SetupDialog.y, SetupDialog.cx, SetupDialog.cy}),
              (std::vector<int>{89, 106, 180, 80}));
    EXPECT_STREQ(SetupDialog.pszFont, "8.Helv");
    struct Want {
        LONG id;
        const char* text;
        int x, y, cx, cy;
    };
    // Row i is compared with item i, so a control added to the template needs its row at the same
    // place; ids cannot match them up, as several are -1. The degree sign is split off as "\xF8"
    // "C" because C and F are hex digits and would be read into the escape.
    const Want want[] = {
        {-1, "Refresh interval", 5, 50, 55, 30}, {252, "", 10, 58, 21, 10}, {-1, "seconds", 32, 58, 26, 8},
        {258, "Temperature", 65, 50, 110, 30}, {255, "Check every", 70, 63, 46, 8}, {256, "", 118, 63, 25, 10},
        {257, "mins", 145, 63, 16, 8}, {259, "Display in", 70, 53, 35, 8}, {260, "\xF8" "C", 105, 53, 20, 8},
        {261, "\xF8" "F", 125, 53, 20, 8}, {-1, "S.M.A.R.T.", 5, 18, 170, 32}, {-1, "Check S.M.A.R.T", 10, 36, 50, 8},
        {250, "Yes", 74, 36, 20, 8}, {251, "No", 101, 36, 20, 8},
        {-1, "Warning: Checking SMART wakes disks from sleep", 10, 28, 160, 8},
        {254, "Keep log of SMART checks", 10, 20, 105, 8}, {1, "~Ok", 50, 3, 36, 14}, {2, "~Cancel", 100, 3, 36, 14},
    };
    // Ends the test on a mismatch, since the loop indexes want by the template's count and could
    // read past its end.
    ASSERT_EQ(SetupDialog.cItems, sizeof want / sizeof want[0]);
    for (ULONG i = 0; i < SetupDialog.cItems; i++) {
        const DLGITEM& it = SetupDialog.items[i];
        SCOPED_TRACE(want[i].text);
        EXPECT_EQ(it.id, want[i].id);
        EXPECT_STREQ(it.pszText, want[i].text);
        EXPECT_EQ((std::vector<int>{it.x, it.y, it.cx, it.cy}),
                  (std::vector<int>{want[i].x, want[i].y, want[i].cx, want[i].cy}));
        EXPECT_TRUE(it.flStyle & WS_VISIBLE);
        EXPECT_EQ(it.lForeground, i == 14 ? 0xFF0000 : -1);
    }
}

// ---- SetupDlgProc on a dialog of this thread ----

class SetupDialogProc : public ::testing::Test {
protected:
    // EnterPrivateDir resets the globals, so a test's Apply has to follow it. OS2_PM is set before
    // WinInitialize, the first PM call here.
    void SetUp() override {
        EnterPrivateDir();
        setenv("OS2_PM", "headless", 1);
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
    }
    void TearDown() override {
        if (dlg_) WinDestroyWindow(dlg_);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    }
    // WinLoadDlg returns without running a message loop, so the tests send their messages instead
    // of posting them: a sent one has been handled when the call returns. dlg_ lets TearDown
    // destroy the dialog even when an assertion ends the test early.
    HWND Load() {
        dlg_ = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, SetupDlgProc, NULLHANDLE, IDD_SETUP, NULL);
        return dlg_;
    }
    HWND dlg_ = 0;
};

struct InitCase {
    const char* name;
    Settings in;
    BOOL found;
    LONG refresh, minutes;
    // tempEnabled is for the check box and its group; tempControls is for the five controls that
    // also need the box checked. The order must match the brace lists: two swapped bools would
    // still compile.
    bool yes, no, log, logEnabled, temp, tempEnabled, tempControls, celsius, fahrenheit;
};

TEST_F(SetupDialogProc, InitialStates) {
    // Milliseconds are cut to whole seconds, not rounded: 5000 shows as 5 and 1999 as 1. In the
    // third case the log bit is set yet its box is clear, because S.M.A.R.T. is off; in the last
    // the temperature bit is set yet its box is clear, because the tool was not found.
    const InitCase cases[] = {
        {"defaults", {OPT_SMARTCHECK | OPT_TITLEBAR, 5000, 15, 1}, 1, 5, 15,
         true, false, false, true, false, true, false, true, false},
        {"S.M.A.R.T. with its log, temperature in Fahrenheit", {OPT_SMARTCHECK | OPT_SMARTLOG | OPT_TEMPCHECK, 300000, 1440, 0}, 1, 300, 1440,
         true, false, true, true, true, true, true, false, true},
        {"S.M.A.R.T. off: the log box is off whatever the bit", {OPT_SMARTLOG | OPT_TEMPCHECK, 1999, 60, 1}, 1, 1, 60,
         false, true, false, false, true, true, true, true, false},
        {"tool not found: temperature all disabled", {OPT_SMARTCHECK | OPT_TEMPCHECK, 5000, 15, 1}, 0, 5, 15,
         true, false, false, true, false, false, false, true, false},
    };
    for (const InitCase& c : cases) {
        SCOPED_TRACE(c.name);
        Apply(c.in);
        SmartmonFound = c.found;
        HWND dlg = Load();
        ASSERT_NE(dlg, 0u);
        EXPECT_EQ(SpinValue(dlg, ID_REFRESH), c.refresh);
        EXPECT_EQ(SpinValue(dlg, ID_TEMPTIME), c.minutes);
        EXPECT_EQ(Checked(dlg, ID_SMART_YES), c.yes);
        EXPECT_EQ(Checked(dlg, ID_SMART_NO), c.no);
        EXPECT_EQ(Checked(dlg, ID_SMARTLOG), c.log);
        EXPECT_EQ(Enabled(dlg, ID_SMARTLOG), c.logEnabled);
        EXPECT_EQ(Checked(dlg, ID_TEMPCHECK), c.temp);
        EXPECT_EQ(Enabled(dlg, ID_TEMPCHECK), c.tempEnabled);
        EXPECT_EQ(Enabled(dlg, ID_TEMPGROUP), c.tempEnabled);
        for (ULONG id : {ID_TEMPTIME, ID_TEMPMINS, ID_DISPLAYIN, ID_CELSIUS, ID_FAHRENHEIT})
            EXPECT_EQ(Enabled(dlg, id), c.tempControls) << "control " << id;
        EXPECT_EQ(Checked(dlg, ID_CELSIUS), c.celsius);
        EXPECT_EQ(Checked(dlg, ID_FAHRENHEIT), c.fahrenheit);
        // the dialog changes no setting until OK
        EXPECT_EQ(options, c.in.options);
        EXPECT_EQ(update, c.in.update);
        // Each case needs a new dialog that goes through WM_INITDLG, and a cleared dlg_ keeps
        // TearDown from destroying this one again.
        WinDestroyWindow(dlg);
        dlg_ = 0;
    }
}

TEST_F(SetupDialogProc, ClicksEnableWhatBelongsToThem) {
    Apply({OPT_SMARTCHECK, 5000, 15, 1});
    SmartmonFound = 1;
    HWND dlg = Load();
    WinSendDlgItemMsg(dlg, ID_SMART_NO, BM_CLICK, MPVOID, MPVOID);
    EXPECT_FALSE(Enabled(dlg, ID_SMARTLOG));
    EXPECT_FALSE(Checked(dlg, ID_SMART_YES));  // the pair is one group
    WinSendDlgItemMsg(dlg, ID_SMART_YES, BM_CLICK, MPVOID, MPVOID);
    EXPECT_TRUE(Enabled(dlg, ID_SMARTLOG));
    WinSendDlgItemMsg(dlg, ID_TEMPCHECK, BM_CLICK, MPVOID, MPVOID);
    for (ULONG id : {ID_TEMPTIME, ID_TEMPMINS, ID_DISPLAYIN, ID_CELSIUS, ID_FAHRENHEIT}) EXPECT_TRUE(Enabled(dlg, id));
    WinSendDlgItemMsg(dlg, ID_FAHRENHEIT, BM_CLICK, MPVOID, MPVOID);
    EXPECT_FALSE(Checked(dlg, ID_CELSIUS));
    WinSendDlgItemMsg(dlg, ID_TEMPCHECK, BM_CLICK, MPVOID, MPVOID);
    for (ULONG id : {ID_TEMPTIME, ID_TEMPMINS, ID_DISPLAYIN, ID_CELSIUS, ID_FAHRENHEIT}) EXPECT_FALSE(Enabled(dlg, id));
    // Until OK, the edited state lives in the controls alone.
    EXPECT_EQ(options, OPT_SMARTCHECK);
}

TEST_F(SetupDialogProc, OkTakesTheControls) {
    // The on-top, title bar and 0x100 bits have no control in the dialog. They are set to show
    // that OK changes its own bits and keeps the rest.
    Apply({OPT_SMARTCHECK | OPT_ONTOP | OPT_TITLEBAR | 0x100, 5000, 15, 1});
    SmartmonFound = 1;
    HWND dlg = Load();
    WinSendDlgItemMsg(dlg, ID_REFRESH, SPBM_SETCURRENTVALUE, MPFROMLONG(300), MPVOID);
    WinSendDlgItemMsg(dlg, ID_SMARTLOG, BM_CLICK, MPVOID, MPVOID);
    WinSendDlgItemMsg(dlg, ID_TEMPCHECK, BM_CLICK, MPVOID, MPVOID);
    WinSendDlgItemMsg(dlg, ID_TEMPTIME, SPBM_SETCURRENTVALUE, MPFROMLONG(1440), MPVOID);
    WinSendDlgItemMsg(dlg, ID_FAHRENHEIT, BM_CLICK, MPVOID, MPVOID);
    // Sent, not posted, so OK has been handled when the call returns and the globals can be read
    // at once.
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    EXPECT_EQ(update, 300000u);
    EXPECT_EQ(options, OPT_SMARTCHECK | OPT_ONTOP | OPT_TITLEBAR | 0x100 | OPT_SMARTLOG | OPT_TEMPCHECK);
    EXPECT_EQ(TempCheckTime, 1440u);
    EXPECT_EQ(TempInC, 0u);
}

// With S.M.A.R.T. off at the start the log box is disabled and unchecked,
// so OK clears the log bit; with the tool missing, OK clears the
// temperature bit and keeps the interval.
TEST_F(SetupDialogProc, OkClearsWhatIsOff) {
    Apply({OPT_SMARTLOG | OPT_TEMPCHECK, 60000, 30, 1});
    SmartmonFound = 0;
    HWND dlg = Load();
    // Sets the field although it is disabled. The stored 30 must survive, which shows that OK does
    // not read the interval while the tool is missing.
    WinSendDlgItemMsg(dlg, ID_TEMPTIME, SPBM_SETCURRENTVALUE, MPFROMLONG(5), MPVOID);
    WinSendMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    EXPECT_EQ(options, 0);
    EXPECT_EQ(update, 60000u);
    EXPECT_EQ(TempCheckTime, 30u);
    EXPECT_EQ(TempInC, 1u);
}

// ---- Setup as the window runs it ----

constexpr ULONG WM_RUNSETUP = WM_USER + 10;

// A window on its own PM thread that runs Setup when told to, and records
// its timer ticks.
class Owner {
public:
    // The window is made on the new thread because PM handles a window's messages on the thread
    // that created it. The thread starts in the body, not in the initializer list: hwnd_ is
    // declared after thread_ and would not be initialized yet when Run stores into it. On a
    // timeout hwnd() stays 0, which Start checks.
    Owner() {
        thread_ = std::thread([this] { Run(); });
        WaitFor([this] { return hwnd_ != 0; }, 10000);
    }
    // WM_QUIT ends the loop in Run, which then destroys its own window. The join must come before
    // the members go, because Run uses them.
    ~Owner() {
        WinPostMsg(hwnd_, WM_QUIT, MPVOID, MPVOID);
        thread_.join();
    }
    HWND hwnd() const { return hwnd_; }
    // Static because Proc has no Owner object to refer to, and atomic because the PM thread counts
    // while the test thread reads.
    static std::atomic<int> setups;
    static std::atomic<int> ticks;

private:
    // Setup does not return until its dialog has ended. setups goes up after that, so a higher
    // count tells RunSetup that the globals can be read.
    static MRESULT EXPENTRY Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
        if (msg == WM_RUNSETUP) {
            Setup(hwnd);
            setups++;
            return MRVOID;
        }
        if (msg == WM_TIMER && SHORT1FROMMP(mp1) == ID_UPDATETIMER) ticks++;
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    // The queue has to exist before the window is made. hwnd_ is stored after creation, so whoever
    // sees it non-zero has a finished window.
    void Run() {
        hab = WinInitialize(0);
        HMQ q = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "SetupOwner", Proc, 0, 0);
        HWND h = WinCreateWindow(HWND_DESKTOP, "SetupOwner", "", 0, 0, 0, 10, 10, NULLHANDLE, HWND_TOP, 1, NULL, NULL);
        hwnd_ = h;
        QMSG qmsg;
        while (WinGetMsg(hab, &qmsg, NULLHANDLE, 0, 0)) WinDispatchMsg(hab, &qmsg);
        WinDestroyWindow(h);
        WinDestroyMsgQueue(q);
        WinTerminate(hab);
    }
    std::thread thread_;
    std::atomic<HWND> hwnd_{0};
};
std::atomic<int> Owner::setups;
std::atomic<int> Owner::ticks;

// Finds the dialog by its id and passes over one that is still hidden, so messages go to a dialog
// already shown. 0 means none yet; RunSetup keeps asking.
HWND FindSetupDialog() {
    for (HWND h : os2::pm::testing::TopLevelWindows())
        if (WinQueryWindowUShort(h, QWS_ID) == IDD_SETUP && WinIsWindowVisible(h)) return h;
    return 0;
}

struct Post {
    ULONG id;  // control, or 0 for the dialog itself
    ULONG msg;
    MPARAM mp1;
};

class SetupRun : public ::testing::Test {
protected:
    void SetUp() override {
        EnterPrivateDir();
        setenv("OS2_PM", "headless", 1);
        Owner::setups = 0;
        Owner::ticks = 0;
    }
    // The order matters: the owner goes first, so its thread can run no further Setup, then the
    // monitor thread is told to stop. The waits hold until each logged thread start has its ending
    // and no child process is left; the ticker stays until then.
    void TearDown() override {
        owner_.reset();
        StopSMThread();
        WaitForLog([] { return CountLog("SmartMonitor thread started") == CountLog("Smartmon thread ending"); });
        WaitForNoChildren();
        ticker_.reset();
    }
    // A failed assertion here leaves Start but not the test that called it. mainwin is set so that
    // the program takes the owner for its monitor window.
    void Start(bool ticking) {
        if (ticking) ticker_ = std::make_unique<Ticker>();
        owner_ = std::make_unique<Owner>();
        ASSERT_NE(owner_->hwnd(), 0u);
        mainwin = owner_->hwnd();
    }
    // Opens Setup, posts the messages, ends the dialog with cmd; true once
    // Setup has returned.
    bool RunSetup(const std::vector<Post>& posts, ULONG cmd) {
        int before = Owner::setups;
        // Posted, because a send would block this thread until Setup returned, with nobody left to
        // drive the dialog.
        WinPostMsg(owner_->hwnd(), WM_RUNSETUP, MPVOID, MPVOID);
        HWND dlg = 0;
        if (!WaitFor([&dlg] { return (dlg = FindSetupDialog()) != 0; }, 10000)) return false;
        // Posted messages are taken in the order they were queued, so the control changes are done
        // before the closing command.
        for (const Post& p : posts)
            WinPostMsg(p.id ? WinWindowFromID(dlg, p.id) : dlg, p.msg, p.mp1, MPVOID);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(cmd), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return WaitFor([before] { return Owner::setups > before; }, 30000);
    }
    std::vector<std::string> Lines(const std::vector<std::string>& skip = {"Waiting for SmartMonitor"}) {
        std::vector<std::string> out;
        for (const std::string& l : LogLines()) {
            bool drop = false;
            for (const std::string& s : skip) drop |= l.rfind(s, 0) == 0;
            if (!drop) out.push_back(l);
        }
        return out;
    }
    // The owner's size: Setup resizes the window it runs from when the
    // temperature row comes or goes.
    std::pair<LONG, LONG> OwnerSize() {
        SWP swp;
        WinQueryWindowPos(owner_->hwnd(), &swp);
        return {swp.cx, swp.cy};
    }
    // The size Run creates the window with; a size still equal to it means that Setup did not lay
    // the window out.
    static constexpr std::pair<LONG, LONG> kUnsized{10, 10};
    std::unique_ptr<Ticker> ticker_;
    std::unique_ptr<Owner> owner_;
};

TEST_F(SetupRun, CancelPutsEverythingBack) {
    Apply({OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK, 5000, 15, 1});
    SmartmonFound = 1;
    Start(false);
    ASSERT_TRUE(RunSetup({{ID_REFRESH, SPBM_SETCURRENTVALUE, MPFROMLONG(9)},
                          {ID_SMART_NO, BM_CLICK, MPVOID},
                          {ID_TEMPCHECK, BM_CLICK, MPVOID},
                          {ID_FAHRENHEIT, BM_CLICK, MPVOID}},
                         DID_CANCEL));
    EXPECT_EQ(options, OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK);
    EXPECT_EQ(update, 5000u);
    EXPECT_EQ(TempCheckTime, 15u);
    EXPECT_EQ(TempInC, 1u);
    EXPECT_TRUE(LogLines().empty());
}

// OK without a change restarts the refresh timer, so the next tick comes
// one full interval after OK; nothing else happens.
TEST_F(SetupRun, OkWithoutChangeRestartsTheTimerOnly) {
    Apply({OPT_SMARTCHECK | OPT_TITLEBAR, 7000, 15, 1});
    SmartmonFound = 1;
    // Switched before the owner starts, so that time moves by AdvanceTime alone: 6999 ms leave the
    // 7000 ms interval one short.
    os2::clock::SetManual(true);
    Start(false);
    ASSERT_TRUE(RunSetup({}, DID_OK));
    EXPECT_EQ(Owner::ticks.load(), 0);
    os2::pm::testing::AdvanceTime(6999);
    EXPECT_EQ(Owner::ticks.load(), 0);
    os2::pm::testing::AdvanceTime(1);
    EXPECT_EQ(Owner::ticks.load(), 1);
    EXPECT_TRUE(LogLines().empty());
    EXPECT_EQ(update, 7000u);
}

TEST_F(SetupRun, ThreeHundredSecondsAreStoredAsMilliseconds) {
    Apply({OPT_SMARTCHECK | OPT_TITLEBAR, 5000, 15, 1});
    Start(false);
    // 300 seconds become 300000, which needs more than 16 bits: cut to a USHORT it would be 37856.
    ASSERT_TRUE(RunSetup({{ID_REFRESH, SPBM_SETCURRENTVALUE, MPFROMLONG(300)}}, DID_OK));
    EXPECT_EQ(update, 300000u);
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(SetupRun, TurningTemperatureOnAndOff) {
    UseSimDisks({Celsius(0, 41)});
    UseFakeTool();
    Apply({OPT_SMARTCHECK | OPT_TITLEBAR, 5000, 15, 1});
    SmartmonFound = 1;
    Start(true);
    ASSERT_TRUE(RunSetup({{ID_TEMPCHECK, BM_CLICK, MPVOID}, {ID_TEMPTIME, SPBM_SETCURRENTVALUE, MPFROMLONG(2)}}, DID_OK));
    const auto withRow = OwnerSize();
    EXPECT_NE(withRow, kUnsized) << "the window was not laid out again";
    EXPECT_TRUE(options & OPT_TEMPCHECK);
    EXPECT_EQ(TempCheckTime, 2u);
    // Waits until the tool's process id is recorded, so that the second Setup has a running tool
    // to stop. Another thread writes the plain field Pid, hence the atomic_ref.
    ASSERT_TRUE(WaitFor([] { return FakeToolArgs().size() == 1 && std::atomic_ref<ULONG>(sd[0].Pid).load() != 0; }));
    // 2 minutes are 120 seconds. The expected text is 25 characters long, so arguments after the
    // delay are not compared.
    EXPECT_EQ(FakeToolArgs()[0].substr(0, 25), "/0 /TM /DETAIL /DELAY:120");

    ASSERT_TRUE(RunSetup({{ID_TEMPCHECK, BM_CLICK, MPVOID}}, DID_OK));
    EXPECT_FALSE(options & OPT_TEMPCHECK);
    // Read without a wait: OK must have ended the tool before Setup returns.
    EXPECT_EQ(NumSmartmon.load(), 0);
    EXPECT_EQ(OwnerSize().first, withRow.first);
    EXPECT_EQ(OwnerSize().second, withRow.second - CharHeight) << "one line less";
    std::vector<std::string> want = {
        "Starting SmartMonitor Thread", "SmartMonitor thread started", "Stopping SmartMonitor Thread",
    };
    std::vector<std::string> got = Lines();
    // Compares the first three lines; min keeps resize from padding a shorter log with empty
    // strings.
    got.resize(std::min(got.size(), want.size()));
    EXPECT_EQ(got, want);
}

// Only the interval, then only the scale: each time the tools are started
// anew with the new arguments, and the window is not resized.
TEST_F(SetupRun, IntervalOrScaleAloneRestartsTheTools) {
    UseSimDisks({Celsius(0, 41)});
    UseFakeTool();
    Apply({OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK, 5000, 15, 1});
    SmartmonFound = 1;
    Start(true);
    // The temperature bit is already on, so the test starts the monitor thread itself, and waits
    // for the first tool so that args[0] holds the old settings.
    StartSMThread();
    ASSERT_TRUE(WaitFor([] { return FakeToolArgs().size() == 1; }));

    ASSERT_TRUE(RunSetup({{ID_TEMPTIME, SPBM_SETCURRENTVALUE, MPFROMLONG(3)}}, DID_OK));
    ASSERT_TRUE(WaitFor([] { return FakeToolArgs().size() == 2; }));
    ASSERT_TRUE(RunSetup({{ID_FAHRENHEIT, BM_CLICK, MPVOID}}, DID_OK));
    ASSERT_TRUE(WaitFor([] { return FakeToolArgs().size() == 3; }));
    std::vector<std::string> args = FakeToolArgs();
    // 15 minutes are 900 seconds and 3 are 180; the third start keeps 180 and adds /F.
    EXPECT_EQ(args[0], "/0 /TM /DETAIL /DELAY:900");
    EXPECT_EQ(args[1], "/0 /TM /DETAIL /DELAY:180");
    EXPECT_EQ(args[2], "/0 /TM /DETAIL /DELAY:180 /F");
    EXPECT_EQ(OwnerSize(), kUnsized) << "the window was laid out again";
    // One stop and one start for each Setup run; the third start is the test's own.
    EXPECT_EQ(CountLog("Stopping SmartMonitor Thread"), 2);
    EXPECT_EQ(CountLog("Starting SmartMonitor Thread"), 3);
    EXPECT_EQ(NumSmartmon.load(), 1);
}

// The tool is not on PATH and the stored setting says on: OK turns it off.
TEST_F(SetupRun, ToolNotFoundTurnsTemperatureOff) {
    Apply({OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK, 5000, 15, 1});
    SmartmonFound = 0;
    Start(true);
    ASSERT_TRUE(RunSetup({}, DID_OK));
    EXPECT_FALSE(options & OPT_TEMPCHECK);
    EXPECT_NE(OwnerSize(), kUnsized) << "the window was not laid out again";
    EXPECT_EQ(Lines(), (std::vector<std::string>{"Stopping SmartMonitor Thread"}));
}

}  // namespace
