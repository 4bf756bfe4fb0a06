// Check boxes, radio buttons, spin buttons and keyboard use of dialogs.
#include <atomic>

#include "tests/pm/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/resources.h"
#include "os2/pm/testing.h"

using namespace pm_test;

// Drives one dialog with simulated mouse and keyboard input and checks what its buttons and spin
// button make of it. SetUp loads the dialog through pm_->Run; the tests then send input through
// os2::headless and call Idle() before they look at the outcome. State is read in two ways, by
// window messages to the control and from the JSON description of the window that Top and Find
// give. The error sign test at the end needs no dialog and compares two pixel maps.
class Controls : public PmTest {
protected:
    // The base set-up goes first because pm_ is used right after it. The spin button's range of 1
    // to 300 and its value of 5 are what the spin button tests count on.
    void SetUp() override {
        PmTest::SetUp();
        pm_->Run([&] {
            dlg_ = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, NULLHANDLE, IDD_CONTROLS, nullptr);
            // The upper limit is the first parameter, the lower one the second.
            WinSendDlgItemMsg(dlg_, 252, SPBM_SETLIMITS, MPFROMLONG(300), MPFROMLONG(1));
            WinSendDlgItemMsg(dlg_, 252, SPBM_SETCURRENTVALUE, MPFROMLONG(5), MPVOID);
        });
        Idle();
    }
    HWND Item(ULONG id) { return WinWindowFromID(dlg_, id); }
    int Checked(ULONG id) { return SHORT1FROMMR(WinSendMsg(Item(id), BM_QUERYCHECK, MPVOID, MPVOID)); }
    // Looks the control up anew for each click and hits it 4 pixels in from its left edge at half
    // height. For the spin button that is the text field, well away from the arrows at the right
    // end.
    void ClickItem(ULONG id) {
        json w = Find(Top("Setup"), id == 252 ? "spinbutton" : "button", id);
        os2::headless::Click(1, w["x"].get<int>() + 4, w["y"].get<int>() + w["cy"].get<int>() / 2);
        Idle();
    }
    // A length of 0 in the second parameter asks for the value as a LONG, not as text. The -1 set
    // beforehand lies outside the limits, so an answer that was never filled in shows up.
    LONG Query(ULONG how, BOOL* ok = nullptr) {
        LONG v = -1;
        BOOL r = LONGFROMMR(WinSendMsg(Item(252), SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, how)));
        if (ok) *ok = r;
        return v;
    }
    HWND dlg_ = 0;
};

TEST_F(Controls, RadioGroupStaysExclusiveByMouseAndKeyboard) {
    recorder.Watch({WM_CONTROL});
    recorder.Clear();
    ClickItem(260);
    EXPECT_EQ(Checked(260), 1);
    ClickItem(261);
    EXPECT_EQ((std::vector<int>{Checked(260), Checked(261)}), (std::vector<int>{0, 1}));
    // The focus is set by the program here, so the arrow keys start from a known button of the
    // second group.
    pm_->Run([&] { WinSetFocus(HWND_DESKTOP, Item(250)); });
    os2::headless::Key(VK_RIGHT);
    Idle();
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(251));
    EXPECT_EQ((std::vector<int>{Checked(250), Checked(251)}), (std::vector<int>{0, 1}));
    os2::headless::Key(VK_LEFT);
    Idle();
    EXPECT_EQ((std::vector<int>{Checked(250), Checked(251)}), (std::vector<int>{1, 0}));
    EXPECT_EQ(Checked(261), 1);  // the other group is left alone
    // The notification as the dialog gets it: control id in the low half of mp1, the code in the
    // high half, the control's window in mp2.
    auto ctl = [&](ULONG id) { return Rec{WM_CONTROL, uintptr_t(MPFROM2SHORT(id, BN_CLICKED)), uintptr_t(Item(id))}; };
    std::vector<Rec> got = recorder.Of(dlg_);
    std::erase_if(got, [&](const Rec& r) { return r.mp2 == uintptr_t(Item(252)); });  // the spin button's focus news
    // Four selections give four notifications. The button that loses its mark when another is
    // chosen sends no click of its own.
    EXPECT_EQ(got, (std::vector<Rec>{ctl(260), ctl(261), ctl(251), ctl(250)}));
    json d = Top("Setup");
    EXPECT_EQ(Find(d, "button", 250)["checked"], true);
    EXPECT_EQ(Find(d, "button", 251)["checked"], false);
}

