// sysfs files as the kernel writes them, and device nodes that are used
// only when they are the disk sysfs names.
#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <filesystem>
#include <functional>
#include <fstream>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "os2/drivers/linuxdisk/node.h"
#include "os2/drivers/linuxdisk/sysfs.h"
#include "tests/support/files.h"

using namespace os2::linuxdisk;
namespace fs = std::filesystem;

namespace {

// Runs the sysfs readers and the disk node opener against a throwaway tree that stands in for /sys
// and /dev. The fixture's tests lay out files and links below root, then pass full paths to the
// function under test and compare what comes back. Parsing of the dev text is checked apart from
// the tree, with sscanf as the judge. The held-file test is one sequence: a single reader lives
// through all its steps, so their order matters.
class Dir : public ::testing::Test {
protected:
    // A fatal failure here keeps the test body from running. With an empty root, a path such as
    // root + "/block" would point into the real file system.
    void SetUp() override {
        ASSERT_NE(root, "");
    }
    // Makes the parent folders that are missing and truncates a file already there, so a second
    // call on a path rewrites the same inode. The temporary stream closes at the end of the
    // statement, so the text is written out before the caller reads it.
    void File(const std::string& rel, const std::string& text) {
        fs::create_directories(fs::path(root + "/" + rel).parent_path());
        std::ofstream(root + "/" + rel, std::ios::binary) << text;
    }
    // Must stay above root: members are initialised in the order of declaration, and root is taken
    // from tmp_.
    support::TempDir tmp_{"linuxdisk"};  // removed with all in it at the end
    std::string root = tmp_.path();
};

TEST_F(Dir, TextFilesLoseTheBlanksAroundThemOnly) {
    const struct {
        const char* text;
        const char* want;
    } cases[] = {
        {"drivetemp\n", "drivetemp"},
        {"ATA     \n", "ATA"},
        {"  Pocket Drive \t\r\n", "Pocket Drive"},
        {"two words\n", "two words"},
        {"\n", ""},
    };
    for (const auto& c : cases) {
        File("f", c.text);
        EXPECT_EQ(ReadText(root + "/f"), c.want) << '"' << c.text << '"';
    }
    // The length is given because the constructor would otherwise stop at the first NUL, and the
    // trailing ones would never reach the file.
    File("nul", std::string("8:0\n\0\0", 6));
    EXPECT_EQ(ReadText(root + "/nul"), "8:0");
    EXPECT_EQ(ReadText(root + "/missing"), "");
    EXPECT_EQ(ReadText(root), "");  // a directory reads as nothing
    EXPECT_FALSE(ReadFile(root + "/missing"));

    // Binary pages come back whole, NULs included; a limit stops the reading.
    const std::string page(9000, '\0');
    // 9000 bytes are more than two 4096-byte pages, so a reader that stops after one page's worth
    // fails here.
    File("vpd", page);
    EXPECT_EQ(ReadFile(root + "/vpd"), page);
    EXPECT_LT(ReadFile(root + "/vpd", 100)->size(), page.size());
}

TEST_F(Dir, DeviceNumbersAndLinks) {
    File("devices/disk/dev", "259:3\n");
    fs::create_directories(root + "/block");
    // A relative link target counts from the link's own folder, so this one leads from block up to
    // root and down to devices/disk.
    fs::create_directory_symlink("../devices/disk", root + "/block/nvme0n1");
    EXPECT_EQ(DeviceNumber(root + "/block/nvme0n1"), makedev(259, 3));
    EXPECT_EQ(Resolve(root + "/block/nvme0n1"), fs::canonical(root + "/devices/disk").string());
    EXPECT_EQ(Resolve(root + "/block/none"), "");
    for (const char* bad : {"", "8\n", "eight:0\n", ":0\n"}) {
        File("devices/bad/dev", bad);
        EXPECT_FALSE(DeviceNumber(root + "/devices/bad")) << '"' << bad << '"';
    }
    EXPECT_FALSE(DeviceNumber(root + "/devices/none"));
}

// The dev file's text read as sscanf's "%u:%u" reads it, whatever it holds.
TEST(DeviceNumberText, ReadsAsScanfReadsIt) {
    // Covers signs, blanks, leading zeros, trailing junk and numbers beyond 32 and 64 bits. The
    // strings with an inner NUL need their length, and the last literal is in two pieces because
    // "\05" would be a single octal escape.
    const std::string cases[] = {
        "8:0", "259:3", "8:0\n", " 8:0", "\t8:\n0", "8: 0", "8 :0", "+8:+1", "-8:0", "8:-1", "-0:-0",
        "4294967295:4294967295", "4294967296:1", "18446744073709551615:0", "18446744073709551616:0",
        "99999999999999999999999:7", "-99999999999999999999999:7", "8:0junk", "8:0:1", "007:010",
        "", "8", "8:", "8:x", ":0", "eight:0", "-:0", "+:0", "8:-", "8;0", " ", std::string("8\0:0", 4),
        std::string("8:\0" "5", 4),
    };
    for (const std::string& text : cases) {
        unsigned maj = 0, min = 0;
        bool scanned = std::sscanf(text.c_str(), "%u:%u", &maj, &min) == 2;
        std::optional<dev_t> got = ParseDeviceNumber(text);
        // Fatal on a mismatch, since *got below may be read only when there is a value.
        ASSERT_EQ(got.has_value(), scanned) << '"' << text << '"';
        if (scanned) {
            EXPECT_EQ(*got, makedev(maj, min)) << '"' << text << '"';
        }
    }
}

// A file kept open reads what its path holds now, whatever was done to it
// between two reads; a FIFO in its place is never opened.
TEST_F(Dir, AHeldFileReadsWhatItsPathHoldsNow) {
    const std::string path = root + "/size";
    // Puts a new inode under the old path. A descriptor still open on the former file would go on
    // showing the former text.
    auto renamed = [&](const std::string& text) {
        File("size.new", text);
        fs::rename(root + "/size.new", path);
    };
    // Each step starts from what the one before left behind. In the FIFO step a plain blocking
    // open for reading would hang, as nobody has the other end open.
    const struct {
        const char* what;
        std::function<void()> change;
        const char* want;
    } steps[] = {
        {"not there yet", [] {}, ""},
        {"written", [&] { File("size", "1953525168\n"); }, "1953525168"},
        {"read again", [] {}, "1953525168"},
        {"rewritten in place", [&] { File("size", "500118192 \n"); }, "500118192"},
        {"another file renamed over it", [&] { renamed("976773168\n"); }, "976773168"},
        {"removed", [&] { fs::remove(path); }, ""},
        {"back", [&] { File("size", "8\n"); }, "8"},
        {"removed and a FIFO put there", [&] { fs::remove(path); ASSERT_EQ(mkfifo(path.c_str(), 0600), 0); }, ""},
        {"a directory put there", [&] { fs::remove(path); fs::create_directory(path); }, ""},
        {"a file again", [&] { fs::remove(path); File("size", "16\n"); }, "16"},
    };
    // Made before the file exists, so the first step shows that a missing path is no lasting
    // failure.
    HeldText held(path, true);
    for (const auto& s : steps) {
        s.change();
        EXPECT_EQ(held.Read(), s.want) << s.what;
    }
    HeldText moved = std::move(held);
    EXPECT_EQ(moved.Read(), "16");
    EXPECT_EQ(HeldText().Read(), "");
}

TEST_F(Dir, ANodeOpensOnlyWhenItIsTheDiskSysfsNames) {
    File("dev/sda", "a plain file by the disk's name\n");
    EXPECT_EQ(OpenDiskNode(root + "/dev", "sda", makedev(8, 0)), -1);
    EXPECT_EQ(OpenDiskNode(root + "/dev", "sdb", makedev(8, 16)), -1);  // no node at all

    // A real block device of this machine, under another name.
    std::string real;
    // Kept outside the loop because the numbers of the device found are needed after it; the break
    // leaves them in place.
    struct stat st{};
    for (auto& e : fs::directory_iterator("/dev")) {
        if (stat(e.path().c_str(), &st) == 0 && S_ISBLK(st.st_mode)) {
            // A trial open, so that a device this user has no rights to is passed over and does
            // not fail the test later. O_NONBLOCK keeps the open from waiting on the device.
            int fd = open(e.path().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd < 0) continue;
            close(fd);
            real = e.path();
            break;
        }
    }
    if (real.empty()) GTEST_SKIP() << "no block device this user may open";
    // The dev folder is there already, made by File("dev/sda") above.
    fs::create_symlink(real, root + "/dev/vdz");
    int fd = OpenDiskNode(root + "/dev", "vdz", st.st_rdev);
    ASSERT_GE(fd, 0) << real;
    struct stat got{};
    ASSERT_EQ(fstat(fd, &got), 0);
    EXPECT_EQ(got.st_rdev, st.st_rdev);
    close(fd);
    // The same node asked for as another disk is refused.
    EXPECT_EQ(OpenDiskNode(root + "/dev", "vdz", makedev(major(st.st_rdev), minor(st.st_rdev) + 1)), -1);
}

}  // namespace
