// The temperature row with the real temperature tool on simulated disks:
// one more grid line, the SMART row above it, and the readings as they
// arrive.
#include <algorithm>

#include "tests/ui/harness.h"
#include "vantrel.h"

namespace ui_test {
namespace {

#ifdef SMARTMON_PATH
// With a 6 x 15 cell the eight grid lines give 8 * 15 + 15 + 8 = 143 plus borders and title. Line
// k starts at 15 * k + 7, so the top row is at 7 * 15 + 7 = 112, SMART at 22 and temperature at 7.
// Two disks of eight characters make the row 2 * 8 * 6 = 96 wide.
TEST_F(Vantrel, TemperatureRowTakesTheBottomLine) {
    Disk a{0, "Zentro ZD800A-01"};
    a.temperature = {{"value", 38}, {"reallocated", 0}};
    Disk b{1, "Nortel Flash NF512"};
    b.temperature = "N/A";
    UseDisks({a, b});
    ProvideSmartmon(SMARTMON_PATH);
    options = OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK;  // no stored window: kept
    Start();

    json frame = MainFrame();
    LONG e = WinQuerySysValue(HWND_DESKTOP, SV_CYBORDER) + WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME);
    LONG title = std::max(WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR), WinQuerySysValue(HWND_DESKTOP, SV_CYMINMAXBUTTON));
    EXPECT_EQ(frame["cy"].get<int>(), 143 + 2 * e + title);
    EXPECT_EQ(PlaceIn(Child(frame, 201), frame).y, 112);
    EXPECT_EQ(PlaceIn(Child(frame, 207), frame).y, 15 + 7);
    EXPECT_EQ(PlaceIn(Child(frame, 208), frame), (Place{int(72 + e / 2 + 4), 7, 96, 15}));
    EXPECT_TRUE(Child(frame, 308)["visible"].get<bool>());
    EXPECT_EQ(Text(208), "    N/A     N/A ") << "no reading yet at set-up";

    // readings come from the tool's processes in real time; each refresh shows what has arrived
    const std::string want = "   38\u00b0C     N/A ";
    // The text changes only at a refresh, so each poll ticks first. A disk's field is eight
    // characters: three spaces, "38", the degree sign, "C" and a space. A disk without a reading
    // keeps "N/A" for good, so only the first field changes.
    EXPECT_TRUE(WaitFor([&] {
        Tick();
        return Text(208) == want;
    }, 20000)) << Text(208);
    EXPECT_EQ(CloseWithF3(), 0);
}

// The temperature monitor gives up: the window drops the row and says why.
class TempOff : public Vantrel, public ::testing::WithParamInterface<BOOL> {};

// Runs once for each reason. SmartmonError must be set before the message goes out, since it
// selects the box's text: FALSE means that no disk reports a temperature, TRUE that the tool
// failed.
TEST_P(TempOff, HidesTheRowTellsWhyAndStaysOff) {
    Disk a{0};
    a.temperature = {{"value", 40}, {"reallocated", 0}};
    UseDisks({a});
    ProvideSmartmon(SMARTMON_PATH);
    options = OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK;
    Start();
    int cy = MainFrame()["cy"];

    SmartmonError = GetParam();
    // Posted, not sent, so this thread is free to find the box and dismiss it while the program
    // waits on it.
    WinPostMsg(mainwin, WM_TEMPOFF, MPVOID, MPVOID);
    Idle();
    const char* caption = "Temperature reporting not supported";
    json box = TopLevel(caption);
    ASSERT_FALSE(box.is_null());
    std::vector<std::string> texts = BoxTexts(box);
    std::string want = GetParam() ? "Smartmon reported an error when invoked with /TM /DETAIL /DELAY:nnn"
                                  : "None of your disks report temperatures so monitoring has been turned off";
    EXPECT_NE(std::find(texts.begin(), texts.end(), want), texts.end()) << box.dump(1);
    EXPECT_EQ(options & OPT_TEMPCHECK, 0);
    // The lost line is one cell height, 15 pixels, measured against the height taken before the
    // message.
    EXPECT_EQ(MainFrame()["cy"].get<int>(), cy - 15) << "one line less";
    EXPECT_FALSE(Control(208)["visible"].get<bool>());
    DismissBox(caption);
    EXPECT_EQ(CloseWithF3(), 0);
    // Read after the program has ended. The stored options must lack OPT_TEMPCHECK too, or the row
    // would be asked for again at the next start.
    ULONG stored;
    ASSERT_TRUE(ProfileValue("Options", stored));
    EXPECT_EQ(stored, ULONG(OPT_SMARTCHECK | OPT_TITLEBAR));
}

INSTANTIATE_TEST_SUITE_P(Error, TempOff, ::testing::Values(FALSE, TRUE));
#endif

TEST_F(Vantrel, TemperatureCheckingWithoutTheToolHidesTheRow) {
    options = OPT_SMARTCHECK | OPT_TITLEBAR | OPT_TEMPCHECK;
    Start();
    json frame = MainFrame();
    EXPECT_FALSE(Child(frame, 208)["visible"].get<bool>());
    EXPECT_EQ(PlaceIn(Child(frame, 207), frame).y, 7) << "the SMART row is the bottom line";
    // Two refreshes give a stray write to the hidden control the chance to show up.
    Tick(2);
    EXPECT_EQ(Text(208), "") << "the hidden row is not written";
    EXPECT_EQ(CloseWithF3(), 2);
}

}  // namespace
}  // namespace ui_test
