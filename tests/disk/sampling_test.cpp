// GetUnitStats against the fake driver: the per-second figures, the
// S.M.A.R.T. schedule and bits, and the requests that go out.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/disk/fake_driver.h"

namespace {

class Sampling : public ::testing::Test {
protected:
    void SetUp() override {
        StartFresh();
        OpenFakeDriver();
        support::ClearUnitTable();
        SmartCheckCounter = 0;
        options = OPT_SMARTCHECK | OPT_TITLEBAR;
        update = 5000;
        logdiscovery = 0;
    }
    void TearDown() override { DosClose(hDevice); }

    // A disk on unit u with these counter records and S.M.A.R.T. answers.
    static void AddDisk(int u, const char* model, std::vector<FakeCounts> counters,
                        std::vector<FakeSmart> smart = {{0, 0}}) {
        FakeUnit& f = fake.units[u];
        f.identifyRc = 0;
        f.model = model;
        f.counters = std::move(counters);
        f.smart = std::move(smart);
    }
    // Runs discovery and forgets its requests and log.
    static void Discover() {
        GetValidUnits();
        fake.requests.clear();
        remove("vantrel.log");
    }
    static size_t SmartRequests() { return fake.Of(DSKSP_CAT_SMART, DSKSP_SMART_GETSTATUS).size(); }
};

TEST_F(Sampling, FiguresFromDifferences) {
    FakeCounts a, b;
    a.reads = 1000, a.writes = 50, a.sectorsRead = 4000, a.sectorsWritten = 10, a.readErrors = 1;
    b = a;
    b.reads += 100;         // 100 in 5 s: 20 a second
    b.writes += 25;         // 5 a second
    b.sectorsRead += 1001;  // 500 KB: 100 KB a second
    b.sectorsWritten += 3;  // 1 KB: 0 a second
    b.readErrors += 2, b.writeErrors += 1, b.seekErrors += 1;  // 4 in 5 s: 0
    AddDisk(0, "D0", {a, b, b});
    Discover();

    GetUnitStats();
    EXPECT_EQ(sd[0].TotalReadOperations, 1000u);
    EXPECT_EQ(sd[0].TotalErrors, 1u);
    EXPECT_EQ(sd[0].CurrentReadOps, 200u);  // the first call covers all counted so far

    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 20u);
    EXPECT_EQ(sd[0].CurrentWriteOps, 5u);
    EXPECT_EQ(sd[0].CurrentKBsRead, 100u);
    EXPECT_EQ(sd[0].CurrentKBsWrite, 0u);
    EXPECT_EQ(sd[0].CurrentErrors, 0u);
    EXPECT_EQ(sd[0].TotalErrors, 5u);
    EXPECT_EQ(sd[0].TotalSectorsWritten, 13u);

    GetUnitStats();  // no new activity
    EXPECT_EQ(sd[0].CurrentReadOps, 0u);
    EXPECT_EQ(sd[0].CurrentWriteOps, 0u);
    EXPECT_EQ(sd[0].CurrentKBsRead, 0u);
    EXPECT_EQ(sd[0].CurrentKBsWrite, 0u);
    EXPECT_EQ(sd[0].CurrentErrors, 0u);
}

TEST_F(Sampling, ArithmeticCases) {
    struct Case {
        const char* what;
        ULONG interval;
        FakeCounts from, to;
        ULONG reads, kbRead, kbWrite, errors;
    } cases[] = {
        {"reads wrap past 0xFFFFFFFF", 1000, {0xFFFFFFF0u}, {0x0000000Fu}, 31, 0, 0, 0},
        {"sectors wrap", 1000, {0, 0, 0xFFFFFFFEu, 0xFFFFFFFFu}, {0, 0, 2, 5}, 0, 2, 3, 0},
        {"odd sector counts", 1000, {0, 0, 10, 10}, {0, 0, 13, 11}, 0, 1, 0, 0},
        {"error sum wraps", 1000, {0, 0, 0, 0, 0xFFFFFFFFu, 0xFFFFFFFFu, 2}, {0, 0, 0, 0, 1, 1, 2}, 0, 0, 0, 4},
        {"large difference, long interval", 300000, {0}, {300000000u, 0, 0xF0000000u}, 1000000, 6710886, 0, 0},
        {"first-call size difference", 5000, {0}, {0xFFFFFFFFu}, 858993459, 0, 0, 0},
        {"interval 0 taken as 1 s", 0, {0}, {7, 0, 14}, 7, 7, 0, 0},
        {"interval 500 ms taken as 1 s", 500, {0}, {7}, 7, 0, 0, 0},
        {"interval 7 s", 7000, {0}, {700, 0, 1400}, 100, 100, 0, 0},
    };
    for (const Case& c : cases) {
        SetUp();
        AddDisk(0, "D0", {c.from, c.to});
        Discover();
        update = c.interval;
        GetUnitStats();
        GetUnitStats();
        EXPECT_EQ(sd[0].CurrentReadOps, c.reads) << c.what;
        EXPECT_EQ(sd[0].CurrentKBsRead, c.kbRead) << c.what;
        EXPECT_EQ(sd[0].CurrentKBsWrite, c.kbWrite) << c.what;
        EXPECT_EQ(sd[0].CurrentErrors, c.errors) << c.what;
        EXPECT_EQ(sd[0].TotalReadOperations, c.to.reads) << c.what;
        DosClose(hDevice);
    }
}

