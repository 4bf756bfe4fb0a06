// Windows and frames: positions and z-order, frame controls and exact
// sizes, dragging with WM_TRACKFRAME, presentation parameters, the profile
// round trip of WinStoreWindowPos, and the window dump file.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/pm/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/dump.h"
#include "os2/pm/paint.h"
#include "os2/pm/window.h"
#include "os2/pm/testing.h"
#include "tests/support/files.h"
#include "tests/support/wait.h"

using namespace pm_test;

namespace {

struct Std {
    HWND frame = 0, client = 0;
};

Std MakeStd(PmThread& t, ULONG fcf, const char* title, LONG x, LONG y, LONG cx, LONG cy) {
    Std s;
    t.Run([&] {
        ULONG f = fcf;
        s.frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &f, "Recorder", title, 0, NULLHANDLE, 1, &s.client);
        WinSetWindowPos(s.frame, HWND_TOP, x, y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
    });
    return s;
}

}  // namespace

class Windows : public PmTest {};

TEST_F(Windows, QueryWindowPosGivesTheWindowAboveOrTop) {
    Std a = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "A", 10, 10, 100, 80);
    Std b = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "B", 50, 50, 100, 80);
    SWP swp;
    ASSERT_TRUE(WinQueryWindowPos(b.frame, &swp));
    EXPECT_EQ(swp.hwndInsertBehind, HWND_TOP);
    EXPECT_EQ(swp.x, 50);
    EXPECT_EQ(swp.cy, 80);
    ASSERT_TRUE(WinQueryWindowPos(a.frame, &swp));
    EXPECT_EQ(swp.hwndInsertBehind, b.frame);
    pm_->Run([&] { WinSetWindowPos(a.frame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER); });
    ASSERT_TRUE(WinQueryWindowPos(a.frame, &swp));
    EXPECT_EQ(swp.hwndInsertBehind, HWND_TOP);
    EXPECT_EQ(os2::pm::testing::TopLevelWindows().front(), a.frame);
    EXPECT_EQ(WinQueryWindow(a.client, QW_PARENT), a.frame);
    EXPECT_EQ(WinWindowFromID(a.frame, FID_CLIENT), a.client);
}

// The window at a point: the top one on the desktop, or within a parent its
// child or (fChildren) the deepest window, the parent itself in none, 0
// outside it.
TEST_F(Windows, WindowFromPointFindsTheWindowOnTop) {
    Std a = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "A", 10, 10, 100, 80);
    Std b = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "B", 50, 50, 100, 80);
    HWND text = 0;
    pm_->Run([&] {
        text = WinCreateWindow(a.client, WC_STATIC, "t", SS_TEXT | WS_VISIBLE, 2, 2, 20, 10, a.client, HWND_TOP, 7,
                               nullptr, nullptr);
    });
    struct Case {
        HWND parent;
        POINTL at;
        BOOL children;
        HWND want;
    } const cases[] = {
        {HWND_DESKTOP, {60, 60}, FALSE, b.frame},   // where B lies over A
        {HWND_DESKTOP, {20, 20}, FALSE, a.frame},
        {HWND_DESKTOP, {500, 500}, FALSE, 0},
        {a.client, {5, 5}, TRUE, text},             // B is no child of A's client
        {a.client, {5, 5}, FALSE, text},
        {a.client, {60, 5}, TRUE, a.client},        // in the client, in no child
        {a.client, {-1, 5}, TRUE, 0},
        {a.frame, {10, 10}, FALSE, a.client},
        {a.frame, {10, 10}, TRUE, text},
    };
    for (const Case& c : cases) {
        POINTL p = c.at;
        EXPECT_EQ(WinWindowFromPoint(c.parent, &p, c.children), c.want) << p.x << "," << p.y;
    }
}

