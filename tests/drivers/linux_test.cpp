// The linux back-end against small sysfs trees made here, and once against
// this machine's own /sys.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "os2/drivers/ibms506/ibms506.h"
#include "tests/drivers/requests.h"

using namespace testing_ibms506;
namespace fs = std::filesystem;

namespace {

// A sysfs tree: devices under devices/, block/NAME links to them, as the kernel lays them out.
class Tree {
public:
    Tree() {
        char tmpl[] = "/tmp/ibms506-sysfs-XXXXXX";
        root = mkdtemp(tmpl);
    }
    ~Tree() { fs::remove_all(root); }

    void File(const std::string& rel, const std::string& text) {
        fs::path p = root + "/" + rel;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary | std::ios::trunc) << text;
    }

    // A block device at devdir/block/name; devdir "" puts it under devices/virtual.
    void Disk(const std::string& name, const std::string& devdir, const std::string& stat) {
        std::string dir = (devdir.empty() ? "devices/virtual" : devdir) + "/block/" + name;
        File(dir + "/stat", stat);
        File(dir + "/dev", "240:" + std::to_string(minor++) + "\n");
        File(dir + "/size", "1953525168\n");
        File(dir + "/removable", "0\n");
        fs::create_directories(root + "/block");
        fs::create_directory_symlink(root + "/" + dir, root + "/block/" + name);
        if (!devdir.empty()) fs::create_directory_symlink(root + "/" + devdir, root + "/" + dir + "/device");
    }

    std::string root;
    int minor = 0;
};

std::string Stat(uint64_t reads, uint64_t sectorsRead, uint64_t writes, uint64_t sectorsWritten) {
    return "   " + std::to_string(reads) + "        0 " + std::to_string(sectorsRead) + "     1234 " +
           std::to_string(writes) + "   77 " + std::to_string(sectorsWritten) + "  999 0 100 200 0 0 0 0 0 0\n";
}

// An identify block with a model, as 256 little-endian words.
std::vector<uint16_t> IdentifyWords(const std::string& model, uint16_t word0, bool smart) {
    std::vector<uint16_t> w(256, 0);
    w[0] = word0;
    std::string m = model;
    m.resize(40, ' ');
    for (int i = 0; i < 20; i++) w[27 + i] = uint16_t(uint8_t(m[2 * i]) << 8 | uint8_t(m[2 * i + 1]));
    if (smart) {
        w[82] = 0x0001;
        w[85] = 0x0001;
    }
    return w;
}

std::string IdFile(const std::vector<uint16_t>& w) {
    std::string s;
    char buf[8];
    for (int i = 0; i < 256; i++) {
        std::snprintf(buf, sizeof buf, "%04x%c", w[i], (i + 1) % 8 ? ' ' : '\n');
        s += buf;
    }
    return s;
}

std::string Vpd89(const std::vector<uint16_t>& w) {
    std::string page(572, '\0');
    page[1] = char(0x89);
    page[2] = 0x02;
    page[3] = 0x38;
    page[56] = char(0xEC);
    for (int i = 0; i < 256; i++) {
        page[60 + 2 * i] = char(w[i] & 0xFF);
        page[61 + 2 * i] = char(w[i] >> 8);
    }
    return page;
}

const char* kPci = "devices/pci0000:00/0000:00:1f.2";
const char* kAta1 = "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0";
const char* kAta2 = "devices/pci0000:00/0000:00:1f.2/ata2/host1/target1:0:1/1:0:1:0";
const char* kAta3 = "devices/pci0000:00/0000:00:1f.2/ata3/host2/target2:0:0/2:0:0:0";
const char* kAta9 = "devices/pci0000:00/0000:00:1f.2/ata9/host8/target8:0:0/8:0:0:0";
const char* kNvme = "devices/pci0000:00/0000:00:1d.0/0000:03:00.0/nvme/nvme0";
const char* kUsb = "devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/host9/target9:0:0/9:0:0:0";
const char* kVirtio = "devices/pci0000:00/0000:00:05.0/virtio3";

const std::string kLongModel = "Zentro ZD2000LX-4000 Long Model Number40";
const std::string kSlaveModel = "Quorra QX-9 Extended Model Text";

