// Whose the keyboard is, under Xvfb with a real window manager (openbox):
// the x11 back-end tells the server's focus, and a report of the focus that
// the program's own later activation has overtaken does not bring the old
// window back. Skipped where Xvfb, openbox or xdotool are not installed.
//
// Every wait sleeps on the X connection (focus, property and structure
// changes), with a bound that fails the test.
#include <gtest/gtest.h>

#include "os2.h"
#include "os2/pm/display.h"
#include "os2/pm/handle.h"
#include "os2/pm/testing.h"
#include "os2/system/system.h"
#include "tests/support/files.h"
#include "tests/support/fresh.h"
#include "tests/support/pm_thread.h"
#include "tests/x11/xprops.h"
#include "tests/x11/xserver.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>

#include <functional>
#include <map>
#include <mutex>
#include <memory>

// A program of no resources of its own.
extern "C" const RESOURCETABLE Os2Resources = {nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};

namespace {

using xtest::FindProgram;
using xtest::RunProgram;
using xtest::Spawn;

// Xvfb, openbox managing windows (unless a derived fixture says not), and
// a connection of the test's own.
class FocusTest : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* p : {"openbox", "xdotool"})
            if (FindProgram(p).empty()) GTEST_SKIP() << p << " is not installed";
        std::string why;
        if (!xvfb_.Start(why)) GTEST_SKIP() << why;
        XSetErrorHandler([](Display*, XErrorEvent*) { return 0; });  // windows come and go while we look
        dpy_ = XOpenDisplay(xvfb_.display().c_str());
        ASSERT_TRUE(dpy_);
        root_ = DefaultRootWindow(dpy_);
        XSelectInput(dpy_, root_, PropertyChangeMask | SubstructureNotifyMask | FocusChangeMask);
        if (windowManager_) StartWindowManager();
    }

    void StartWindowManager() {
        posix_spawn_file_actions_t quiet;
        posix_spawn_file_actions_init(&quiet);
        posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&quiet, 2, "/dev/null", O_WRONLY, 0);
        openbox_ = Spawn({FindProgram("openbox"), "--sm-disable"}, &quiet);
        posix_spawn_file_actions_destroy(&quiet);
        ASSERT_GT(openbox_, 0);
        ASSERT_TRUE(WaitUntil([&] { return Property(root_, "_NET_SUPPORTING_WM_CHECK", XA_WINDOW).size() == 1; }))
            << "openbox did not start";
        ASSERT_TRUE(xtest::ProbeIsManaged(dpy_, root_, [&](const std::function<bool()>& pred, int ms) { return WaitUntil(pred, ms); }))
            << "openbox manages no window";
    }

    void TearDown() override {
        if (openbox_ > 0) {
            kill(openbox_, SIGTERM);
            waitpid(openbox_, nullptr, 0);
        }
        if (dpy_) XCloseDisplay(dpy_);
    }

    // Sleeps on the test's X connection until pred holds, for at most limitMs.
    bool WaitUntil(const std::function<bool()>& pred, int limitMs = 20000) {
        const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(limitMs);
        for (;;) {
            if (pred()) return true;
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
            if (left <= 0) return false;
            if (XPending(dpy_) == 0) {
                pollfd fd{ConnectionNumber(dpy_), POLLIN, 0};
                poll(&fd, 1, int(left));
            }
            while (XPending(dpy_) > 0) {
                XEvent e;
                XNextEvent(dpy_, &e);
            }
        }
    }

    std::vector<long> Property(Window w, const char* name, Atom type) { return xtest::Property(dpy_, w, name, type); }
    std::string Name(Window w) { return xtest::WindowName(dpy_, w); }
    void SetName(Window w, const std::string& name) { xtest::SetWindowName(dpy_, w, name); }
    Window Client(const std::string& title) { return xtest::ClientByTitle(dpy_, root_, title); }
    // A top-level window by title: managed, or mapped on a bare server (0: none).
    Window Shown(const std::string& title) {
        if (windowManager_) return Client(title);
        Window rootOf, parent, *children = nullptr, found = 0;
        unsigned n = 0;
        XQueryTree(dpy_, root_, &rootOf, &parent, &children, &n);
        for (unsigned i = 0; i < n && !found; ++i) {
            XWindowAttributes wa{};
            if (Name(children[i]) == title && XGetWindowAttributes(dpy_, children[i], &wa) &&
                wa.map_state == IsViewable)
                found = children[i];
        }
        if (children) XFree(children);
        return found;
    }
    // The window the server gives the keys to.
    Window Focus() {
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        return focus;
    }
    bool Active(Window w) { return Property(root_, "_NET_ACTIVE_WINDOW", XA_WINDOW) == std::vector<long>{long(w)}; }

    // Returns once openbox has handled every request sent to it before:
    // it answers a frame extents request of the test's own in turn.
    bool WindowManagerCaughtUp() {
        if (!windowManager_) return true;
        const Window w = XCreateSimpleWindow(dpy_, root_, 0, 0, 10, 10, 0, 0, 0);
        XSelectInput(dpy_, w, PropertyChangeMask);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "_NET_REQUEST_FRAME_EXTENTS", False);
        e.xclient.format = 32;
        XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        XFlush(dpy_);
        const bool answered =
            WaitUntil([&] { return !Property(w, "_NET_FRAME_EXTENTS", XA_CARDINAL).empty(); }, 10000);
        XDestroyWindow(dpy_, w);
        XSync(dpy_, False);
        return answered;
    }

    bool windowManager_ = true;  // set by a derived fixture before SetUp
    xtest::Xvfb xvfb_;
    Display* dpy_ = nullptr;
    Window root_ = 0;
    pid_t openbox_ = -1;
};

