// The four driver requests as the program issues them, through the
// Control Program calls.
#pragma once

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "os2/dos/device.h"
#include "os2/drivers/ibms506/ibms506.h"
#include "os2.h"

namespace testing_ibms506 {

inline constexpr APIRET kNoDevice = 0xFF02;
inline constexpr APIRET kNotSupported = 0xFF03;

// Registers the driver as the stand-in's start does, then opens it.
inline APIRET OpenDriver(HFILE& h) {
    os2::RegisterDevice("IBMS506$", os2::ibms506::OpenIbms506);
    ULONG action = 0;
    return DosOpen("\\DEV\\IBMS506$", &h, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                   OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr);
}

inline APIRET Request(HFILE h, ULONG cat, ULONG fn, int u, void* data, ULONG len, ULONG* outLen = nullptr) {
    uint8_t unit = uint8_t(0x80 + u);
    ULONG plen = 1;
    ULONG dlen = len;
    APIRET rc = DosDevIOCtl(h, cat, fn, &unit, plen, &plen, data, len, &dlen);
    if (outLen) *outLen = dlen;
    return rc;
}

inline uint16_t Get16(const uint8_t* p) { return uint16_t(p[0] | p[1] << 8); }
inline uint32_t Get32(const uint8_t* p) { return uint32_t(p[0] | p[1] << 8 | p[2] << 16 | uint32_t(p[3]) << 24); }

struct Identify {
    APIRET rc;
    uint8_t id[512];
    // The model as stored, in reading order (40 characters).
    std::string Model() const {
        std::string m(40, ' ');
        for (int i = 0; i < 40; i++) m[i] = char(id[54 + (i ^ 1)]);
        return m;
    }
    std::string TrimmedModel() const {
        std::string m = Model();
        while (!m.empty() && m.back() == ' ') m.pop_back();
        return m;
    }
};

inline Identify DoIdentify(HFILE h, int u) {
    Identify r;
    std::memset(r.id, 0, sizeof r.id);
    r.rc = Request(h, 0x90, 0x42, u, r.id, sizeof r.id);
    return r;
}

struct UnitInfo {
    APIRET rc;
    uint16_t port, irq, flags;
};

inline UnitInfo DoUnitInfo(HFILE h, int u) {
    uint8_t rec[18] = {};
    UnitInfo r;
    r.rc = Request(h, 0x90, 0x41, u, rec, sizeof rec);
    r.port = Get16(rec + 2);
    r.irq = Get16(rec + 6);
    r.flags = Get16(rec + 8);
    return r;
}

struct Counters {
    APIRET rc;
    uint32_t reads, writes, writeErrors, readErrors, seekErrors, sectorsRead, sectorsWritten;
    bool operator==(const Counters&) const = default;
};

// A counters record as the driver fills it, with the request's result.
inline Counters CountersFrom(APIRET rc, const uint8_t* rec) {
    Counters c;
    c.rc = rc;
    c.reads = Get32(rec + 2);
    c.writes = Get32(rec + 6);
    c.writeErrors = Get32(rec + 10);
    c.readErrors = Get32(rec + 14);
    c.seekErrors = Get32(rec + 18);
    c.sectorsRead = Get32(rec + 22);
    c.sectorsWritten = Get32(rec + 26);
    return c;
}

inline Counters DoCounters(HFILE h, int u) {
    uint8_t rec[78] = {};
    const APIRET rc = Request(h, 0x90, 0x40, u, rec, sizeof rec);
    return CountersFrom(rc, rec);
}

// Result and value; value is 0xDEADBEEF when the driver left it alone.
inline std::pair<APIRET, uint32_t> DoSmart(HFILE h, int u) {
    uint32_t value = 0xDEADBEEF;
    APIRET rc = Request(h, 0x80, 0x23, u, &value, sizeof value);
    return {rc, value};
}

}  // namespace testing_ibms506