TEST_F(Controls, CheckBoxTogglesByClickAndSpaceAndNotWhenDisabled) {
    ClickItem(254);
    EXPECT_EQ(Checked(254), 1);
    // The space reaches button 254 because the click before it gave that button the focus.
    os2::headless::Char(' ');
    Idle();
    EXPECT_EQ(Checked(254), 0);
    pm_->Run([&] { WinEnableWindow(Item(254), FALSE); });
    ClickItem(254);
    EXPECT_EQ(Checked(254), 0);
    EXPECT_EQ(Find(Top("Setup"), "button", 254)["enabled"], false);
    // BM_SETCHECK sets only the one button, as the program's set-up expects.
    WinSendMsg(Item(260), BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    // 260 is still checked at this point, so both end up set: the message does not clear the rest
    // of the group as a user's click does.
    WinSendMsg(Item(261), BM_SETCHECK, MPFROMSHORT(1), MPVOID);
    EXPECT_EQ((std::vector<int>{Checked(260), Checked(261)}), (std::vector<int>{1, 1}));
}

TEST_F(Controls, SpinButtonRefusesValuesOutsideItsLimitsAndKeepsTheLastGoodOne) {
    struct Case {
        const char* text;
        BOOL ok;
        LONG value;
    };
    // The order of the rows matters, as a refused text must leave the last accepted value. The
    // first four fall back to the 5 from SetUp; "300" is then taken, so "12x" falls back to 300. A
    // leading blank is accepted.
    const Case cases[] = {{"0", FALSE, 5}, {"301", FALSE, 5}, {"abc", FALSE, 5}, {"", FALSE, 5},
                          {"300", TRUE, 300}, {"12x", FALSE, 300}, {" 1", TRUE, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        WinSetWindowText(Item(252), c.text);
        BOOL ok;
        EXPECT_EQ(Query(SPBQ_UPDATEIFVALID, &ok), c.value);
        EXPECT_EQ(ok, c.ok);
    }
    EXPECT_EQ(Find(Top("Setup"), "spinbutton", 252)["value"], 1);
}

TEST_F(Controls, SpinButtonTypingAndArrowsStayWithinTheLimits) {
    pm_->Run([&] { WinSetFocus(HWND_DESKTOP, Item(252)); });
    os2::headless::Type("a7");  // letters are refused, the digit replaces the selected text
    Idle();
    char buf[16];
    WinQueryWindowText(Item(252), sizeof buf, buf);
    EXPECT_STREQ(buf, "7");
    // One bell, for the refused letter; the digit rings none.
    EXPECT_EQ(os2::headless::Bells().size(), 1u);
    os2::headless::Key(VK_UP);
    Idle();
    EXPECT_EQ(Query(SPBQ_UPDATEIFVALID), 8);
    // At the upper limit the arrow key must neither pass 300 nor wrap round to 1.
    WinSendMsg(Item(252), SPBM_SETCURRENTVALUE, MPFROMLONG(300), MPVOID);
    os2::headless::Key(VK_UP);
    Idle();
    EXPECT_EQ(Query(SPBQ_UPDATEIFVALID), 300);
    // A held arrow repeats, and fast spin speeds it up.
    WinSendMsg(Item(252), SPBM_SETCURRENTVALUE, MPFROMLONG(1), MPVOID);
    json s = Find(Top("Setup"), "spinbutton", 252);
    // A point 3 pixels inside the top right corner, where the up arrow is; y grows upwards in
    // window coordinates.
    const int ax = s["x"].get<int>() + s["cx"].get<int>() - 3, ay = s["y"].get<int>() + s["cy"].get<int>() - 3;
    os2::headless::MovePointer(ax, ay);
    os2::headless::ButtonDown(1);
    Idle();
    // Read without updating, so that looking at the value does not disturb the spinning. From 1
    // the press itself gives 2, and the first repeat after 400 ms gives 3.
    const LONG pressed = Query(SPBQ_DONOTUPDATE);
    os2::pm::testing::AdvanceTime(400);  // the first repeat
    const LONG start = Query(SPBQ_DONOTUPDATE);
    os2::pm::testing::AdvanceTime(500);
    const LONG early = Query(SPBQ_DONOTUPDATE);
    os2::pm::testing::AdvanceTime(500);
    const LONG later = Query(SPBQ_DONOTUPDATE);
    os2::headless::ButtonUp(1);
    Idle();
    EXPECT_EQ(pressed, 2);
    EXPECT_EQ(start, 3);
    EXPECT_GT(early - start, 3);
    EXPECT_GT(later - early, early - start);  // faster the longer it is held
    // With the button released, another second must change nothing; a repeat timer left running
    // would.
    os2::pm::testing::AdvanceTime(1000);
    EXPECT_EQ(Query(SPBQ_DONOTUPDATE), later);
}

TEST_F(Controls, TabOrderFollowsTheTemplate) {
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(252));  // the first tab stop
    std::vector<USHORT> order;
    // Ten steps are one more than the nine tab stops, so the list shows the wrap from 2 back to
    // 252 and the start of a second round.
    for (int i = 0; i < 10; ++i) {
        os2::headless::Key(VK_TAB);
        Idle();
        order.push_back(WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID));
    }
    EXPECT_EQ(order, (std::vector<USHORT>{255, 260, 261, 250, 251, 254, 1, 2, 252, 255}));
    // Both ways of going back are tried, one step each: from 255 to 252, then from 252 round to 2.
    os2::headless::Key(VK_TAB, KC_SHIFT);
    os2::headless::Key(VK_BACKTAB);
    Idle();
    EXPECT_EQ(WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID), 2);
}

