// Pop-up menus and accelerators.
#include <atomic>

#include "tests/pm/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/testing.h"

using namespace pm_test;

class Menus : public PmTest {
protected:
    void SetUp() override {
        PmTest::SetUp();
        pm_->Run([&] {
            ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
            frame_ = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Owner", 0, NULLHANDLE, 1, &client_);
            WinSetWindowPos(frame_, HWND_TOP, 100, 100, 300, 200, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
            menu_ = WinLoadMenu(HWND_OBJECT, NULLHANDLE, IDM_POPUP);
        });
        Idle();
        // Set once the windows exist, so the log holds only the WM_COMMANDs a test causes and can
        // be compared whole.
        recorder.Watch({WM_COMMAND});
        recorder.Clear();
    }
    void Popup(LONG x, LONG y) {
        pm_->RunAsync([=, this] { WinPopupMenu(client_, client_, menu_, x, y, 0, 0x02C6); });
        Idle();
    }
    json Menu() {
        const json d = Dump();
        for (const json& w : d["windows"])
            if (w["hwnd"] == menu_) return w;
        return nullptr;
    }
    // The id is in mp1; mp2 holds the source in its low half and the mouse flag in its high half,
    // so TRUE adds 0x10000.
    static Rec Command(USHORT id, USHORT src, BOOL mouse) {
        return Rec{WM_COMMAND, id, uintptr_t(MPFROM2SHORT(src, mouse))};
    }
    HWND frame_ = 0, client_ = 0, menu_ = 0;
};

TEST_F(Menus, CheckMarksFollowSetItemAttr) {
    ASSERT_NE(menu_, NULLHANDLE);
    auto checked = [&](USHORT id) {
        return SHORT1FROMMR(WinSendMsg(menu_, MM_QUERYITEMATTR, MPFROM2SHORT(id, TRUE), MPFROMSHORT(MIA_CHECKED)));
    };
    EXPECT_EQ(checked(2), 0);
    // mp2 pairs the mask of attributes to change with their new values, so (MIA_CHECKED, 0)
    // further down clears the mark.
    EXPECT_TRUE(WinSendMsg(menu_, MM_SETITEMATTR, MPFROM2SHORT(2, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)));
    EXPECT_EQ(checked(2), MIA_CHECKED);
    json items = Menu()["children"];
    EXPECT_EQ(items[1]["checked"], true);
    EXPECT_EQ(items[0]["checked"], false);
    EXPECT_TRUE(WinSendMsg(menu_, MM_SETITEMATTR, MPFROM2SHORT(2, TRUE), MPFROM2SHORT(MIA_CHECKED, 0)));
    EXPECT_EQ(checked(2), 0);
    EXPECT_FALSE(WinSendMsg(menu_, MM_SETITEMATTR, MPFROM2SHORT(77, TRUE), MPFROM2SHORT(MIA_CHECKED, MIA_CHECKED)));
    char text[40];
    // The length returned leaves out the terminating null: E, ~, x, i, t, tab, F and 3 make 8.
    EXPECT_EQ(SHORT1FROMMR(WinSendMsg(menu_, MM_QUERYITEMTEXT, MPFROM2SHORT(5, sizeof text), MPFROMP(text))), 8);
    EXPECT_STREQ(text, "E~xit\tF3");
}

// The separator takes a place of its own at index 3, with id 65535 (-1 in 16 bits), no text and
// disabled, so six entries are wanted for five choices.
TEST_F(Menus, DumpListsEveryItemSeparatorIncluded) {
    json items = Menu()["children"];
    const struct {
        long id;
        const char* text;
    } want[] = {{1, "~Always on top\tCtrl+A"}, {2, "~Titlebar\tCtrl+B"}, {3, "~Setup..."},
                {65535, ""}, {4, "About..."}, {5, "E~xit\tF3"}};
    ASSERT_EQ(items.size(), std::size(want));
    for (size_t i = 0; i < std::size(want); i++) {
        EXPECT_EQ(items[i]["class"], "menuitem") << i;
        EXPECT_EQ(items[i]["id"], want[i].id) << i;
        EXPECT_EQ(items[i]["text"], want[i].text) << i;
    }
    EXPECT_EQ(items[3]["enabled"], false);
}

TEST_F(Menus, EitherButtonChoosesAndTheChoiceArrivesAsCommand) {
    for (int button : {1, 2}) {
        SCOPED_TRACE(button);
        recorder.Clear();
        Popup(50, 60);
        json m = Menu();
        ASSERT_TRUE(m["visible"].get<bool>());
        // The client starts 5 pixels inside the frame at 100, 100, so the point 50, 60 becomes
        // 155, 165 on the desktop.
        EXPECT_EQ(m["x"], 100 + 5 + 50);  // at the point, in the owner's coordinates
        EXPECT_EQ(m["y"], 100 + 5 + 60);
        // The third item, "~Setup...": rows run down from the top.
        const int x = m["x"].get<int>() + 20, top = m["y"].get<int>() + m["cy"].get<int>();
        // y grows upwards, so going down the menu subtracts. The height less 10 is shared by the
        // five text items, and two shares skip the first two: with cy 110 a row is 20 and the
        // pointer goes to top - 47, 5 pixels into the third. The separator comes later and does
        // not shift it.
        os2::headless::MovePointer(x, top - 2 - 2 * (m["cy"].get<int>() - 4 - 6) / 5 - 5);
        os2::headless::ButtonDown(button);
        os2::headless::ButtonUp(button);
        Idle();
        EXPECT_EQ(recorder.Of(client_), (std::vector<Rec>{Command(3, CMDSRC_MENU, TRUE)}));
        EXPECT_FALSE(Menu()["visible"].get<bool>());
    }
}

// The log is not cleared between the three pop-ups, so one comparison at the end covers them all:
// x picks E~xit (5), two downs and Enter pick the second item (2), and Escape adds nothing.
TEST_F(Menus, KeyboardChoosesByMnemonicAndArrowsAndEscapeCancels) {
    Popup(10, 10);
    os2::headless::Char('x');
    Idle();
    Popup(10, 10);
    os2::headless::Key(VK_DOWN);
    os2::headless::Key(VK_DOWN);
    os2::headless::Key(VK_NEWLINE);
    Idle();
    Popup(10, 10);
    os2::headless::Key(VK_ESC);
    Idle();
    EXPECT_EQ(recorder.Of(client_), (std::vector<Rec>{Command(5, CMDSRC_MENU, FALSE), Command(2, CMDSRC_MENU, FALSE)}));
    EXPECT_FALSE(Menu()["visible"].get<bool>());
}

TEST_F(Menus, DisabledItemsAreNotChosenAndTheMenuStaysOnTheScreen) {
    WinSendMsg(menu_, MM_SETITEMATTR, MPFROM2SHORT(1, TRUE), MPFROM2SHORT(MIA_DISABLED, MIA_DISABLED));
    // With the client at 105, 105 the point is 1005, 705, which leaves 19 by 63 pixels up to the
    // edges of the 1024x768 screen set in PmTest::SetUp.
    Popup(900, 600);  // the owner is at 100, 100: the point is off the screen's corner
    json m = Menu();
    EXPECT_LE(m["x"].get<int>() + m["cx"].get<int>(), 1024);
    EXPECT_LE(m["y"].get<int>() + m["cy"].get<int>(), 768);
    EXPECT_EQ(m["children"][0]["enabled"], false);
    os2::headless::Char('a');  // the disabled item's mnemonic
    os2::headless::Key(VK_ESC);
    Idle();
    EXPECT_TRUE(recorder.Of(client_).empty());
}

TEST_F(Menus, AcceleratorsWorkWithTheTitleBarHidden) {
    pm_->Run([&] {
        HACCEL a = WinLoadAccelTable(0, NULLHANDLE, IDA_KEYS);
        ASSERT_NE(a, NULLHANDLE);
        // The table is set on the frame while the focus goes to its client, so the keys become
        // commands without the hidden controls taking part.
        EXPECT_TRUE(WinSetAccelTable(0, a, frame_));
        for (ULONG id : {FID_TITLEBAR, FID_SYSMENU}) WinShowWindow(WinWindowFromID(frame_, id), FALSE);
        WinSetFocus(HWND_DESKTOP, client_);
    });
    os2::headless::Char('a', KC_CTRL);
    os2::headless::Char('b', KC_CTRL);
    os2::headless::Key(VK_F3);
    os2::headless::Char('b');  // no Ctrl: no command
    Idle();
    EXPECT_EQ(recorder.Of(client_),
              (std::vector<Rec>{Command(1, CMDSRC_ACCELERATOR, FALSE), Command(2, CMDSRC_ACCELERATOR, FALSE),
                                Command(5, CMDSRC_ACCELERATOR, FALSE)}));
}
