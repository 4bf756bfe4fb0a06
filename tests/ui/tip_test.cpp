// The floating model tip: the hover test that starts it, where it sits,
// what it measures, and the three ways it ends.
#include "os2/pm/draw.h"
#include "tests/ui/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/testing.h"
#include "vantrel.h"

namespace ui_test {
namespace {

const char kModel0[] = "Zentro ZD800A-01";
const char kModel1[] = "Calder Storage CS-2000 Pro 2TB";
const char kModel40[] = "Nortel Flash NF512 Industrial Grade 64GB";  // 40 characters

class Tip : public Vantrel {
public:
    void SetUp() override {
        Vantrel::SetUp();
        static_assert(sizeof kModel40 == 41);
        UseDisks({Disk{0, kModel0}, Disk{1, kModel1}, Disk{2, kModel40}});
        Start();
        frame_ = MainFrame();
        ASSERT_FALSE(frame_.is_null());
        e_ = WinQuerySysValue(HWND_DESKTOP, SV_CYBORDER) + WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME);
    }

    // The desktop point dx, dy from the monitor window's lower-left corner.
    POINTL At(int dx, int dy) { return {frame_["x"].get<int>() + dx, frame_["y"].get<int>() + dy}; }
    // The middle of column k, on the Reads row.
    POINTL Column(int k) { return At(12 * 6 + e_ / 2 + 4 + 48 * k + 20, 5 * 15 + 7 + 7); }
    void Hover(POINTL p) {
        os2::headless::MovePointer(p.x, p.y);
        Idle();
    }

    int Tips() {
        int n = 0;
        json d = Dump();
        for (const json& w : d["windows"])
            if (w.value("text", "") == "Floating Help") n++;
        return n;
    }
    json TipFrame() { return TopLevel("Floating Help"); }
    bool Ended() {
        return WaitFor([] { return FloatWindowRunning == 0; }, 5000) && Tips() == 0;
    }
    // One tick of the tip's timer.
    void Second() {
        os2::pm::testing::AdvanceTime(1000);
        Idle();
    }

    static int Width(const char* model) {
        auto font = os2::draw::OpenFont("8.Helv");
        return os2::draw::CharPositions(*font, model).back() + 5;
    }

    json frame_;
    LONG e_ = 0;
};

TEST_F(Tip, LabelColumnAndTitleBarStartNone) {
    Hover(At(30, 5 * 15 + 14));       // over the "Reads" label
    Hover(At(12 * 6, 5 * 15 + 14));   // the label column's last pixel
    int top = frame_["cy"].get<int>();
    Hover(At(150, top - 5));          // over the title bar
    EXPECT_EQ(FloatWindowRunning, 0);
    EXPECT_EQ(Tips(), 0);
}

// The title bar lies below the frame's top border: its lowest pixels are
// no table, for the hover test and for the running tip alike.
TEST_F(Tip, TitleBarsLowestPixelsAreNoTable) {
    const int border = WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME);
    const int barBottom = frame_["cy"].get<int>() - border - WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);
    json bar = Child(frame_, FID_TITLEBAR);
    ASSERT_EQ(bar["y"].get<int>() - frame_["y"].get<int>(), barBottom);
    POINTL onBar = At(Column(1).x - frame_["x"].get<int>(), barBottom + 1);

    // the hover test, as a control would ask it with the pointer there
    os2::headless::MovePointer(onBar.x, onBar.y);
    Idle();
    WinSendMsg(mainwin, WM_CONTROLPOINTER, MPFROMSHORT(ID_VAL_READS), MPVOID);
    Idle();
    EXPECT_EQ(FloatWindowRunning, 0);
    EXPECT_EQ(Tips(), 0);

    // a running tip does not follow the pointer onto the title bar
    Hover(Column(1));
    ASSERT_TRUE(WaitFor([this] { return Tips() == 1; }));
    Second();
    json placed = TipFrame();
    os2::headless::MovePointer(onBar.x, onBar.y);
    Idle();
    Second();
    EXPECT_EQ(TipFrame()["y"], placed["y"]) << "the tip moved over the title bar";
    EXPECT_EQ(idlecount, 1);
}

