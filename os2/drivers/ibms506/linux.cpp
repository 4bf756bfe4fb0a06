// The linux back-end: the machine's whole disks as sysfs describes them.
// The disks are placed on units once, when the device is opened; a unit
// keeps its disk for as long as the device stays open, and a disk that
// goes away leaves its unit failing rather than passing it to another.
//
// Counters come from the block layer's stat file, which is kept open and
// read with pread: one read per request. Identify data and S.M.A.R.T.
// come from the kernel's copy of the ATA identify block or from the disk
// itself through its device node, which is used only when it is the very
// disk sysfs names (same device number).
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>
#include <vector>

#include "disks.h"
#include "node.h"
#include "passthrough.h"
#include "sysfs.h"

namespace fs = std::filesystem;
using namespace os2::linuxdisk;

namespace os2::ibms506 {
namespace {

constexpr long kSysfsMagic = 0x62656572;

bool AllDigits(const std::string& s) {
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool StartsWith(const std::string& s, const char* p) { return s.rfind(p, 0) == 0; }

// Devices that are not disks of their own: loop, ram, zram, device-mapper, md.
bool LeftOut(const std::string& root, const std::string& name) {
    if (StartsWith(name, "loop") || StartsWith(name, "ram") || StartsWith(name, "zram") || StartsWith(name, "dm-"))
        return true;
    if (StartsWith(name, "md") && name.size() > 2 && (std::isdigit(uint8_t(name[2])) || name[2] == '_')) return true;
    std::error_code ec;
    std::string dir = root + "/block/" + name;
    return fs::exists(dir + "/dm", ec) || fs::exists(dir + "/md", ec);
}

// One disk as found in sysfs.
struct Found {
    LinuxUnit unit;
    std::string device;  // the disk's device directory, resolved ("" when it has none)
    int ataPort = 0;     // ataN: N
    int ataDevice = -1;  // the device number on that port
    std::string ataId;   // the ATA device's identify file
    bool nvme = false;
};

void FindAta(const std::string& root, Found& d) {
    fs::path p(d.device);
    fs::path ataDir;
    std::string scsi;
    for (fs::path q = p; !q.empty() && q != q.root_path(); q = q.parent_path()) {
        std::string c = q.filename().string();
        if (scsi.empty() && std::count(c.begin(), c.end(), ':') == 3) scsi = c;
        if (StartsWith(c, "ata") && AllDigits(c.substr(3))) {
            ataDir = q;
            break;
        }
    }
    if (ataDir.empty()) return;
    d.unit.ata = true;
    d.ataPort = std::atoi(ataDir.filename().string().c_str() + 3);
    // host:channel:target:lun; libata puts the device number in the target
    // and a port multiplier's link in the channel.
    int h, c, t, l;
    if (std::sscanf(scsi.c_str(), "%d:%d:%d:%d", &h, &c, &t, &l) != 4 || c != 0) return;
    d.ataDevice = t;
    std::string dev = "dev" + std::to_string(d.ataPort) + "." + std::to_string(t);
    std::string link = ataDir.string() + "/link" + std::to_string(d.ataPort);
    for (std::string cand : {link + "/" + dev + "/ata_device/" + dev + "/id", root + "/class/ata_device/" + dev + "/id"}) {
        if (access(cand.c_str(), F_OK) == 0) {
            d.ataId = cand;
            break;
        }
    }
}

// The identify block from the ATA device's id file: 256 words in hex.
bool ParseIdFile(const std::string& text, uint8_t (&id)[kIdentifySize]) {
    uint8_t words[kIdentifySize];  // id stays as it was unless the whole file is good
    const char* p = text.c_str();
    for (int w = 0; w < 256; w++) {
        char* end;
        unsigned long v = std::strtoul(p, &end, 16);
        if (end == p || v > 0xFFFF) return false;
        Put16(words + 2 * w, uint16_t(v));
        p = end;
    }
    std::memcpy(id, words, kIdentifySize);
    return true;
}

// The kernel's ATA information page: the identify block at offset 60.
bool ReadVpd89(const std::string& device, uint8_t (&id)[kIdentifySize]) {
    if (device.empty()) return false;
    auto page = ReadFile(device + "/vpd_pg89");
    if (!page || page->size() < 60 + kIdentifySize || uint8_t((*page)[1]) != 0x89) return false;
    std::memcpy(id, page->data() + 60, kIdentifySize);
    return true;
}

bool ReadKernelIdentify(const Found& d, uint8_t (&id)[kIdentifySize]) {
    if (ReadVpd89(d.device, id)) return true;
    if (d.ataId.empty()) return false;
    auto text = ReadFile(d.ataId);
    return text && ParseIdFile(*text, id);
}

bool IsOptical(const Found& d) {
    if (StartsWith(d.unit.name, "sr")) return true;
    if (!d.device.empty() && ReadText(d.device + "/type") == "5") return true;
    uint8_t id[kIdentifySize];
    if (d.unit.ata && ReadKernelIdentify(d, id)) return (id[1] & 0xC0) == 0x80;  // word 0: packet device
    return false;
}

std::vector<Found> Scan(const std::string& root) {
    std::vector<Found> found;
    std::error_code ec;
    std::vector<std::string> names;
    for (auto& e : fs::directory_iterator(root + "/block", ec)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    for (const auto& name : names) {
        if (LeftOut(root, name)) continue;
        Found d;
        d.unit.name = name;
        d.unit.sysfsPath = root + "/block/" + name;
        d.device = Resolve(d.unit.sysfsPath + "/device");
        d.nvme = StartsWith(name, "nvme");
        if (!d.device.empty()) FindAta(root, d);
        d.unit.atapi = IsOptical(d);
        found.push_back(std::move(d));
    }
    return found;
}

// Units for the disks found: ATA devices on their own units first, then
// the rest in name order on the free units. Index into found, or -1.
std::array<int, kUnits> Place(const std::vector<Found>& found) {
    std::array<int, kUnits> at;
    at.fill(-1);
    std::vector<bool> placed(found.size());
    for (size_t i = 0; i < found.size(); i++) {
        const Found& d = found[i];
        if (!d.unit.ata || d.ataPort < 1 || d.ataPort > kUnits / 2 || d.ataDevice < 0 || d.ataDevice > 1) continue;
        int u = 2 * (d.ataPort - 1) + d.ataDevice;
        if (at[u] >= 0) continue;
        at[u] = int(i);
        placed[i] = true;
    }
    int u = 0;
    for (size_t i = 0; i < found.size(); i++) {
        if (placed[i]) continue;
        while (u < kUnits && at[u] >= 0) u++;
        if (u == kUnits) break;
        at[u] = int(i);
    }
    return at;
}

// Port and interrupt of the controller: the nearest PCI device above the disk.
void ControllerResources(const std::string& device, uint16_t& port, uint16_t& irq) {
    for (fs::path q(device); !q.empty() && q != q.root_path(); q = q.parent_path()) {
        std::string c = q.filename().string();
        unsigned a, b, d, f;
        char tail;
        if (std::sscanf(c.c_str(), "%x:%x:%x.%x%c", &a, &b, &d, &f, &tail) != 4) continue;
        irq = uint16_t(std::strtoul(ReadText(q.string() + "/irq").c_str(), nullptr, 10));
        auto res = ReadFile(q.string() + "/resource");
        if (res) {
            const char* p = res->c_str();
            for (int bar = 0; bar < 6 && *p; bar++) {
                char* end;
                unsigned long long start = std::strtoull(p, &end, 16);
                std::strtoull(end, &end, 16);
                unsigned long long flags = std::strtoull(end, &end, 16);
                if ((flags & 0x100) && start != 0 && start <= 0xFFFF) {  // an I/O port range
                    port = uint16_t(start);
                    break;
                }
                p = std::strchr(end, '\n');
                if (!p) break;
                p++;
            }
        }
        return;
    }
}

// Up to 7 decimal fields of the stat line; false when fewer are there.
bool ParseStat(const char* p, const char* end, uint64_t (&f)[7]) {
    for (int i = 0; i < 7; i++) {
        while (p < end && *p == ' ') p++;
        if (p == end || *p < '0' || *p > '9') return false;
        uint64_t v = 0;
        while (p < end && *p >= '0' && *p <= '9') v = v * 10 + uint64_t(*p++ - '0');
        f[i] = v;
    }
    return true;
}

class LinuxDisks : public Disks {
    struct Disk {
        Found found;
        int statFd = -1;
        int ioerrFd = -1;
        bool gone = false;
        uint32_t ownErrors = 0;  // I/O errors the kernel counted for our own pass-through commands
        bool hasDev = false;
        dev_t dev = 0;
        UnitInfo info;
    };

public:
    LinuxDisks(const std::string& root, std::string devRoot) : devRoot_(std::move(devRoot)) {
        struct statfs sf;
        realSysfs_ = statfs(root.c_str(), &sf) == 0 && long(sf.f_type) == kSysfsMagic;
        std::vector<Found> found = Scan(root);
        std::array<int, kUnits> at = Place(found);
        for (int u = 0; u < kUnits; u++) {
            if (at[u] < 0) continue;
            auto d = std::make_unique<Disk>();
            d->found = found[at[u]];
            const std::string& dir = d->found.unit.sysfsPath;
            d->statFd = open((dir + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
            if (d->statFd < 0) d->gone = true;
            if (!d->found.device.empty())
                d->ioerrFd = open((d->found.device + "/ioerr_cnt").c_str(), O_RDONLY | O_CLOEXEC);
            if (auto dev = DeviceNumber(dir)) {
                d->hasDev = true;
                d->dev = *dev;
            }
            d->info.flags = d->found.unit.atapi ? kFlagAtapi : 0;
            ControllerResources(d->found.device, d->info.port, d->info.irq);
            disks_[u] = std::move(d);
        }
    }

    ~LinuxDisks() override {
        for (auto& d : disks_) {
            if (!d) continue;
            if (d->statFd >= 0) close(d->statFd);
            if (d->ioerrFd >= 0) close(d->ioerrFd);
        }
    }

    APIRET Identify(int u, uint8_t (&id)[kIdentifySize]) override {
        Disk* d = Live(u);
        if (!d) return kRcNoDevice;
        if (ReadKernelIdentify(d->found, id)) return Live(u) ? NO_ERROR : kRcNoDevice;
        if (d->found.unit.ata) {
            int fd = OpenNode(*d);
            if (fd >= 0) {
                uint8_t buf[kIdentifySize];
                bool ok = Pass(*d, [&] { return AtaIdentify(fd, buf); }).ok;
                close(fd);
                if (ok) {
                    std::memcpy(id, buf, kIdentifySize);
                    return NO_ERROR;
                }
            }
        }
        BuildIdentify(*d, id);
        return Live(u) ? NO_ERROR : kRcNoDevice;  // never a block for a disk that went while it was built
    }

    APIRET UnitInformation(int u, UnitInfo& out) override {
        Disk* d = Live(u);
        if (!d) return kRcNoDevice;
        out = d->info;
        return NO_ERROR;
    }

    APIRET ReadCounters(int u, Counters& out) override {
        Disk* d = disks_[u].get();
        if (!d || d->gone) return kRcNoDevice;
        uint64_t f[7];
        APIRET rc = ReadStat(*d, f);
        if (rc != NO_ERROR) return rc;
        uint32_t errors = 0;
        if (d->ioerrFd >= 0) {
            char buf[32];
            ssize_t n = pread(d->ioerrFd, buf, sizeof buf - 1, 0);
            if (n < 0) return Gone(*d);
            buf[n] = 0;
            errors = uint32_t(std::strtoull(buf, nullptr, 16)) - d->ownErrors;
        }
        out = Counters{};
        out.reads = uint32_t(f[0]);
        out.sectorsRead = uint32_t(f[2]);
        out.writes = uint32_t(f[4]);
        out.sectorsWritten = uint32_t(f[6]);
        out.readErrors = errors;
        return NO_ERROR;
    }

    APIRET SmartStatus(int u, uint32_t& value) override {
        Disk* d = Live(u);
        if (!d) return kRcNoDevice;
        const Found& f = d->found;
        if (f.nvme) {
            int fd = OpenNode(*d);
            if (fd < 0) return kRcNotSupported;
            uint8_t warning = 0;
            PassResult r = NvmeCriticalWarning(fd, warning);
            close(fd);
            if (!r.ok) return kRcNotSupported;
            value = warning;
            return Live(u) ? NO_ERROR : kRcNoDevice;
        }
        // An ATA disk: on an ATA port, or behind a translation layer that
        // shows the ATA information page (and so takes ATA PASS-THROUGH).
        uint8_t id[kIdentifySize];
        bool vpd = ReadVpd89(f.device, id);
        if ((!f.unit.ata && !vpd) || f.unit.atapi) return kRcNotSupported;
        if (vpd || ReadKernelIdentify(f, id)) {
            bool supported = id[164] & 0x01;  // word 82 bit 0
            bool enabled = id[170] & 0x01;    // word 85 bit 0
            if (!supported || !enabled) return kRcNotSupported;
        }
        int fd = OpenNode(*d);
        if (fd < 0) return kRcNotSupported;  // no right to ask the disk
        bool failing = false;
        PassResult r = Pass(*d, [&] { return AtaSmartStatus(fd, failing); });
        close(fd);
        if (!r.sent || r.refused) return kRcNotSupported;
        if (!r.ok) return kRcGeneralFailure;  // an answer that is none: never taken for a status
        value = failing ? 1 : 0;
        return Live(u) ? NO_ERROR : kRcNoDevice;
    }

private:
    APIRET Gone(Disk& d) {
        d.gone = true;
        return kRcNoDevice;
    }

    APIRET ReadStat(Disk& d, uint64_t (&f)[7]) {
        char buf[512];
        ssize_t n = pread(d.statFd, buf, sizeof buf, 0);
        if (n < 0) return Gone(d);
        if (!realSysfs_) {
            // A removed kernel file fails its reads; a removed plain file
            // would still read, so look at its link count.
            struct stat st;
            if (fstat(d.statFd, &st) != 0 || st.st_nlink == 0) return Gone(d);
        }
        if (!ParseStat(buf, buf + n, f)) return kRcGeneralFailure;
        return NO_ERROR;
    }

    // The unit's disk when it is still there.
    Disk* Live(int u) {
        Disk* d = disks_[u].get();
        if (!d || d->gone) return nullptr;
        uint64_t f[7];
        if (ReadStat(*d, f) == kRcNoDevice) return nullptr;
        return d;
    }

    int OpenNode(const Disk& d) { return d.hasDev ? OpenDiskNode(devRoot_, d.found.unit.name, d.dev) : -1; }

    uint32_t IoErrors(Disk& d) {
        char buf[32];
        ssize_t n = d.ioerrFd >= 0 ? pread(d.ioerrFd, buf, sizeof buf - 1, 0) : -1;
        if (n < 0) return 0;
        buf[n] = 0;
        return uint32_t(std::strtoull(buf, nullptr, 16));
    }

    // Runs one pass-through command. A command that ends with an error
    // status is counted by the kernel as an I/O error of the disk; that one
    // is ours, not the disk's, so it is kept out of the error count.
    template <class F>
    PassResult Pass(Disk& d, F send) {
        uint32_t before = IoErrors(d);
        PassResult r = send();
        uint32_t after = IoErrors(d);
        if (r.sent && r.errorStatus && after != before) d.ownErrors += 1;
        return r;
    }

    // An identify block from what sysfs knows: model, serial, firmware, size.
    void BuildIdentify(const Disk& d, uint8_t (&id)[kIdentifySize]) {
        const Found& f = d.found;
        const std::string& dir = f.unit.sysfsPath;
        std::string model, serial, firmware;
        if (!f.device.empty()) {
            model = ReadText(f.device + "/model");
            std::string vendor = ReadText(f.device + "/vendor");
            if (f.nvme) {
                // the controller's model is whole (40 characters)
            } else if (StartsWith(f.unit.name, "mmcblk")) {
                model = ReadText(f.device + "/name");
            } else if (!model.empty() && !vendor.empty() && vendor != "ATA") {
                model = vendor + " " + model;  // SCSI and USB: vendor and product together
            }
            serial = ReadText(f.device + "/serial");
            firmware = ReadText(f.device + "/firmware_rev");
            if (firmware.empty()) firmware = ReadText(f.device + "/rev");
            if (firmware.empty()) firmware = ReadText(f.device + "/fwrev");
        }
        if (serial.empty()) serial = ReadText(dir + "/serial");
        if (model.empty()) {
            if (StartsWith(f.unit.name, "vd") || f.device.find("/virtio") != std::string::npos)
                model = "Virtio disk";
            else
                model = f.unit.name;
        }
        uint64_t sectors = std::strtoull(ReadText(dir + "/size").c_str(), nullptr, 10);

        Put16(id + 0, f.unit.atapi ? 0x85C0 : (ReadText(dir + "/removable") == "1" ? 0x0080 : 0x0040));
        PutAtaString(id + 20, 20, serial.substr(0, 20));
        PutAtaString(id + 46, 8, firmware.substr(0, 8));
        PutAtaString(id + kModelOffset, kModelSize, model.substr(0, kModelSize));
        if (!f.unit.atapi) {
            Put16(id + 98, 0x0200);  // word 49: LBA
            uint32_t lba28 = uint32_t(std::min<uint64_t>(sectors, 0x0FFFFFFF));
            Put16(id + 120, uint16_t(lba28));
            Put16(id + 122, uint16_t(lba28 >> 16));
            Put16(id + 166, 0x4400);  // word 83: 48-bit addresses
            Put16(id + 172, 0x0400);  // word 86: 48-bit addresses enabled
            for (int w = 0; w < 4; w++) Put16(id + 200 + 2 * w, uint16_t(sectors >> (16 * w)));
        }
    }

    std::string devRoot_;
    bool realSysfs_ = false;
    std::array<std::unique_ptr<Disk>, kUnits> disks_;
};

}  // namespace

LinuxUnits MapLinuxUnits(const std::string& sysfsRoot) {
    std::vector<Found> found = Scan(sysfsRoot);
    std::array<int, kUnits> at = Place(found);
    LinuxUnits units;
    for (int u = 0; u < kUnits; u++)
        if (at[u] >= 0) units[u] = found[at[u]].unit;
    return units;
}

std::unique_ptr<Disks> OpenLinuxDisks(const std::string& sysfsRoot, const std::string& devRoot) {
    return std::make_unique<LinuxDisks>(sysfsRoot, devRoot);
}

}  // namespace os2::ibms506
