// The temperature tool's reading of a fleet disk from one answer of the
// server: which series give the temperature and the reallocated blocks.
#include <gtest/gtest.h>

#include "tools/smartmon/prometheus_reading.h"

namespace prom = os2::ibms506::prometheus;

namespace {

// The labels come in by value so the three common ones can be added here, overwriting any of the
// same name. The default instance matches the disk the test asks about, so a case belongs to
// another host just by passing a different instance.
prom::Sample S(const std::string& name, std::map<std::string, std::string> labels, double value,
               const std::string& instance = "h:9100") {
    labels["__name__"] = name;
    labels["instance"] = instance;
    labels["job"] = "node";
    return prom::Sample{labels, value};
}

TEST(FleetReading, TemperatureAndReallocatedFromTheHostsSeries) {
    // A fixed answer time keeps ages exact: the last case puts its smartctl run at 50000 - 10800 =
    // 39200.
    const double now = 50000;
    struct Case {
        const char* name;
        const char* device;
        std::vector<prom::Sample> samples;
        // When false, no temperature reading is expected, and the two values below are not
        // compared.
        bool temperature;
        // Whole degrees, to the nearest: the NVMe log's 44.6 is expected as 45.
        int celsius;
        uint32_t reallocated;
    } cases[] = {
        {"smartmon", "sda",
         {S("smartmon_temperature_celsius_raw_value", {{"disk", "/dev/sda"}, {"smart_id", "194"}}, 37),
          S("smartmon_reallocated_sector_ct_raw_value", {{"disk", "/dev/sda"}}, 8),
          S("smartmon_temperature_celsius_raw_value", {{"disk", "/dev/sdb"}}, 55)},
         true, 37, 8},
        {"nvme log", "nvme0n1", {S("nvme_temperature_celsius", {{"device", "nvme0n1"}}, 44.6)}, true, 45, 0},
        {"nvme sensor", "nvme1n1",
         {S("node_hwmon_temp_celsius", {{"chip", "nvme_nvme1"}, {"sensor", "temp1"}}, 39),
          S("node_hwmon_temp_celsius", {{"chip", "nvme_nvme1"}, {"sensor", "temp2"}}, 70),
          S("node_hwmon_temp_celsius", {{"chip", "nvme_nvme0"}, {"sensor", "temp1"}}, 60)},
         true, 39, 0},
        {"none", "sdc", {S("node_hwmon_temp_celsius", {{"chip", "nvme_nvme0"}, {"sensor", "temp1"}}, 60)}, false, 0, 0},
        {"another host's", "sda",
         {S("smartmon_temperature_celsius_raw_value", {{"disk", "/dev/sda"}}, 37, "other:9100")}, false, 0, 0},
        {"three hours old", "sda",
         {S("smartmon_temperature_celsius_raw_value", {{"disk", "/dev/sda"}}, 37),
          S("smartmon_smartctl_run", {{"disk", "/dev/sda"}}, now - 3 * 3600)},
         false, 0, 0},
    };
    for (const Case& c : cases) {
        prom::Answer a{now, c.samples};
        prom::FleetDisk d{"h:9100", "node", c.device, "M"};
        smartmon::Reading r = smartmon::FleetUnit::FromAnswer(a, d, true);
        EXPECT_EQ(r.kind == smartmon::Reading::Kind::Temperature, c.temperature) << c.name;
        // A reading of another kind has no values to compare.
        if (!c.temperature) continue;
        EXPECT_EQ(r.celsius, c.celsius) << c.name;
        EXPECT_EQ(r.reallocated, c.reallocated) << c.name;
        // rfind from position 0 is a prefix test: the text must begin with the host without its
        // port, then the device, as in "h sda".
        EXPECT_EQ(r.text.rfind(std::string("h ") + c.device, 0), 0u) << r.text;
    }
}

}  // namespace