// The machine of the tests: ATA disks on ata1 (master) and ata2 (slave), an
// optical drive on ata3, an ATA disk on port 9 (no unit of its own), NVMe,
// USB and virtio disks, and the devices that are not disks.
void Build(Tree& t) {
    t.File(std::string(kPci) + "/irq", "19\n");
    t.File(std::string(kPci) + "/resource",
           "0x0000000000000000 0x0000000000000000 0x0000000000000000\n"
           "0x00000000000001f0 0x00000000000001f7 0x0000000000040101\n");

    t.Disk("sda", kAta1, Stat(5000000000ULL, 4294967296ULL + 12, 3, 4));
    t.File(std::string(kAta1) + "/model", kLongModel.substr(0, 16) + "\n");
    t.File(std::string(kAta1) + "/vendor", "ATA     \n");
    t.File(std::string(kAta1) + "/type", "0\n");
    t.File(std::string(kAta1) + "/ioerr_cnt", "0x1f\n");
    t.File(std::string(kAta1) + "/vpd_pg89", Vpd89(IdentifyWords(kLongModel, 0x0040, true)));

    t.Disk("sdb", kAta2, Stat(10, 20, 30, 40));
    t.File(std::string(kAta2) + "/model", kSlaveModel.substr(0, 16) + "\n");
    t.File(std::string(kAta2) + "/type", "0\n");
    t.File(std::string(kAta2) + "/ioerr_cnt", "0x0\n");
    t.File("devices/pci0000:00/0000:00:1f.2/ata2/link2/dev2.1/ata_device/dev2.1/id",
           IdFile(IdentifyWords(kSlaveModel, 0x0040, true)));

    t.Disk("sr0", kAta3, Stat(1, 2, 0, 0));
    t.File(std::string(kAta3) + "/type", "5\n");
    t.File("devices/pci0000:00/0000:00:1f.2/ata3/link3/dev3.0/ata_device/dev3.0/id",
           IdFile(IdentifyWords("Optix DVD-RW OX-16", 0x85C0, false)));

    t.Disk("sdd", kAta9, Stat(1, 1, 1, 1));
    t.File(std::string(kAta9) + "/type", "0\n");

    t.Disk("nvme0n1", kNvme, Stat(7, 8, 9, 10));
    t.File(std::string(kNvme) + "/model", "Nimbus NV1 1TB                          \n");
    t.File(std::string(kNvme) + "/serial", "NB0042\n");

    t.Disk("sdc", kUsb, Stat(100, 200, 300, 400));
    t.File(std::string(kUsb) + "/vendor", "Kelvra  \n");
    t.File(std::string(kUsb) + "/model", "Pocket Drive    \n");
    t.File(std::string(kUsb) + "/type", "0\n");

    t.Disk("vdb", kVirtio, Stat(1, 2, 3, 4));

    for (const char* name : {"loop0", "ram0", "zram0", "dm-0", "md0", "md127"}) t.Disk(name, "", Stat(1, 1, 1, 1));
    t.File("devices/virtual/block/dm-0/dm/name", "vg-root\n");
}

struct Expect {
    int unit;
    const char* name;
    bool ata, atapi;
};
const Expect kPlaces[] = {
    {0, "sda", true, false},      // ata1, device 0
    {1, "nvme0n1", false, false}, // free units in name order from here
    {2, "sdc", false, false},
    {3, "sdb", true, false},      // ata2, device 1: channel 1 slave
    {4, "sr0", true, true},       // ata3, device 0
    {5, "sdd", true, false},      // ata9 has no channel: a free unit
    {6, "vdb", false, false},
};

TEST(LinuxMapping, AtaOnItsOwnUnitOthersOnFreeUnitsNoVirtualDevices) {
    Tree t;
    Build(t);
    auto units = os2::ibms506::MapLinuxUnits(t.root);
    for (const Expect& e : kPlaces) {
        SCOPED_TRACE(e.name);
        EXPECT_EQ(units[e.unit].name, e.name);
        EXPECT_EQ(units[e.unit].sysfsPath, t.root + "/block/" + e.name);
        EXPECT_EQ(units[e.unit].ata, e.ata);
        EXPECT_EQ(units[e.unit].atapi, e.atapi);
    }
    for (int u = 7; u < 16; u++) EXPECT_EQ(units[u].name, "") << u;
}

