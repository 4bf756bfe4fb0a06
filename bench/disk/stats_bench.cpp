// The cost of one GetUnitStats call: 16 simulated disks through the sim
// driver, and this machine's disks through the linux driver, beside the
// bare read of one disk's block statistics (what the driver cannot beat).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <unistd.h>

#include "os2/system/system.h"
#include "vantrel.h"

namespace {

std::string fixturePath;

void WriteFixture16() {
    char tmpl[] = "/tmp/vantrel-bench-XXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return;
    std::string json = R"({ "units": [)";
    for (int u = 0; u < 16; u++) {
        json += std::string(u ? "," : "") + R"({ "unit": )" + std::to_string(u) + R"(, "model": "Zentro ZD800A-)" +
                std::to_string(u) + R"(" })";
    }
    json += "] }";
    if (write(fd, json.data(), json.size()) != ssize_t(json.size())) perror("fixture");
    close(fd);
    fixturePath = tmpl;
}

// Opens the driver with the given back-end and discovers its units.
bool OpenAndDiscover(const char* backend) {
    static const bool started = [] {  // as the executable's main begins
        os2::system::Start();
        InitGlobals();
        return true;
    }();
    (void)started;
    if (backend) setenv("OS2_IBMS506", backend, 1);
    else unsetenv("OS2_IBMS506");
    if (hDevice) DosClose(hDevice);
    memset(sd, 0, sizeof sd);
    ULONG action;
    if (DosOpen(DRIVER_DEVICE, &hDevice, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr) != 0)
        return false;
    GetValidUnits();
    options = OPT_TITLEBAR;  // counters only: no S.M.A.R.T. request wakes a disk
    update = 1000;
    return true;
}

void BM_GetUnitStats_Sim16(benchmark::State& state) {
    if (fixturePath.empty()) WriteFixture16();
    if (!OpenAndDiscover(("sim:" + fixturePath).c_str()) || NumUnits != 16) {
        state.SkipWithError("sim driver with 16 units not available");
        return;
    }
    for (auto _ : state) {
        GetUnitStats();
        benchmark::DoNotOptimize(sd[15].CurrentReadOps);
    }
    state.counters["units"] = NumUnits;
}
BENCHMARK(BM_GetUnitStats_Sim16);

void BM_GetUnitStats_RealDisks(benchmark::State& state) {
    if (!OpenAndDiscover(nullptr) || NumUnits == 0) {
        state.SkipWithError("no disk found by the linux driver");
        return;
    }
    for (auto _ : state) {
        GetUnitStats();
        benchmark::DoNotOptimize(sd[0].CurrentReadOps);
    }
    state.counters["units"] = NumUnits;
}
BENCHMARK(BM_GetUnitStats_RealDisks);

// The floor: one pread of a whole disk's stat file, the file kept open.
void BM_StatFileRead_Floor(benchmark::State& state) {
    const char* names[] = {"vda", "sda", "nvme0n1", "xvda", "hda"};
    int fd = -1;
    for (const char* n : names) {
        fd = open((std::string("/sys/block/") + n + "/stat").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) break;
    }
    if (fd < 0) {
        state.SkipWithError("no disk stat file");
        return;
    }
    char buf[512];
    for (auto _ : state) benchmark::DoNotOptimize(pread(fd, buf, sizeof buf, 0));
    close(fd);
}
BENCHMARK(BM_StatFileRead_Floor);

}  // namespace

int main(int argc, char** argv) {
    // Discovery logs its closing line; keep it out of the caller's directory.
    char tmpl[] = "/tmp/vantrel-bench-log-XXXXXX";
    if (mkdtemp(tmpl) && chdir(tmpl) != 0) perror(tmpl);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (!fixturePath.empty()) unlink(fixturePath.c_str());
    unlink("vantrel.log");
    rmdir(tmpl);
    return 0;
}
