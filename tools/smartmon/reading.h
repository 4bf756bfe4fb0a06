// What the temperature tool reads and how it says it: the arguments, one
// unit's reading (from the sim fixture, or from the kernel's hwmon sensors
// and the drive's S.M.A.R.T. attributes), and the report line.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "os2/drivers/ibms506/ibms506.h"

namespace smartmon {

struct Args {
    int unit = -1;
    bool monitor = false;     // /TM: report every delay seconds until ended
    bool detail = false;      // /DETAIL: name the source in the text field
    bool fahrenheit = false;  // /F
    unsigned delay = 60;      // /DELAY:S, seconds
    bool status = false;      // /STATUS: the disk's S.M.A.R.T. status, as the exit code
};

// Exit codes of the tool.
inline constexpr int kExitBadArguments = 1;
inline constexpr int kExitUnknownUnit = 2;
inline constexpr int kExitNoPipe = 3;

// Arguments after the program name. false with error set when they are bad.
bool ParseArgs(int argc, const char* const* argv, Args& args, std::string& error);

struct Reading {
    enum class Kind { Temperature, NotAvailable, Exit } kind = Kind::NotAvailable;
    int celsius = 0;
    uint32_t reallocated = 0;
    int exitCode = 0;
    std::string text;  // the report's text field
};

// "N\tTEXT\tT\tR\n", or "N\tN/A" (ended by the end of the report, so the
// reader takes it as N/A). At most 256 bytes.
std::string FormatReport(int unit, const Reading& reading, bool fahrenheit);

int ToFahrenheit(int celsius);

// No disk runs below -40 or above 200 degrees Celsius: a sensor that says
// so is broken, and the reading is reported as N/A.
inline constexpr int kLowestCelsius = -40;
inline constexpr int kHighestCelsius = 200;
// The reading as it is reported: out of that range it becomes N/A.
Reading Plausible(Reading reading);

// ---- linux ----

// The temperature in whole degrees Celsius of the disk whose sysfs
// directory is diskPath, from the hwmon device of driver drivetemp or nvme
// (composite sensor temp1) whose device is the disk's own device. source
// receives the driver's name.
std::optional<int> HwmonCelsius(const std::string& sysfsRoot, const std::string& diskPath, std::string* source);

// From a drive's 512-byte SMART READ DATA answer.
struct SmartValues {
    std::optional<int> celsius;          // attribute 194, else 190 (airflow)
    std::optional<uint32_t> reallocated; // attribute 5
};
SmartValues ParseSmartData(const uint8_t (&data)[512]);

// The disk on unit u of the machine (OS2_SYSFS), as the driver places it,
// or std::nullopt when no disk is there.
std::optional<os2::ibms506::LinuxUnit> LinuxDisk(int unit);

// A reading of that disk now: N/A once it gives no temperature.
Reading ReadLinuxDisk(const os2::ibms506::LinuxUnit& disk, bool detail);

// Both at once.
std::optional<Reading> ReadLinux(int unit, bool detail);

// /STATUS: asks the disk on unit u of this machine for its S.M.A.R.T.
// status and gives the exit code (os2::ibms506::kStatus...). Always the
// real /sys and /dev: the tool may hold capabilities its caller lacks, so
// no setting of the caller chooses what it asks.
int StatusExitCode(int unit);

// ---- sim ----

// Unit u of the fixture, or std::nullopt when the fixture has no unit u.
// Throws os2::ibms506::Error for a fixture the driver would refuse.
std::optional<Reading> ReadSim(const std::string& fixture, int unit);

}  // namespace smartmon