TEST_F(Windows, FrameControlsHaveExactSizesAndHideOneByOne) {
    Std s = MakeStd(*pm_, FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_DLGBORDER, "Frame", 100, 100, 200, 120);
    Idle();
    const LONG b = WinQuerySysValue(HWND_DESKTOP, SV_CXDLGFRAME);
    const LONG t = WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);
    struct Case {
        ULONG id;
        LONG x, y, cx, cy;
    };
    const Case cases[] = {
        {FID_SYSMENU, b, 120 - b - t, 18, t},
        {FID_TITLEBAR, b + 18, 120 - b - t, 200 - 2 * b - 36, t},
        {FID_MINMAX, 200 - b - 18, 120 - b - t, 18, t},
        {FID_CLIENT, b, b, 200 - 2 * b, 120 - 2 * b - t},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id);
        SWP swp;
        ASSERT_TRUE(WinQueryWindowPos(WinWindowFromID(s.frame, c.id), &swp));
        EXPECT_EQ((std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy}), (std::vector<LONG>{c.x, c.y, c.cx, c.cy}));
    }
    pm_->Run([&] {
        for (ULONG id : {FID_TITLEBAR, FID_SYSMENU, FID_MINMAX}) WinShowWindow(WinWindowFromID(s.frame, id), FALSE);
    });
    Idle();
    json frame = Top("Frame");
    EXPECT_FALSE(Find(frame, "titlebar")["visible"].get<bool>());
    EXPECT_FALSE(Find(frame, "sysmenu")["visible"].get<bool>());
    EXPECT_FALSE(Find(frame, "minmax")["visible"].get<bool>());
    EXPECT_EQ(Find(frame, "Recorder")["cy"], 120 - 2 * b);  // the client takes the title bar's room
    EXPECT_EQ(frame["cx"], 200);
    // The frame's pixels: the title bar is gone, the border is drawn.
    const LONG topY = 100 + 120 - b - 2;
    EXPECT_EQ(os2::headless::DesktopPixel(200, topY), 0xFFFFFFu);  // the client's white
}

TEST_F(Windows, TrackFrameMovesWithTheMouseAndWithoutEdgesStaysPut) {
    Std s = MakeStd(*pm_, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "Drag", 100, 100, 200, 120);
    Idle();
    // Drag by the title bar: press, move, release.
    os2::headless::MovePointer(200, 100 + 120 - 10);
    os2::headless::ButtonDown(1);
    os2::headless::MovePointer(260, 150 + 120 - 10);
    os2::headless::ButtonUp(1);
    Idle();
    SWP swp;
    WinQueryWindowPos(s.frame, &swp);
    EXPECT_EQ(swp.x, 160);
    EXPECT_EQ(swp.y, 150);
    MRESULT r = nullptr;
    pm_->Run([&] { r = WinSendMsg(s.frame, WM_TRACKFRAME, MPVOID, MPVOID); });
    EXPECT_EQ(r, nullptr);
    WinQueryWindowPos(s.frame, &swp);
    EXPECT_EQ(swp.x, 160);
}

TEST_F(Windows, SystemMenuHasMoveMinimizeAndCloseAndCloseSendsWmClose) {
    recorder.Watch({WM_CLOSE});
    Std s = MakeStd(*pm_, FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER, "Closing", 100, 100, 200, 120);
    Idle();
    json sys = Find(Top("Closing"), "sysmenu");
    os2::headless::Click(1, sys["x"].get<int>() + 5, sys["y"].get<int>() + 5);
    Idle();
    json menu;
    const json dump = Dump();
    for (const json& w : dump["windows"])
        if (w["class"] == "menu" && w["visible"].get<bool>()) menu = w;
    ASSERT_FALSE(menu.is_null());
    std::vector<std::string> texts;
    for (const json& it : menu["children"]) texts.push_back(it["text"]);
    // the separator before Close is an item with an empty text
    EXPECT_EQ(texts, (std::vector<std::string>{"~Restore", "~Move", "Mi~nimize", "", "~Close\tAlt+F4"}));
    os2::headless::Char('c');
    Idle();
    EXPECT_EQ(recorder.Count(s.client, WM_CLOSE), 1);
    pm_->Run([&] { WinSetFocus(HWND_DESKTOP, s.client); });
    os2::headless::Key(VK_F4, KC_ALT);
    Idle();
    EXPECT_EQ(recorder.Count(s.client, WM_CLOSE), 2);
}

