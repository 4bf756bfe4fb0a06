// A sysfs tree with two SATA disks and an NVMe disk, and hwmon devices
// whose numbers do not follow the disks: hwmon0 is sdb's sensor, hwmon3
// sda's (41.4 C), hwmon2 the NVMe controller's composite sensor (38.85 C).
#pragma once

#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

namespace smartmontest {

// Builds the tree in a fresh directory under /tmp and returns its path; the caller removes it. The
// lambdas take paths relative to that root and create whatever parents are missing, so the calls
// at the end do not depend on their order.
inline std::string MakeFakeSysfs() {
    namespace fs = std::filesystem;
    char tmpl[] = "/tmp/smartmon-sysfs-XXXXXX";
    std::string root = mkdtemp(tmpl);
    auto write = [&](const std::string& path, const std::string& text) {
        fs::create_directories(fs::path(root + "/" + path).parent_path());
        std::ofstream(root + "/" + path) << text << "\n";
    };
    auto link = [&](const std::string& from, const std::string& to) {
        fs::create_directories(root + "/" + to);
        fs::create_directories(fs::path(root + "/" + from).parent_path());
        // The target is stored relative to the link's own folder, as in block/sda/device leading
        // to ../../devices/pci0000:00/..., so the link stays inside the tree.
        fs::create_directory_symlink(fs::relative(root + "/" + to, fs::path(root + "/" + from).parent_path()),
                                     root + "/" + from);
    };
    auto disk = [&](const std::string& name, const std::string& device, const std::string& dev) {
        write("block/" + name + "/dev", dev);
        link("block/" + name + "/device", device);
    };
    // milli is in thousandths of a degree Celsius: 41400 stands for 41.4 C.
    auto hwmon = [&](const std::string& hw, const std::string& name, const std::string& device,
                     const std::string& milli) {
        write("class/hwmon/" + hw + "/name", name);
        write("class/hwmon/" + hw + "/temp1_input", milli);
        link("class/hwmon/" + hw + "/device", device);
    };
    std::string sata = "devices/pci0000:00/0000:00:1f.2";
    // The ata1 and ata2 parts decide the units: the tests expect sda on unit 0 and sdb on unit 2.
    disk("sda", sata + "/ata1/host0/target0:0:0/0:0:0:0", "8:0");
    disk("sdb", sata + "/ata2/host1/target1:0:0/1:0:0:0", "8:16");
    disk("nvme0n1", "devices/pci0000:00/0000:01:00.0/nvme/nvme0", "259:0");
    // The device path, repeated from the disks above, ties a sensor to its disk. hwmon1 belongs to
    // no disk.
    hwmon("hwmon0", "drivetemp", sata + "/ata2/host1/target1:0:0/1:0:0:0", "30000");
    hwmon("hwmon1", "coretemp", "devices/platform/coretemp.0", "80000");
    hwmon("hwmon2", "nvme", "devices/pci0000:00/0000:01:00.0/nvme/nvme0", "38850");
    hwmon("hwmon3", "drivetemp", sata + "/ata1/host0/target0:0:0/0:0:0:0", "41400");
    return root;
}

}  // namespace smartmontest
