// The eight row texts, the SMART row's colour and the alarm, through the
// real timer: the set-up refresh, the first tick that only primes, and the
// refreshes after it.
#include "tests/ui/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/testing.h"
#include "vantrel.h"

namespace ui_test {
namespace {

// Runs the whole program on simulated disks and checks the row texts, the colour of the SMART row
// and the number of error bells after a set number of ticks. The tests describe their disks, call
// Start, step the manual clock with Tick and read the controls from the window dump. The first
// tick only gives the counters a base, so rates are first checked after the second. Counts builds
// one reading of running totals; a rate comes from the difference between two of them.
json Counts(unsigned reads, unsigned writes, unsigned sread, unsigned swritten, unsigned rerr, unsigned werr,
            unsigned serr) {
    return {{"reads", reads},         {"writes", writes},         {"sectors_read", sread},
            {"sectors_written", swritten}, {"read_errors", rerr}, {"write_errors", werr},
            {"seek_errors", serr}};
}

// The query succeeds (rc 0) and value 1 shows as FAILED; the default value 0 of a Disk shows as
// OK.
const json kFailed = json::array({{{"rc", 0}, {"value", 1}}});

// Unit 0 (0m) healthy with two different intervals, unit 3 (1s) failing.
std::vector<Disk> TwoDisks() {
    Disk a{0, "Zentro ZD800A-01"};
    // One entry is used up per tick, and the set-up refresh takes none. Tick two shows (100 - 0) /
    // 5 = 20 reads a second, tick three (35100 - 100) / 5 = 7000.
    a.sequence = json::array({Counts(0, 0, 0, 0, 0, 0, 0), Counts(100, 10, 1001, 20, 10, 4, 1),
                              Counts(35100, 60, 11001, 2020, 10, 4, 1)});
    Disk b{3, "Calder CS-2000"};
    b.smart = kFailed;
    // Adds 5 reads at every request, so the rate stays 5 / 5 = 1; the 3 sectors are about 1 KB and
    // come out as 0 KB/s.
    b.perRequest = Counts(5, 0, 3, 0, 0, 0, 0);
    return {a, b};
}

// The record of bells keeps growing, so tests compare running totals: 1 after tick two, 2 after
// tick three.
size_t Errors(const std::vector<ULONG>& bells) { return std::count(bells.begin(), bells.end(), WA_ERROR); }

TEST_F(Vantrel, RowsAfterSetUpAndTheFirstThreeTicks) {
    UseDisks(TwoDisks());
    Start();
    const std::string zero = "      0       0 ";
    auto expectRows = [&](const char* when, const std::string& reads, const std::string& writes,
                          const std::string& kbr, const std::string& kbw, const std::string& errs,
                          const std::string& smart) {
        SCOPED_TRACE(when);
        EXPECT_EQ(Text(201), "     0m      1s ");
        EXPECT_EQ(Text(202), reads);
        EXPECT_EQ(Text(203), writes);
        EXPECT_EQ(Text(204), kbr);
        EXPECT_EQ(Text(205), kbw);
        EXPECT_EQ(Text(206), errs);
        EXPECT_EQ(Text(207), smart);
    };
    expectRows("set-up", zero, zero, zero, zero, zero, "Waiting Waiting ");
    EXPECT_EQ(Control(207)["fg"], "0000ff");

    Tick();  // primes the counters and polls S.M.A.R.T., draws nothing
    expectRows("first tick", zero, zero, zero, zero, zero, "Waiting Waiting ");
    EXPECT_EQ(Errors(os2::headless::Bells()), 0u);

    Tick();  // 100 reads in 5 s: 20/s; 1001 sectors: 500 KB, 100 KB/s; 15 errors: 3/s
    expectRows("second tick", "     20       1 ", "      2       0 ", "    100       0 ", "      2       0 ",
               "      3       0 ", "     OK  FAILED ");
    EXPECT_EQ(Control(207)["fg"], "ff0000") << "a failure at the first real refresh turns the row red";
    EXPECT_EQ(Errors(os2::headless::Bells()), 1u);

    Tick();  // 35000 reads: 7000/s; 10000 sectors: 1000 KB/s; no new errors
    expectRows("third tick", "   7000       1 ", "     10       0 ", "   1000       0 ", "    200       0 ",
               "      0       0 ", "     OK  FAILED ");
    EXPECT_EQ(Control(207)["fg"], "ff0000");
    EXPECT_EQ(Errors(os2::headless::Bells()), 2u) << "one alarm per failed unit and refresh";
    EXPECT_EQ(CloseWithF3(), 2);
}

// Setup's OK restarts the refresh timer mid-interval: the next figures
// still cover one period of a steady 42 reads a second.
TEST_F(Vantrel, FiguresAfterSetupCoverOnePeriod) {
    UseFixture({{"units", json::array({{{"unit", 0},
                                        {"model", "Zentro ZD800A-01"},
                                        {"counters", {{"per_second", {{"reads", 42}}}}}}})}});
    Start();
    Tick(2);
    EXPECT_EQ(Text(202), "     42 ");
    // Half of the 5 s period has passed when Setup opens. If the next figure took in these 2.5 s
    // as well, 7.5 s would give 315 reads, and divided by 5 the row would show 63 instead of 42.
    os2::pm::testing::AdvanceTime(2500);
    Idle();
    WinPostMsg(mainwin, WM_COMMAND, MPFROMSHORT(IDM_SETUP), MPFROM2SHORT(CMDSRC_MENU, FALSE));
    ASSERT_TRUE(WaitFor([this] { return !TopLevel("Setup").is_null(); }));
    HWND dlg = TopLevel("Setup")["hwnd"].get<HWND>();
    WinPostMsg(dlg, WM_COMMAND, MPFROMSHORT(DID_OK), MPFROM2SHORT(CMDSRC_PUSHBUTTON, FALSE));
    ASSERT_TRUE(WaitFor([this] { return TopLevel("Setup").is_null(); }));
    // The timer restart must be done before the clock moves again, or the next Tick would not span
    // one whole period.
    Idle();
    Tick();
    EXPECT_EQ(Text(202), "     42 ");
    Tick();
    EXPECT_EQ(Text(202), "     42 ");
    EXPECT_EQ(CloseWithF3(), 2);
}

TEST_F(Vantrel, HealthyDisksSetBlueAndRingNothing) {
    Disk a{0}, b{1};
    UseDisks({a, b});
    Start();
    Tick(3);
    EXPECT_EQ(Text(207), "     OK      OK ");
    EXPECT_EQ(Control(207)["fg"], "0000ff");
    EXPECT_EQ(Errors(os2::headless::Bells()), 0u);
    EXPECT_EQ(SMARTfail, 0);
}

TEST_F(Vantrel, RefusedStatusStaysWaiting) {
    Disk a{0};
    // A nonzero rc gives no verdict, so after the poll at tick one and the drawing at tick two the
    // row shows neither OK nor FAILED.
    a.smart = json::array({{{"rc", 65283}}});
    UseDisks({a});
    Start();
    Tick(2);
    EXPECT_EQ(Text(207), "Waiting ");
}

TEST_F(Vantrel, CheckingOffShowsOffWithoutAlarmOrColour) {
    Disk a{0};
    a.smart = kFailed;
    UseDisks({a});
    options = OPT_TITLEBAR;  // no stored window: the settings keep what they hold
    Start();
    Tick(3);
    EXPECT_EQ(Text(207), "    Off ");
    EXPECT_EQ(Control(207)["fg"], "0000ff");
    EXPECT_EQ(Errors(os2::headless::Bells()), 0u);
}

TEST_F(Vantrel, RecoveredDiskStopsTheAlarmButStaysRed) {
    Disk a{0};
    a.smart = json::array({{{"rc", 0}, {"value", 1}}, {{"rc", 0}, {"value", 0}}});
    UseDisks({a});
    Start();
    Tick(2);
    EXPECT_EQ(Text(207), " FAILED ");
    size_t rung = Errors(os2::headless::Bells());
    EXPECT_EQ(rung, 1u);
    // 2 + 720 = 722, and the row reads OK within that same tick. The failure lasts until then, so
    // the bells are counted afresh below and not compared with rung.
    Tick(720);  // the next poll is the 722nd tick
    EXPECT_EQ(Text(207), "     OK ");
    EXPECT_EQ(Control(207)["fg"], "ff0000");
    size_t later = Errors(os2::headless::Bells());
    Tick();
    EXPECT_EQ(Errors(os2::headless::Bells()), later) << "no alarm once the disk reads OK";
}

TEST_F(Vantrel, SixteenDisksGiveRowsOf128Characters) {
    std::vector<Disk> disks;
    for (int u = 0; u < 16; u++) disks.push_back(Disk{u});
    UseDisks(disks);
    Start();
    std::string device = Text(201);
    ASSERT_EQ(device.size(), 128u);
    EXPECT_EQ(device.substr(0, 16), "     0m      0s ");
    // Two units share a channel, m for the even one and s for the odd: units 14 and 15 are 7m and
    // 7s, and their cells start at 14 * 8 = 112.
    EXPECT_EQ(device.substr(112), "     7m      7s ");
    EXPECT_EQ(Text(207).size(), 128u);
}

TEST_F(Vantrel, WideFigureIsCutByTheNextColumnButWholeInTheLast) {
    Disk a{0}, b{1};
    // 10^8 reads in 5 s: 20000000/s, eight digits
    a.sequence = json::array({Counts(0, 0, 0, 0, 0, 0, 0), Counts(100000000u, 0, 0, 0, 0, 0, 0)});
    b.sequence = a.sequence;
    UseDisks({a, b});
    update = 5000;
    Start();
    Tick(2);
    // Eight digits and a blank need nine characters, but columns start eight apart: the second
    // cell overwrites the first one's blank and the figures touch. Nothing follows the last cell,
    // so it keeps its blank, 17 characters in all.
    EXPECT_EQ(Text(202), "20000000" "20000000 ");
}

}  // namespace
}  // namespace ui_test