TEST_F(Windows, PresentationParametersInheritAndNotify) {
    recorder.Watch({WM_PRESPARAMCHANGED});
    Std s = MakeStd(*pm_, FCF_BORDER, "PP", 10, 10, 100, 100);
    HWND child = 0, own = 0;
    pm_->Run([&] {
        child = WinCreateWindow(s.client, "Recorder", "", WS_VISIBLE, 0, 0, 10, 10, s.client, HWND_TOP, 5, nullptr,
                                nullptr);
        own = WinCreateWindow(s.client, "Recorder", "", WS_VISIBLE, 20, 0, 10, 10, s.client, HWND_TOP, 6, nullptr,
                              nullptr);
        WinSetPresParam(own, PP_FONTNAMESIZE, 7, (PVOID) "8.Helv");
        recorder.Clear();
        EXPECT_TRUE(WinSetPresParam(s.client, PP_FONTNAMESIZE, 13, (PVOID) "5.System VIO"));
        RGB2 red{0, 0, 255, 0};
        EXPECT_TRUE(WinSetPresParam(s.client, PP_FOREGROUNDCOLOR, 4, &red));
    });
    const std::vector<Rec> changed = {{WM_PRESPARAMCHANGED, PP_FONTNAMESIZE, 0},
                                      {WM_PRESPARAMCHANGED, PP_FOREGROUNDCOLOR, 0}};
    EXPECT_EQ(recorder.Of(s.client), changed);
    EXPECT_EQ(recorder.Of(child), changed);
    EXPECT_EQ(recorder.Of(own), (std::vector<Rec>{{WM_PRESPARAMCHANGED, PP_FOREGROUNDCOLOR, 0}}));
    char buf[40] = {};
    ULONG id = 0;
    EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, 0), 13u);
    EXPECT_STREQ(buf, "5.System VIO");
    EXPECT_EQ(id, ULONG(PP_FONTNAMESIZE));
    EXPECT_EQ(WinQueryPresParam(child, PP_FONTNAMESIZE, 0, &id, sizeof buf, buf, QPF_NOINHERIT), 0u);
    EXPECT_EQ(Find(Top("PP"), "Recorder", 6)["font"], "8.Helv");
    EXPECT_EQ(Find(Top("PP"), "Recorder", 5)["fg"], "ff0000");
    // A font name that is no font is refused.
    EXPECT_FALSE(WinSetPresParam(child, PP_FONTNAMESIZE, 5, (PVOID) "Helv"));
}

TEST_F(Windows, StoreAndRestoreWindowPosRoundTripsPositionAndFont) {
    Std s = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "Stored", 123, 234, 150, 90);
    pm_->Run([&] {
        WinSetPresParam(s.frame, PP_FONTNAMESIZE, 13, (PVOID) "5.System VIO");
        EXPECT_TRUE(WinStoreWindowPos("PmTest", "WindowPos", s.frame));
        WinDestroyWindow(s.frame);
    });
    recorder.Watch({WM_PRESPARAMCHANGED});
    Std t = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "Restored", 0, 0, 10, 10);
    pm_->Run([&] {
        EXPECT_TRUE(WinRestoreWindowPos("PmTest", "WindowPos", t.frame));
        EXPECT_FALSE(WinRestoreWindowPos("PmTest", "NoSuchKey", t.frame));
    });
    SWP swp;
    WinQueryWindowPos(t.frame, &swp);
    EXPECT_EQ((std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy}), (std::vector<LONG>{123, 234, 150, 90}));
    EXPECT_EQ(recorder.Of(t.client), (std::vector<Rec>{{WM_PRESPARAMCHANGED, PP_FONTNAMESIZE, 0}}));
    char buf[40] = {};
    EXPECT_GT(WinQueryPresParam(t.frame, PP_FONTNAMESIZE, 0, nullptr, sizeof buf, buf, QPF_NOINHERIT), 0u);
    EXPECT_STREQ(buf, "5.System VIO");
    // A damaged entry is refused and changes nothing.
    const char junk[] = "WP01junk";
    PrfWriteProfileData(HINI_USERPROFILE, "PmTest", "Bad", junk, sizeof junk);
    pm_->Run([&] { EXPECT_FALSE(WinRestoreWindowPos("PmTest", "Bad", t.frame)); });
    WinQueryWindowPos(t.frame, &swp);
    EXPECT_EQ(swp.x, 123);
}

