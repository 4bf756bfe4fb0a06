// One whole refresh of sixteen simulated disks whose figures all change at
// every tick, on the headless display: the timer tick, sampling (sixteen
// counters requests), the eight row texts, and the redraw of the window
// until PM is idle again. The wall time includes the test interface's idle
// detection; the process CPU time per refresh is the cost of the refresh.
//
// With --refreshes=N the program instead makes N refreshes in
// RefreshTimes and ends, for an instruction count of the refreshes alone
// (bench/refresh-instructions.sh): under callgrind, started with
// --instr-atstart=no, every thread is counted during them alone.
//
// VantrelMain runs once per process, so the program is started before the
// benchmarks run (which may call the function several times) and closed
// after them.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <string>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#endif

#include "os2/dos/clock.h"
#include "bench/ui/common.h"
#include "os2/pm/testing.h"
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
// A fixed count, well within the ticks whose figures all change.
BENCHMARK(BM_Refresh16Disks)->Iterations(500)->Unit(benchmark::kMicrosecond)->UseRealTime();

// Under callgrind (run with --instr-atstart=no) every thread is counted
// during the refreshes and only then (a no-op otherwise).
__attribute__((noinline)) void RefreshTimes(int n) {
#ifdef CALLGRIND_START_INSTRUMENTATION
    CALLGRIND_START_INSTRUMENTATION;
#endif
    for (int i = 0; i < n; i++) {
        os2::pm::testing::AdvanceTime(update);
        os2::pm::testing::WaitIdle();
    }
#ifdef CALLGRIND_STOP_INSTRUMENTATION
    CALLGRIND_STOP_INSTRUMENTATION;
#endif
}

int main(int argc, char** argv) {
    int refreshes = 0;
    for (int i = 1; i < argc; i++)
        if (std::string(argv[i]).rfind("--refreshes=", 0) == 0) refreshes = std::stoi(argv[i] + 12);
    if (!refreshes) benchmark::Initialize(&argc, argv);
    ui_bench::PrepareSixteenDisks();
    os2::clock::SetManual(true);
    auto program = ui_bench::StartProgram();
    os2::pm::testing::AdvanceTime(update);  // the first tick only primes
    os2::pm::testing::WaitIdle();
    if (refreshes) {
        RefreshTimes(refreshes);
        ui_bench::StopProgram(program);
        return 0;
    }
    benchmark::RunSpecifiedBenchmarks();
    ui_bench::StopProgram(program);
    benchmark::Shutdown();
    return 0;
}
