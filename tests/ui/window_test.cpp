// The monitor window's commands: the pop-up menu and its check marks, the
// accelerators, the double click, the About box; and the settings in the
// profile across runs.
#include <cstring>
#include <fstream>
#include <regex>

#include "os2/pm/draw.h"
#include "tests/ui/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/testing.h"
#include "vantrel.h"

namespace ui_test {
namespace {

// The pop-up menu of the monitor window (shown or not).
json Menu(const json& dump) {
    // The menu is found in the dump by its class whether or not it is up, so check marks can be
    // read without opening it. A window that has no class entry counts as "" and is passed over.
    for (const json& w : dump["windows"])
        if (w.value("class", "") == "menu") return w;
    // A default-built json is null: callers test for "no menu" with is_null().
    return json();
}

json Item(const json& menu, long id) { return Vantrel::Child(menu, id); }

// A point inside the group box's caption line, away from every column.
POINTL Inside(const json& frame) { return {frame["x"].get<int>() + 10, frame["y"].get<int>() + 10}; }

TEST_F(Vantrel, MenuOpensAtThePointerWithItsItemsAndMarks) {
    Start();
    json frame = MainFrame();
    POINTL at = Inside(frame);
    os2::headless::MovePointer(at.x, at.y);
    os2::headless::ButtonDown(2);
    os2::headless::ButtonUp(2);
    Idle();
    json menu = Menu(Dump());
    ASSERT_FALSE(menu.is_null());
    EXPECT_TRUE(menu["visible"].get<bool>());
    // In the texts "~" stands before the mnemonic letter and the tab parts the item from its
    // accelerator.
    const struct {
        long id;
        const char* text;
    } items[] = {{1, "~Always on top\tCtrl+A"}, {2, "~Titlebar\tCtrl+B"}, {3, "~Setup..."},
                 {4, "About..."},                {5, "E~xit\tF3"}};
    // A missing item or text compares as "?", so the loop reports the id and goes on to the other
    // items.
    for (const auto& it : items) EXPECT_EQ(Item(menu, it.id).value("text", "?"), it.text) << it.id;
    EXPECT_EQ(Item(menu, IDM_ONTOP)["checked"], false);
    EXPECT_EQ(Item(menu, IDM_TITLEBAR)["checked"], true);

    // About... has no mnemonic: up from nothing is Exit, once more About
    os2::headless::Key(VK_UP);
    os2::headless::Key(VK_UP);
    os2::headless::Key(VK_ENTER);
    Idle();
    json about = TopLevel("About");
    ASSERT_FALSE(about.is_null());
    std::string version = Child(about, ID_VERSION).value("text", "");
    // The date has the shape of __DATE__, where a one-digit day is padded with a blank, hence the
    // blank in the first class of the day. The time is matched by shape alone.
    EXPECT_TRUE(std::regex_match(version, std::regex("Version 1\\.00 [A-Z][a-z]{2} [ 1-3][0-9] [0-9]{4} "
                                                     "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]")))
        << version;
    DismissBox("About");
    EXPECT_TRUE(TopLevel("About").is_null());
    EXPECT_EQ(CloseWithF3(), 2);
}

TEST_F(Vantrel, AcceleratorsAndDoubleClickToggleWithTheirMarks) {
    Start();
    // The height with the title bar showing: it must shrink when the bar is hidden and come back
    // to exactly this value.
    int cy = MainFrame()["cy"];

    os2::headless::Char('a', KC_CTRL);
    Idle();
    EXPECT_EQ(Item(Menu(Dump()), IDM_ONTOP)["checked"], true);
    EXPECT_EQ(options & OPT_ONTOP, OPT_ONTOP);

    os2::headless::Char('b', KC_CTRL);
    Idle();
    EXPECT_EQ(Item(Menu(Dump()), IDM_TITLEBAR)["checked"], false);
    EXPECT_LT(MainFrame()["cy"].get<int>(), cy);

    // still works with the title bar hidden
    os2::headless::Char('a', KC_CTRL);
    Idle();
    EXPECT_EQ(Item(Menu(Dump()), IDM_ONTOP)["checked"], false);

    // The frame is asked for again because hiding the title bar has changed its size.
    POINTL at = Inside(MainFrame());
    os2::headless::DoubleClick(1, at.x, at.y);
    Idle();
    EXPECT_EQ(Item(Menu(Dump()), IDM_TITLEBAR)["checked"], true);
    EXPECT_EQ(MainFrame()["cy"].get<int>(), cy);
    // Each option was toggled twice, so the whole word, not just the two bits, must be back at its
    // starting value.
    EXPECT_EQ(options, OPT_SMARTCHECK | OPT_TITLEBAR);

    EXPECT_EQ(CloseWithF3(), 2);
    EXPECT_EQ(options, OPT_SMARTCHECK | OPT_TITLEBAR) << "closing does not toggle the title bar";
}

// "Always on top" raises the monitor window at every tick; what it owns
// (its menu, the About box, the Setup dialog) stays above it.
TEST_F(Vantrel, OnTopTicksKeepOwnedWindowsAboveTheMonitorWindow) {
    Start();
    os2::headless::Char('a', KC_CTRL);
    Idle();
    ASSERT_EQ(options & OPT_ONTOP, OPT_ONTOP);
    // Hosts() is read as a list from bottom to top, so the higher index is the upper window. A
    // host that is hidden or not found keeps -1: with the monitor window at 1, a menu at 3 passes
    // and a hidden menu fails as -1 > 1. The test im >= 0 also demands that the monitor window
    // itself is visible.
    auto above = [&](const json& upper) {  // upper's host is stacked above the monitor window's
        const uint64_t u = os2::pm::testing::HostOf(upper["hwnd"].get<HWND>());
        const uint64_t m = os2::pm::testing::HostOf(MainFrame()["hwnd"].get<HWND>());
        int iu = -1, im = -1, i = 0;
        for (const auto& h : os2::headless::Hosts()) {
            if (h.id == u && h.visible) iu = i;
            if (h.id == m && h.visible) im = i;
            ++i;
        }
        return iu > im && im >= 0;
    };
    auto openMenu = [&] {
        POINTL at = Inside(MainFrame());
        os2::headless::MovePointer(at.x, at.y);
        os2::headless::ButtonDown(2);
        os2::headless::ButtonUp(2);
        Idle();
    };
    openMenu();
    // Several ticks, since each one raises the monitor window anew and a window could stay above
    // at the first and sink later.
    for (int i = 0; i < 3; ++i) {
        Tick();
        ASSERT_TRUE(above(Menu(Dump()))) << "the menu sank at tick " << i + 1;
    }
    // The menu is still open here, so the plain letter goes to it as a mnemonic.
    os2::headless::Char('s');  // ~Setup...
    Idle();
    ASSERT_FALSE(TopLevel("Setup").is_null());
    for (int i = 0; i < 3; ++i) {
        Tick();
        ASSERT_TRUE(above(TopLevel("Setup"))) << "Setup sank at tick " << i + 1;
    }
    os2::headless::Key(VK_ESC);
    Idle();
    ASSERT_TRUE(TopLevel("Setup").is_null());
    openMenu();
    os2::headless::Key(VK_UP);
    os2::headless::Key(VK_UP);
    os2::headless::Key(VK_ENTER);  // About...
    Idle();
    for (int i = 0; i < 3; ++i) {
        Tick();
        ASSERT_TRUE(above(TopLevel("About"))) << "About sank at tick " << i + 1;
    }
    DismissBox("About");
    EXPECT_EQ(CloseWithF3(), 2);
}

TEST_F(Vantrel, ExitByItsMnemonicSavesLikeF3) {
    Start();
    json frame = MainFrame();
    POINTL at = Inside(frame);
    os2::headless::MovePointer(at.x, at.y);
    os2::headless::ButtonDown(2);
    os2::headless::ButtonUp(2);
    Idle();
    os2::headless::Char('x');  // E~xit
    // No Idle() after the key: the program is ending, and Finish() yields the same 2 that
    // CloseWithF3() gives elsewhere.
    EXPECT_EQ(Finish(), 2);
    ULONG v;
    EXPECT_TRUE(ProfileValue("Options", v));
}

TEST_F(Vantrel, CloseStoresTheFiveEntries) {
    Start();
    EXPECT_EQ(CloseWithF3(), 2);
    ULONG size = 0;
    // With no buffer given, the call is used just to learn the length. The position's bytes are
    // not compared.
    EXPECT_TRUE(PrfQueryProfileData(HINI_USERPROFILE, APP_NAME, "WindowPos", nullptr, &size));
    EXPECT_GT(size, 0u);
    // Plain numbers rather than the program's constants, so a change to the option bits or the
    // defaults shows up as a change in what is stored.
    const struct {
        const char* key;
        ULONG value;
    } entries[] = {{"Options", 5}, {"Refresh", 5000}, {"TempCheck", 15}, {"TempInC", 1}};
    for (const auto& e : entries) {
        ULONG v;
        EXPECT_TRUE(ProfileValue(e.key, v)) << e.key;
        EXPECT_EQ(v, e.value) << e.key;
    }
}

// A first run in a child process: hides the title bar, turns on "always on
// top", drags the window and closes it; it leaves the first-run position
// in start.txt.
int FirstRunChangingEverything(Vantrel* t) {
    // Failures travel back as the return value, which the parent compares with 0: 10 means there
    // was no monitor window, 11 that the close did not give 2.
    t->Start();
    json frame = t->MainFrame();
    if (frame.is_null()) return 10;
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // the parent reads it.
    std::ofstream(t->dir_ + "/start.txt") << frame["x"].get<int>() << " " << frame["y"].get<int>();
    POINTL at = Inside(frame);
    os2::headless::MovePointer(at.x, at.y);
    os2::headless::ButtonDown(1);
    // The parent expects this same offset, 40 and 30, on top of the position in start.txt.
    os2::headless::MovePointer(at.x + 40, at.y + 30);
    os2::headless::ButtonUp(1);
    t->Idle();
    os2::headless::Char('a', KC_CTRL);
    os2::headless::Char('b', KC_CTRL);
    t->Idle();
    return t->CloseWithF3() == 2 ? 0 : 11;
}

class Profile : public Vantrel {};

TEST_F(Profile, StoredSettingsComeBackAtTheNextStart) {
    // The changing run has a process of its own, so its variables do not reach this one: what the
    // second start knows of it must come from the profile.
    ASSERT_EQ(InChild([this] { return FirstRunChangingEverything(this); }), 0);
    int x0, y0;
    std::ifstream(dir_ + "/start.txt") >> x0 >> y0;

    Start();
    json frame = MainFrame();
    // Ctrl+B has cleared the title bar bit and Ctrl+A has set the other one.
    EXPECT_EQ(options, OPT_SMARTCHECK | OPT_ONTOP);
    EXPECT_EQ(frame["x"].get<int>(), x0 + 40) << "moved by the drag";
    EXPECT_EQ(frame["y"].get<int>(), y0 + 30);
    json menu = Menu(Dump());
    EXPECT_EQ(Item(menu, IDM_TITLEBAR)["checked"], false);
    EXPECT_EQ(Item(menu, IDM_ONTOP)["checked"], true);
    // The hidden title bar is still listed as a child of the frame, just not visible.
    EXPECT_FALSE(Child(frame, FID_TITLEBAR)["visible"].get<bool>());
    EXPECT_EQ(CloseWithF3(), 2);
}

TEST_F(Profile, DefaultsRunIgnoresTheProfileAndResetsIt) {
    ASSERT_EQ(InChild([this] { return FirstRunChangingEverything(this); }), 0);
    int x0, y0;
    std::ifstream(dir_ + "/start.txt") >> x0 >> y0;

    Start({"-defaults"});
    json frame = MainFrame();
    EXPECT_EQ(options, OPT_SMARTCHECK | OPT_TITLEBAR);
    EXPECT_EQ(frame["x"].get<int>(), x0) << "the template's position";
    EXPECT_EQ(frame["y"].get<int>(), y0);
    EXPECT_EQ(Item(Menu(Dump()), IDM_TITLEBAR)["checked"], true);
    EXPECT_EQ(CloseWithF3(), 2);
    ULONG v;
    // Read after the close: the run with -defaults has also replaced the child's stored options,
    // not merely passed over them.
    ASSERT_TRUE(ProfileValue("Options", v));
    EXPECT_EQ(v, ULONG(OPT_SMARTCHECK | OPT_TITLEBAR));
}

TEST_F(Vantrel, ValuesWithoutAStoredWindowAreIgnored) {
    // Both values differ from the defaults, so a start that took either of them would be noticed.
    // No WindowPos is written, and that is what makes the program ignore them.
    ULONG opts = OPT_TITLEBAR | OPT_ONTOP, refresh = 2000;
    PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "Options", &opts, 4);
    PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "Refresh", &refresh, 4);
    Start();
    EXPECT_EQ(options, OPT_SMARTCHECK | OPT_TITLEBAR);
    EXPECT_EQ(update, 5000u);
    EXPECT_EQ(CloseWithF3(), 2);
    ULONG v;
    ASSERT_TRUE(ProfileValue("Refresh", v));
    EXPECT_EQ(v, 5000u) << "overwritten with the defaults";
}

}  // namespace
}  // namespace ui_test