// A failed counters request: figures 0, totals kept; the next answer only
// primes (figures 0 again), so no figure spans two intervals.
TEST_F(Sampling, FailedCountersRequest) {
    FakeCounts a, b, c;
    a.reads = 500, a.sectorsRead = 100;
    b.reads = 1500, b.sectorsRead = 10100;
    c.reads = 1600, c.sectorsRead = 12100;
    AddDisk(0, "D0", {a, b, c});
    Discover();
    update = 1000;
    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 500u);

    fake.units[0].countersRc = ERROR_GEN_FAILURE;
    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 0u);
    EXPECT_EQ(sd[0].CurrentKBsRead, 0u);
    EXPECT_EQ(sd[0].TotalReadOperations, 500u);
    EXPECT_EQ(sd[0].TotalSectorsRead, 100u);

    fake.units[0].countersRc = 0;
    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 0u);
    EXPECT_EQ(sd[0].CurrentKBsRead, 0u);
    EXPECT_EQ(sd[0].TotalReadOperations, 1500u);
    EXPECT_EQ(sd[0].TotalSectorsRead, 10100u);

    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 100u);
    EXPECT_EQ(sd[0].CurrentKBsRead, 1000u);
}

// When the very first request fails, the first answer is not a figure
// since boot.
TEST_F(Sampling, FirstRequestFails) {
    FakeCounts a, b;
    a.reads = 900000;
    b.reads = 900100;
    AddDisk(0, "D0", {a, b});
    Discover();
    update = 1000;
    fake.units[0].countersRc = ERROR_GEN_FAILURE;
    GetUnitStats();
    fake.units[0].countersRc = 0;
    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 0u);
    EXPECT_EQ(sd[0].TotalReadOperations, 900000u);
    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 100u);
}

// Priming takes the totals and leaves the figures shown; a failure there
// makes the next answer prime.
TEST_F(Sampling, PrimeTakesTotalsOnly) {
    FakeCounts a, b, c, d;
    a.reads = 100, b.reads = 600, c.reads = 700, d.reads = 5000;
    AddDisk(0, "D0", {a, b, c, d});
    Discover();
    update = 1000;
    GetUnitStats();
    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 500u);
    PrimeUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 500u);
    EXPECT_EQ(sd[0].TotalReadOperations, 700u);
    fake.units[0].countersRc = ERROR_GEN_FAILURE;
    PrimeUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 500u);
    fake.units[0].countersRc = 0;
    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 0u);
    EXPECT_EQ(sd[0].TotalReadOperations, 5000u);
}

// Calls that poll, for a run of calls at one interval: the first, then
// every (P + 1)-th with P = 3600 / seconds.
TEST_F(Sampling, SmartSchedule) {
    struct Case {
        ULONG interval;
        int spacing;  // calls from poll to poll
    } cases[] = {{1000, 3601}, {5000, 721}, {7000, 515}, {60000, 61}, {300000, 13}, {3601000, 2}, {7200000, 2}};
    for (const Case& c : cases) {
        SetUp();
        AddDisk(0, "D0", {FakeCounts{}});
        Discover();
        update = c.interval;
        std::vector<int> polls;
        for (int call = 1; call <= 2 * c.spacing + 1; call++) {
            size_t before = fake.smartServed[0];
            GetUnitStats();
            if (fake.smartServed[0] != before) polls.push_back(call);
        }
        EXPECT_EQ(polls, (std::vector<int>{1, 1 + c.spacing, 1 + 2 * c.spacing})) << "interval " << c.interval;
        DosClose(hDevice);
    }
}

// The interval is read afresh on every call; the counter is not reset.
TEST_F(Sampling, ScheduleFollowsChangedInterval) {
    AddDisk(0, "D0", {FakeCounts{}});
    Discover();
    update = 5000;
    for (int i = 0; i < 100; i++) GetUnitStats();  // counter now 100
    update = 60000;                                // P 60: the cycle ends
    size_t before = SmartRequests();
    GetUnitStats();
    EXPECT_EQ(SmartRequests(), before);
    GetUnitStats();
    EXPECT_EQ(SmartRequests(), before + 1);
}

