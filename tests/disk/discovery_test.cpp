// GetValidUnits against the fake driver: the probe, the model texts, the
// unit records, the Model list and the discovery log.
#include <gtest/gtest.h>

#include <cstring>

#include "tests/disk/fake_driver.h"

namespace {

// A test describes its units in fake, calls GetValidUnits and compares sd, Model, NumUnits, the
// recorded requests and the log. sd is indexed by unit number and may have gaps, while Model lists
// just the valid disks, without gaps.
class Discovery : public ::testing::Test {
protected:
    // OpenFakeDriver replaces the whole fake, so units and probeStop must be set after this; until
    // then each unit answers that it has no device.
    void SetUp() override {
        StartFresh();
        OpenFakeDriver();
        support::ClearUnitTable();
        logdiscovery = 0;
    }
    void TearDown() override { DosClose(hDevice); }

    // A successful identify is what makes the unit exist, since a plain FakeUnit answers
    // DRV_NO_DEVICE. Flags of 0 describe an ordinary disk; 0x0001 marks a packet-interface drive,
    // which discovery keeps in sd but leaves out of Model.
    static FakeUnit Disk(const std::string& model, USHORT flags = 0, USHORT port = 0x1f0, USHORT irq = 14) {
        FakeUnit u;
        u.identifyRc = 0;
        u.model = model;
        u.flags = flags;
        u.port = port;
        u.irq = irq;
        return u;
    }
};

// With logdiscovery on, a present unit writes six lines, an absent one three and the one that ends
// the probe two; the closing line makes twelve. The label is the unit number halved, plus m for
// even or s for odd, so unit 2 is 1m.
TEST_F(Discovery, TwelveLineTrace) {
    logdiscovery = 1;
    fake.units[0] = Disk("AB  CD");
    fake.probeStop = 2;  // unit 1 has no device, unit 2 ends the probe
    GetValidUnits();

    const std::vector<std::string> expected = {
        "Testing unit 0m (0x80)\n",
        "Unit 0m DosDevIOCtl rc = 0x0000\n",
        "Unit 0m is present\n",
        "Unit 0m is [AB CD]\n",
        "Unit 0m DosDevIOCtl rc2 = 0x0000\n",
        "Unit 0m Flags=0x0000 Port=0x01f0, IRQ=14\n",
        "Testing unit 0s (0x81)\n",
        "Unit 0s DosDevIOCtl rc = 0xff02\n",
        "Unit 0s is not present\n",
        "Testing unit 1m (0x82)\n",
        "Unit 1m DosDevIOCtl rc = 0xff03\n",
        "Found 1 valid unit \n",
    };
    std::vector<std::string> got;
    for (auto& l : StampedLogLines()) got.push_back(l + "\n");
    EXPECT_EQ(got, expected);
    EXPECT_EQ(NumUnits, 1);
    EXPECT_STREQ(Model[0], "AB CD");
}

// Runs of blanks shrink to one and those at either end of the field go, so A, 38 blanks and B
// become "A B". A text that fills all 40 characters is not cut.
TEST_F(Discovery, ModelTextRules) {
    struct Case {
        std::string field;  // reading order; padded with blanks to 40
        std::string text;
    } cases[] = {
        {"AB  CD", "AB CD"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abcd"},
        {"", ""},
        {"   Zentro   ZD800A-01  ", "Zentro ZD800A-01"},  // leading blanks go too
        {std::string("AB \0CD", 6), "AB "},                // the text ends at a NUL; its blank stays
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc ", "ABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789abc"},
        {"A" + std::string(38, ' ') + "B", "A B"},
    };
    for (const Case& c : cases) {
        // Starts each case with an empty unit table and a new fake, so no text from the case
        // before can satisfy the checks.
        SetUp();
        fake.units[0] = Disk(c.field);
        fake.units[1] = Disk(c.field);  // follows a unit: same text
        fake.probeStop = 2;
        GetValidUnits();
        EXPECT_EQ(std::string(sd[0].Model), c.text) << "field [" << c.field << "]";
        EXPECT_EQ(std::string(sd[1].Model), c.text) << "second unit, field [" << c.field << "]";
        EXPECT_EQ(std::string(Model[1]), c.text);
        DosClose(hDevice);
    }
}

// A 40-character text needs all 41 bytes; a neighbour entry stays whole.
TEST_F(Discovery, FortyCharacterModelsDoNotRunTogether) {
    const std::string a(40, 'A'), b(40, 'B');
    fake.units[0] = Disk(a);
    fake.units[1] = Disk(b);
    GetValidUnits();
    ASSERT_EQ(NumUnits, 2);
    EXPECT_EQ(std::string(Model[0]), a);
    EXPECT_EQ(std::string(Model[1]), b);
    EXPECT_EQ(std::string(sd[0].Model), a);
}

TEST_F(Discovery, ProbeStopsAtNotSupported) {
    fake.units[0] = Disk("D0");
    fake.units[2] = Disk("D2");
    fake.units[3] = Disk("D3", 0x0001);
    fake.units[5] = Disk("D5");  // beyond the stop: never asked
    fake.probeStop = 4;
    GetValidUnits();

    auto identify = fake.Of(DSKSP_CAT_GENERIC, DSKSP_GEN_GET_IDENTIFY);
    // Five requests cover units 0 to 4, the refused one included. Unit information follows for the
    // three that are present, and unit 3 is then kept out of NumUnits by its flag.
    ASSERT_EQ(identify.size(), 5u);
    for (int u = 0; u < 5; u++) EXPECT_EQ(identify[u].unit, 0x80 + u);
    auto info = fake.Of(DSKSP_CAT_GENERIC, DSKSP_GEN_GET_UNIT_INFO);
    ASSERT_EQ(info.size(), 3u);
    EXPECT_EQ(info[0].unit, 0x80);
    EXPECT_EQ(info[1].unit, 0x82);
    EXPECT_EQ(info[2].unit, 0x83);
    // Unit 4 was asked and refused, and its record stays as empty as those of the units after it.
    for (int u = 4; u < MAX_UNITS; u++) {
        EXPECT_EQ(sd[u].Options, 0) << u;
        EXPECT_EQ(sd[u].Temperature, 0u) << u;  // never probed: the zero record
    }
    EXPECT_EQ(NumUnits, 2);
    EXPECT_EQ(StampedLogLines(), std::vector<std::string>{"Found 2 valid units"});
}

TEST_F(Discovery, AllUnitsProbedWhenNoneStops) {
    // An absent unit does not end the probe, so all 16 numbers are tried; only DRV_NOT_SUPPORTED
    // ends it early.
    GetValidUnits();
    auto identify = fake.Of(DSKSP_CAT_GENERIC, DSKSP_GEN_GET_IDENTIFY);
    ASSERT_EQ(identify.size(), 16u);
    for (int u = 0; u < 16; u++) EXPECT_EQ(identify[u].unit, 0x80 + u);
    EXPECT_TRUE(fake.Of(DSKSP_CAT_GENERIC, DSKSP_GEN_GET_UNIT_INFO).empty());
    EXPECT_EQ(NumUnits, 0);
    EXPECT_EQ(StampedLogLines(), std::vector<std::string>{"Found 0 valid units"});
}

TEST_F(Discovery, EveryIdentifyNotSupportedLeavesAllAbsent) {
    fake.units[0] = Disk("D0");
    // The fake tests probeStop before the unit's own answer, so the disk set up above is refused
    // too.
    fake.probeStop = 0;
    GetValidUnits();
    EXPECT_EQ(fake.requests.size(), 1u);
    EXPECT_EQ(sd[0].Options, 0);
    EXPECT_EQ(NumUnits, 0);
}

TEST_F(Discovery, GapsAndAtapiUnits) {
    logdiscovery = 1;
    fake.units[0] = Disk("Disk Zero", 0, 0x1f0, 14);
    fake.units[1] = Disk("Optical Drive", 0x0001, 0x1f0, 14);
    fake.units[3] = Disk("Disk Three", 0x0010, 0x170, 15);
    GetValidUnits();

    EXPECT_EQ(NumUnits, 2);
    EXPECT_STREQ(Model[0], "Disk Zero");
    // Unit 3 is the second valid disk, so its text lands in Model[1] while its record stays in
    // sd[3].
    EXPECT_STREQ(Model[1], "Disk Three");
    EXPECT_STREQ(Model[2], "");
    // The packet-interface drive is present and keeps its text and flags.
    EXPECT_EQ(sd[1].Options & UNIT_PRESENT, UNIT_PRESENT);
    EXPECT_STREQ(sd[1].Model, "Optical Drive");
    EXPECT_EQ(sd[1].Flags, 0x0001);
    EXPECT_FALSE(UNIT_VALID(1));
    EXPECT_EQ(sd[2].Options, 0);

    // Present units start with the no-temperature mark, not with the 0 of a record that was never
    // filled.
    for (int u : {0, 1, 3}) {
        EXPECT_EQ(sd[u].Temperature, NO_TEMPERATURE);
        EXPECT_EQ(sd[u].Pid, 0u);
        EXPECT_EQ(sd[u].AltPort, 0);
    }
    EXPECT_EQ(sd[3].Port, 0x170);
    EXPECT_EQ(sd[3].IRQ, 15);
    EXPECT_EQ(sd[3].Flags, 0x0010);

    auto lines = StampedLogLines();
    auto has = [&](const std::string& l) { return std::find(lines.begin(), lines.end(), l) != lines.end(); };
    EXPECT_TRUE(has("Unit 0s is [Optical Drive]"));
    EXPECT_TRUE(has("Unit 0s Flags=0x0001 Port=0x01f0, IRQ=14"));
    EXPECT_TRUE(has("Unit 1s Flags=0x0010 Port=0x0170, IRQ=15"));
    EXPECT_TRUE(has("Testing unit 7s (0x8f)"));
    EXPECT_TRUE(has("Unit 7s DosDevIOCtl rc = 0xff02"));
    EXPECT_EQ(lines.back(), "Found 2 valid units");
    // Three present units with six lines each, thirteen absent ones with three, and the closing
    // line: 18 + 39 + 1 = 58.
    EXPECT_EQ(lines.size(), 6u * 3 + 3u * 13 + 1);
}

// The singular form has a blank where the plural has its s, so the blank at the line's end is part
// of the expected text.
TEST_F(Discovery, ClosingLineForms) {
    struct Case {
        int disks;
        std::string line;
    } cases[] = {{0, "Found 0 valid units"}, {1, "Found 1 valid unit "}, {2, "Found 2 valid units"},
                 {16, "Found 16 valid units"}};
    for (const Case& c : cases) {
        SetUp();
        for (int u = 0; u < c.disks; u++) fake.units[u] = Disk("D" + std::to_string(u));
        GetValidUnits();
        EXPECT_EQ(NumUnits, c.disks);
        EXPECT_EQ(StampedLogLines(), std::vector<std::string>{c.line});
        DosClose(hDevice);
    }
}

// Zeroed before every identify: a unit whose answer leaves the buffer as
// it came shows no trace of the unit before it.
TEST_F(Discovery, IdentifyBufferClearedForEveryUnit) {
    fake.units[0] = Disk("Left Behind");
    fake.units[1] = Disk("ignored");
    fake.units[1].identifyRc = ERROR_GEN_FAILURE;
    fake.units[1].fillIdentify = false;
    GetValidUnits();

    // The fake notes this before it answers. A filled identify also holds a word outside the model
    // text, so clearing the text alone would show here.
    for (const auto& r : fake.Of(DSKSP_CAT_GENERIC, DSKSP_GEN_GET_IDENTIFY)) EXPECT_TRUE(r.dataZeroed);
    EXPECT_EQ(sd[1].Options & UNIT_PRESENT, UNIT_PRESENT);  // any other result: present
    EXPECT_STREQ(sd[1].Model, "");
    EXPECT_EQ(NumUnits, 2);
    EXPECT_STREQ(Model[1], "");
}

// A failed unit-information request gives zeros, not the previous unit's
// flags: the disk after an optical drive is still a disk.
TEST_F(Discovery, FailedUnitInformationGivesZeros) {
    // If unit 1 took over the flag 0x0001 from this unit, UNIT_VALID(1) would fail and NumUnits
    // would be 0.
    fake.units[0] = Disk("Optical", 0x0001, 0x1f0, 14);
    fake.units[1] = Disk("Disk");
    fake.units[1].infoRc = ERROR_GEN_FAILURE;
    fake.units[1].fillInfo = false;
    logdiscovery = 1;
    GetValidUnits();

    for (const auto& r : fake.Of(DSKSP_CAT_GENERIC, DSKSP_GEN_GET_UNIT_INFO)) EXPECT_TRUE(r.dataZeroed);
    EXPECT_EQ(sd[1].Flags, 0);
    EXPECT_EQ(sd[1].Port, 0);
    EXPECT_EQ(sd[1].IRQ, 0);
    EXPECT_TRUE(UNIT_VALID(1));
    EXPECT_EQ(NumUnits, 1);
    auto lines = StampedLogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "Unit 0s DosDevIOCtl rc2 = 0x001f"), lines.end());
}