// The back-end's answer is the server's focus as the window manager or a
// tool moves it: the host that has the keys, neither while another
// program's window has them.
TEST_F(FocusTest, TheBackEndTellsWhichHostHasTheKeyboard) {
    auto b = os2::display::CreateX11Backend();
    std::string error;
    ASSERT_TRUE(b->Open(error)) << error;
    const auto first = b->CreateHost(os2::display::HostKind::Frame, 50, 300, 200, 120);
    const auto second = b->CreateHost(os2::display::HostKind::Frame, 400, 300, 200, 120);
    b->SetTitle(first, "first");
    b->SetTitle(second, "second");
    b->ShowHost(first, true);
    b->ShowHost(second, true);
    Window firstWin = 0, secondWin = 0;
    ASSERT_TRUE(WaitUntil([&] { return (firstWin = Client("first")) && (secondWin = Client("second")); }))
        << "the hosts are not managed";
    const Window other = XCreateSimpleWindow(dpy_, root_, 300, 50, 100, 80, 0, 0, 0xFFFFFF);
    SetName(other, "other");
    XMapWindow(dpy_, other);
    XFlush(dpy_);
    ASSERT_TRUE(WaitUntil([&] { return Client("other") == other; }));
    // the window manager's frame around the first host
    Window frame = 0, rootOf = 0, *children = nullptr;
    unsigned n = 0;
    ASSERT_TRUE(XQueryTree(dpy_, firstWin, &rootOf, &frame, &children, &n));
    if (children) XFree(children);
    ASSERT_NE(frame, root_) << "openbox did not reparent the host";

    const struct {
        const char* how;
        Window to;
        bool first, second;
    } cases[] = {
        {"windowactivate", firstWin, true, false}, {"windowactivate", secondWin, false, true},
        {"windowfocus", firstWin, true, false},    {"windowactivate", other, false, false},
        {"windowfocus", secondWin, false, true},   {"windowfocus", frame, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.how) + " " + (c.to == firstWin ? "first" : c.to == secondWin ? "second" : c.to == frame ? "first's frame" : "other"));
        ASSERT_EQ(RunProgram({FindProgram("xdotool"), c.how, "--sync", std::to_string(c.to)}), 0);
        ASSERT_TRUE(WaitUntil([&] { return Focus() == c.to; })) << "the server did not move the focus";
        EXPECT_EQ(b->HasFocus(first), c.first);
        EXPECT_EQ(b->HasFocus(second), c.second);
    }
    EXPECT_FALSE(b->HasFocus(0));
    EXPECT_FALSE(b->HasFocus(9999));  // no such host
}

// ---------------------------------------------------------------- the stand-in's own focus

std::mutex g_focusMutex;
std::map<HWND, int> g_focusGained;  // WM_SETFOCUS with the focus coming, per client