TEST_F(Sampling, SmartBitsAndRefusal) {
    AddDisk(0, "D0", {FakeCounts{}}, {{0, 0}, {0, 1}, {DRV_NOT_SUPPORTED, 0}, {0, 0}});
    Discover();
    update = 3601000;  // every second call polls
    struct Step {
        UCHAR bits;
    } steps[] = {
        {UNIT_PRESENT | UNIT_SMARTCAPABLE},                     // answered good
        {UNIT_PRESENT | UNIT_SMARTCAPABLE | UNIT_SMARTFAILED},  // answered failing
        {UNIT_PRESENT | UNIT_SMARTFAILED},                      // refused: failed stays
        {UNIT_PRESENT | UNIT_SMARTCAPABLE},                     // answered good again
    };
    for (const Step& s : steps) {
        GetUnitStats();  // polls
        EXPECT_EQ(sd[0].Options, s.bits);
        GetUnitStats();  // does not poll: bits kept
        EXPECT_EQ(sd[0].Options, s.bits);
    }
    EXPECT_EQ(SmartRequests(), 4u);
}

// Any other failing result is no answer: both bits stay, nothing logged.
TEST_F(Sampling, FailedSmartRequestKeepsBits) {
    for (ULONG rc : {ULONG(DRV_NO_DEVICE), ULONG(ERROR_GEN_FAILURE)}) {
        SetUp();
        options |= OPT_SMARTLOG;
        AddDisk(0, "D0", {FakeCounts{}}, {{0, 1}, {rc, 0}});
        AddDisk(1, "D1", {FakeCounts{}}, {{DRV_NOT_SUPPORTED, 0}, {rc, 0}});
        Discover();
        update = 3601000;
        GetUnitStats();
        GetUnitStats();
        remove("vantrel.log");
        GetUnitStats();  // polls: both fail
        EXPECT_EQ(sd[0].Options, UNIT_PRESENT | UNIT_SMARTCAPABLE | UNIT_SMARTFAILED) << rc;
        EXPECT_EQ(sd[1].Options, UNIT_PRESENT) << rc;
        EXPECT_TRUE(StampedLogLines().empty()) << rc;
        DosClose(hDevice);
    }
}

// A disk that went away (or was replaced under its name: the driver
// fails one counters request with 0xFF02) is asked for its status as soon
// as it answers again, not at the next hourly poll; the status it gives
// then replaces the old one. Other failures do not bring the poll forward.
TEST_F(Sampling, ADiskBackIsAskedForItsStatusAtOnce) {
    struct Case {
        ULONG countersRc;
        size_t polls;  // S.M.A.R.T. requests after the failure, over four calls
        UCHAR options;
    };
    const Case cases[] = {
        {DRV_NO_DEVICE, 2, UNIT_PRESENT | UNIT_SMARTCAPABLE | UNIT_SMARTFAILED},
        {ERROR_GEN_FAILURE, 0, UNIT_PRESENT | UNIT_SMARTCAPABLE},
    };
    for (const Case& c : cases) {
        SetUp();
        AddDisk(0, "D0", {FakeCounts{}}, {{0, 0}, {DRV_NO_DEVICE, 0}, {0, 1}});
        Discover();
        GetUnitStats();  // the first call polls: OK
        ASSERT_EQ(SmartRequests(), 1u);
        fake.units[0].countersRc = c.countersRc;
        GetUnitStats();
        GetUnitStats();  // still gone: its status cannot be asked yet
        fake.units[0].countersRc = 0;
        GetUnitStats();  // back
        GetUnitStats();
        EXPECT_EQ(SmartRequests() - 1, c.polls) << c.countersRc;
        EXPECT_EQ(sd[0].Options & ~UNIT_PRIME, c.options) << c.countersRc;
        DosClose(hDevice);
    }
}

// A status request refused for want of rights is said once per disk in the
// log, whether or not S.M.A.R.T. results are logged; the unit reads as one
// that cannot report.
TEST_F(Sampling, NoRightIsLoggedOncePerDisk) {
    AddDisk(0, "Zentro ZD800A", {FakeCounts{}}, {{DRV_NO_RIGHT, 0}});
    AddDisk(3, "Nimbus NV1", {FakeCounts{}}, {{DRV_NO_RIGHT, 0}});
    Discover();
    update = 3601000;  // every second call polls
    for (int i = 0; i < 6; i++) GetUnitStats();
    EXPECT_EQ(SmartRequests(), 6u);
    EXPECT_EQ(StampedLogLines(),
              (std::vector<std::string>{"Unit 0m [Zentro ZD800A] cannot be asked for its SMART status: no right to the disk",
                                        "Unit 1s [Nimbus NV1] cannot be asked for its SMART status: no right to the disk"}));
    EXPECT_FALSE(sd[0].Options & UNIT_SMARTCAPABLE);
    EXPECT_FALSE(sd[3].Options & UNIT_SMARTCAPABLE);
}

