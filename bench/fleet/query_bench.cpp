// The prometheus back-end's requests against a live server (FLEET_URL,
// e.g. from bench/fleet/fleet.sh): the open (discovery and the first
// answer) and one refresh (the counters requests of sixteen units, one
// query) with matchers that select 16, 64 and 256 disks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "os2/drivers/ibms506/disks.h"

namespace ib = os2::ibms506;

namespace {

// The hosts are host1..host64 with four disks each.
std::string Matchers(int disks) {
    int hosts = disks / 4;
    std::string re;
    for (int h = 1; h <= hosts; h++) re += (h > 1 ? "|" : "") + std::string("host") + std::to_string(h) + ":9100";
    return "{instance=~\"" + re + "\"}";
}

double ProcessCpuUs() {
    timespec t;
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

std::string Setting(int disks) {
    const char* url = std::getenv("FLEET_URL");
    return std::string("prometheus:") + (url ? url : "http://127.0.0.1:9090") + Matchers(disks);
}

void Open(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(ib::OpenPrometheusDisks(Setting(int(state.range(0)))));
}

void Refresh(benchmark::State& state) {
    ib::PrometheusOptions patient;
    patient.boundMs = 10000;  // every refresh waits for its own answer
    auto disks = ib::OpenPrometheusDisks(Setting(int(state.range(0))), patient);
    double cpu0 = ProcessCpuUs();
    for (auto _ : state) {
        for (int u = 0; u < ib::kUnits; u++) {
            ib::Counters c;
            if (disks->ReadCounters(u, c) != NO_ERROR) state.SkipWithError("a counters request failed");
        }
    }
    // the driver's own thread does the request and reads the answer
    state.counters["process_cpu_us"] = benchmark::Counter((ProcessCpuUs() - cpu0) / double(state.iterations()));
}

}  // namespace

BENCHMARK(Open)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(Refresh)->Arg(16)->Arg(64)->Arg(256)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
