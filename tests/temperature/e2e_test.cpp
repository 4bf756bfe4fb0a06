// Temperature monitoring in the whole program: the real VantrelMain on the
// headless display with simulated disks and the real temperature tool on
// PATH, turned on, rescaled and off through the Setup dialog as a user
// would, and read back from what the window shows.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "clock.h"
#include "ui/harness.h"  // the end-to-end harness of tests/ui
#include "testing.h"
#include "vantrel.h"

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

    // Moves the stand-in's clock along while pred does not hold: the
    // monitor polls, the stop's waits and the refresh timer all run on it.
    // The main thread may be inside a stop, so PM is not waited for here.
    bool Drive(const std::function<bool()>& pred, int ms = 30000) {
        auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
        while (!pred()) {
            if (std::chrono::steady_clock::now() > end) return false;
            os2::clock::Advance(100);
            os2::pm::testing::WaitIdle(20);
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return true;
    }

    json SetupBox() { return TopLevel("Setup"); }

    // Opens Setup from the window's menu command, clicks the given
    // controls and presses OK; true once the dialog is gone.
    bool SetupClicks(const std::vector<ULONG>& clicks) {
        WinPostMsg(mainwin, WM_COMMAND, MPFROMSHORT(IDM_SETUP), MPFROM2SHORT(CMDSRC_MENU, FALSE));
        if (!WaitFor([this] { return !SetupBox().is_null(); })) return false;
        HWND dlg = SetupBox()["hwnd"].get<HWND>();
        for (ULONG id : clicks) WinPostMsg(WinWindowFromID(dlg, id), BM_CLICK, MPVOID, MPVOID);
        WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
        return Drive([this] { return SetupBox().is_null(); });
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
    EXPECT_TRUE(Drive([this] { return RowShown(); }));
    // before the tools have reported the row says N/A, once they have it
    // shows their figures at the next refresh
    Tick(2);
    if (Temp(0) == NO_TEMPERATURE) {
        EXPECT_NE(TempRow().find("    N/A"), std::string::npos) << TempRow();
    }
    ASSERT_TRUE(Drive([] { return Temp(0) == 41 && Temp(3) == 40; }));
    Tick();
    EXPECT_EQ(TempRow(), "   41" + kDeg + "C    40" + kDeg + "C ") << TempRow();

    ASSERT_TRUE(SetupClicks({ID_FAHRENHEIT}));
    EXPECT_EQ(TempInC, 0u);
    ASSERT_TRUE(Drive([] { return Temp(3) == 104 && Temp(0) != NO_TEMPERATURE; }));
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
    ASSERT_TRUE(Drive([this] { return !TopLevel("Temperature reporting not supported").is_null(); }));
    std::vector<std::string> texts = BoxTexts(TopLevel("Temperature reporting not supported"));
    EXPECT_NE(std::find(texts.begin(), texts.end(),
                        "None of your disks report temperatures so monitoring has been turned off"),
              texts.end());
    DismissBox("Temperature reporting not supported");
    EXPECT_FALSE(options & OPT_TEMPCHECK);
    EXPECT_FALSE(RowShown());
    EXPECT_EQ(CloseWithF3(), 0);
    // the next run starts with monitoring off
    ULONG stored = 0;
    ASSERT_TRUE(ProfileValue("Options", stored));
    EXPECT_EQ(stored & OPT_TEMPCHECK, 0u);
}

TEST_F(TemperatureProgram, FailingToolShowsTheErrorText) {
    Disk a(0);
    a.temperature = {{"exit", 2}};
    UseDisks({a});
    Start();
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ASSERT_TRUE(Drive([this] { return !TopLevel("Temperature reporting not supported").is_null(); }));
    std::vector<std::string> texts = BoxTexts(TopLevel("Temperature reporting not supported"));
    EXPECT_NE(std::find(texts.begin(), texts.end(), "Smartmon reported an error when invoked with /TM /DETAIL /DELAY:nnn"),
              texts.end());
    DismissBox("Temperature reporting not supported");
    EXPECT_FALSE(options & OPT_TEMPCHECK);
    EXPECT_EQ(CloseWithF3(), 0);
}

TEST_F(TemperatureProgram, TurningItOffEndsTheToolsWithoutTheBox) {
    Disk a(0);
    a.temperature = {{"value", 41}, {"reallocated", 0}};
    UseDisks({a});
    Start();
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    ASSERT_TRUE(Drive([] { return Temp(0) == 41; }));
    ASSERT_TRUE(SetupClicks({ID_TEMPCHECK}));
    // the dialog is gone before the stop that follows it has run
    ASSERT_TRUE(Drive([] { return NumSmartmon.load() == 0; }));
    EXPECT_FALSE(RowShown());
    // the run's end comes and goes without a word to the user
    ASSERT_TRUE(Drive([this] { return LogText().find("Smartmon thread ending") != std::string::npos; }));
    Tick(2);
    EXPECT_TRUE(TopLevel("Temperature reporting not supported").is_null());
    EXPECT_EQ(CloseWithF3(), 0);
}

}  // namespace
