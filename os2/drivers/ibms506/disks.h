// Inside the driver: the back-end interface that the request dispatch of
// ibms506.cpp calls, the records' sizes and the driver's result codes.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>

#include "os2/drivers/ibms506/ibms506.h"

namespace os2::ibms506 {

// Driver results: 0xFF00 and the device error code.
inline constexpr APIRET kRcUnknownUnit = 0xFF01;
inline constexpr APIRET kRcNoDevice = 0xFF02;      // no device on the unit (or no longer)
inline constexpr APIRET kRcNotSupported = 0xFF03;  // the request or the unit cannot be served
inline constexpr APIRET kRcGeneralFailure = 0xFF0C;
// Ours: the request would reach the disk, but this process may not send it.
inline constexpr APIRET kRcNoRight = 0xFF10;

inline constexpr ULONG kIdentifySize = 512;
inline constexpr ULONG kUnitInfoSize = 18;
inline constexpr ULONG kCountersSize = 78;
inline constexpr ULONG kSmartSize = 4;

// ATA string fields in the identify block: model at byte 54, 40 bytes.
inline constexpr size_t kModelOffset = 54;
inline constexpr size_t kModelSize = 40;

struct Counters {
    uint32_t reads = 0, writes = 0;
    uint32_t writeErrors = 0, readErrors = 0, seekErrors = 0;
    uint32_t sectorsRead = 0, sectorsWritten = 0;
};

struct UnitInfo {
    uint16_t port = 0, irq = 0, flags = 0;
};
inline constexpr uint16_t kFlagAtapi = 0x0001;

// A back-end. u is the unit index 0..15. Each call returns 0 with its out
// filled, or a failure result; on failure the dispatch copies nothing back.
class Disks {
public:
    virtual ~Disks() = default;
    virtual APIRET Identify(int u, uint8_t (&id)[kIdentifySize]) = 0;
    virtual APIRET UnitInformation(int u, UnitInfo& out) = 0;
    virtual APIRET ReadCounters(int u, Counters& out) = 0;
    virtual APIRET SmartStatus(int u, uint32_t& value) = 0;
};

// Both throw Error for what the program must be stopped for.
std::unique_ptr<Disks> OpenSimDisks(const std::string& fixturePath);
// devRoot: where the device nodes are ("/dev"); a node is used only when it
// is the disk sysfs describes. helper: the status helper run when this
// process may not ask a disk itself ("" for none; smartmon /STATUS, which
// may hold the capabilities the program lacks).
std::unique_ptr<Disks> OpenLinuxDisks(const std::string& sysfsRoot, const std::string& devRoot,
                                      const std::string& helper = "");

// The status helper for this process: smartmon beside its own program
// file, else smartmon on PATH; "" when there is none.
std::string FindStatusHelper();

// Exit codes of smartmon /STATUS.
inline constexpr int kStatusGood = 0;
inline constexpr int kStatusFailing = 4;
inline constexpr int kStatusCannotReport = 5;
inline constexpr int kStatusNoRight = 6;
inline constexpr int kStatusNoAnswer = 7;  // asked, but the answer was none

// The prometheus back-end over the server that value ("prometheus:URL{...}")
// names. boundMs: the longest the window thread waits for an answer.
struct PrometheusOptions {
    long startTimeoutMs = 5000;  // each request of the open
    long timeoutMs = 10000;      // each request afterwards (on the driver's thread)
    int boundMs = 150;
};
std::unique_ptr<Disks> OpenPrometheusDisks(const std::string& value, const PrometheusOptions& options = {});

// The Device that checks and answers the four requests over a back-end.
std::unique_ptr<Device> MakeDriver(std::unique_ptr<Disks> disks);

// Little-endian stores into the records.
inline void Put16(uint8_t* p, uint16_t v) {
    p[0] = uint8_t(v);
    p[1] = uint8_t(v >> 8);
}
inline void Put32(uint8_t* p, uint32_t v) {
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(p, &v, 4);  // one store, not four
        return;
    }
    for (int i = 0; i < 4; i++) p[i] = uint8_t(v >> (8 * i));
}

// Stores text in an ATA string field: blank padded to size (even), each
// pair of characters swapped so the first sits in the word's high byte.
inline void PutAtaString(uint8_t* field, size_t size, const std::string& text) {
    for (size_t i = 0; i < size; i++) field[i ^ 1] = i < text.size() ? uint8_t(text[i]) : uint8_t(' ');
}

}  // namespace os2::ibms506
