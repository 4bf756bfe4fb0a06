// The tool's arguments, report lines, and where a disk's temperature is
// found: hwmon sensors matched by their device, S.M.A.R.T. attributes 194 and 190.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "tests/smartmon/fake_sysfs.h"
#include "os2/drivers/ibms506/ibms506.h"
#include "tools/smartmon/reading.h"

namespace fs = std::filesystem;
using smartmon::Reading;

namespace {

// Each row holds an argument list without a program name, whether ParseArgs accepts it, and the
// values it must then leave. Options are accepted in either letter case and the unit in any
// position; 60 is the delay when no /DELAY is given. Rows that are refused leave the other members
// at their defaults, since those are not compared.
TEST(Arguments, Table) {
    struct Case {
        std::vector<const char*> argv;
        bool ok;
        int unit = -1;
        bool monitor = false, detail = false, fahrenheit = false;
        unsigned delay = 0;
        bool status = false;
    };
    const Case cases[] = {
        {{"/STATUS", "/4"}, true, 4, false, false, false, 60, true},
        {{"/7", "/status"}, true, 7, false, false, false, 60, true},
        {{"/STATUS"}, false},
        {{"/3", "/TM", "/DETAIL", "/DELAY:900"}, true, 3, true, true, false, 900},
        {{"/0", "/TM", "/DETAIL", "/DELAY:60", "/F"}, true, 0, true, true, true, 60},
        {{"/15", "/tm", "/detail", "/delay:1"}, true, 15, true, true, false, 1},
        {{"/16", "/TM"}, true, 16, true, false, false, 60},  // parsed; no such unit
        {{"/2"}, true, 2, false, false, false, 60},
        {{}, false},
        {{"/TM", "/DELAY:60"}, false},
        {{"/1", "/2"}, false},
        {{"/1", "/DELAY:0"}, false},
        {{"/1", "/DELAY:"}, false},
        {{"/1", "/DELAY:9x"}, false},
        {{"/1", "/X"}, false},
        {{"1", "/TM"}, false},
        {{"/-1"}, false},
        {{"/1", ""}, false},
    };
    for (const Case& c : cases) {
        std::string joined;
        for (auto a : c.argv) joined += std::string(a) + " ";
        SCOPED_TRACE(joined);
        smartmon::Args args;
        std::string error;
        // Ends the whole table on a wrong verdict, because args could not be compared after it.
        ASSERT_EQ(smartmon::ParseArgs((int)c.argv.size(), c.argv.data(), args, error), c.ok) << error;
        if (!c.ok) {
            EXPECT_FALSE(error.empty());
            continue;
        }
        EXPECT_EQ(args.unit, c.unit);
        EXPECT_EQ(args.monitor, c.monitor);
        EXPECT_EQ(args.detail, c.detail);
        EXPECT_EQ(args.fahrenheit, c.fahrenheit);
        EXPECT_EQ(args.delay, c.delay);
        EXPECT_EQ(args.status, c.status);
    }
}

// /STATUS answers for the machine's own disks only, as exit codes: no disk
// on the unit is 2, a disk that cannot be asked (this machine's virtio disk,
// or any disk without the right) 5, 6 or 7, never 0 or 4 without an answer.
TEST(Status, ExitCodesForThisMachine) {
    auto units = os2::ibms506::MapLinuxUnits("/sys");
    for (int u = 0; u < os2::ibms506::kUnits; u++) {
        int code = smartmon::StatusExitCode(u);
        SCOPED_TRACE(u);
        // The map of the real /sys decides which answer is due, so the test does not depend on
        // which disks the machine has.
        if (units[u].name.empty()) {
            EXPECT_EQ(code, smartmon::kExitUnknownUnit);
        } else {
            std::printf("unit %d (%s): /STATUS exit %d\n", u, units[u].name.c_str(), code);
            EXPECT_TRUE(code == 0 || code == 4 || code == 5 || code == 6 || code == 7) << code;
        }
    }
    // Numbers beyond either end of the unit range get the same code as a unit without a disk.
    EXPECT_EQ(smartmon::StatusExitCode(16), smartmon::kExitUnknownUnit);
    EXPECT_EQ(smartmon::StatusExitCode(-1), smartmon::kExitUnknownUnit);
}

// A reading becomes unit, source, temperature and reallocated count, parted by tabs and closed by
// a line feed.
TEST(Report, Format) {
    Reading r;
    r.kind = Reading::Kind::Temperature;
    r.celsius = 41;
    r.reallocated = 2;
    r.text = "sda\tdrivetemp\n";
    // The tab and line feed inside the text turn into spaces; left as they are, they would pass
    // for the report's own separators.
    EXPECT_EQ(smartmon::FormatReport(3, r, false), "3\tsda drivetemp \t41\t2\n");
    // 41 C is 105.8 F, which rounds to 106.
    EXPECT_EQ(smartmon::FormatReport(3, r, true), "3\tsda drivetemp \t106\t2\n");
    r.text = "n/a";
    EXPECT_EQ(smartmon::FormatReport(0, r, false), "0\tdrive N/A\t41\t2\n") << "never reads as N/A";
    r.text = std::string(400, 'x');
    // The limit holds for the whole report, so a text of 400 characters has to be cut.
    EXPECT_LE(smartmon::FormatReport(0, r, false).size(), 256u);
    Reading na;
    na.kind = Reading::Kind::NotAvailable;
    // No line end: "N/A" followed by one would not read as N/A.
    EXPECT_EQ(smartmon::FormatReport(7, na, true), "7\tN/A");
    // below zero is a reading; what no disk can be is N/A
    struct Range {
        int celsius;
        bool fahrenheit;
        const char* report;
    };
    // Both ends belong to the range, -40 to 200, and it is checked in Celsius before any
    // conversion: 200 C still prints as 392 F.
    const Range ranges[] = {
        {-5, false, "0\tt\t-5\t0\n"},  {-40, false, "0\tt\t-40\t0\n"}, {200, true, "0\tt\t392\t0\n"},
        {-41, false, "0\tN/A"},         {201, false, "0\tN/A"},          {-273, true, "0\tN/A"},
    };
    for (const Range& c : ranges) {
        Reading t;
        t.kind = Reading::Kind::Temperature;
        t.celsius = c.celsius;
        t.text = "t";
        EXPECT_EQ(smartmon::FormatReport(0, t, c.fahrenheit), c.report) << c.celsius;
        // report[2] is the first character after "0\t", and it is 'N' just in the N/A rows because
        // the text is "t". Plausible must therefore draw the line exactly where FormatReport does.
        EXPECT_EQ(smartmon::Plausible(t).kind == Reading::Kind::Temperature, c.report[2] != 'N') << c.celsius;
    }
    EXPECT_EQ(smartmon::ToFahrenheit(0), 32);
    EXPECT_EQ(smartmon::ToFahrenheit(100), 212);
    EXPECT_EQ(smartmon::ToFahrenheit(-40), -40);
    // 37 C is 98.6 F, so this fails if the conversion truncates instead of rounding.
    EXPECT_EQ(smartmon::ToFahrenheit(37), 99);
}

// Fills one entry of the S.M.A.R.T. attribute table: entries of 12 bytes follow a 2-byte header,
// so slot 1 starts at byte 14. The id is the entry's byte 0, the normalized value byte 3, and the
// raw value bytes 5 to 10, lowest byte first; bits of raw above the 48th are dropped.
void SetAttribute(uint8_t (&data)[512], int slot, uint8_t id, uint64_t raw) {
    uint8_t* a = data + 2 + 12 * slot;
    a[0] = id;
    a[3] = 100;
    for (int b = 0; b < 6; ++b) a[5 + b] = uint8_t(raw >> (8 * b));
}

// The temperature is attribute 194 where the drive has it, else 190
// (airflow temperature, the only one of many drives, QEMU's among them);
// the reallocated count is attribute 5. A drive with neither reads N/A.
TEST(Smart, TemperatureFrom194Else190) {
    struct Attr {
        uint8_t id;
        uint64_t raw;
    };
    // Attributes go into slots in the order listed, so the first two rows show that 194 wins
    // wherever it stands. In the first row the raw bytes are 38, 0, 20, 0, 50, 0: the temperature
    // is the low part, and taking the whole raw value would give a huge number. A 194 of 0 counts
    // as no reading.
    const struct {
        const char* what;
        std::vector<Attr> attrs;
        std::optional<int> celsius;
        std::optional<uint32_t> reallocated;
    } cases[] = {
        {"194 after 190", {{5, 12}, {190, 55}, {194, 38 | (20ull << 16) | (50ull << 32)}}, 38, 12},
        {"194 before 190", {{194, 41}, {190, 55}}, 41, std::nullopt},
        {"190 alone", {{190, 45 | (30ull << 16)}, {5, 0}}, 45, 0},
        {"neither", {{9, 1234}, {5, 3}}, std::nullopt, 3},
        {"a 194 out of range falls back to 190", {{194, 0}, {190, 33}}, 33, std::nullopt},
        {"nothing", {}, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Zeroed for each row, so that no attribute of the row before is left in a later slot.
        uint8_t data[512] = {};
        for (size_t i = 0; i < c.attrs.size(); ++i) SetAttribute(data, int(i), c.attrs[i].id, c.attrs[i].raw);
        smartmon::SmartValues v = smartmon::ParseSmartData(data);
        EXPECT_EQ(v.celsius, c.celsius);
        EXPECT_EQ(v.reallocated, c.reallocated);
    }
}

// Gives each test a tree of its own, so a test may delete parts of it without touching the next.
class FakeSysfs : public ::testing::Test {
protected:
    void SetUp() override { root = smartmontest::MakeFakeSysfs(); }
    void TearDown() override { fs::remove_all(root); }
    std::string root;
};

TEST_F(FakeSysfs, SensorsMatchedByDeviceNotByNumber) {
    std::string source;
    // hwmon3 holds 41400, which rounds to 41; below, hwmon2's 38850 rounds up to 39.
    EXPECT_EQ(smartmon::HwmonCelsius(root, root + "/block/sda", &source), 41);
    EXPECT_EQ(source, "drivetemp");
    EXPECT_EQ(smartmon::HwmonCelsius(root, root + "/block/sdb", &source), 30);
    EXPECT_EQ(smartmon::HwmonCelsius(root, root + "/block/nvme0n1", &source), 39);
    EXPECT_EQ(source, "nvme");
    // sdb's drivetemp sensor is still there and has the same name, but its device link leads to
    // another disk. The answer must be no value, not 30.
    fs::remove_all(root + "/class/hwmon/hwmon3");
    EXPECT_FALSE(smartmon::HwmonCelsius(root, root + "/block/sda", &source)) << "no other disk's sensor";
}

TEST_F(FakeSysfs, UnitsAsTheDriverMapsThem) {
    // ReadLinux takes no root, so it gets the tree through the environment, while MapLinuxUnits
    // gets it as an argument. Both have to look at the same tree for the units to agree.
    setenv("OS2_SYSFS", root.c_str(), 1);
    auto units = os2::ibms506::MapLinuxUnits(root);
    EXPECT_EQ(units[0].name, "sda");
    EXPECT_EQ(units[2].name, "sdb");
    int disks = 0;
    for (auto& u : units) disks += !u.name.empty();
    EXPECT_EQ(disks, 3);
    for (int u = 0; u < os2::ibms506::kUnits; ++u) {
        if (units[u].name.empty()) {
            EXPECT_FALSE(smartmon::ReadLinux(u, false)) << "unit " << u;
            continue;
        }
        auto r = smartmon::ReadLinux(u, true);
        ASSERT_TRUE(r) << "unit " << u;
        ASSERT_EQ(r->kind, Reading::Kind::Temperature) << units[u].name;
        int want = units[u].name == "sda" ? 41 : units[u].name == "sdb" ? 30 : 39;
        EXPECT_EQ(r->celsius, want) << units[u].name;
        EXPECT_EQ(r->reallocated, 0u) << "no S.M.A.R.T. from a sysfs that is not the machine's";
        // Searching backwards from position 0 can match only at the start, so this checks that the
        // text begins with the disk's name.
        EXPECT_EQ(r->text.rfind(units[u].name, 0), 0u);
    }
    unsetenv("OS2_SYSFS");
}

}  // namespace