namespace ui_test {
namespace {

// A first run that only opens and closes, so a window position is stored.
int PlainFirstRun(Vantrel* t, const char* font) {
    t->Start();
    json frame = t->MainFrame();
    if (frame.is_null()) return 10;
    if (font) {
        // The length counts the closing zero: 14 for "10.System VIO".
        WinSetPresParam(frame["hwnd"].get<HWND>(), PP_FONTNAMESIZE, ULONG(strlen(font) + 1), (PVOID)font);
        t->Idle();
    }
    return t->CloseWithF3() == 2 ? 0 : 11;
}

TEST_F(Profile, StoredRefreshSetsTheTimerFromTheFirstTick) {
    // The plain run stores a window position, without which the Refresh value written next would
    // be ignored.
    ASSERT_EQ(InChild([this] { return PlainFirstRun(this, nullptr); }), 0);
    ULONG refresh = 2000;
    PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "Refresh", &refresh, 4);
    Disk a{0};
    a.perRequest = {{"reads", 100}};
    UseDisks({a});

    Start();
    EXPECT_EQ(update, 2000u);
    // The two steps add up to 4000 ms, less than the default period of 5000, so the rate below
    // depends on the stored 2000 being in force.
    os2::pm::testing::AdvanceTime(2000);
    Idle();
    os2::pm::testing::AdvanceTime(2000);
    Idle();
    // The comparison includes the blanks: the number is right-aligned in seven places, with one
    // blank after it.
    EXPECT_EQ(Text(202), "     50 ") << "100 reads in 2 seconds";
    EXPECT_EQ(CloseWithF3(), 2);
}

TEST_F(Profile, DroppedFontIsInForceAgainAtTheNextStart) {
    ASSERT_EQ(InChild([this] { return PlainFirstRun(this, "10.System VIO"); }), 0);
    // The expected cell is measured from a font opened by the test itself. This process never sets
    // the font on the window, so matching sizes must come from the profile.
    auto font = os2::draw::OpenFont("10.System VIO");
    ASSERT_TRUE(font);
    os2::draw::FontInfo fi = os2::draw::Metrics(*font);
    Start();
    EXPECT_EQ(CharWidth, fi.aveCharWidth);
    EXPECT_EQ(CharHeight, fi.maxBaselineExt);
    // Eight cells wide: the controls, too, must follow the restored font, not just CharWidth and
    // CharHeight.
    EXPECT_EQ(Control(201)["cx"].get<int>(), 8 * fi.aveCharWidth) << "laid out in the restored cell";
    EXPECT_EQ(CloseWithF3(), 2);
}

}  // namespace
}  // namespace ui_test
