// One counters request of the linux driver for this machine's first disk,
// and in the same run the floor: the disk's stat file, opened once, read
// with pread and its first seven figures parsed.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "os2/drivers/ibms506/ibms506.h"
#include "os2.h"

namespace {

// Times two ways to the same disk's counters, reading its stat file directly and asking the
// driver. FirstDisk picks the lowest unit that has a name and is not ATAPI; the file path needs
// that name, the driver request the unit number. Opening happens before the timed loops, and both
// results carry the disk's name as label so they can be paired.
int FirstDisk(std::string& name) {
    auto units = os2::ibms506::MapLinuxUnits("/sys");
    for (int u = 0; u < os2::ibms506::kUnits; u++) {
        if (!units[u].name.empty() && !units[u].atapi) {
            name = units[u].name;
            return u;
        }
    }
    return -1;
}

void BM_StatFileFloor(benchmark::State& state) {
    std::string name;
    if (FirstDisk(name) < 0) return state.SkipWithError("no disk in /sys/block");
    int fd = open(("/sys/block/" + name + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return state.SkipWithError("stat file cannot be opened");
    char buf[512];
    for (auto _ : state) {
        // Reading at offset 0 each time needs no seek; one byte is kept back for the null that
        // ends the text.
        ssize_t n = pread(fd, buf, sizeof buf - 1, 0);
        if (n <= 0) return state.SkipWithError("stat file cannot be read");
        buf[n] = 0;
        uint64_t f[7];
        char* p = buf;
        // strtoull leaves p behind the figure just read and skips the blanks before the next.
        for (auto& v : f) v = std::strtoull(p, &p, 10);
        benchmark::DoNotOptimize(f);
    }
    close(fd);
    state.SetLabel(name);
}
BENCHMARK(BM_StatFileFloor);

void BM_CountersRequest(benchmark::State& state) {
    std::string name;
    int u = FirstDisk(name);
    if (u < 0) return state.SkipWithError("no disk in /sys/block");
    setenv("OS2_IBMS506", "linux", 1);
    unsetenv("OS2_SYSFS");
    HFILE h = 0;
    ULONG action = 0;
    // The name must be registered before DosOpen asks for it.
    os2::RegisterDevice("IBMS506$", os2::ibms506::OpenIbms506);  // as the stand-in's start does
    if (DosOpen("\\DEV\\IBMS506$", &h, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS, 0x00C0, nullptr) != 0)
        return state.SkipWithError("DosOpen failed");
    // The unit number sits in the low bits: unit 2 gives 0x82.
    uint8_t parm = uint8_t(0x80 + u);
    ULONG plen = 1;
    uint8_t counters[78];
    for (auto _ : state) {
        // The call overwrites len with the returned length, so it is set anew each pass.
        ULONG len = sizeof counters;
        APIRET rc = DosDevIOCtl(h, 0x90, 0x40, &parm, plen, &plen, counters, sizeof counters, &len);
        if (rc != 0) return state.SkipWithError("counters request failed");
        benchmark::DoNotOptimize(counters);
    }
    DosClose(h);
    state.SetLabel(name);
}
BENCHMARK(BM_CountersRequest);

}  // namespace

BENCHMARK_MAIN();
