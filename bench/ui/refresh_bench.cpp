// One whole refresh of sixteen simulated disks on the headless display:
// the timer tick, sampling (sixteen counters requests), the eight row
// texts, and the redraw of the window until PM is idle again.
#include <benchmark/benchmark.h>

#include "clock.h"
#include "common.h"
#include "testing.h"
#include "vantrel.h"

static void BM_Refresh16Disks(benchmark::State& state) {
    ui_bench::PrepareSixteenDisks();
    os2::clock::SetManual(true);
    std::thread program = ui_bench::StartProgram();
    os2::pm::testing::AdvanceTime(update);  // the first tick only primes
    os2::pm::testing::WaitIdle();

    for (auto _ : state) {
        os2::pm::testing::AdvanceTime(update);
        os2::pm::testing::WaitIdle();
    }
    state.counters["row_chars"] = 128;
    ui_bench::StopProgram(program);
}
BENCHMARK(BM_Refresh16Disks)->Unit(benchmark::kMicrosecond)->UseRealTime();

BENCHMARK_MAIN();
