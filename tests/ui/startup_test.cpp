// Start-up: the command line, the two driver checks, the tool search and
// the exit statuses, all through the real VantrelMain.
#include <sys/stat.h>

#include <fstream>
#include <memory>

#include "os2/dos/device.h"
#include "tests/ui/harness.h"
#include "os2/drivers/ibms506/ibms506.h"
#include "vantrel.h"

namespace ui_test {
namespace {

// The box text after the quoted argument. HasText compares whole strings, so the leading newline
// and the missing space after the comma both count.
const char kKnown[] = "\nI understand \"-defaults\" and \"-logdiscovery\",not much else.";

// Counts the opens of the driver and passes them on, or fails them.
std::atomic<int> opens{0};
// Call it before Start, so that the program's driver check meets this registration. It also sets
// the count back to zero. A nonzero fail is returned after the open is counted, with out left
// unset.
void CountOpens(APIRET fail = 0) {
    opens = 0;
    os2::RegisterDevice("IBMS506$", [fail](std::unique_ptr<os2::Device>& out) -> APIRET {
        opens++;
        if (fail) return fail;
        return os2::ibms506::OpenIbms506(out);
    });
}

bool HasText(const std::vector<std::string>& texts, const std::string& want) {
    for (const std::string& t : texts)
        if (t == want) return true;
    return false;
}

// One command line and the state it must leave. The two flags are what was set before parsing
// stopped: "-defaults", "bogus", "-logdiscovery" gives resetini 1 and logdiscovery 0, because the
// word after "bogus" is never reached.
struct LineCase {
    std::vector<std::string> args;
    const char* unknown;  // the argument the box names, or null: the window opens
    LONG resetini, logdiscovery;
};

// names the case by its words, not its bytes, in test listings
void PrintTo(const LineCase& c, std::ostream* os) {
    *os << c.args.size() << " arguments";
}

class CommandLine : public Vantrel, public ::testing::WithParamInterface<LineCase> {};

TEST_P(CommandLine, SetsFlagsOrStopsAtTheFirstUnknownWord) {
    const LineCase& c = GetParam();
    CountOpens();
    Start(c.args);
    // An unknown word must end the program before it touches the driver or the log, hence status
    // 1, no opens and an empty log. A good line runs on to the window and, with no tool provided,
    // ends with ERROR_FILE_NOT_FOUND, which is 2.
    if (c.unknown) {
        json box = TopLevel("Error!!");
        ASSERT_FALSE(box.is_null());
        EXPECT_TRUE(HasText(BoxTexts(box), "Unknown option \"" + std::string(c.unknown) + "\"" + kKnown))
            << box.dump(1);
        DismissBox("Error!!");
        EXPECT_EQ(Finish(), 1);
        EXPECT_EQ(opens, 0) << "the driver was opened";
        EXPECT_EQ(LogText(), "");
    } else {
        ASSERT_FALSE(MainFrame().is_null());
        EXPECT_EQ(CloseWithF3(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(opens, 1);
    }
    EXPECT_EQ(resetini, c.resetini);
    // The table's logdiscovery value is compared only for lines that stop at an unknown word. For
    // "-logdiscovery" followed by an empty argument no refresh ever ran, so it is still 1.
    EXPECT_EQ(logdiscovery, c.unknown ? c.logdiscovery : 0) << "the first refresh clears it";
}

// Kept at namespace scope because its LineCase holds only the c_str() pointer, which must stay
// valid while the tests run. The box has to show all 300 characters.
const std::string kLong(300, 'x');

std::string CaseName(const ::testing::TestParamInfo<LineCase>& info) {
    // Indexed by the case's position in the table below, so a case added or moved there needs its
    // name at the same position here; an index past the end would read outside the array.
    static const char* names[] = {"None",  "Defaults",  "Capitals",           "MixedCase",     "Repeats",
                                  "Slash", "Shortened", "StopsAtUnknownWord", "EmptyArgument", "LongArgument"};
    return names[info.index];
}

INSTANTIATE_TEST_SUITE_P(
    Table, CommandLine,
    ::testing::Values(LineCase{{}, nullptr, 0, 0}, LineCase{{"-defaults"}, nullptr, 1, 0},
                      LineCase{{"-DEFAULTS"}, nullptr, 1, 0}, LineCase{{"-DeFaUlTs"}, nullptr, 1, 0},
                      LineCase{{"-logdiscovery", "-defaults", "-logdiscovery"}, nullptr, 1, 0},
                      LineCase{{"/defaults"}, "/defaults", 0, 0}, LineCase{{"-default"}, "-default", 0, 0},
                      LineCase{{"-defaults", "bogus", "-logdiscovery"}, "bogus", 1, 0},
                      LineCase{{"-logdiscovery", ""}, "", 0, 1}, LineCase{{kLong}, kLong.c_str(), 0, 0}),
    CaseName);

TEST_F(Vantrel, LogDiscoveryWritesTheTraceAndTheDisplayedCount) {
    UseDisks({Disk{0, "Zentro ZD800A-01"}});
    Start({"-logdiscovery"});
    EXPECT_EQ(CloseWithF3(), 2);
    std::string log = LogText();
    EXPECT_NE(log.find("Found 1 valid unit  to display\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Smartmon.exe check rc=2\n"), std::string::npos) << log;
}

// The result of the failed open travels through the box to the exit status: the program waits for
// the box to be dismissed, then ends with ERROR_OPEN_FAILED and never shows the window.
TEST_F(Vantrel, DriverThatCannotBeOpenedEndsWithItsResult) {
    CountOpens(ERROR_OPEN_FAILED);
    Start();
    json box = TopLevel("DANIS506 check?");
    ASSERT_FALSE(box.is_null());
    EXPECT_TRUE(HasText(BoxTexts(box),
                        "Could not open \\DEV\\IBMS506$. Are you sure you have DANIS506.ADD loaded?"))
        << box.dump(1);
    EXPECT_TRUE(MainFrame().is_null());
    DismissBox("DANIS506 check?");
    EXPECT_EQ(Finish(), ERROR_OPEN_FAILED);
    EXPECT_EQ(LogText().find("check"), std::string::npos) << "no start-up line is logged";
}

TEST_F(Vantrel, NoDiskEndsWithZeroAfterTheSecondBox) {
    // The only unit has flags 1 and must not count as a hard disk. The driver itself opens, so
    // this box shares its caption with the failed open and only its text tells them apart.
    Disk optical{0, "Optix DVD-RW 24X"};
    optical.flags = 1;
    UseDisks({optical});
    Start();
    json box = TopLevel("DANIS506 check?");
    ASSERT_FALSE(box.is_null());
    EXPECT_TRUE(HasText(BoxTexts(box), "You don't appear to have any hard disks controlled by DANIS506.ADD"))
        << box.dump(1);
    EXPECT_TRUE(MainFrame().is_null());
    DismissBox("DANIS506 check?");
    EXPECT_EQ(Finish(), 0);
}

TEST_F(Vantrel, FoundToolGivesStatusZeroAndIsLogged) {
    ProvideSmartmon();
    Start();
    ASSERT_FALSE(MainFrame().is_null());
    // Status 0 instead of 2 is how the program reports that the tool was found.
    EXPECT_EQ(CloseWithF3(), 0);
    EXPECT_EQ(SmartmonFound, 1u);
    std::string log = LogText();
    EXPECT_NE(log.find(" Temperature checking will use " + std::string(SearchResult) + "\n"), std::string::npos)
        << log;
    EXPECT_NE(std::string(SearchResult).find("smartmon"), std::string::npos) << SearchResult;
}

TEST_F(Vantrel, ToolInTheCurrentDirectoryIsFoundToo) {
    // The temporary stream closes at the end of this statement, so the script is complete before
    // chmod makes it executable and Start searches for it.
    std::ofstream("smartmon.exe") << "#!/bin/sh\nexit 0\n";
    chmod("smartmon.exe", 0755);
    Start();
    ASSERT_FALSE(MainFrame().is_null());
    EXPECT_EQ(CloseWithF3(), 0);
}

}  // namespace
}  // namespace ui_test