TEST(LinuxMapping, ATakenOrMissingAtaPlaceFallsBackToAFreeUnit) {
    Tree t;
    // Two devices claim ata1 device 0 (a port multiplier puts its disks on
    // channels other than 0, which carry no master/slave position).
    t.Disk("sda", "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:0:0/0:0:0:0", Stat(1, 1, 1, 1));
    t.Disk("sdb", "devices/pci0000:00/0000:00:1f.2/ata1/host0/target0:1:0/0:1:0:0", Stat(1, 1, 1, 1));
    t.Disk("sdc", "devices/pci0000:00/0000:00:1f.2/ata4/host3/target3:0:0/3:0:0:0", Stat(1, 1, 1, 1));
    auto units = os2::ibms506::MapLinuxUnits(t.root);
    EXPECT_EQ(units[0].name, "sda");
    EXPECT_EQ(units[6].name, "sdc");
    EXPECT_EQ(units[1].name, "sdb");
    EXPECT_TRUE(units[1].ata);

    Tree empty;
    auto none = os2::ibms506::MapLinuxUnits(empty.root);  // no block directory at all
    for (auto& u : none) EXPECT_EQ(u.name, "");
}

class LinuxTree : public ::testing::Test {
protected:
    void SetUp() override {
        Build(t);
        setenv("OS2_IBMS506", "linux", 1);
        setenv("OS2_SYSFS", t.root.c_str(), 1);
        ASSERT_EQ(OpenDriver(h), NO_ERROR);
    }
    void TearDown() override { EXPECT_EQ(DosClose(h), NO_ERROR); }
    Tree t;
    HFILE h = 0;
};