// A stored place off this screen: the window comes back with its top 20
// pixels on the screen (the whole width when it fits); one on it stays.
TEST_F(Windows, RestoredWindowKeepsItsTopOnTheScreen) {
    const LONG sw = WinQuerySysValue(HWND_DESKTOP, SV_CXSCREEN), sh = WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN);
    const struct {
        LONG x, y, wantX, wantY;
    } cases[] = {
        {123, 234, 123, 234},          {40000, 234, sw - 150, 234}, {-25536, 234, 0, 234},
        {123, 40000, 123, sh - 90},    {123, -40000, 123, 20 - 90}, {123, -50, 123, -50},
        {sw - 150, sh - 90, sw - 150, sh - 90},
    };
    Std t = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "Restored", 0, 0, 10, 10);
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.x) + "," + std::to_string(c.y));
        const LONG entry[] = {c.x, c.y, 150, 90, 0, 0};
        std::string data = "WP01" + std::string(reinterpret_cast<const char*>(entry), sizeof entry);
        ASSERT_TRUE(PrfWriteProfileData(HINI_USERPROFILE, "PmTest", "Far", data.data(), ULONG(data.size())));
        pm_->Run([&] { EXPECT_TRUE(WinRestoreWindowPos("PmTest", "Far", t.frame)); });
        SWP swp;
        WinQueryWindowPos(t.frame, &swp);
        EXPECT_EQ((std::vector<LONG>{swp.x, swp.y, swp.cx, swp.cy}), (std::vector<LONG>{c.wantX, c.wantY, 150, 90}));
    }
}

class DumpFile : public PmTest {
protected:
    void SetUp() override {
        path_ = dumpDir_.path() + "/pm_dump.json";
        setenv("OS2_PM_DUMP", path_.c_str(), 1);
        PmTest::SetUp();
    }
    void TearDown() override {
        PmTest::TearDown();
        unsetenv("OS2_PM_DUMP");
        std::remove(path_.c_str());
    }
    // Waits (real time, bounded) until the file holds a window with this text.
    json WaitFor(const std::string& text) {
        json found;
        support::WaitForFiles(dumpDir_.path(), [&] {
            std::ifstream in(path_);
            std::string s((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            if (s.empty()) return false;
            json j = json::parse(s);  // never half-written
            if (Find(j, "static", 44, text).is_null()) return false;
            found = j;
            return true;
        }, 2000);
        return found;
    }
    support::TempDir dumpDir_{"pm_dump"};  // a folder of its own: no name in /tmp to plant beforehand
    std::string path_;
};

TEST_F(DumpFile, IsRewrittenWholeWhenATextChanges) {
    Std s = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "Dumped", 90, 202, 150, 90);
    HWND text = 0;
    pm_->Run([&] {
        text = WinCreateWindow(s.client, WC_STATIC, "before", SS_TEXT | WS_VISIBLE, 1, 2, 50, 12, s.client, HWND_TOP,
                               44, nullptr, nullptr);
    });
    json first = WaitFor("before");
    ASSERT_FALSE(first.is_null());
    json frame = first["windows"][0];
    EXPECT_EQ(frame["class"], "frame");
    EXPECT_EQ(frame["x"], 90);
    EXPECT_EQ(frame["y"], 202);
    json st = Find(first, "static", 44);
    EXPECT_EQ(st["x"], 90 + 5 + 1);  // inside the client, inside the dialog border
    EXPECT_EQ(st["text"], "before");
    pm_->Run([&] { WinSetWindowText(text, "after \xF8"); });
    EXPECT_FALSE(WaitFor("after \u00b0").is_null());
}

// What one message changes shows in the dump together: a dump is made
// only once the thread has handled what woke it, never between two texts
// that one refresh sets.
TEST_F(DumpFile, ShowsWhatOneMessageChangesTogether) {
    Std s = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "Dumped", 90, 202, 150, 90);
    HWND a = 0, b = 0;
    pm_->Run([&] {
        a = WinCreateWindow(s.client, WC_STATIC, "a0", SS_TEXT | WS_VISIBLE, 1, 2, 50, 12, s.client, HWND_TOP, 44,
                            nullptr, nullptr);
        b = WinCreateWindow(s.client, WC_STATIC, "b0", SS_TEXT | WS_VISIBLE, 1, 20, 50, 12, s.client, HWND_TOP, 45,
                            nullptr, nullptr);
    });
    ASSERT_FALSE(WaitFor("a0").is_null());
    uint64_t builtMeanwhile = 0;
    pm_->Run([&] {
        WinSetWindowText(a, "a1");
        // the writer has looked at the first change before the second comes
        os2::pm::Lock lk(os2::pm::PmMutex());
        const uint64_t built = os2::pm::DumpsBuiltLocked();
        os2::pm::WaitDumpLookedLocked(lk);
        builtMeanwhile = os2::pm::DumpsBuiltLocked() - built;
        lk.unlock();
        WinSetWindowText(b, "b1");
    });
    EXPECT_EQ(builtMeanwhile, 0u) << "a dump was made half way through a message";
    json both = WaitFor("a1");
    ASSERT_FALSE(both.is_null());
    EXPECT_EQ(Find(both, "static", 45)["text"], "b1");
}

