// smartmon: the temperature tool. One copy runs per disk; every DELAY
// seconds (the first at once) it sends one report for its unit through the
// pipe "\PIPE\IBMHDD", waiting its turn while another copy holds the pipe.
//
//   smartmon /N /TM /DETAIL /DELAY:S [/F]
//   smartmon /STATUS /N    the disk's S.M.A.R.T. status as the exit code
//                          (for the driver, when it may not ask the disk)
//
// Exit codes: 0, 1 bad arguments or settings, 2 no such unit, 3 the pipe's
// server is gone; a sim unit's { "exit": K } ends it with K at once.
#include <cstdio>
#include <string>

#include "os2/drivers/ibms506/ibms506.h"
#include "os2.h"
#include "tools/smartmon/prometheus_reading.h"
#include "tools/smartmon/reading.h"

namespace {

const char kPipe[] = "\\PIPE\\IBMHDD";
constexpr ULONG kTurnMs = 120000;  // the longest wait for one report's turn
constexpr int kNotAvailableDelays = 3;  // after "N/A", wait this many delays to be ended

enum class Sent { Ok, Busy, Gone };

Sent Send(const std::string& report, ULONG budgetMs) {
    // Counted in waits, not clock readings, so this bound holds on any clock.
    ULONG waited = 0;
    for (;;) {
        HFILE h = 0;
        ULONG action = 0;
        APIRET rc = DosOpen(kPipe, &h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_FAIL_IF_NEW,
                            OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE, nullptr);
        if (rc == NO_ERROR) {
            ULONG written = 0;
            rc = DosWrite(h, report.data(), (ULONG)report.size(), &written);
            DosClose(h);
            return rc == NO_ERROR ? Sent::Ok : Sent::Busy;
        }
        if (rc == ERROR_PATH_NOT_FOUND || rc == ERROR_FILE_NOT_FOUND) return Sent::Gone;
        if (waited >= budgetMs) return Sent::Busy;
        if (rc == ERROR_PIPE_BUSY) {
            DosWaitNPipe(kPipe, 1000);
        } else {
            DosSleep(1000);
        }
        waited += 1000;
    }
}

int Run(const smartmon::Args& args) {
    os2::ibms506::DriverSetting setting;
    try {
        setting = os2::ibms506::DriverSettingFromEnvironment();
    } catch (const os2::ibms506::Error& e) {
        fprintf(stderr, "%s\n", e.what());
        return smartmon::kExitBadArguments;
    }
    bool sim = setting.kind == os2::ibms506::DriverSetting::Kind::Sim;
    bool fleet = setting.kind == os2::ibms506::DriverSetting::Kind::Prometheus;
    // The unit keeps the disk it had at the start, as in the driver.
    std::optional<os2::ibms506::LinuxUnit> disk;
    std::unique_ptr<smartmon::FleetUnit> fleetDisk;
    if (fleet) {
        try {
            fleetDisk = smartmon::FleetUnit::Open(setting.value, args.unit);
        } catch (const os2::ibms506::Error& e) {
            fprintf(stderr, "%s\n", e.what());
            return smartmon::kExitBadArguments;
        }
        if (!fleetDisk) {
            fprintf(stderr, "smartmon: no disk on unit %d\n", args.unit);
            return smartmon::kExitUnknownUnit;
        }
    } else if (!sim && !(disk = smartmon::LinuxDisk(args.unit))) {
        fprintf(stderr, "smartmon: no disk on unit %d\n", args.unit);
        return smartmon::kExitUnknownUnit;
    }
    for (;;) {
        std::optional<smartmon::Reading> reading;
        try {
            if (fleet) {
                reading = fleetDisk->Read(args.detail);
                if (!reading) {  // no answer this time: the last report stands
                    DosSleep(args.delay * 1000);
                    continue;
                }
            } else {
                reading = sim ? smartmon::ReadSim(setting.fixture, args.unit) : smartmon::ReadLinuxDisk(*disk, args.detail);
            }
        } catch (const os2::ibms506::Error& e) {
            fprintf(stderr, "%s\n", e.what());
            return smartmon::kExitBadArguments;
        }
        if (!reading) {
            fprintf(stderr, "smartmon: no disk on unit %d\n", args.unit);
            return smartmon::kExitUnknownUnit;
        }
        if (reading->kind == smartmon::Reading::Kind::Exit) {
            // A code the host would cut to 8 bits must not come out as 0.
            int k = reading->exitCode;
            return k >= 0 && k <= 255 ? k : 255;
        }
        *reading = smartmon::Plausible(*reading);
        std::string report = smartmon::FormatReport(args.unit, *reading, args.fahrenheit);
        if (reading->kind == smartmon::Reading::Kind::NotAvailable) {
            // The program ends a tool whose drive has no temperature; wait
            // for that a bounded time, trying again while the pipe is busy.
            ULONG left = (ULONG)kNotAvailableDelays * args.delay * 1000;
            Sent s = Send(report, left);
            if (s == Sent::Gone) return smartmon::kExitNoPipe;
            DosSleep(left);
            return 0;
        }
        if (Send(report, kTurnMs) == Sent::Gone) return smartmon::kExitNoPipe;
        if (!args.monitor) return 0;
        DosSleep(args.delay * 1000);
    }
}

}  // namespace

int main(int argc, char** argv) {
    smartmon::Args args;
    std::string error;
    if (!smartmon::ParseArgs(argc - 1, argv + 1, args, error)) {
        fprintf(stderr, "smartmon: %s\nusage: smartmon /UNIT /TM /DETAIL /DELAY:SECONDS [/F]\n", error.c_str());
        return smartmon::kExitBadArguments;
    }
    if (args.unit >= os2::ibms506::kUnits) {
        fprintf(stderr, "smartmon: no unit %d\n", args.unit);
        return smartmon::kExitUnknownUnit;
    }
    if (args.status) return smartmon::StatusExitCode(args.unit);
    return Run(args);
}
