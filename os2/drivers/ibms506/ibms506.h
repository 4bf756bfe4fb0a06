// The disk driver behind "\DEV\IBMS506$": what other parts of the stand-in
// and its tools may ask of it without going through DosOpen. os2/system
// registers it with os2/dos (OpenIbms506 below); the temperature tool
// uses the fixture reader and the unit mapping so that a disk has the same
// unit number and the same story in the driver and in the tool.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

#include "os2/dos/device.h"

namespace os2::ibms506 {

inline constexpr int kUnits = 16;  // unit index u is physical unit 0x80 + u

// A setting or fixture the driver cannot use. what() is the whole message
// for standard error: "OS2_IBMS506: ...", "OS2_SYSFS: ..." or
// "FILE: PLACE: FAULT" (PLACE: "line L, column C" or a path such as
// "units[2].counters.start.reads").
class Error : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The setting OS2_IBMS506, parsed: the back-end it selects, "linux" (also when unset or empty),
// "sim:PATH" or "prometheus:URL{MATCHERS}". Throws Error naming the
// variable and the value otherwise.
struct DriverSetting {
    enum class Kind { Linux, Sim, Prometheus } kind = Kind::Linux;
    std::string fixture;  // Sim: the fixture file
    std::string value;    // Prometheus: the whole setting
};
DriverSetting ParseDriverSetting(const std::string& value);
DriverSetting DriverSettingFromEnvironment();

// OS2_SYSFS when set and not empty, else "/sys".
std::string SysfsRoot();

// ---- sim back-end: the fixture file ----

// A unit's "temperature" entry. A listed unit without the key has the
// default reading (41 degrees Celsius, 2 reallocated blocks).
struct SimTemperature {
    enum class Kind {
        Reading,       // celsius and reallocated
        NotAvailable,  // "N/A": the drive gives no temperature
        Exit           // { "exit": K }: the tool ends at once with exitCode
    } kind = Kind::Reading;
    int32_t celsius = 41;
    uint32_t reallocated = 2;
    int32_t exitCode = 0;
};

// Index u: the entry of unit u, or nullopt when the fixture lists no unit u.
using SimTemperatures = std::array<std::optional<SimTemperature>, kUnits>;

// Reads and checks the whole fixture exactly as the driver does; throws
// Error (file, place, fault) for a file the driver would refuse.
SimTemperatures ReadSimTemperatures(const std::string& fixturePath);

// ---- linux back-end: the machine's disks ----

struct LinuxUnit {
    std::string name;       // block device name ("sda", "nvme0n1"); empty: no disk on this unit
    std::string sysfsPath;  // ROOT/block/NAME, the disk's directory in sysfs
    bool atapi = false;     // an optical (packet-interface) drive
    bool ata = false;       // on an ATA port: the unit is its channel and master/slave position
};
using LinuxUnits = std::array<LinuxUnit, kUnits>;

// The disks of the sysfs tree at sysfsRoot on units 0..15, as the linux
// back-end places them: an ATA device on unit 2 * (port - 1) + device where
// that unit exists and is free, every other disk (and an ATA device that
// could not have its own unit) on the free units in ascending name order.
// Loop, ram, zram, device-mapper and md devices are left out; disks beyond
// the sixteenth are not served.
LinuxUnits MapLinuxUnits(const std::string& sysfsRoot);

// The S.M.A.R.T. status request of unit u of this machine (/sys, /dev),
// asked directly and never through the helper: what smartmon /STATUS
// answers. 0 with value set, or the driver's result (0xFF02 no disk,
// 0xFF03 cannot report, 0xFF10 no right).
APIRET LinuxSmartStatus(int unit, uint32_t& value);

// ---- the driver ----

// Opens one instance of the driver with the back-end OS2_IBMS506 selects.
// A setting or fixture it cannot use stops the program (Stop).
APIRET OpenIbms506(std::unique_ptr<Device>& out);

}  // namespace os2::ibms506