MRESULT EXPENTRY ClientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_SETFOCUS:
        if (SHORT1FROMMP(mp2)) {
            std::lock_guard<std::mutex> lk(g_focusMutex);
            ++g_focusGained[hwnd];
        }
        return nullptr;
    case WM_PAINT: {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
        WinFillRect(hps, &r, SYSCLR_WINDOW);
        WinEndPaint(hps);
        return nullptr;
    }
    case WM_CLOSE: return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

int FocusGained(HWND client) {
    std::lock_guard<std::mutex> lk(g_focusMutex);
    return g_focusGained[client];
}

// The stand-in started fresh on this display, with two frames of its own
// on a PM thread that runs the test's steps.
class TwoFrames : public FocusTest {
protected:
    void SetUp() override {
        FocusTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        dir_ = support::FreshStart("vantrel-focus");
        ASSERT_FALSE(dir_.empty());
        setenv("OS2_PM", "x11", 1);  // the display opens with the first anchor block
        pm_ = std::make_unique<support::PmThread>();
        pm_->Run([&] {
            WinRegisterClass(0, "FocusClient", ClientProc, 0, 0);
            const struct {
                const char* title;
                LONG x;
                Std& s;
            } frames[] = {{"First", 50, first_}, {"Second", 400, second_}};
            for (const auto& f : frames) {
                ULONG fcf = FCF_TITLEBAR | FCF_DLGBORDER;
                f.s.frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "FocusClient", f.title, 0, NULLHANDLE,
                                               1, &f.s.client);
                WinSetWindowPos(f.s.frame, HWND_TOP, f.x, 300, 200, 120, SWP_SIZE | SWP_MOVE | SWP_SHOW);
            }
        });
        ASSERT_TRUE(first_.frame && second_.frame);
        ASSERT_TRUE(WaitUntil([&] { return (firstWin_ = Shown("First")) && (secondWin_ = Shown("Second")); }))
            << "the frames are not shown";
    }

    void TearDown() override {
        pm_.reset();
        os2::system::Start();  // closes the display before the server goes
        support::RemoveTree(dir_);
        unsetenv("OS2_PM");
        FocusTest::TearDown();
    }

    // Runs f on the frames' thread and waits for it.
    void Run(std::function<void()> f) { pm_->Run(std::move(f)); }
    HWND ActiveFrame() {
        HWND h = 0;
        Run([&] { h = WinQueryActiveWindow(HWND_DESKTOP); });
        return h;
    }
    HWND FocusWindow() {
        HWND h = 0;
        Run([&] { h = WinQueryFocus(HWND_DESKTOP); });
        return h;
    }
    // Everything the server, the window manager and the stand-in had to do
    // about what happened so far is done.
    bool Settled() {
        return WindowManagerCaughtUp() && (XSync(dpy_, False), os2::pm::testing::WaitIdle(10000));
    }

    struct Std {
        HWND frame = 0, client = 0;
    };
    // First made active and at once Second, by the program.
    void ProgramMovesOn() {
        Run([&] {
            WinSetFocus(HWND_DESKTOP, first_.client);
            WinSetFocus(HWND_DESKTOP, second_.client);
        });
    }
    // Second active, the keys on it, and nothing more under way that
    // changes that.
    void ExpectSecondKeepsTheKeyboard() {
        EXPECT_EQ(ActiveFrame(), second_.frame);
        EXPECT_EQ(FocusWindow(), second_.client);
        EXPECT_EQ(Focus(), secondWin_) << "the keyboard went back to First";
        const int first = FocusGained(first_.client), second = FocusGained(second_.client);
        ASSERT_TRUE(Settled());
        EXPECT_EQ(FocusGained(first_.client), first) << "the focus moves on";
        EXPECT_EQ(FocusGained(second_.client), second) << "the focus moves on";
        EXPECT_EQ(Focus(), secondWin_);
    }
    void StartOnSecond() {
        Run([&] { WinSetFocus(HWND_DESKTOP, second_.client); });
        ASSERT_TRUE(WaitUntil([&] { return Focus() == secondWin_; })) << "Second did not get the keyboard";
        ASSERT_TRUE(Settled());
    }

    std::string dir_;
    std::unique_ptr<support::PmThread> pm_;
    Std first_, second_;
    Window firstWin_ = 0, secondWin_ = 0;
};

