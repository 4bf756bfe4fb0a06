// A fake disk driver behind "\DEV\IBMS506$" for the disk tests: each unit
// answers as its FakeUnit says, and every request is recorded so a test can
// compare what was asked with what should have been.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "tests/support/log.h"
#include "tests/support/program.h"
#include "vantrel.h"

struct FakeCounts {
    ULONG reads = 0, writes = 0, sectorsRead = 0, sectorsWritten = 0;
    ULONG readErrors = 0, writeErrors = 0, seekErrors = 0;
};

struct FakeSmart {
    ULONG rc = 0;
    ULONG value = 0;
};

struct FakeUnit {
    ULONG identifyRc = DRV_NO_DEVICE;
    // The model's 40 characters in reading order; stored swapped in pairs
    // as the identify block holds them. Padded with blanks.
    std::string model;
    bool fillIdentify = true;  // false: the buffer is left as it came
    ULONG infoRc = 0;
    bool fillInfo = true;
    USHORT flags = 0, port = 0, irq = 0;
    ULONG countersRc = 0;
    std::vector<FakeCounts> counters;  // one per request; the last repeats
    std::vector<FakeSmart> smart;      // one per request; the last repeats
};

struct FakeRequest {
    ULONG category, function;
    int unit;  // physical unit number
    ULONG parmLenMax, dataLenMax;
    bool dataZeroed;  // the data buffer held only zero bytes
};

struct FakeDriver {
    std::array<FakeUnit, MAX_UNITS> units;
    int probeStop = MAX_UNITS;       // identify answers 0xFF03 from this index on
    ULONG writeBackLength = ~0u;     // when set, written into every in/out length
    std::vector<FakeRequest> requests;
    size_t countersServed[MAX_UNITS] = {};
    size_t smartServed[MAX_UNITS] = {};

    // Requests of one kind, in order.
    std::vector<FakeRequest> Of(ULONG category, ULONG function) const;
};

extern FakeDriver fake;

using support::IsStampAt;
using support::StampedLogLines;

// Puts the fake in place of the real driver, resets it and opens it into
// hDevice.
void OpenFakeDriver();

// Each test runs in a fresh empty directory of its own, on a freshly
// started stand-in, with the program's globals at their start values;
// the directory goes at the next start or the process's end.
void StartFresh();