// The new picture is never written through a name planted beside the dump.
TEST_F(DumpFile, APlantedLinkIsNotFollowed) {
    const std::string victim = path_ + ".victim";
    std::ofstream(victim) << "keep";
    const std::string planted = path_ + ".tmp." + std::to_string(getpid());
    ASSERT_EQ(symlink(victim.c_str(), planted.c_str()), 0);
    Std s = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "Dumped", 90, 202, 150, 90);
    pm_->Run([&] {
        WinCreateWindow(s.client, WC_STATIC, "shown", SS_TEXT | WS_VISIBLE, 1, 2, 50, 12, s.client, HWND_TOP, 44,
                        nullptr, nullptr);
    });
    EXPECT_FALSE(WaitFor("shown").is_null());
    std::ifstream in(victim);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()), "keep");
    struct stat st;
    ASSERT_EQ(lstat(path_.c_str(), &st), 0);
    EXPECT_TRUE(S_ISREG(st.st_mode)) << "the dump became a link";
    std::remove(planted.c_str());
    std::remove(victim.c_str());
}

// Owned windows stay above their owner whichever way it comes up, on the
// core's desktop and on the display; pop-ups stay above frames; each host
// tells the display what it is and what it belongs to.
TEST_F(Windows, RaisingAWindowBringsWhatItOwnsAboveIt) {
    Std main = MakeStd(*pm_, FCF_TITLEBAR | FCF_SYSMENU | FCF_TASKLIST | FCF_DLGBORDER, "Main", 100, 100, 300, 200);
    Std other = MakeStd(*pm_, FCF_TITLEBAR | FCF_DLGBORDER, "Other", 400, 100, 200, 200);
    HWND dlg = 0, box = 0, tip = 0, tipClient = 0, menu = 0;
    pm_->Run([&] {
        dlg = WinLoadDlg(HWND_DESKTOP, main.client, RecordingDlgProc, NULLHANDLE, IDD_STATICS, nullptr);
        WinShowWindow(dlg, TRUE);
        ULONG f = FCF_BORDER;  // no title bar: a tip
        tip = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &f, "Recorder", "", 0, NULLHANDLE, 2, &tipClient);
        WinSetWindowPos(tip, HWND_TOP, 150, 150, 60, 20, SWP_SIZE | SWP_MOVE | SWP_SHOW);
        menu = WinLoadMenu(main.frame, NULLHANDLE, IDM_POPUP);
    });
    // A message box owned by the dialog, left open (its loop runs on the PM thread).
    pm_->RunAsync([&] { WinMessageBox(HWND_DESKTOP, dlg, "Sure?", "Box", 7, MB_OKCANCEL); });
    Idle();
    for (HWND h : os2::pm::testing::TopLevelWindows())
        if (h != tip && h != dlg && h != main.frame && h != other.frame && h != menu && WinIsWindowVisible(h)) box = h;
    ASSERT_NE(box, 0u);

    auto hostOrder = [] {  // bottom to top, shown hosts only
        std::vector<uint64_t> ids;
        for (const auto& h : os2::headless::Hosts())
            if (h.visible && !h.iconified) ids.push_back(h.id);
        return ids;
    };
    using os2::pm::testing::HostOf;
    const std::vector<uint64_t> expected{HostOf(other.frame), HostOf(main.frame), HostOf(dlg), HostOf(box),
                                         HostOf(tip)};
    // Each step waits for the last: the display's focus reports of one
    // activation come back before the next.
    struct Raise {
        const char* how;
        std::function<void()> first, then;
    };
    const Raise raises[] = {
        {"other to the top, then main by z-order",
         [&] { WinSetWindowPos(other.frame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER); },
         [&] { WinSetWindowPos(main.frame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER); }},
        {"other activated, then main by the focus going into it",
         [&] { WinSetWindowPos(other.frame, 0, 0, 0, 0, 0, SWP_ACTIVATE); },
         [&] { WinSetFocus(HWND_DESKTOP, main.client); }},
    };
    for (const Raise& r : raises) {
        SCOPED_TRACE(r.how);
        pm_->RunAsync(r.first);
        Idle();
        EXPECT_EQ(hostOrder().back(), HostOf(tip));
        EXPECT_EQ(hostOrder().front(), HostOf(main.frame));
        pm_->RunAsync(r.then);
        Idle();
        EXPECT_EQ(hostOrder(), expected);
        const std::vector<HWND> tops = os2::pm::testing::TopLevelWindows();
        auto pos = [&](HWND h) { return std::find(tops.begin(), tops.end(), h) - tops.begin(); };
        EXPECT_LT(pos(tip), pos(box));
        EXPECT_LT(pos(box), pos(dlg));
        EXPECT_LT(pos(dlg), pos(main.frame));
        EXPECT_LT(pos(main.frame), pos(other.frame));
    }

    // Roles and owners as a window manager is told them.
    std::map<uint64_t, os2::headless::HostInfo> info;
    for (const auto& h : os2::headless::Hosts()) info[h.id] = h;
    EXPECT_EQ(info[HostOf(main.frame)].role, "normal");
    EXPECT_EQ(info[HostOf(main.frame)].owner, 0u);
    EXPECT_EQ(info[HostOf(dlg)].role, "dialog");
    EXPECT_EQ(info[HostOf(dlg)].owner, HostOf(main.frame));
    EXPECT_EQ(info[HostOf(box)].role, "dialog");
    EXPECT_EQ(info[HostOf(box)].owner, HostOf(dlg));
    EXPECT_EQ(info[HostOf(tip)].role, "tooltip");

    // A pop-up menu opened over the main window stays above it when it is raised.
    pm_->RunAsync([&] { WinPopupMenu(HWND_DESKTOP, main.client, menu, 120, 120, 0, PU_MOUSEBUTTON1 | PU_KEYBOARD); });
    Idle();
    pm_->RunAsync([&] { WinSetWindowPos(main.frame, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER); });
    Idle();
    const std::vector<uint64_t> order = hostOrder();
    ASSERT_FALSE(order.empty());
    // the menu is a pop-up as the tip is: both above every frame
    ASSERT_GE(order.size(), 2u);
    EXPECT_TRUE(order.back() == HostOf(menu) || order[order.size() - 2] == HostOf(menu));
    for (const auto& h : os2::headless::Hosts()) {
        if (h.id == HostOf(menu)) {
            EXPECT_EQ(h.role, "popup-menu");
        }
    }
    os2::headless::Key(VK_ESC);
    Idle();
    os2::headless::Key(VK_ESC);  // the message box
    Idle();
}