// The focus moved to First and at once on to Second: by the program, by a
// tool setting it straight, by the window manager asked as a pager asks.
// First's report comes when Second may already have the keys: it must
// not make First active again, nor take the keys back to it; the stand-in
// ends with Second active, and stays so.
TEST_F(TwoFrames, TheFocusMovedOnAtOnceEndsOnTheSecondWindow) {
    auto pager = [&](Window w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(dpy_, "_NET_ACTIVE_WINDOW", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = 2;  // from a pager, as a person choosing it in a task list
        XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
    };
    const struct {
        const char* who;
        std::function<void()> move;
        // First's one true moment with the keys; none for the program, whose
        // request the window manager carries out late and so may rightly
        // give First the keys more than once
        int firstAtMost;
    } movers[] = {
        {"the program", [&] { ProgramMovesOn(); }, INT32_MAX},
        {"xdotool",
         [&] {
             ASSERT_EQ(RunProgram({FindProgram("xdotool"), "windowfocus", std::to_string(firstWin_), "windowfocus",
                                   std::to_string(secondWin_)}),
                       0);
         },
         1},
        {"the window manager",
         [&] {
             pager(firstWin_);
             pager(secondWin_);
             XFlush(dpy_);
         },
         1},
    };
    StartOnSecond();
    for (const auto& m : movers) {
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(std::string(m.who) + ", round " + std::to_string(round));
            const int firstBefore = FocusGained(first_.client);
            m.move();
            ASSERT_TRUE(WaitUntil([&] { return Focus() == secondWin_; })) << "Second did not get the keyboard";
            ASSERT_TRUE(Settled());
            EXPECT_LE(FocusGained(first_.client) - firstBefore, m.firstAtMost) << "First was made active again";
            ExpectSecondKeepsTheKeyboard();
        }
    }
}

// The focus moved from First to Second and back, by a tool, while the
// stand-in routes nothing (it waits for its lock): Second's report is read
// when First has the keys again. It must not make Second active, nor take
// the keys to it.
TEST_F(TwoFrames, AStaleReportOfAWindowTheFocusHasLeftDoesNotMakeItActive) {
    StartOnSecond();  // made active, Second would give its client the focus again
    Run([&] { WinSetFocus(HWND_DESKTOP, first_.client); });
    ASSERT_TRUE(WaitUntil([&] { return Focus() == firstWin_; })) << "First did not get the keyboard";
    ASSERT_TRUE(Settled());
    const int secondBefore = FocusGained(second_.client);
    {
        os2::pm::Lock held(os2::pm::PmMutex());
        for (Window w : {secondWin_, firstWin_})
            ASSERT_EQ(RunProgram({FindProgram("xdotool"), "windowfocus", "--sync", std::to_string(w)}), 0);
        ASSERT_TRUE(WaitUntil([&] { return Focus() == firstWin_; }));
        ASSERT_TRUE(WindowManagerCaughtUp());
    }
    ASSERT_TRUE(Settled());
    EXPECT_EQ(FocusGained(second_.client), secondBefore) << "Second was made active by its stale report";
    EXPECT_EQ(ActiveFrame(), first_.frame);
    EXPECT_EQ(FocusWindow(), first_.client);
    EXPECT_EQ(Focus(), firstWin_) << "the keyboard went to Second";
}

// The same by the program on a bare server, where nothing but the program
// moves the focus: First is active once, by the program's own call, and
// the server's report of it, read when Second has the keys, changes
// nothing.
class TwoFramesBare : public TwoFrames {
protected:
    void SetUp() override {
        windowManager_ = false;
        TwoFrames::SetUp();
    }
};

TEST_F(TwoFramesBare, AReportTheProgramHasOvertakenDoesNotBringTheOldWindowBack) {
    StartOnSecond();
    for (int round = 1; round <= 3; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int firstBefore = FocusGained(first_.client), secondBefore = FocusGained(second_.client);
        ProgramMovesOn();
        ASSERT_TRUE(WaitUntil([&] { return Focus() == secondWin_; })) << "Second did not get the keyboard";
        ASSERT_TRUE(Settled());
        EXPECT_EQ(FocusGained(first_.client) - firstBefore, 1) << "First was made active again";
        EXPECT_EQ(FocusGained(second_.client) - secondBefore, 1);
        ExpectSecondKeepsTheKeyboard();
    }
}

}  // namespace
