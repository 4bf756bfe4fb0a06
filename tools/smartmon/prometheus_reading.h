// Readings of a fleet disk: the unit's disk as the driver's prometheus
// back-end places it, its temperature and reallocated blocks from the
// textfile collector's series or the host's NVMe sensor.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "os2/drivers/ibms506/prometheus.h"
#include "tools/smartmon/reading.h"

namespace smartmon {

class FleetUnit {
public:
    // The disk on unit u of the setting's fleet, or nullptr when the fleet
    // has no unit u. Throws os2::ibms506::Error when the server gives no
    // usable answer.
    static std::unique_ptr<FleetUnit> Open(const std::string& setting, int unit);

    // A reading now; nullopt when the server gives no answer this time or
    // does not reach the disk's host (its target is not up).
    std::optional<Reading> Read(bool detail);

    // What Read makes of one answer (the server's time in it).
    static Reading FromAnswer(const os2::ibms506::prometheus::Answer& a,
                              const os2::ibms506::prometheus::FleetDisk& d, bool detail);

private:
    FleetUnit(const os2::ibms506::prometheus::Setting& s) : setting_(s), client_(s) {}
    os2::ibms506::prometheus::Setting setting_;
    os2::ibms506::prometheus::Client client_;
    os2::ibms506::prometheus::FleetDisk disk_;
};

}  // namespace smartmon