// The parts of one invalidation reach every window as the same parts given
// one at a time do: the same windows waiting for WM_PAINT, with the same
// union and the same list of parts, whether a window had something waiting
// already, holds the parts whole or in part, or the parts are in one row,
// in order or not, or more than a row's worth.
TEST_F(Windows, PartsInvalidatedTogetherMarkWhatTheyMarkOneByOne) {
    Std s = MakeStd(*pm_, FCF_BORDER, "", 10, 10, 340, 80);
    HWND below = 0, target = 0, kid = 0, cover = 0, half = 0;
    pm_->Run([&] {
        auto make = [](HWND parent, LONG x, LONG y, LONG cx, LONG cy) {
            return WinCreateWindow(parent, "#5", "", WS_VISIBLE | SS_BKGNDRECT, x, y, cx, cy, parent, HWND_TOP, 0,
                                   nullptr, nullptr);
        };
        below = make(s.client, 0, 0, 330, 50);    // under the target
        target = make(s.client, 10, 10, 300, 15);
        kid = make(target, 0, 0, 40, 15);         // inside the target, at its left
        cover = make(s.client, 5, 5, 320, 30);    // above the target, holding it whole
        half = make(s.client, 160, 0, 170, 40);   // above the target, over its right half
    });
    Idle();
    auto row = [](LONG count, LONG step) {
        std::vector<RECTL> r;
        for (LONG i = 0; i < count; ++i) r.push_back(RECTL{i * step, 0, i * step + 1, 15});
        return r;
    };
    struct Case {
        const char* what;
        std::vector<RECTL> parts;  // in the target
        std::vector<std::pair<HWND*, RECTL>> waiting;  // invalidated before
    };
    const Case cases[] = {
        {"a row of runs apart", {{-1, 0, 9, 15}, {15, 0, 25, 15}, {39, 0, 49, 15}}, {}},
        {"runs that meet or overlap", {{0, 0, 8, 15}, {8, 0, 16, 15}, {14, 0, 30, 15}, {20, 0, 24, 15}}, {}},
        {"runs out of order", {{40, 0, 48, 15}, {0, 0, 8, 15}, {100, 0, 108, 15}}, {}},
        {"runs in two rows", {{0, 0, 8, 7}, {16, 8, 24, 15}}, {}},
        {"runs cut by the window's edges", {{-5, 0, 8, 15}, {150, 0, 170, 15}, {290, 0, 330, 15}}, {}},
        {"the target waiting already", {{0, 0, 8, 15}, {20, 0, 28, 15}}, {{&target, {4, 0, 24, 15}}}},
        {"the window above waiting for the row beneath",
         {{0, 0, 8, 15}, {40, 0, 48, 15}},
         {{&cover, {45, 0, 53, 5}}, {&cover, {5, 20, 13, 30}}}},
        {"a row's worth", row(64, 4), {}},
        {"one more than a row's worth", row(65, 4), {}},
        {"more than a window keeps apart", row(140, 2), {}},
    };
    using os2::pm::Window;
    struct Mark {
        bool invalid;
        RECTL inv;
        std::vector<RECTL> parts;
    };
    auto rects = [](const std::vector<RECTL>& v) {
        std::vector<std::array<LONG, 4>> out;
        for (const RECTL& r : v) out.push_back({r.xLeft, r.yBottom, r.xRight, r.yTop});
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<Mark> together, oneByOne;
        bool targetMarked = false;
        pm_->Run([&] {
            os2::pm::Lock lk(os2::pm::PmMutex());
            std::vector<Window*> tree;
            os2::pm::PaintOrder(os2::pm::Win(s.frame), tree);
            auto run = [&](bool apart) {
                for (Window* v : tree) {
                    v->invalid = false;
                    v->inv = RECTL{};
                    v->invParts.clear();
                }
                for (const auto& [h, r] : c.waiting) os2::pm::InvalidatePartsLocked(os2::pm::Win(*h), &r, 1);
                Window* t = os2::pm::Win(target);
                if (apart)
                    for (const RECTL& r : c.parts) os2::pm::InvalidatePartsLocked(t, &r, 1);
                else
                    os2::pm::InvalidatePartsLocked(t, c.parts.data(), c.parts.size());
                std::vector<Mark> marks;
                for (Window* v : tree) marks.push_back(Mark{v->invalid, v->inv, v->invParts});
                return marks;
            };
            together = run(false);
            targetMarked = os2::pm::Win(target)->invalid;
            oneByOne = run(true);
        });
        EXPECT_TRUE(targetMarked);
        ASSERT_EQ(together.size(), oneByOne.size());
        const char* names[] = {"frame", "client", "below", "target", "kid", "cover", "half"};
        for (size_t i = 0; i < together.size(); ++i) {
            const std::string name = i < std::size(names) ? names[i] : std::to_string(i);
            EXPECT_EQ(together[i].invalid, oneByOne[i].invalid) << name;
            EXPECT_EQ(rects({together[i].inv}), rects({oneByOne[i].inv})) << name;
            EXPECT_EQ(rects(together[i].parts), rects(oneByOne[i].parts)) << name;
        }
    }
    pm_->Run([&] { WinInvalidateRect(s.frame, nullptr, FALSE); });
    Idle();
}