TEST_F(Sampling, NoPollWithSmartCheckOff) {
    AddDisk(0, "D0", {FakeCounts{}}, {{0, 1}});
    Discover();
    options = OPT_TITLEBAR | OPT_SMARTLOG;
    update = 300000;
    for (int i = 0; i < 20; i++) GetUnitStats();
    EXPECT_EQ(SmartRequests(), 0u);
    EXPECT_EQ(sd[0].Options, UNIT_PRESENT);
    EXPECT_EQ(fake.Of(DSKSP_CAT_GENERIC, DSKSP_GEN_GET_COUNTERS).size(), 20u);

    // Switching on does not bring the poll forward: the counter ran on
    // (20 calls: the next poll is call 27).
    options |= OPT_SMARTCHECK;
    for (int i = 21; i <= 26; i++) GetUnitStats();
    EXPECT_EQ(SmartRequests(), 0u);
    GetUnitStats();
    EXPECT_EQ(SmartRequests(), 1u);
    EXPECT_EQ(sd[0].Options, UNIT_PRESENT | UNIT_SMARTCAPABLE | UNIT_SMARTFAILED);
}

TEST_F(Sampling, SmartLogLines) {
    AddDisk(0, "Good  Disk", {FakeCounts{}}, {{0, 0}});
    AddDisk(3, "Bad Disk", {FakeCounts{}}, {{0, 0x20}});
    AddDisk(4, "Quiet Disk", {FakeCounts{}}, {{DRV_NOT_SUPPORTED, 0}});
    AddDisk(15, "Last", {FakeCounts{}}, {{0, 0}});
    Discover();
    options |= OPT_SMARTLOG;
    update = 3601000;
    GetUnitStats();
    EXPECT_EQ(StampedLogLines(), (std::vector<std::string>{"Unit 0m [Good Disk] reports SMART OK",
                                                     "Unit 1s [Bad Disk] has failed SMART check",
                                                     "Unit 7s [Last] reports SMART OK"}));
    GetUnitStats();  // no poll, no lines
    EXPECT_EQ(StampedLogLines().size(), 3u);

    options &= ~OPT_SMARTLOG;  // polls, but logs nothing
    GetUnitStats();
    EXPECT_EQ(SmartRequests(), 8u);
    EXPECT_EQ(StampedLogLines().size(), 3u);
}

// Only valid units are asked, each with its own unit number and the
// records' lengths; S.M.A.R.T. before counters.
TEST_F(Sampling, Requests) {
    AddDisk(1, "D1", {FakeCounts{}});
    AddDisk(2, "Optical", {FakeCounts{}});
    fake.units[2].flags = 0x0001;
    AddDisk(9, "D9", {FakeCounts{}});
    Discover();
    fake.writeBackLength = 0;
    GetUnitStats();
    GetUnitStats();

    struct Expect {
        ULONG category, function;
        int unit;
        ULONG dataLen;
    } expected[] = {
        {DSKSP_CAT_SMART, DSKSP_SMART_GETSTATUS, 0x81, 4},    {DSKSP_CAT_GENERIC, DSKSP_GEN_GET_COUNTERS, 0x81, 78},
        {DSKSP_CAT_SMART, DSKSP_SMART_GETSTATUS, 0x89, 4},    {DSKSP_CAT_GENERIC, DSKSP_GEN_GET_COUNTERS, 0x89, 78},
        {DSKSP_CAT_GENERIC, DSKSP_GEN_GET_COUNTERS, 0x81, 78}, {DSKSP_CAT_GENERIC, DSKSP_GEN_GET_COUNTERS, 0x89, 78},
    };
    ASSERT_EQ(fake.requests.size(), std::size(expected));
    for (size_t i = 0; i < std::size(expected); i++) {
        EXPECT_EQ(fake.requests[i].category, expected[i].category) << i;
        EXPECT_EQ(fake.requests[i].function, expected[i].function) << i;
        EXPECT_EQ(fake.requests[i].unit, expected[i].unit) << i;
        EXPECT_EQ(fake.requests[i].dataLenMax, expected[i].dataLen) << i;
        EXPECT_EQ(fake.requests[i].parmLenMax, 1u) << i;
    }
    EXPECT_EQ(sd[2].TotalReadOperations, 0u);
    EXPECT_EQ(sd[2].CurrentReadOps, 0u);
}

}  // namespace
