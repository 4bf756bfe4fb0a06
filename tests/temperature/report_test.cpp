// ProcessMessage, one report at a time, against a table of reports: what
// lands in the unit table, what is logged, and what is counted.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tests/temperature/support.h"
#include "vantrel.h"

namespace {

// Feeds single reports straight to ProcessMessage, with no pipe, thread or tool running, and
// checks the effect on unit 3, the log and the count of units that report no temperature. The
// fixture first puts the globals into a known state, so any change comes from the report under
// test. Most inputs are rows of one table, which runs them in turn and resets that state before
// each. Two further tests send several reports in a row, to check that other rows stay as they
// were and that the count adds up.
constexpr ULONG kNone = NO_TEMPERATURE;
const char kModel[] = "Zentro ZD800A-01";

struct Case {
    const char* name;
    std::string report;
    BOOL inC;
    // Negative readings appear here as their unsigned bit pattern: "-7" is expected as (ULONG)-7.
    ULONG temperature;  // unit 3 afterwards
    // SetUp puts 99 here beforehand, so 99 means the report never reached the row, while 0 means a
    // count of zero was stored.
    ULONG reallocated;
    std::vector<std::string> log;  // "*" ends a line whose rest varies
    LONG notReporting;
};

// The pattern's last character is dropped before comparing, so "rc = *" accepts any result after
// "rc = ". A logged line shorter than the prefix does not match. The empty check comes first
// because back() on an empty string is undefined.
bool SameLine(const std::string& want, const std::string& got) {
    if (!want.empty() && want.back() == '*') return got.compare(0, want.size() - 1, want, 0, want.size() - 1) == 0;
    return want == got;
}

class TemperatureReport : public ::testing::Test {
protected:
    void SetUp() override {
        temptest::EnterPrivateDir();
        options = OPT_TEMPCHECK;  // the setting report handling reads
        temptest::SetUnits({0, 3});
        strcpy(sd[3].Model, kModel);
        // A value no report in the table carries, so a rejected report can be told from one that
        // stored 0.
        sd[3].ReallocatedBlocks = 99;
        NumUnitsNotReportingTemp = 0;
    }
    // ProcessMessage gets a writable copy with a terminating zero added, but the length passed
    // leaves that zero out: "3" arrives as two bytes with length 1.
    void Run(const std::string& report) {
        std::vector<char> buf(report.begin(), report.end());
        buf.push_back('\0');
        ProcessMessage(buf.data(), (ULONG)report.size());
    }
};

TEST_F(TemperatureReport, Table) {
    const std::string longText(100, 'x');
    // The degree sign stands in a literal of its own because C and F are hex digits, and "\xF8C"
    // would be read as one longer escape. In the case that sends 4294967295 the temperature looks
    // untouched, so only the count, 0 instead of 99, shows that the report was accepted.
    const Case cases[] = {
        {"temperature with reallocated blocks", "3\tany text\t41\t2", 1, 41, 2,
         {"Unit 1s [Zentro ZD800A-01] at 41\xF8" "C has 2 reallocated blocks"}, 0},
        {"no reallocated blocks: nothing logged", "3\tany text\t41\t0", 1, 41, 0, {}, 0},
        {"line end after field 4", "3\tany text\t41\t2\r\n", 1, 41, 2,
         {"Unit 1s [Zentro ZD800A-01] at 41\xF8" "C has 2 reallocated blocks"}, 0},
        {"Fahrenheit letter follows the scale", "3\tx\t106\t5", 0, 106, 5,
         {"Unit 1s [Zentro ZD800A-01] at 106\xF8" "F has 5 reallocated blocks"}, 0},
        {"blanks and signs", "  +3\tx\t -7\t +1x", 1, (ULONG)-7, 1,
         {"Unit 1s [Zentro ZD800A-01] at -7\xF8" "C has 1 reallocated blocks"}, 0},
        {"unit index only: rejected", "3", 1, kNone, 99, {"Report rejected, no temperature: \"3\""}, 0},
        {"no temperature: rejected, not 0", "3\tZentro", 1, kNone, 99,
         {"Report rejected, no temperature: \"3\\tZentro\""}, 0},
        {"an empty temperature: rejected", "3\tx\t\t0", 1, kNone, 99, {"Report rejected, no temperature*"}, 0},
        {"no count: rejected", "3\tx\t41", 1, kNone, 99, {"Report rejected, no count of reallocated blocks*"}, 0},
        {"a count that is no number: rejected", "3\tx\t41\tmany", 1, kNone, 99,
         {"Report rejected, no count of reallocated blocks*"}, 0},
        {"N/A with a line end is no N/A, and no temperature", "3\tN/A\r\n", 1, kNone, 99,
         {"Report rejected, no temperature: \"3\\tN/A..\""}, 0},
        {"N/A with more after it is no N/A", "3\tN/AX\t41\t0", 1, 41, 0, {}, 0},
        {"a long field is cut, the next still read", "3\t" + longText + "\t41\t2", 1, 41, 2,
         {"Unit 1s [Zentro ZD800A-01] at 41\xF8" "C has 2 reallocated blocks"}, 0},
        {"a number longer than its field: rejected", "3\tx\t" + std::string(60, '0') + "41\t0", 1, kNone, 99,
         {"Report rejected, no temperature*"}, 0},
        {"a temperature beyond 32 bits: rejected", "3\tx\t99999999999999999\t0", 1, kNone, 99,
         {"Report rejected, no temperature*"}, 0},
        {"just beyond 32 bits: rejected", "3\tx\t4294967296\t0", 1, kNone, 99, {"Report rejected, no temperature*"}, 0},
        {"below 32 bits: rejected", "3\tx\t-2147483649\t0", 1, kNone, 99, {"Report rejected, no temperature*"}, 0},
        {"a count beyond 32 bits: rejected", "3\tx\t41\t4294967296", 1, kNone, 99,
         {"Report rejected, no count of reallocated blocks*"}, 0},
        {"the 32-bit edges are taken", "3\tx\t-2147483648\t4294967295", 1, 0x80000000u, 0xFFFFFFFFu,
         {"Unit 1s [Zentro ZD800A-01] at -2147483648\xF8" "C has -1 reallocated blocks"}, 0},
        {"the no-reading value is stored as such", "3\tx\t4294967295\t0", 1, kNone, 0, {}, 0},
        {"temperature report for unit 16", "16\tx\t41\t2", 1, kNone, 99, {}, 0},
        {"temperature report for unit -1", "-1\tx\t41\t2", 1, kNone, 99, {}, 0},
        {"N/A for unit 16", "16\tN/A", 1, kNone, 99, {"KillProcess couldn't find unit to kill"}, 0},
        {"N/A for unit -1", "-1\tn/a\t\t", 1, kNone, 99, {"KillProcess couldn't find unit to kill"}, 0},
        {"N/A in small letters for a unit without a tool", "3\tn/a", 1, kNone, 99,
         {"Unit 1s [Zentro ZD800A-01] does not report temperature. Smartmon PID 0 stopped",
          "DosKillProcess(DKP_PROCESS, 0) rc = *"},
         1},
        {"N/A ended by a tab", "3\tN/A\t41\t2", 1, kNone, 99,
         {"Unit 1s [Zentro ZD800A-01] does not report temperature. Smartmon PID 0 stopped",
          "DosKillProcess(DKP_PROCESS, 0) rc = *"},
         1},
        {"an empty field 1 is no unit: rejected", "\tx\t41\t0", 1, kNone, 99,
         {"Report rejected, the unit is no number*"}, 0},
        {"a unit beyond 32 bits: rejected", "99999999999\tN/A", 1, kNone, 99, {"Report rejected, the unit is no number*"},
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework calls SetUp once per test, not per row, so without this call a row would
        // start from what the previous one stored and counted.
        SetUp();
        // Cleared after the setup, so the lines read below belong to this report alone.
        temptest::ClearLog();
        TempInC = c.inC;
        Run(c.report);
        EXPECT_EQ(sd[3].Temperature, c.temperature);
        EXPECT_EQ(sd[3].ReallocatedBlocks, c.reallocated);
        EXPECT_EQ(sd[3].Pid, 0u);
        EXPECT_EQ(NumUnitsNotReportingTemp.load(), c.notReporting);
        std::vector<std::string> got = temptest::LogLines();
        // Must stop the test on a mismatch, since the loop below indexes both lists by the same i.
        ASSERT_EQ(got.size(), c.log.size());
        for (size_t i = 0; i < got.size(); i++) EXPECT_TRUE(SameLine(c.log[i], got[i])) << got[i];
        // a refused kill names a nonzero result
        for (const std::string& line : got) {
            // The table ends this line with "*", which would accept a zero result too, so the
            // result is checked here.
            if (line.rfind("DosKillProcess", 0) == 0) {
                EXPECT_EQ(line.find(" rc = 0 "), std::string::npos);
            }
        }
    }
}

TEST_F(TemperatureReport, OtherUnitsUntouched) {
    // The snapshot is taken after SetUp and compared bytewise, so a change to any field of another
    // unit's row shows. Both a stored temperature and an "N/A" are sent, as they take different
    // paths.
    STATSDATA before[MAX_UNITS];
    memcpy(before, sd, sizeof sd);
    Run("3\tx\t41\t2");
    Run("3\tN/A");
    for (int u = 0; u < MAX_UNITS; u++) {
        if (u != 3) {
            EXPECT_EQ(memcmp(&before[u], &sd[u], sizeof sd[u]), 0) << "unit " << u;
        }
    }
    // Only the model is compared for unit 3, since its reallocated count is meant to change from
    // 99 to 2.
    EXPECT_EQ(memcmp(before[3].Model, sd[3].Model, sizeof sd[3].Model), 0);
}

// Every "N/A" counts, also a second one for the same unit and one whose
// kill is refused.
TEST_F(TemperatureReport, NotReportingCountsEveryNA) {
    Run("3\tN/A");
    Run("3\tN/A");
    Run("0\tN/A");
    // Two from unit 3 and one from unit 0 make 3; counting distinct units would give 2.
    EXPECT_EQ(NumUnitsNotReportingTemp.load(), 3);
    EXPECT_EQ(sd[0].Temperature, kNone);
}

}  // namespace
