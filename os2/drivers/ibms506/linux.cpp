// The linux back-end: the machine's whole disks as sysfs describes them.
// The disks are placed on units once, when the device is opened; a unit
// keeps its disk's name for as long as the device stays open. A disk that
// goes away leaves its unit failing; one that comes back under the same
// name (or a disk replaced under it: another device number or size, or
// counters that went back) fails one counters request, so the program
// starts its figures afresh, and is then the unit's disk.
//
// Counters come from the block layer's stat file, which is kept open and
// read with pread: one read per request. So are its dev and size files,
// which tell a disk replaced under the same name. An NVMe namespace seen through
// several controllers (native multipath) is one unit: the head disk, with
// the I/O of its hidden per-controller paths added up. Identify data and S.M.A.R.T.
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
#include <map>
#include <optional>
#include <sys/stat.h>
#include <spawn.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "os2/drivers/ibms506/disks.h"
#include "os2/drivers/linuxdisk/node.h"
#include "os2/drivers/linuxdisk/passthrough.h"
#include "os2/drivers/linuxdisk/sysfs.h"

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
        // a path of a multipath namespace: its head disk is the unit
        if (ReadText(root + "/block/" + name + "/hidden") == "1") continue;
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

// Port and interrupt of an IDE channel: the channel's command-block range
// of its PCI controller (BAR 0 or 2) and, in compatibility mode, the
// legacy interrupt 14 or 15. Units on other controllers (AHCI, NVMe, USB,
// virtio) have no such port: 0 for both.
void ChannelResources(const Found& d, uint16_t& port, uint16_t& irq) {
    port = irq = 0;
    if (!d.unit.ata) return;
    for (fs::path q(d.device); !q.empty() && q != q.root_path(); q = q.parent_path()) {
        std::string c = q.filename().string();
        unsigned a, b, dv, f;
        char tail;
        if (std::sscanf(c.c_str(), "%x:%x:%x.%x%c", &a, &b, &dv, &f, &tail) != 4) continue;
        unsigned long cls = std::strtoul(ReadText(q.string() + "/class").c_str(), nullptr, 16);
        if ((cls >> 8) != 0x0101) return;  // not an IDE controller
        // the channel: the port's place among the controller's ATA ports
        std::vector<int> ports;
        std::error_code ec;
        for (auto& e : fs::directory_iterator(q, ec)) {
            std::string n = e.path().filename().string();
            if (StartsWith(n, "ata") && AllDigits(n.substr(3))) ports.push_back(std::atoi(n.c_str() + 3));
        }
        std::sort(ports.begin(), ports.end());
        auto at = std::find(ports.begin(), ports.end(), d.ataPort);
        if (at == ports.end() || at - ports.begin() > 1) return;
        int channel = int(at - ports.begin());
        auto res = ReadFile(q.string() + "/resource");
        if (!res) return;
        const char* p = res->c_str();
        for (int bar = 0; *p; bar++) {
            char* end;
            unsigned long long start = std::strtoull(p, &end, 16);
            std::strtoull(end, &end, 16);
            unsigned long long flags = std::strtoull(end, &end, 16);
            if (bar == 2 * channel) {
                if (!(flags & 0x100) || start == 0 || start > 0xFFFF) return;  // not an I/O port range
                port = uint16_t(start);
                break;
            }
            p = std::strchr(end, '\n');
            if (!p) return;
            p++;
        }
        bool native = cls & (channel == 0 ? 0x01 : 0x04);  // programming interface: native-PCI mode
        irq = native ? uint16_t(std::strtoul(ReadText(q.string() + "/irq").c_str(), nullptr, 10))
                     : uint16_t(channel == 0 ? 14 : 15);
        return;
    }
}

// The disks that may be per-controller paths of an NVMe head disk nvmeSnN:
// nvmeScCnN (a path has its hidden file set).
std::vector<std::string> NvmePaths(const std::string& root, const std::string& head) {
    std::vector<std::string> paths;
    unsigned s, n;
    char tail;
    if (std::sscanf(head.c_str(), "nvme%un%u%c", &s, &n, &tail) != 2) return paths;
    std::error_code ec;
    for (auto& e : fs::directory_iterator(root + "/block", ec)) {
        std::string name = e.path().filename().string();
        unsigned s2, c, n2;
        if (std::sscanf(name.c_str(), "nvme%uc%un%u%c", &s2, &c, &n2, &tail) != 3 || s2 != s || n2 != n) continue;
        paths.push_back(e.path().string());
    }
    return paths;
}

