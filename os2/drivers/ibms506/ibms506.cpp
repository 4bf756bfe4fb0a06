// The driver's front: which back-end the settings select, and the request
// dispatch that checks the parameter packet and the buffer lengths before a
// back-end sees a request. Back-ends fill a record of their own; only a
// request that succeeds is copied into the caller's buffer, so a failing
// one leaves it untouched.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <sys/stat.h>

#include "os2/drivers/ibms506/disks.h"
#include "os2/base/fatal.h"
#include "os2/drivers/ibms506/prometheus.h"

namespace os2::ibms506 {

// Prefixes are matched at position 0 only, and "sim:" needs at least one character after it:
// "sim:a.txt" gives the fixture "a.txt", while a bare "sim:" falls through to the throw like any
// other unknown value.
DriverSetting ParseDriverSetting(const std::string& value) {
    DriverSetting b;
    if (value.empty() || value == "linux") return b;
    if (value.rfind("sim:", 0) == 0 && value.size() > 4) {
        b.kind = DriverSetting::Kind::Sim;
        b.fixture = value.substr(4);
        return b;
    }
    if (value.rfind("prometheus:", 0) == 0) {
        prometheus::ParseSetting(value);  // a value that is no setting is refused here
        b.kind = DriverSetting::Kind::Prometheus;
        // Kept whole, prefix included, because OpenPrometheusDisks takes the value in that form;
        // the sim fixture above is stored without its prefix.
        b.value = value;
        return b;
    }
    throw Error("OS2_IBMS506: value \"" + value +
                "\" is not understood (use \"linux\", \"sim:PATH\" or \"prometheus:URL\")");
}

// An unset variable is passed on as "", since a std::string cannot be built from a null pointer,
// and so selects the same back-end as "linux".
DriverSetting DriverSettingFromEnvironment() {
    const char* v = std::getenv("OS2_IBMS506");
    return ParseDriverSetting(v ? v : "");
}

// An empty OS2_SYSFS counts as unset. CheckSysfsSetting makes the same test, and the two must
// agree or the tree that is checked is not the tree that is opened.
std::string SysfsRoot() {
    const char* v = std::getenv("OS2_SYSFS");
    return v && *v ? v : "/sys";
}

namespace {

// A tree named by OS2_SYSFS must be one: a wrong path would look like a
// machine without disks.
void CheckSysfsSetting() {
    const char* v = std::getenv("OS2_SYSFS");
    if (!v || !*v) return;
    struct stat st;
    std::string block = std::string(v) + "/block";
    // stat follows symbolic links, so a block entry that links to a directory passes.
    if (stat(block.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
        throw Error(std::string("OS2_SYSFS: value \"") + v + "\" is not a sysfs tree (it has no block directory)");
}

enum class Request { Identify, UnitInfo, Counters, Smart, Unknown };

// Category and function must match as a pair: function 0x40 is known under 0x90 but not under
// 0x80.
Request Classify(ULONG category, ULONG function) {
    if (category == 0x90 && function == 0x42) return Request::Identify;
    if (category == 0x90 && function == 0x41) return Request::UnitInfo;
    if (category == 0x90 && function == 0x40) return Request::Counters;
    if (category == 0x80 && function == 0x23) return Request::Smart;
    return Request::Unknown;
}

// One size serves as the least buffer IOCtl accepts, the bytes it clears and copies, and the
// length it reports. It may not exceed kIdentifySize, the size of IOCtl's local record.
ULONG RecordSize(Request r) {
    switch (r) {
    case Request::Identify: return kIdentifySize;
    case Request::UnitInfo: return kUnitInfoSize;
    case Request::Counters: return kCountersSize;
    case Request::Smart: return kSmartSize;
    default: return 0;
    }
}

// Bytes 4 to 5 and 10 to 17 are not written here; they are zero because IOCtl clears the record
// first.
void PutUnitInfo(uint8_t* rec, const UnitInfo& ui) {
    Put16(rec + 0, 0);  // record revision 0: task-file base and device control port
    Put16(rec + 2, ui.port);
    Put16(rec + 6, ui.irq);
    Put16(rec + 8, ui.flags);
}

// The counters start at byte 2, so they are not aligned for 32-bit access and must go through
// Put32. The last one ends before byte 30; the rest of the 78 bytes stays as IOCtl cleared it.
void PutCounters(uint8_t* rec, const Counters& c) {
    Put32(rec + 2, c.reads);
    Put32(rec + 6, c.writes);
    Put32(rec + 10, c.writeErrors);
    Put32(rec + 14, c.readErrors);
    Put32(rec + 18, c.seekErrors);
    Put32(rec + 22, c.sectorsRead);
    Put32(rec + 26, c.sectorsWritten);
}

class Driver : public Device {
public:
    explicit Driver(std::unique_ptr<Disks> disks) : disks_(std::move(disks)) {}

    APIRET IOCtl(ULONG category, ULONG function, void* pParams, ULONG cbParmLenMax, ULONG* pcbParmLen, void* pData,
                 ULONG cbDataLenMax, ULONG* pcbDataLen) override {
        Request req = Classify(category, function);
        if (req == Request::Unknown) return kRcNotSupported;
        // The smaller of the two lengths counts, so a caller that passes a current length of 0 is
        // refused even when its maximum is larger.
        ULONG parmLen = pcbParmLen ? std::min(*pcbParmLen, cbParmLenMax) : cbParmLenMax;
        if (!pParams || parmLen < 1) return ERROR_INVALID_PARAMETER;
        uint8_t unit = *static_cast<const uint8_t*>(pParams);
        if (pcbParmLen) *pcbParmLen = 1;
        if (unit < 0x80 || unit > 0x8F) return kRcUnknownUnit;
        ULONG size = RecordSize(req);
        if (!pData) return ERROR_INVALID_PARAMETER;
        if (cbDataLenMax < size) return ERROR_BUFFER_OVERFLOW;

        // Unit bytes 0x80 to 0x8F become back-end indexes 0 to 15; 0x83 gives 3.
        int u = unit - 0x80;
        uint8_t rec[kIdentifySize];
        std::memset(rec, 0, size);  // what goes back: a counters record is a seventh of an identify block
        APIRET rc;
        {
            // Back-end calls through this driver run one at a time. The lock ends before the copy
            // to the caller, which needs only the local record.
            std::lock_guard<std::mutex> g(lock_);
            switch (req) {
            case Request::Identify: rc = disks_->Identify(u, rec); break;
            case Request::UnitInfo: {
                UnitInfo ui;
                rc = disks_->UnitInformation(u, ui);
                if (rc == NO_ERROR) PutUnitInfo(rec, ui);
                break;
            }
            case Request::Counters: {
                Counters c;
                rc = disks_->ReadCounters(u, c);
                if (rc == NO_ERROR) PutCounters(rec, c);
                break;
            }
            // Only Smart gets here, as Unknown has already returned; a new Request value needs its
            // own case or it would be answered as a SMART query.
            default: {
                uint32_t value = 0;
                rc = disks_->SmartStatus(u, value);
                if (rc == NO_ERROR) Put32(rec, value);
                break;
            }
            }
        }
        if (rc != NO_ERROR) return rc;
        std::memcpy(pData, rec, size);
        // Set on success only; a failed request leaves the caller's data length as it was.
        if (pcbDataLen) *pcbDataLen = size;
        return NO_ERROR;
    }

private:
    std::mutex lock_;
    std::unique_ptr<Disks> disks_;
};

}  // namespace

std::unique_ptr<Device> MakeDriver(std::unique_ptr<Disks> disks) { return std::make_unique<Driver>(std::move(disks)); }

APIRET OpenIbms506(std::unique_ptr<Device>& out) {
    try {
        DriverSetting setting = DriverSettingFromEnvironment();
        if (setting.kind == DriverSetting::Kind::Sim)
            out = MakeDriver(OpenSimDisks(setting.fixture));
        else if (setting.kind == DriverSetting::Kind::Prometheus)
            out = MakeDriver(OpenPrometheusDisks(setting.value));
        else {
            // Checked before the back-end opens, and only on this branch, so a wrong OS2_SYSFS
            // does not stop a sim or prometheus setting.
            CheckSysfsSetting();
            out = MakeDriver(OpenLinuxDisks(SysfsRoot(), "/dev", FindStatusHelper()));
        }
    } catch (const Error& e) {
        Fatal(e.what());
    }
    return NO_ERROR;
}

}  // namespace os2::ibms506
