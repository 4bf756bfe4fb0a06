// Readings for the temperature tool.
#include "tools/smartmon/reading.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <set>
#include <strings.h>
#include <unistd.h>

#include "os2/drivers/ibms506/disks.h"
#include "os2/drivers/linuxdisk/node.h"
#include "os2/drivers/linuxdisk/passthrough.h"
#include "os2/drivers/linuxdisk/sysfs.h"

namespace smartmon {
namespace {

using os2::linuxdisk::AtaSmartReadData;
using os2::linuxdisk::DeviceNumber;
using os2::linuxdisk::OpenDiskNode;
using os2::linuxdisk::ReadText;
using os2::linuxdisk::Resolve;

// Reads a disk's temperature and reallocated count, from Linux or from a sim fixture, into a
// Reading, and formats that as a report line. On Linux a unit number is mapped to a disk, the
// kernel's hwmon sensors are searched for one attached to it, and the drive's own SMART data
// supplies the reallocated count and, failing a sensor, the temperature. The plausibility limits
// are applied in FormatReport, so the readers return what they found. StatusExitCode is a separate
// path that yields an exit code and no Reading.
constexpr unsigned kSmartTimeoutMs = 3000;  // one S.M.A.R.T. read holds up the report at most this long

// Digits only: a sign, a space or an empty string fails, and out is then left alone. Testing
// against max after each digit stops long input before v can overflow; with max 99, "100" fails at
// its third digit.
bool ParseNumber(const char* s, long max, long& out) {
    if (!*s) return false;
    long v = 0;
    for (; *s; ++s) {
        if (*s < '0' || *s > '9') return false;
        v = v * 10 + (*s - '0');
        if (v > max) return false;
    }
    out = v;
    return true;
}

// The disk's device and, for a multipath NVMe namespace, the controllers
// of its subsystem: the devices a sensor of this disk may hang on.
std::set<std::string> DiskDevices(const std::string& diskPath) {
    // Paths are resolved so that they can be compared as strings with a sensor's resolved device;
    // the set stays empty when the disk has no device link.
    std::set<std::string> devices;
    std::string device = Resolve(diskPath + "/device");
    if (device.empty()) return devices;
    devices.insert(device);
    if (DIR* d = opendir(device.c_str())) {
        while (dirent* e = readdir(d)) {
            std::string name = e->d_name;
            // Takes "nvme0" but not "nvme0n1", whose second n is no digit, nor a bare "nvme".
            if (name.rfind("nvme", 0) != 0 || name.find_first_not_of("0123456789", 4) != std::string::npos ||
                name.size() == 4)
                continue;
            std::string controller = Resolve(device + "/" + name);
            if (!controller.empty()) devices.insert(controller);
        }
        closedir(d);
    }
    return devices;
}

// Halves go away from zero: 38500 gives 39 and -500 gives -1.
int RoundMilli(long milli) { return (int)std::lround(milli / 1000.0); }

// Tabs and newlines separate the report's fields, so none may come from the text. The unsigned
// cast keeps bytes of 0x80 and up, as in UTF-8, from counting as below 0x20 where char is signed.
std::string Clean(std::string text) {
    for (char& c : text)
        if (c == '\t' || c == '\n' || c == '\r' || (unsigned char)c < 0x20) c = ' ';
    if (text.size() > 100) text.resize(100);
    return text;
}

}  // namespace

// Switches are matched without regard to case, and exactly one unit from 0 to 99 is required. args
// is reset first, but after a failure it may hold the switches read so far.
bool ParseArgs(int argc, const char* const* argv, Args& args, std::string& error) {
    args = Args{};
    for (int i = 0; i < argc; ++i) {
        const char* a = argv[i];
        long v;
        if (a[0] != '/') {
            error = std::string("not a switch: \"") + a + "\"";
            return false;
        }
        if (strcasecmp(a, "/TM") == 0) {
            args.monitor = true;
        } else if (strcasecmp(a, "/DETAIL") == 0) {
            args.detail = true;
        } else if (strcasecmp(a, "/STATUS") == 0) {
            args.status = true;
        } else if (strcasecmp(a, "/F") == 0) {
            args.fahrenheit = true;
        } else if (strncasecmp(a, "/DELAY:", 7) == 0) {
            // ParseNumber sets the upper bound of one day; zero passes it and is refused here.
            if (!ParseNumber(a + 7, 86400, v) || v < 1) {
                error = std::string("bad delay: \"") + a + "\"";
                return false;
            }
            args.delay = (unsigned)v;
        } else if (ParseNumber(a + 1, 99, v)) {
            // A unit of -1 means none seen yet, so even the same unit given twice is an error.
            if (args.unit >= 0) {
                error = "more than one unit";
                return false;
            }
            args.unit = (int)v;
        } else {
            error = std::string("unknown switch: \"") + a + "\"";
            return false;
        }
    }
    if (args.unit < 0) {
        error = "no unit given";
        return false;
    }
    return true;
}

// 37 gives 98.6 and so 99.
int ToFahrenheit(int celsius) { return (int)std::lround(celsius * 9.0 / 5.0 + 32.0); }

// Both limits are themselves accepted. Only the kind changes; celsius keeps the odd value.
Reading Plausible(Reading reading) {
    if (reading.kind == Reading::Kind::Temperature &&
        (reading.celsius < kLowestCelsius || reading.celsius > kHighestCelsius))
        reading.kind = Reading::Kind::NotAvailable;
    return reading;
}

// The limits are in Celsius, so they are checked before any conversion. Every kind other than
// Temperature, Exit included, becomes the N/A line.
std::string FormatReport(int unit, const Reading& in, bool fahrenheit) {
    Reading reading = Plausible(in);
    if (reading.kind != Reading::Kind::Temperature) return std::to_string(unit) + "\tN/A";
    int t = fahrenheit ? ToFahrenheit(reading.celsius) : reading.celsius;
    std::string text = Clean(reading.text.empty() ? "temperature" : reading.text);
    // A text that reads as N/A would turn the report into one.
    if (strcasecmp(text.c_str(), "N/A") == 0) text = "drive N/A";
    std::string report = std::to_string(unit) + "\t" + text + "\t" + std::to_string(t) + "\t" +
                         std::to_string(reading.reallocated) + "\n";
    // Clean holds the text to 100 bytes and the numbers are short, so this cut is only a backstop
    // for the 256-byte limit.
    return report.size() <= 256 ? report : report.substr(0, 256);
}

// The first matching sensor with a readable value wins. source may be null and is written only on
// success.
std::optional<int> HwmonCelsius(const std::string& sysfsRoot, const std::string& diskPath, std::string* source) {
    std::set<std::string> devices = DiskDevices(diskPath);
    if (devices.empty()) return std::nullopt;
    std::string dir = sysfsRoot + "/class/hwmon";
    DIR* d = opendir(dir.c_str());
    if (!d) return std::nullopt;
    std::optional<int> result;
    while (dirent* e = readdir(d)) {
        if (e->d_name[0] == '.') continue;
        std::string hw = dir + "/" + e->d_name;
        std::string name = ReadText(hw + "/name");
        if (name != "drivetemp" && name != "nvme") continue;
        // By what the sensor is attached to; hwmon numbers mean nothing.
        std::string device = Resolve(hw + "/device");
        if (device.empty() || !devices.count(device)) continue;
        std::string value = ReadText(hw + "/temp1_input");
        char* end = nullptr;
        // strtol sets errno on overflow but never clears it, so an old error would spoil a good
        // value.
        errno = 0;
        long milli = strtol(value.c_str(), &end, 10);
        // The whole text has to be a number; a sensor that fails this is passed over and the
        // search goes on.
        if (value.empty() || errno || *end) continue;
        result = RoundMilli(milli);
        if (source) *source = name;
        break;
    }
    closedir(d);
    return result;
}

SmartValues ParseSmartData(const uint8_t (&data)[512]) {
    SmartValues v;
    std::optional<int> airflow;
    // The table starts at byte 2 and has 30 entries of 12 bytes: the id first, the six raw bytes
    // from offset 5. The last entry ends at byte 361, well inside the 512.
    for (int i = 0; i < 30; ++i) {
        const uint8_t* a = data + 2 + 12 * i;
        const uint8_t* raw = a + 5;
        // Airflow is kept apart so that attribute 194 wins whichever comes first in the table. Raw
        // bytes 36, 0, 20, 45 give 36; a low byte of 0 or above 127 is taken as no temperature.
        if (a[0] == 194 || a[0] == 190) {
            // The current temperature is the raw value's low byte; the
            // bytes above may hold the lowest and highest seen.
            if (raw[0] > 0 && raw[0] < 128) (a[0] == 194 ? v.celsius : airflow) = raw[0];
        } else if (a[0] == 5) {
            // The raw value is little-endian, so it is built from the top byte down: 8, 1, 0, 0,
            // 0, 0 gives 264. Six bytes can exceed 32 bits, hence the cap.
            uint64_t count = 0;
            for (int b = 5; b >= 0; --b) count = count << 8 | raw[b];
            v.reallocated = count > UINT32_MAX ? UINT32_MAX : (uint32_t)count;
        }
    }
    // Many drives give their temperature only as the airflow temperature.
    if (!v.celsius) v.celsius = airflow;
    return v;
}

std::optional<os2::ibms506::LinuxUnit> LinuxDisk(int unit) {
    if (unit < 0 || unit >= os2::ibms506::kUnits) return std::nullopt;
    // The map is built anew on each call, so a unit number follows the disks present now. An empty
    // name marks a unit without a disk.
    os2::ibms506::LinuxUnits units = os2::ibms506::MapLinuxUnits(os2::ibms506::SysfsRoot());
    if (units[unit].name.empty()) return std::nullopt;
    return units[unit];
}

Reading ReadLinuxDisk(const os2::ibms506::LinuxUnit& disk, bool detail) {
    std::string root = os2::ibms506::SysfsRoot();
    Reading r;
    r.text = disk.name;
    if (disk.atapi) return r;  // no temperature from an optical drive
    std::string source;
    std::optional<int> celsius = HwmonCelsius(root, disk.sysfsPath, &source);
    // The drive itself is asked only when its node is the disk described
    // by the machine's own sysfs, and only as far as this user may.
    SmartValues smart;
    // This runs even when hwmon gave a temperature, because the reallocated count comes only from
    // the drive. If any step fails, smart stays empty and the hwmon value still stands.
    if (root == "/sys") {
        auto dev = DeviceNumber(disk.sysfsPath);
        int fd = dev ? OpenDiskNode("/dev", disk.name, *dev) : -1;
        if (fd >= 0) {
            uint8_t data[512];
            if (AtaSmartReadData(fd, data, kSmartTimeoutMs).ok) smart = ParseSmartData(data);
            close(fd);
        }
    }
    if (!celsius && smart.celsius) {
        celsius = smart.celsius;
        source = "SMART";
    }
    if (!celsius) return r;
    r.kind = Reading::Kind::Temperature;
    r.celsius = *celsius;
    // A count the drive did not give is reported as 0.
    r.reallocated = smart.reallocated.value_or(0);
    if (detail) r.text += " " + source;
    return r;
}

// nullopt means there is no such disk; a disk that gives no temperature still yields a Reading, of
// kind NotAvailable.
std::optional<Reading> ReadLinux(int unit, bool detail) {
    auto disk = LinuxDisk(unit);
    if (!disk) return std::nullopt;
    return ReadLinuxDisk(*disk, detail);
}

int StatusExitCode(int unit) {
    uint32_t value = 0;
    switch (os2::ibms506::LinuxSmartStatus(unit, value)) {
    // The query itself succeeded; value then carries the verdict, nonzero for a failing disk.
    case NO_ERROR: return value ? os2::ibms506::kStatusFailing : os2::ibms506::kStatusGood;
    case os2::ibms506::kRcNotSupported: return os2::ibms506::kStatusCannotReport;
    case os2::ibms506::kRcNoDevice: return kExitUnknownUnit;
    case os2::ibms506::kRcNoRight: return os2::ibms506::kStatusNoRight;
    default: return os2::ibms506::kStatusNoAnswer;
    }
}

std::optional<Reading> ReadSim(const std::string& fixture, int unit) {
    if (unit < 0 || unit >= os2::ibms506::kUnits) return std::nullopt;
    auto all = os2::ibms506::ReadSimTemperatures(fixture);
    // The range check above guards this index; an empty slot is a unit the fixture does not
    // define.
    if (!all[unit]) return std::nullopt;
    const auto& t = *all[unit];
    Reading r;
    r.text = "sim unit " + std::to_string(unit);
    switch (t.kind) {
        case os2::ibms506::SimTemperature::Kind::Reading:
            r.kind = Reading::Kind::Temperature;
            r.celsius = t.celsius;
            r.reallocated = t.reallocated;
            break;
        case os2::ibms506::SimTemperature::Kind::NotAvailable:
            r.kind = Reading::Kind::NotAvailable;
            break;
        case os2::ibms506::SimTemperature::Kind::Exit:
            r.kind = Reading::Kind::Exit;
            // FormatReport would print this kind as N/A, so the exit code reaches only a caller
            // that looks at kind itself.
            r.exitCode = t.exitCode;
            break;
    }
    return r;
}

}  // namespace smartmon