TEST_F(LinuxTree, IdentifyGivesTheWholeModel) {
    struct Case {
        int unit;
        std::string model;
    };
    const Case cases[] = {
        {0, kLongModel},              // from the ATA information page
        {3, kSlaveModel},             // from the ATA device's id file
        {4, "Optix DVD-RW OX-16"},
        {1, "Nimbus NV1 1TB"},        // built from sysfs
        {2, "Kelvra Pocket Drive"},
        {6, "Virtio disk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.unit);
        Identify id = DoIdentify(h, c.unit);
        EXPECT_EQ(id.rc, NO_ERROR);
        EXPECT_EQ(id.TrimmedModel(), c.model);
    }
    Identify vpd = DoIdentify(h, 0);
    EXPECT_EQ(Get16(vpd.id + 2 * 82), 0x0001);  // the rest of the block is the drive's
    Identify built = DoIdentify(h, 1);
    EXPECT_EQ(Get16(built.id + 200), uint16_t(1953525168ULL & 0xFFFF));  // capacity from size
    for (int u = 7; u < 16; u++) EXPECT_EQ(DoIdentify(h, u).rc, kNoDevice) << u;
}

TEST_F(LinuxTree, AnUnreadableIdFileFallsBackToTheSysfsModel) {
    // Half an id file: nothing of it may show through.
    std::string words = IdFile(IdentifyWords(kSlaveModel, 0x0040, true));
    t.File("devices/pci0000:00/0000:00:1f.2/ata2/link2/dev2.1/ata_device/dev2.1/id", words.substr(0, 300) + "zz");
    Identify id = DoIdentify(h, 3);
    EXPECT_EQ(id.rc, NO_ERROR);
    EXPECT_EQ(id.TrimmedModel(), kSlaveModel.substr(0, 16));
    EXPECT_EQ(Get16(id.id + 2 * 82), 0);  // not the file's words
    EXPECT_EQ(DoIdentify(h, 5).TrimmedModel(), "sdd");  // no model text at all: the device name
}

TEST_F(LinuxTree, UnitInformationFlagsTheOpticalDrive) {
    for (const Expect& e : kPlaces) {
        SCOPED_TRACE(e.name);
        UnitInfo ui = DoUnitInfo(h, e.unit);
        EXPECT_EQ(ui.rc, NO_ERROR);
        EXPECT_EQ(ui.flags & 1, e.atapi ? 1 : 0);
    }
    EXPECT_EQ(DoUnitInfo(h, 7).rc, kNoDevice);
}

// Port and interrupt are the IDE channel's: its command block (BAR 0 or 2)
// and, in compatibility mode, interrupt 14 or 15. A controller that is not
// IDE (here one without a class, AHCI, NVMe) has neither.
TEST(LinuxChannels, PortAndInterruptOfTheUnitsChannel) {
    const char* piix = "devices/pci0000:00/0000:00:01.1";
    const char* native = "devices/pci0000:00/0000:00:07.0";
    const char* ahci = "devices/pci0000:00/0000:00:1f.2";
    const char* res =
        "0x00000000000001f0 0x00000000000001f7 0x0000000000000110\n"
        "0x00000000000003f6 0x00000000000003f6 0x0000000000000110\n"
        "0x0000000000000170 0x0000000000000177 0x0000000000000110\n"
        "0x0000000000000376 0x0000000000000376 0x0000000000000110\n"
        "0x000000000000c040 0x000000000000c04f 0x0000000000040101\n";
    const char* nativeRes =
        "0x000000000000d000 0x000000000000d007 0x0000000000040101\n"
        "0x000000000000d100 0x000000000000d103 0x0000000000040101\n"
        "0x000000000000d200 0x000000000000d207 0x0000000000040101\n";
    Tree t;
    t.File(std::string(piix) + "/class", "0x010180\n");  // PIIX: both channels in compatibility mode
    t.File(std::string(piix) + "/resource", res);
    t.File(std::string(piix) + "/irq", "0\n");
    t.File(std::string(native) + "/class", "0x01018f\n");  // both channels native
    t.File(std::string(native) + "/resource", nativeRes);
    t.File(std::string(native) + "/irq", "11\n");
    t.File(std::string(ahci) + "/class", "0x010601\n");
    t.File(std::string(ahci) + "/resource", res);
    t.File(std::string(ahci) + "/irq", "19\n");
    t.Disk("sda", std::string(piix) + "/ata1/host0/target0:0:0/0:0:0:0", Stat(1, 1, 1, 1));
    t.Disk("sdb", std::string(piix) + "/ata1/host0/target0:0:1/0:0:1:0", Stat(1, 1, 1, 1));
    t.Disk("sr0", std::string(piix) + "/ata2/host1/target1:0:0/1:0:0:0", Stat(1, 1, 0, 0));
    t.File(std::string(piix) + "/ata2/host1/target1:0:0/1:0:0:0/type", "5\n");
    t.Disk("sdc", std::string(native) + "/ata3/host2/target2:0:0/2:0:0:0", Stat(1, 1, 1, 1));
    t.Disk("sdd", std::string(native) + "/ata4/host3/target3:0:1/3:0:1:0", Stat(1, 1, 1, 1));
    t.Disk("sde", std::string(ahci) + "/ata5/host4/target4:0:0/4:0:0:0", Stat(1, 1, 1, 1));
    t.Disk("nvme0n1", kNvme, Stat(1, 1, 1, 1));
    setenv("OS2_IBMS506", "linux", 1);
    setenv("OS2_SYSFS", t.root.c_str(), 1);
    HFILE h = 0;
    ASSERT_EQ(OpenDriver(h), NO_ERROR);
    const struct {
        int unit;
        const char* name;
        uint16_t port, irq;
    } cases[] = {
        {0, "sda", 0x1f0, 14},  {1, "sdb", 0x1f0, 14}, {2, "sr0", 0x170, 15},
        {4, "sdc", 0xd000, 11}, {7, "sdd", 0xd200, 11}, {8, "sde", 0, 0},
        {3, "nvme0n1", 0, 0},
    };
    auto units = os2::ibms506::MapLinuxUnits(t.root);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(units[c.unit].name, c.name);
        UnitInfo ui = DoUnitInfo(h, c.unit);
        EXPECT_EQ(ui.rc, NO_ERROR);
        EXPECT_EQ(ui.port, c.port);
        EXPECT_EQ(ui.irq, c.irq);
    }
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

TEST_F(LinuxTree, CountersFromTheStatFileTruncatedTo32Bits) {
    Counters c = DoCounters(h, 0);
    EXPECT_EQ(c.rc, NO_ERROR);
    EXPECT_EQ(c.reads, uint32_t(5000000000ULL));
    EXPECT_EQ(c.sectorsRead, 12u);
    EXPECT_EQ(c.writes, 3u);
    EXPECT_EQ(c.sectorsWritten, 4u);
    EXPECT_EQ(c.readErrors + c.writeErrors + c.seekErrors, 0x1Fu);  // ioerr_cnt

    EXPECT_EQ(DoCounters(h, 1), (Counters{0, 7, 9, 0, 0, 0, 8, 10}));  // no error count: 0

    // The open file follows the kernel's figures.
    t.File(std::string(kAta1) + "/block/sda/stat", Stat(5000000100ULL, 4294967296ULL + 20, 5, 9));
    t.File(std::string(kAta1) + "/ioerr_cnt", "0x20\n");
    Counters d = DoCounters(h, 0);
    EXPECT_EQ(d.reads - c.reads, 100u);
    EXPECT_EQ(d.sectorsRead - c.sectorsRead, 8u);
    EXPECT_EQ(d.writes, 5u);
    EXPECT_EQ(d.readErrors + d.writeErrors + d.seekErrors, 0x20u);

    // A stat file that does not hold the figures gives a failure, not numbers.
    t.File(std::string(kAta1) + "/block/sda/stat", "garbage\n");
    uint8_t rec[78];
    std::memset(rec, 0x33, sizeof rec);
    EXPECT_NE(Request(h, 0x90, 0x40, 0, rec, sizeof rec), NO_ERROR);
    for (uint8_t b : rec) ASSERT_EQ(b, 0x33);
}

// The stat line as the kernels write it, and lines that are not one: the
// first seven fields are the counters, whatever follows them; fewer than
// seven is a failure.
TEST(LinuxStatLine, TheFirstSevenFieldsOrAFailure) {
    constexpr APIRET kRcGeneralFailure = 0xFF0C;
    const struct {
        const char* what;
        std::string line;
        APIRET rc;
        uint32_t reads, sectorsRead, writes, sectorsWritten;
    } cases[] = {
        {"seventeen fields", Stat(1, 2, 3, 4), NO_ERROR, 1, 2, 3, 4},
        {"eleven fields, older kernels", "5 0 6 0 7 0 8 0 0 0 0\n", NO_ERROR, 5, 6, 7, 8},
        {"exactly seven, no line end", "5 0 6 0 7 0 8", NO_ERROR, 5, 6, 7, 8},
        {"wide padding", "        5        0        6        0        7        0        8", NO_ERROR, 5, 6, 7, 8},
        {"extra text after the seventh", "5 0 6 0 7 0 8xyz junk 1 2", NO_ERROR, 5, 6, 7, 8},
        {"largest 64-bit figures", "18446744073709551615 0 4294967296 0 4294967297 0 8589934591\n", NO_ERROR,
         0xFFFFFFFFu, 0, 1, 0xFFFFFFFFu},
        {"leading zeros", "0005 0 0006 0 0007 0 0008\n", NO_ERROR, 5, 6, 7, 8},
        {"six fields", "5 0 6 0 7 0\n", kRcGeneralFailure, 0, 0, 0, 0},
        {"empty", "", kRcGeneralFailure, 0, 0, 0, 0},
        {"a line end alone", "\n", kRcGeneralFailure, 0, 0, 0, 0},
        {"garbage", "garbage\n", kRcGeneralFailure, 0, 0, 0, 0},
        {"a sign", "5 0 -6 0 7 0 8\n", kRcGeneralFailure, 0, 0, 0, 0},
        {"a tab between", "5\t0 6 0 7 0 8\n", kRcGeneralFailure, 0, 0, 0, 0},
        {"a field not a number", "5 0 6 x 7 0 8\n", kRcGeneralFailure, 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Tree t;
        t.Disk("sda", kAta1, c.line);
        setenv("OS2_IBMS506", "linux", 1);
        setenv("OS2_SYSFS", t.root.c_str(), 1);
        HFILE h = 0;
        ASSERT_EQ(OpenDriver(h), NO_ERROR);
        Counters got = DoCounters(h, 0);
        EXPECT_EQ(got.rc, c.rc);
        if (c.rc == NO_ERROR) {
            EXPECT_EQ(got, (Counters{NO_ERROR, c.reads, c.writes, 0, 0, 0, c.sectorsRead, c.sectorsWritten}));
        }
        EXPECT_EQ(DosClose(h), NO_ERROR);
    }
}

// The error count file read as strtoull reads hex, whatever it holds, and
// cut to 32 bits.
TEST(LinuxErrorCount, ReadsAsStrtoullReadsHex) {
    const std::string cases[] = {
        "0x1f\n", "0x0\n", "0X1F", "1f", "  0xff\n", "\t+0x10", "-0x1", "-1", "0x", "0xg", "0", "x1", "",
        "garbage", "0x100000000", "0xffffffffffffffff", "0x10000000000000000", "-0x10000000000000000",
        "0x000000000000000000000000001f", "12 34", "0x1f\0" "ff",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE('"' + text + '"');
        Tree t;
        t.Disk("sda", kAta1, Stat(1, 2, 3, 4));
        t.File(std::string(kAta1) + "/ioerr_cnt", text);
        setenv("OS2_IBMS506", "linux", 1);
        setenv("OS2_SYSFS", t.root.c_str(), 1);
        HFILE h = 0;
        ASSERT_EQ(OpenDriver(h), NO_ERROR);
        Counters got = DoCounters(h, 0);
        EXPECT_EQ(got.rc, NO_ERROR);
        EXPECT_EQ(got.readErrors + got.writeErrors + got.seekErrors, uint32_t(std::strtoull(text.c_str(), nullptr, 16)));
        EXPECT_EQ(DosClose(h), NO_ERROR);
    }
}

TEST_F(LinuxTree, SmartIsRefusedWhereTheDiskCannotBeAsked) {
    // No device node of these disks exists here, and virtio, USB and optical
    // drives are not asked at all.
    for (const Expect& e : kPlaces) EXPECT_EQ(DoSmart(h, e.unit), std::make_pair(kNotSupported, 0xDEADBEEFu)) << e.name;
    EXPECT_EQ(DoSmart(h, 9).first, kNoDevice);
}

TEST_F(LinuxTree, AVanishedDiskFailsEveryRequestAndOthersGoOn) {
    ASSERT_EQ(DoCounters(h, 2).rc, NO_ERROR);
    fs::remove_all(t.root + "/" + kUsb);
    fs::remove(t.root + "/block/sdc");

    uint8_t rec[78];
    std::memset(rec, 0x44, sizeof rec);
    EXPECT_EQ(Request(h, 0x90, 0x40, 2, rec, sizeof rec), kNoDevice);
    for (uint8_t b : rec) ASSERT_EQ(b, 0x44);
    EXPECT_EQ(DoIdentify(h, 2).rc, kNoDevice);
    EXPECT_EQ(DoUnitInfo(h, 2).rc, kNoDevice);
    EXPECT_EQ(DoSmart(h, 2).first, kNoDevice);

    // A disk of the same name coming back: the first request still fails,
    // so the program starts its figures afresh, then it counts.
    t.Disk("sdc", kUsb, Stat(1, 1, 1, 1));
    EXPECT_EQ(DoCounters(h, 2).rc, kNoDevice);
    EXPECT_EQ(DoCounters(h, 2), (Counters{0, 1, 1, 0, 0, 0, 1, 1}));
    EXPECT_EQ(DoUnitInfo(h, 2).rc, NO_ERROR);

    EXPECT_EQ(DoCounters(h, 3).rc, NO_ERROR);
    EXPECT_EQ(DoIdentify(h, 3).TrimmedModel(), kSlaveModel);
}

TEST_F(LinuxTree, AStatFileRemovedAloneCountsAsVanished) {
    fs::remove(t.root + "/" + kAta2 + "/block/sdb/stat");
    EXPECT_EQ(DoCounters(h, 3).rc, kNoDevice);
    EXPECT_EQ(DoIdentify(h, 3).rc, kNoDevice);
}

// Another disk under the same name while the files still read: a device
// number or size that changed, or a count that went back, fails that one
// request; the counts are then the new start. A count growing past 32 bits
// is no change.
TEST_F(LinuxTree, ADiskReplacedUnderItsNameFailsOneRequest) {
    const std::string dir = std::string(kAta2) + "/block/sdb";
    const struct {
        const char* what;
        const char* file;
        std::string text;
        bool fails;
    } cases[] = {
        {"more of everything", "stat", Stat(20, 30, 40, 50), false},
        {"reads went back", "stat", Stat(5, 30, 40, 50), true},
        {"sectors written went back", "stat", Stat(6, 30, 40, 49), true},
        {"past 32 bits", "stat", Stat(4294967296ULL + 7, 30, 40, 50), false},
        {"another device number", "dev", "8:16\n", true},
        {"another size", "size", "500118192\n", true},
        {"the same again", "size", "500118192\n", false},
    };
    ASSERT_EQ(DoCounters(h, 3).rc, NO_ERROR);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        t.File(dir + "/" + c.file, c.text);
        Counters got = DoCounters(h, 3);
        EXPECT_EQ(got.rc, c.fails ? kNoDevice : NO_ERROR);
        EXPECT_EQ(DoCounters(h, 3).rc, NO_ERROR);  // the next request counts again
    }
    EXPECT_EQ(DoCounters(h, 0).rc, NO_ERROR);  // other units are not touched
}

// With native NVMe multipath the namespace shows as the head disk and one
// hidden disk per controller; the I/O is counted on the hidden ones. One
// unit: the head, with the model of its subsystem and its paths' counts
// added up. A path that goes away makes the sum go back: one failed request.
TEST(LinuxMultipath, OneUnitPerNamespaceWithItsPathsAddedUp) {
    const char* subsys = "devices/virtual/nvme-subsystem/nvme-subsys0";
    const char* c0 = "devices/pci0000:00/0000:00:04.0/nvme/nvme0";
    const char* c1 = "devices/pci0000:00/0000:00:05.0/nvme/nvme1";
    Tree t;
    t.Disk("nvme0n1", subsys, Stat(0, 0, 0, 0));
    t.File(std::string(subsys) + "/model", "Nimbus NV2 Dual Port\n");
    t.File(std::string(subsys) + "/block/nvme0n1/hidden", "0\n");
    t.Disk("nvme0c0n1", c0, Stat(100, 800, 10, 80));
    t.File(std::string(c0) + "/block/nvme0c0n1/hidden", "1\n");
    t.Disk("nvme0c1n1", c1, Stat(50, 400, 5, 40));
    t.File(std::string(c1) + "/block/nvme0c1n1/hidden", "1\n");
    t.Disk("nvme1n1", "devices/pci0000:00/0000:00:06.0/nvme/nvme2", Stat(3, 3, 3, 3));  // another subsystem
    t.Disk("nvme1c2n1", "devices/pci0000:00/0000:00:06.0/nvme/nvme2", Stat(9, 9, 9, 9));  // not hidden: a disk

    auto units = os2::ibms506::MapLinuxUnits(t.root);
    EXPECT_EQ(units[0].name, "nvme0n1");
    EXPECT_EQ(units[1].name, "nvme1c2n1");
    EXPECT_EQ(units[2].name, "nvme1n1");
    EXPECT_EQ(units[3].name, "");

    setenv("OS2_IBMS506", "linux", 1);
    setenv("OS2_SYSFS", t.root.c_str(), 1);
    HFILE h = 0;
    ASSERT_EQ(OpenDriver(h), NO_ERROR);
    EXPECT_EQ(DoIdentify(h, 0).TrimmedModel(), "Nimbus NV2 Dual Port");
    EXPECT_EQ(DoCounters(h, 0), (Counters{0, 150, 15, 0, 0, 0, 1200, 120}));
    EXPECT_EQ(DoCounters(h, 2), (Counters{0, 3, 3, 0, 0, 0, 3, 3}));  // no paths: its own counts

    t.File(std::string(c1) + "/block/nvme0c1n1/stat", Stat(60, 480, 5, 40));
    EXPECT_EQ(DoCounters(h, 0), (Counters{0, 160, 15, 0, 0, 0, 1280, 120}));
    fs::remove(t.root + "/block/nvme0c0n1");
    EXPECT_EQ(DoCounters(h, 0).rc, kNoDevice);
    EXPECT_EQ(DoCounters(h, 0), (Counters{0, 60, 5, 0, 0, 0, 480, 40}));
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

// A FIFO, a device or a socket where the kernel keeps its small files is
// never opened for reading: opening a FIFO without a writer would wait for
// ever. The files are taken as missing. Run in a child that an alarm ends,
// so a hang fails the test instead of holding it.
TEST(LinuxOddFiles, AFifoOrSocketInTheTreeIsTakenAsMissing) {
    Tree t;
    t.Disk("sda", kAta1, Stat(5, 6, 7, 8));
    t.Disk("sdb", kAta2, Stat(1, 2, 3, 4));
    auto fifo = [&](const std::string& rel) {
        fs::remove(t.root + "/" + rel);
        ASSERT_EQ(mkfifo((t.root + "/" + rel).c_str(), 0600), 0) << rel;
    };
    for (const char* f : {"model", "vendor", "type", "ioerr_cnt", "vpd_pg89"}) fifo(std::string(kAta1) + "/" + f);
    for (const char* f : {"size", "removable", "hidden"}) fifo(std::string(kAta1) + "/block/sda/" + f);
    fifo(std::string(kAta2) + "/block/sdb/stat");
    fifo(std::string(kPci) + "/resource");
    fifo(std::string(kPci) + "/class");

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(20);
        setenv("OS2_IBMS506", "linux", 1);
        setenv("OS2_SYSFS", t.root.c_str(), 1);
        HFILE h = 0;
        bool good = OpenDriver(h) == NO_ERROR;
        good = good && DoIdentify(h, 0).TrimmedModel() == "sda";  // no model text: the device name
        good = good && DoCounters(h, 0) == (Counters{0, 5, 7, 0, 0, 0, 6, 8});
        good = good && DoCounters(h, 3).rc == kNoDevice;  // its stat file is no file
        good = good && DoUnitInfo(h, 0).port == 0;
        good = good && DosClose(h) == NO_ERROR;
        _exit(good ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_FALSE(WIFSIGNALED(status)) << "stopped by signal " << WTERMSIG(status) << " (it hung)";
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// ---- this machine ----

std::string DeviceOfDisk(const os2::ibms506::LinuxUnit& u) { return "/dev/" + u.name; }

// Reads bytes of the disk past the page cache: the raw device with
// O_DIRECT, else a file on that disk. Returns the bytes read, 0 when
// neither is possible.
size_t ReadFromDisk(const os2::ibms506::LinuxUnit& u, size_t bytes) {
    constexpr size_t kChunk = 1 << 20;
    void* buf = nullptr;
    if (posix_memalign(&buf, 4096, kChunk) != 0) return 0;
    auto readAll = [&](int fd, off_t base) {
        size_t done = 0;
        while (done < bytes) {
            ssize_t n = pread(fd, buf, kChunk, base + off_t(done));
            if (n <= 0) break;
            done += size_t(n);
        }
        return done;
    };
    size_t done = 0;
    int fd = open(DeviceOfDisk(u).c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
    if (fd >= 0) {
        done = readAll(fd, 64 << 20);
        close(fd);
    } else {
        // A file of our own in a directory on that disk.
        unsigned maj = 0;
        std::ifstream(u.sysfsPath + "/dev") >> maj;
        for (const char* dir : {"/var/tmp", "/tmp", "."}) {
            struct stat st;
            if (stat(dir, &st) != 0 || major(st.st_dev) != maj) continue;
            std::string path = std::string(dir) + "/ibms506-direct-read.bin";
            int w = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_DIRECT | O_CLOEXEC, 0600);
            if (w < 0) continue;
            std::memset(buf, 0x5A, kChunk);
            for (size_t i = 0; i < bytes; i += kChunk)
                if (write(w, buf, kChunk) != ssize_t(kChunk)) break;
            fsync(w);
            close(w);
            int r = open(path.c_str(), O_RDONLY | O_DIRECT | O_CLOEXEC);
            if (r >= 0) {
                done = readAll(r, 0);
                close(r);
            }
            unlink(path.c_str());
            break;
        }
    }
    free(buf);
    return done;
}

TEST(LinuxRealSys, FindsTheMachinesDiskAndItsCountersGrowWhenItIsRead) {
    unsetenv("OS2_SYSFS");
    unsetenv("OS2_IBMS506");
    auto units = os2::ibms506::MapLinuxUnits("/sys");
    int disk = -1;
    for (int u = 0; u < 16; u++) {
        if (units[u].name.empty()) continue;
        EXPECT_FALSE(units[u].name.starts_with("loop") || units[u].name.starts_with("zram")) << units[u].name;
        if (disk < 0 && !units[u].atapi) disk = u;
    }
    ASSERT_GE(disk, 0) << "no disk found in /sys/block";
    std::printf("unit %d is %s (%s)\n", disk, units[disk].name.c_str(), units[disk].sysfsPath.c_str());

    HFILE h = 0;
    ASSERT_EQ(OpenDriver(h), NO_ERROR);
    Identify id = DoIdentify(h, disk);
    EXPECT_EQ(id.rc, NO_ERROR);
    EXPECT_FALSE(id.TrimmedModel().empty());
    std::printf("model [%s]\n", id.TrimmedModel().c_str());
    EXPECT_EQ(DoUnitInfo(h, disk).rc, NO_ERROR);
    auto smart = DoSmart(h, disk);
    std::printf("S.M.A.R.T. rc 0x%04x value %u\n", unsigned(smart.first), smart.second);
    EXPECT_TRUE(smart.first == NO_ERROR || smart.first == kNotSupported);

    Counters before = DoCounters(h, disk);
    ASSERT_EQ(before.rc, NO_ERROR);
    constexpr size_t kBytes = 8 << 20;
    size_t read = ReadFromDisk(units[disk], kBytes);
    if (read == 0) GTEST_SKIP() << "this disk cannot be read past the cache here";
    Counters after = DoCounters(h, disk);
    ASSERT_EQ(after.rc, NO_ERROR);
    std::printf("read %zu bytes: reads %u -> %u, sectors read %u -> %u\n", read, before.reads, after.reads,
                before.sectorsRead, after.sectorsRead);
    EXPECT_GT(after.reads - before.reads, 0u);
    EXPECT_GE(after.sectorsRead - before.sectorsRead, uint32_t(read / 512));
    EXPECT_EQ(DosClose(h), NO_ERROR);
}

}  // namespace
