// Temperatures of fleet disks (prometheus_reading.h).
#include "tools/smartmon/prometheus_reading.h"

#include <cmath>

namespace smartmon {

namespace prom = os2::ibms506::prometheus;

// Turns a Prometheus server's answers into readings of one fleet disk. Open parses the setting,
// discovers the fleet through the new object's own client and keeps the disk at the unit's index,
// so Read can later ask for that disk alone. Read fetches all the series in one query, gives up
// when the host is not up, and hands the samples to FromAnswer, which uses nothing but its
// arguments.
std::unique_ptr<FleetUnit> FleetUnit::Open(const std::string& value, int unit) {
    prom::Setting s = prom::ParseSetting(value);
    std::unique_ptr<FleetUnit> f(new FleetUnit(s));
    prom::Fleet fleet = prom::Discover(f->client_, s);
    if (unit < 0 || size_t(unit) >= fleet.disks.size()) return nullptr;
    f->disk_ = fleet.disks[unit];
    return f;
}

Reading FleetUnit::FromAnswer(const prom::Answer& a, const prom::FleetDisk& d, bool detail) {
    bool nvme = d.device.rfind("nvme", 0) == 0;
    // The search starts at 4 to pass the n of "nvme" itself: "nvme0n1" gives "nvme0", matched
    // below as chip "nvme_nvme0".
    std::string controller = nvme ? d.device.substr(0, d.device.find('n', 4)) : "";
    std::optional<double> smartTemp, nvmeTemp, hwmonTemp;
    double realloc = -1;  // -1: none
    for (const prom::Sample& s : a.samples) {
        // Samples of other hosts and NaN or infinite values are dropped here, so lround below gets
        // a finite number.
        if (!prom::SameTarget(s, d) || !std::isfinite(s.value)) continue;
        const std::string& name = s.Label("__name__");
        if (name == "node_hwmon_temp_celsius") {
            // the NVMe controller's composite sensor
            if (nvme && s.Label("chip") == "nvme_" + controller && s.Label("sensor") == "temp1") hwmonTemp = s.value;
            // Hwmon samples are matched by chip and never reach the disk test below.
            continue;
        }
        if (!prom::SeriesOfDisk(s, d)) continue;
        if (name == "smartmon_temperature_celsius_raw_value") smartTemp = s.value;
        else if (name == "nvme_temperature_celsius") nvmeTemp = s.value;
        else if (name == "smartmon_reallocated_sector_ct_raw_value") realloc = s.value;
    }
    // textfile series that are long out of date say nothing of the disk now
    auto fresh = [&](bool ofNvme) {
        // A time of 0 or less counts as fresh. Age is measured against the answer's own time, not
        // this machine's clock.
        double t = prom::TextfileTime(a.samples, d, ofNvme);
        return t <= 0 || a.time - t <= prom::kTextfileMaxAge;
    };
    // The sector count comes from the same textfile as the SMART temperature and goes stale with
    // it.
    if (!fresh(false)) smartTemp.reset(), realloc = -1;
    if (!fresh(true)) nvmeTemp.reset();

    Reading r;
    r.text = prom::Host(d.instance) + " " + d.device;
    std::optional<double> t;
    std::string source;
    // The first source present wins: SMART, then the nvme log, then hwmon.
    if (smartTemp) t = smartTemp, source = "SMART";
    else if (nvmeTemp) t = nvmeTemp, source = "nvme log";
    else if (hwmonTemp) t = hwmonTemp, source = "hwmon";
    if (!t) return r;  // N/A
    r.kind = Reading::Kind::Temperature;
    r.celsius = int(std::lround(*t));
    // Capped first, because converting a double beyond the range of uint32_t is undefined; a
    // missing count is reported as 0.
    r.reallocated = realloc >= 0 ? uint32_t(std::min(realloc, 4294967295.0)) : 0;
    if (detail) r.text += " " + source;
    return r;
}

std::optional<Reading> FleetUnit::Read(bool detail) {
    std::string target = prom::TargetSelector({disk_});
    std::string expr = "{__name__=~\"smartmon_temperature_celsius_raw_value|smartmon_reallocated_sector_ct_raw_value|"
                       "smartmon_smartctl_run|nvme_temperature_celsius|node_hwmon_temp_celsius|"
                       "node_textfile_mtime_seconds|up\"," + target + "}";
    prom::Answer a;
    std::string error;
    if (!client_.Query(expr, prom::kStartTimeoutMs, a, error)) return std::nullopt;
    // a host that is down for now has not lost its temperature
    bool up = false;
    // An answer without an up sample for this host leaves up false and counts as down.
    for (const prom::Sample& s : a.samples)
        if (s.Label("__name__") == "up" && prom::SameTarget(s, disk_)) up = s.value == 1;
    if (!up) return std::nullopt;
    return FromAnswer(a, disk_, detail);
}

}  // namespace smartmon