// Up to 7 decimal fields of the stat line; false when fewer are there.
bool ParseStat(const char* p, const char* end, uint64_t (&f)[7]) {
    for (int i = 0; i < 7; i++) {
        while (p < end && *p == ' ') p++;
        if (p == end || unsigned(*p - '0') > 9) return false;
        uint64_t v = 0;
        for (unsigned d; p < end && (d = unsigned(*p - '0')) <= 9; p++) v = v * 10 + d;
        f[i] = v;
    }
    return true;
}

// A count in hex as strtoull(text, nullptr, 16) reads it, without its cost
// on every refresh: blanks, a sign, a 0x, the digits; too large a figure
// stays at the largest.
uint64_t HexCount(const char* p, const char* end) {
    auto digit = [](char c) {
        return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
    };
    while (p < end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) p++;
    bool minus = false;
    if (p < end && (*p == '+' || *p == '-')) minus = *p++ == '-';
    if (end - p >= 3 && p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && digit(p[2]) >= 0) p += 2;
    uint64_t v = 0;
    for (; p < end && digit(*p) >= 0; p++) {
        if (v > (UINT64_MAX >> 4)) return UINT64_MAX;
        v = v << 4 | uint64_t(digit(*p));
    }
    return minus ? 0 - v : v;
}

// The first fields of a stat file: the ones the counters are made of.
constexpr int kStatFields = 7;

class LinuxDisks : public Disks {
    struct Disk {
        Found found;
        int statFd = -1;
        int ioerrFd = -1;
        bool gone = false;
        uint32_t ownErrors = 0;  // I/O errors the kernel counted for our own pass-through commands
        bool hasDev = false;
        dev_t dev = 0;
        std::string size;         // the disk's size file as last read
        HeldText devFile, sizeFile;
        struct PathFiles {
            HeldText hidden, stat;
        };
        std::map<std::string, PathFiles> paths;  // an NVMe head's path disks as last listed
        bool counted = false;     // last holds the previous answer's counts
        Counters nvmeErrors;      // the health log's counts as last read
        uint64_t last[kStatFields] = {};
        UnitInfo info;
    };

public:
    LinuxDisks(const std::string& root, std::string devRoot, std::string helper)
        : root_(root), devRoot_(std::move(devRoot)) {
        struct statfs sf;
        realSysfs_ = statfs(root.c_str(), &sf) == 0 && long(sf.f_type) == kSysfsMagic;
        // the helper places the disks of /sys as this back-end does: the same units
        if (root == "/sys" && devRoot_ == "/dev") helper_ = std::move(helper);
        std::vector<Found> found = Scan(root);
        std::array<int, kUnits> at = Place(found);
        for (int u = 0; u < kUnits; u++) {
            if (at[u] < 0) continue;
            auto d = std::make_unique<Disk>();
            d->found = found[at[u]];
            Attach(*d);
            disks_[u] = std::move(d);
        }
    }

    ~LinuxDisks() override {
        for (auto& d : disks_)
            if (d) Detach(*d);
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
        if (!d) return kRcNoDevice;
        if (d->gone) {
            // a disk back under the unit's name: this request still fails,
            // so no figure spans the old disk and the new one
            Reattach(*d);
            return kRcNoDevice;
        }
        uint64_t f[kStatFields];
        APIRET rc = ReadStat(*d, f);
        if (rc == kRcNoDevice) {
            Reattach(*d);
            return kRcNoDevice;
        }
        if (rc != NO_ERROR) return rc;
        if (d->found.nvme) SumPaths(*d, f);
        if (Replaced(*d, f)) return kRcNoDevice;

        out = Counters{};
        if (d->found.nvme) {
            NvmeCounts(*d, out);
        } else if (d->ioerrFd >= 0) {
            char buf[32];
            ssize_t n = pread(d->ioerrFd, buf, sizeof buf - 1, 0);
            if (n < 0) return Gone(*d);
            out.readErrors = uint32_t(HexCount(buf, buf + n)) - d->ownErrors;
        }
        out.reads = uint32_t(f[0]);
        out.sectorsRead = uint32_t(f[2]);
        out.writes = uint32_t(f[4]);
        out.sectorsWritten = uint32_t(f[6]);
        return NO_ERROR;
    }