// Every request goes out with the records' own lengths, also after a
// driver wrote other lengths back.
TEST_F(Discovery, RequestLengths) {
    fake.units[0] = Disk("D0");
    fake.units[2] = Disk("D2");
    // The fake stores 0 in the in/out lengths after recording each request; a length variable
    // reused as the next maximum would then arrive as 0.
    fake.writeBackLength = 0;
    GetValidUnits();
    for (const auto& r : fake.requests) {
        EXPECT_EQ(r.parmLenMax, 1u);
        EXPECT_EQ(r.dataLenMax, r.function == DSKSP_GEN_GET_IDENTIFY ? 512u : 18u);
    }
    EXPECT_EQ(NumUnits, 2);
    EXPECT_STREQ(Model[1], "D2");
}

TEST_F(Discovery, TotalsClearedForPresentUnits) {
    // Leftovers of an earlier run: the totals of a present unit must go back to 0, because
    // sampling takes its figures as differences from them.
    sd[0].TotalReadOperations = 7;
    sd[0].TotalErrors = 3;
    sd[0].TotalSectorsWritten = 9;
    sd[0].Pid = 42;
    sd[0].ReallocatedBlocks = 5;
    fake.units[0] = Disk("D0");
    GetValidUnits();
    EXPECT_EQ(sd[0].TotalReadOperations, 0u);
    EXPECT_EQ(sd[0].TotalErrors, 0u);
    EXPECT_EQ(sd[0].TotalSectorsWritten, 0u);
    EXPECT_EQ(sd[0].Pid, 0u);
    EXPECT_EQ(sd[0].ReallocatedBlocks, 5u);  // not discovery's to touch
}

}  // namespace