TEST_F(Controls, EnterEscapeAndMnemonicsEndTheDialog) {
    struct Case {
        std::function<void()> keys;
        ULONG result;
    };
    const Case cases[] = {
        {[] { os2::headless::Key(VK_NEWLINE); }, DID_OK},
        {[] { os2::headless::Key(VK_ESC); }, DID_CANCEL},
        {[] { os2::headless::Char('c', KC_ALT); }, DID_CANCEL},
        {[] { os2::headless::Char('o', KC_ALT); }, DID_OK},
    };
    for (const Case& c : cases) {
        // Atomic because it is set where the dialog runs and read here.
        std::atomic<ULONG> result{0};
        // WinProcessDlg returns only when the dialog is dismissed, so waiting for it here would
        // leave no chance to send the keys. Dismissing does not destroy the dialog, so the same
        // dlg_ serves all four cases.
        pm_->RunAsync([&] { result = WinProcessDlg(dlg_); });
        Idle();
        c.keys();
        Idle();
        EXPECT_EQ(result, c.result);
    }
    // A mnemonic letter alone presses when the focus control takes no text.
    pm_->Run([&] { WinSetFocus(HWND_DESKTOP, Item(254)); });
    os2::headless::Char('e');
    Idle();
    EXPECT_EQ(Checked(255), 1);
    EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), Item(255));
}

// The message box's error sign at twice the size is drawn at that size,
// not the small one doubled (which is made of uniform 2 x 2 blocks), and
// it is the same picture.
TEST(ErrorSign, IsDrawnAtTheDeviceSize) {
    const ICONIMAGE& small = os2::pm::ErrorIconImage(32);
    const ICONIMAGE& large = os2::pm::ErrorIconImage(64);
    ASSERT_EQ(small.cx, 32u);
    ASSERT_EQ(large.cx, 64u);
    ASSERT_EQ(large.cy, 64u);
    ASSERT_EQ(std::string(large.pixels).size(), 64u * 64u);
    // One character per pixel, stored row by row.
    auto at = [](const ICONIMAGE& im, int x, int y) { return im.pixels[y * int(im.cx) + x]; };
    int mixed = 0, same = 0;
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x) {
            const char a = at(large, 2 * x, 2 * y);
            // Counts the 2 x 2 blocks whose four pixels are not all alike. A sign that was merely
            // doubled would give 0.
            if (a != at(large, 2 * x + 1, 2 * y) || a != at(large, 2 * x, 2 * y + 1) || a != at(large, 2 * x + 1, 2 * y + 1))
                ++mixed;
            // One pixel of each block against the small sign; at least 922 of the 1024 have to
            // agree.
            if (at(large, 2 * x, 2 * y) == at(small, x, y)) ++same;
        }
    EXPECT_GT(mixed, 64) << "the edges are those of the small sign doubled";
    EXPECT_GT(same, 32 * 32 * 9 / 10) << "another picture";
    // The same address on a second call shows that the image is kept, not built again.
    EXPECT_EQ(&os2::pm::ErrorIconImage(64), &large) << "made once";
}