    APIRET SmartStatus(int u, uint32_t& value) override {
        APIRET rc = AskDisk(u, value);
        if (rc == kRcNoRight && !helper_.empty()) rc = AskHelper(u, value);
        return rc;
    }

private:
    APIRET AskDisk(int u, uint32_t& value) {
        Disk* d = Live(u);
        if (!d) return kRcNoDevice;
        const Found& f = d->found;
        if (f.nvme) {
            int fd = OpenNode(*d);
            if (fd < 0) return NoRight(errno == EACCES || errno == EPERM);
            uint8_t warning = 0;
            PassResult r = NvmeCriticalWarning(fd, warning);
            close(fd);
            if (!r.ok) return NoRight(r.denied);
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
        if (fd < 0) return NoRight(errno == EACCES || errno == EPERM);
        bool failing = false;
        PassResult r = Pass(*d, [&] { return AtaSmartStatus(fd, failing); });
        close(fd);
        if (!r.sent) return NoRight(r.denied);
        if (r.refused) return kRcNotSupported;
        if (!r.ok) return kRcGeneralFailure;  // an answer that is none: never taken for a status
        value = failing ? 1 : 0;
        return Live(u) ? NO_ERROR : kRcNoDevice;
    }

    // smartmon /STATUS /u: the status helper, which may hold the
    // capabilities this process lacks. Its output is not read; its exit
    // code is the answer.
    APIRET AskHelper(int u, uint32_t& value) {
        std::string unit = "/" + std::to_string(u);
        const char* argv[] = {helper_.c_str(), "/STATUS", unit.c_str(), nullptr};
        posix_spawn_file_actions_t fa;
        posix_spawn_file_actions_init(&fa);
        for (int fd = 0; fd < 3; fd++) posix_spawn_file_actions_addopen(&fa, fd, "/dev/null", O_RDWR, 0);
        pid_t pid = -1;
        int err = posix_spawn(&pid, helper_.c_str(), &fa, nullptr, const_cast<char* const*>(argv), environ);
        posix_spawn_file_actions_destroy(&fa);
        if (err != 0) return kRcNoRight;
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        if (!WIFEXITED(status)) return kRcNoRight;
        switch (WEXITSTATUS(status)) {
        case kStatusGood: value = 0; return Live(u) ? NO_ERROR : kRcNoDevice;
        case kStatusFailing: value = 1; return Live(u) ? NO_ERROR : kRcNoDevice;
        case kStatusCannotReport: return kRcNotSupported;
        case kStatusNoAnswer: return kRcGeneralFailure;
        default: return kRcNoRight;
        }
    }

    // Opens what the unit reads on every request and notes what the disk is.
    void Attach(Disk& d) {
        const std::string& dir = d.found.unit.sysfsPath;
        d.statFd = OpenRegular(dir + "/stat");
        d.gone = d.statFd < 0;
        if (!d.found.device.empty()) d.ioerrFd = OpenRegular(d.found.device + "/ioerr_cnt");
        d.devFile = HeldText(dir + "/dev", !realSysfs_);
        d.sizeFile = HeldText(dir + "/size", !realSysfs_);
        d.hasDev = false;
        if (auto dev = ParseDeviceNumber(d.devFile.Read())) {
            d.hasDev = true;
            d.dev = *dev;
        }
        d.size = d.sizeFile.Read();
        d.counted = false;
        d.ownErrors = 0;
        d.nvmeErrors = Counters{};
        d.info = UnitInfo{};
        d.info.flags = d.found.unit.atapi ? kFlagAtapi : 0;
        ChannelResources(d.found, d.info.port, d.info.irq);
    }

    void Detach(Disk& d) {
        if (d.statFd >= 0) close(d.statFd);
        if (d.ioerrFd >= 0) close(d.ioerrFd);
        d.statFd = d.ioerrFd = -1;
        d.devFile = HeldText();
        d.sizeFile = HeldText();
        d.paths.clear();
    }

    // The disk now under the unit's name, when there is one again.
    void Reattach(Disk& d) {
        const std::string& dir = d.found.unit.sysfsPath;
        int fd = OpenRegular(dir + "/stat");
        if (fd < 0) return;
        close(fd);
        Detach(d);
        d.found.device = Resolve(dir + "/device");
        d.found.ataId.clear();
        if (!d.found.device.empty() && d.found.unit.ata) FindAta(root_, d.found);
        Attach(d);
    }

    // Another disk under the same name, though the stat file still reads:
    // its device number or size changed, or a count went back. The counts
    // are taken as the new start and this request fails.
    bool Replaced(Disk& d, const uint64_t (&f)[kStatFields]) {
        bool replaced = false;
        auto dev = ParseDeviceNumber(d.devFile.Read());
        if (dev.has_value() != d.hasDev || (dev && *dev != d.dev)) {
            d.hasDev = dev.has_value();
            d.dev = dev.value_or(0);
            replaced = true;
        }
        std::string size = d.sizeFile.Read();
        if (size != d.size) {
            d.size = size;
            replaced = true;
        }
        for (int i = 0; i < kStatFields && d.counted && !replaced; i++)
            if (f[i] < d.last[i]) replaced = true;
        std::copy(f, f + kStatFields, d.last);
        d.counted = true;
        return replaced;
    }

    // An NVMe disk's errors, from its controller's health log where this
    // process may read it (the kernel keeps no I/O error count for NVMe).
    // The error log has an entry for every failed command, media errors
    // among them: the media errors are read errors, the other entries the
    // rest.
    // A read that fails keeps the counts last read: a count that fell back
    // to 0 would show as billions of errors a second.
    void NvmeCounts(Disk& d, Counters& out) {
        int fd = OpenNode(d);
        if (fd >= 0) {
            uint8_t log[512];
            PassResult r = NvmeHealthLog(fd, log);
            close(fd);
            if (r.ok) {
                NvmeErrorCounts e = NvmeErrors(log);
                d.nvmeErrors.readErrors = uint32_t(e.media);
                d.nvmeErrors.seekErrors = e.errorLog > e.media ? uint32_t(e.errorLog - e.media) : 0;
            }
        }
        out.readErrors = d.nvmeErrors.readErrors;
        out.seekErrors = d.nvmeErrors.seekErrors;
    }

    // A S.M.A.R.T. request the kernel would not send for this process
    // (the node's mode, or a capability it lacks) is told apart from a
    // disk that cannot answer.
    static APIRET NoRight(bool denied) { return denied ? kRcNoRight : kRcNotSupported; }

    APIRET Gone(Disk& d) {
        d.gone = true;
        return kRcNoDevice;
    }

    // The namespace's I/O is counted on its paths, when it has any. Paths
    // come and go, so they are listed on every request; the files of
    // those listed stay open.
    void SumPaths(Disk& d, uint64_t (&f)[kStatFields]) {
        std::map<std::string, Disk::PathFiles> listed;
        uint64_t sum[kStatFields] = {};
        bool any = false;
        for (std::string& p : NvmePaths(root_, d.found.unit.name)) {
            auto at = d.paths.find(p);
            Disk::PathFiles files = at != d.paths.end()
                                        ? std::move(at->second)
                                        : Disk::PathFiles{HeldText(p + "/hidden", !realSysfs_), HeldText(p + "/stat", !realSysfs_)};
            if (files.hidden.Read() == "1") {
                any = true;
                std::string text = files.stat.Read();
                uint64_t g[kStatFields];
                if (ParseStat(text.data(), text.data() + text.size(), g))  // else a path that just went
                    for (int i = 0; i < kStatFields; i++) sum[i] += g[i];
            }
            listed.emplace(std::move(p), std::move(files));
        }
        d.paths = std::move(listed);
        if (any) std::copy(sum, sum + kStatFields, f);
    }

    APIRET ReadStat(Disk& d, uint64_t (&f)[kStatFields]) {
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
        uint64_t f[kStatFields];
        if (ReadStat(*d, f) == kRcNoDevice) return nullptr;
        return d;
    }

    int OpenNode(const Disk& d) {
        if (!d.hasDev) {
            errno = ENODEV;
            return -1;
        }
        return OpenDiskNode(devRoot_, d.found.unit.name, d.dev);
    }

    uint32_t IoErrors(Disk& d) {
        char buf[32];
        ssize_t n = d.ioerrFd >= 0 ? pread(d.ioerrFd, buf, sizeof buf - 1, 0) : -1;
        if (n < 0) return 0;
        return uint32_t(HexCount(buf, buf + n));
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

    std::string root_;
    std::string devRoot_;
    std::string helper_;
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

std::unique_ptr<Disks> OpenLinuxDisks(const std::string& sysfsRoot, const std::string& devRoot,
                                      const std::string& helper) {
    return std::make_unique<LinuxDisks>(sysfsRoot, devRoot, helper);
}

std::string FindStatusHelper() {
    std::string self = Resolve("/proc/self/exe");
    if (!self.empty()) {
        std::string beside = fs::path(self).parent_path().string() + "/smartmon";
        if (access(beside.c_str(), X_OK) == 0 && beside != self) return beside;
    }
    const char* path = getenv("PATH");
    std::string dirs = path ? path : "";
    for (size_t at = 0; at <= dirs.size();) {
        size_t end = dirs.find(':', at);
        if (end == std::string::npos) end = dirs.size();
        std::string dir = dirs.substr(at, end - at);
        // only absolute folders: a relative one would depend on where the program was started
        if (!dir.empty() && dir[0] == '/') {
            std::string p = dir + "/smartmon";
            if (access(p.c_str(), X_OK) == 0) return p;
        }
        at = end + 1;
    }
    return "";
}

APIRET LinuxSmartStatus(int unit, uint32_t& value) {
    if (unit < 0 || unit >= kUnits) return kRcNoDevice;
    return LinuxDisks("/sys", "/dev", "").SmartStatus(unit, value);
}

}  // namespace os2::ibms506
