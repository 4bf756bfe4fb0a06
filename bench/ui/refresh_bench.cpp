// One whole refresh of sixteen simulated disks on the headless display:
// the timer tick, sampling (sixteen counters requests), the eight row
// texts, and the redraw of the window until PM is idle again. The wall
// time includes the test interface's idle detection, which polls; the
// process CPU time per refresh is the cost of the refresh itself.
//
// VantrelMain runs once per process, so the program is started before the
// benchmarks run (which may call the function several times) and closed
// after them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include "clock.h"
#include "common.h"
#include "testing.h"
#include "vantrel.h"

static void BM_Refresh16Disks(benchmark::State& state) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (auto _ : state) {
        os2::pm::testing::AdvanceTime(update);
        os2::pm::testing::WaitIdle();
    }
    getrusage(RUSAGE_SELF, &after);
    // every thread of the process: the program's, PM's input thread and this one
    auto us = [](const timeval& tv) { return double(tv.tv_sec) * 1e6 + double(tv.tv_usec); };
    state.counters["process_cpu_us"] =
        benchmark::Counter(us(after.ru_utime) + us(after.ru_stime) - us(before.ru_utime) - us(before.ru_stime),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Refresh16Disks)->Unit(benchmark::kMicrosecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ui_bench::PrepareSixteenDisks();
    os2::clock::SetManual(true);
    std::thread program = ui_bench::StartProgram();
    os2::pm::testing::AdvanceTime(update);  // the first tick only primes
    os2::pm::testing::WaitIdle();
    benchmark::RunSpecifiedBenchmarks();
    ui_bench::StopProgram(program);
    benchmark::Shutdown();
    return 0;
}
