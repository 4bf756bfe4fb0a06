// Discovery and sampling through the real driver stand-in on simulated
// disks (OS2_IBMS506=sim:FIXTURE), no fake in between.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "tests/disk/fake_driver.h"

namespace {

// Each test starts from cleared globals, since unit counts, samples and the SMART counter would
// otherwise carry over from the test before. A test calls Open first, because Open fills hDevice,
// which TearDown closes.
class SimDisks : public ::testing::Test {
protected:
    void SetUp() override {
        StartFresh();
        memset(sd, 0, sizeof sd);
        NumUnits = 0;
        SmartCheckCounter = 0;
        logdiscovery = 0;
    }
    void TearDown() override { DosClose(hDevice); }
    void Open(const std::string& fixture) {
        // The temporary stream is destroyed at the end of this statement, so the fixture is
        // flushed and closed before DosOpen below.
        std::ofstream("fixture.json") << fixture;
        char cwd[4096];
        ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
        setenv("OS2_IBMS506", (std::string("sim:") + cwd + "/fixture.json").c_str(), 1);
        ULONG action = 0;
        ASSERT_EQ(DosOpen(DRIVER_DEVICE, &hDevice, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                          OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr),
                  0u);
    }
};

TEST_F(SimDisks, TwelveLineTrace) {
    Open(R"({ "probe_stop": 2,
              "units": [ { "unit": 0, "model": "AB  CD",
                           "unitinfo": { "rc": 0, "flags": 0, "port": 496, "irq": 14 } } ] })");
    logdiscovery = 1;
    GetValidUnits();
    // Unit 0 answers, 0xff02 marks unit 1 as absent but lets the scan go on, and 0xff03 at unit 2
    // ends it. The double space in the model is folded to one, and port 496 is logged in hex as
    // 0x01f0.
    EXPECT_EQ(StampedLogLines(), (std::vector<std::string>{
                              "Testing unit 0m (0x80)",
                              "Unit 0m DosDevIOCtl rc = 0x0000",
                              "Unit 0m is present",
                              "Unit 0m is [AB CD]",
                              "Unit 0m DosDevIOCtl rc2 = 0x0000",
                              "Unit 0m Flags=0x0000 Port=0x01f0, IRQ=14",
                              "Testing unit 0s (0x81)",
                              "Unit 0s DosDevIOCtl rc = 0xff02",
                              "Unit 0s is not present",
                              "Testing unit 1m (0x82)",
                              "Unit 1m DosDevIOCtl rc = 0xff03",
                              "Found 1 valid unit ",
                          }));
    EXPECT_EQ(NumUnits, 1);
    EXPECT_STREQ(Model[0], "AB CD");
}

TEST_F(SimDisks, SamplingFiguresAndSmart) {
    Open(R"({ "units": [
               { "unit": 0, "model": "Zentro ZD800A-01",
                 "counters": { "start": { "reads": 4294967290 },
                               "per_request": { "reads": 100, "writes": 10, "sectors_read": 1001,
                                                "sectors_written": 20, "read_errors": 0, "write_errors": 0,
                                                "seek_errors": 0 } },
                 "smart": [ { "rc": 0, "value": 0 } ] },
               { "unit": 3, "model": "Failing Disk", "smart": [ { "rc": 0, "value": 1 } ] },
               { "unit": 4, "model": "Optical", "unitinfo": { "flags": 1 } } ] })");
    GetValidUnits();
    // Unit 4 has flags 1 and is not counted. Model is filled in the order found, so unit 3 is
    // Model[1], while sd is indexed by unit number, so the same disk is sd[3] below.
    ASSERT_EQ(NumUnits, 2);
    EXPECT_STREQ(Model[1], "Failing Disk");
    options = OPT_SMARTCHECK | OPT_SMARTLOG;
    update = 5000;
    // Rates need two samples. The read counter starts 6 below 2^32, so a step of 100 passes zero,
    // yet the unsigned difference stays 100. With update at 5000 ms, 100 reads give 20 a second.
    GetUnitStats();
    GetUnitStats();
    EXPECT_EQ(sd[0].CurrentReadOps, 20u);  // across the wrap
    EXPECT_EQ(sd[0].CurrentWriteOps, 2u);
    // 1001 sectors of 512 bytes are 500 KB after rounding down, and over 5 s that is 100.
    EXPECT_EQ(sd[0].CurrentKBsRead, 100u);
    EXPECT_EQ(sd[0].CurrentKBsWrite, 2u);
    EXPECT_EQ(sd[0].Options, UNIT_PRESENT | UNIT_SMARTCAPABLE);
    EXPECT_EQ(sd[3].Options, UNIT_PRESENT | UNIT_SMARTCAPABLE | UNIT_SMARTFAILED);
    auto lines = StampedLogLines();
    // Two samples leave only one SMART line for each unit, so the check is not repeated on the
    // second.
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1], "Unit 0m [Zentro ZD800A-01] reports SMART OK");
    EXPECT_EQ(lines[2], "Unit 1s [Failing Disk] has failed SMART check");
}

}  // namespace