// A window draws in the font its presentation parameters name now, its own
// or the nearest ancestor's, however often it drew before.
TEST_F(Windows, AWindowDrawsInTheFontItsParametersNameNow) {
    Std s = MakeStd(*pm_, FCF_BORDER, "", 10, 10, 200, 80);
    HWND child = 0, fresh = 0;
    pm_->Run([&] {
        child = WinCreateWindow(s.client, "#5", "x", WS_VISIBLE | SS_TEXT, 0, 0, 100, 20, s.client, HWND_TOP, 1,
                                nullptr, nullptr);
    });
    auto metrics = [&](HWND h) {
        FONTMETRICS fm{};
        pm_->Run([&] {
            HPS hps = WinGetPS(h);
            EXPECT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
            WinReleasePS(hps);
        });
        return std::array<LONG, 3>{fm.lMaxCharInc, fm.lMaxBaselineExt, fm.lAveCharWidth};
    };
    // the same font set on a window of its own, asked once
    auto of = [&](const char* font) {
        pm_->Run([&] {
            fresh = WinCreateWindow(s.client, "#5", "", 0, 0, 0, 10, 10, s.client, HWND_TOP, 2, nullptr, nullptr);
            WinSetPresParam(fresh, PP_FONTNAMESIZE, ULONG(std::strlen(font) + 1), (PVOID)font);
        });
        const auto m = metrics(fresh);
        pm_->Run([&] { WinDestroyWindow(fresh); });
        return m;
    };
    struct Step {
        const char* what;
        bool onChild;
        const char* font;
        const char* want;
    };
    const Step steps[] = {
        {"the parent's font", false, "8.Helv", "8.Helv"},
        {"the parent's next font", false, "5.System VIO", "5.System VIO"},
        {"the parent's first font again", false, "8.Helv", "8.Helv"},
        {"its own font", true, "5.System VIO", "5.System VIO"},
        {"its own font over the parent's next", false, "10.Helv", "5.System VIO"},
        {"its own next font", true, "10.Helv", "10.Helv"},
    };
    ASSERT_NE(of("8.Helv"), of("5.System VIO"));
    for (const Step& st : steps) {
        SCOPED_TRACE(st.what);
        pm_->Run([&] {
            WinSetPresParam(st.onChild ? child : s.client, PP_FONTNAMESIZE, ULONG(std::strlen(st.font) + 1),
                            (PVOID)st.font);
        });
        const auto before = metrics(child);  // asked twice: the second time as the first
        EXPECT_EQ(before, metrics(child));
        EXPECT_EQ(before, of(st.want));
    }
}