TEST_F(Tip, ValueColumnStartsOneTipNextToThePointer) {
    POINTL p = Column(1);
    Hover(p);
    ASSERT_TRUE(WaitFor([this] { return Tips() == 1; }));
    for (int i = 0; i < 20; i++) {
        os2::headless::MovePointer(p.x + (i % 3), p.y);
        Idle();
    }
    EXPECT_EQ(Tips(), 1) << "no second tip while one runs";
    Hover(p);

    Second();  // measured again, now in 8.Helv
    json tip = TipFrame();
    EXPECT_EQ(tip["x"].get<int>(), p.x + 1);
    EXPECT_EQ(tip["y"].get<int>(), p.y + 1);
    EXPECT_EQ(tip["cx"].get<int>(), Width(kModel1));
    EXPECT_EQ(tip["cy"].get<int>(), 15 + 2);
    EXPECT_TRUE(tip["visible"].get<bool>());
}

TEST_F(Tip, FollowsThePointerToAnotherColumnWithinASecond) {
    Hover(Column(0));
    ASSERT_TRUE(WaitFor([this] { return Tips() == 1; }));
    Second();
    EXPECT_EQ(TipFrame()["cx"].get<int>(), Width(kModel0));
    POINTL q = Column(2);
    os2::headless::MovePointer(q.x, q.y);
    Idle();
    Second();
    json tip = TipFrame();
    EXPECT_EQ(tip["x"].get<int>(), q.x + 1);
    EXPECT_EQ(tip["y"].get<int>(), q.y + 1);
    EXPECT_EQ(tip["cx"].get<int>(), Width(kModel40)) << "all 40 characters measured";
    EXPECT_EQ(Tips(), 1);
}

TEST_F(Tip, RightMarginEndsItAtOnce) {
    Hover(Column(0));
    ASSERT_TRUE(WaitFor([this] { return Tips() == 1; }));
    int margin = 12 * 6 + 3 * 48 + 4;  // behind the last column, inside the window
    ASSERT_LT(margin, frame_["cx"].get<int>() - e_);
    Hover(At(margin, 5 * 15 + 14));
    Second();
    EXPECT_TRUE(Ended());
}

TEST_F(Tip, PointerAwayEndsItAtTheSixthIdleTick) {
    Hover(Column(1));
    ASSERT_TRUE(WaitFor([this] { return Tips() == 1; }));
    Second();
    json placed = TipFrame();
    os2::headless::MovePointer(1000, 760);
    Idle();
    for (int i = 1; i <= 5; i++) {
        Second();
        ASSERT_EQ(Tips(), 1) << "idle tick " << i;
        EXPECT_EQ(idlecount, i);
    }
    EXPECT_EQ(TipFrame()["x"], placed["x"]) << "it stays where it was";
    Second();
    EXPECT_TRUE(Ended());
    // and a new one can start
    Hover(Column(0));
    EXPECT_TRUE(WaitFor([this] { return Tips() == 1; }));
}

// The pop-up menu opened over a column: the pointer rests on the menu, not
// on the table, so the tip counts it away and ends; it never sits over the
// menu's items.
TEST_F(Tip, AMenuOverTheTableHidesItsColumns) {
    const POINTL p = Column(1);
    Hover(p);
    ASSERT_TRUE(WaitFor([this] { return Tips() == 1; }));
    os2::headless::Click(2, p.x, p.y);
    Idle();
    POINTL at = p;
    ASSERT_TRUE(WaitFor([&at] { return WinWindowFromPoint(HWND_DESKTOP, &at, FALSE) != mainwin; }))
        << "the menu is not over the pointer";
    for (int i = 0; i < 6; i++) Second();
    EXPECT_TRUE(Ended());
    os2::headless::Key(VK_ESC);  // the menu goes, then the window
    Idle();
    EXPECT_EQ(CloseWithF3(), 2);  // 2: no temperature tool here
}

// Setup opened from the menu by its key while a tip shows: the monitor
// window is no longer the active one, and the tip goes with that, no tick
// of its timer later (the clock does not move here).
TEST_F(Tip, ADialogOpenedOverTheTableEndsItAtOnce) {
    const POINTL p = Column(1);
    Hover(p);
    ASSERT_TRUE(WaitFor([this] { return Tips() == 1; }));
    os2::headless::Click(2, p.x, p.y);
    Idle();
    os2::headless::Char('s');  // ~Setup...
    ASSERT_TRUE(WaitFor([this] { return !TopLevel("Setup").is_null(); })) << "no Setup dialog";
    EXPECT_TRUE(Ended()) << "the tip stays over Setup";
    // while Setup is up, the pointer over the table starts none
    Hover(At(Column(0).x - frame_["x"].get<int>(), 3));
    Hover(Column(0));
    EXPECT_EQ(Tips(), 0);
    EXPECT_EQ(FloatWindowRunning, 0);
    os2::headless::Key(VK_ESC);  // Setup's Cancel
    Idle();
    EXPECT_EQ(CloseWithF3(), 2);
}

}  // namespace
}  // namespace ui_test
