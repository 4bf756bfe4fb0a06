// The whole process over 60 refreshes at a 1-second interval, in real
// time: CPU time (user and system) and peak resident memory, as the
// kernel counts them for this process, which runs nothing else.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <chrono>

#include "bench/ui/common.h"
#include "vantrel.h"

static double Seconds(const timeval& tv) { return double(tv.tv_sec) + tv.tv_usec / 1e6; }

static void BM_SixtyTicksAtOneSecond(benchmark::State& state) {
    static bool ran = false;  // VantrelMain runs once per process
    for (auto _ : state) {
        if (ran) {
            state.SkipWithError("the program runs once per process");
            break;
        }
        ran = true;
        rusage before{}, after{};
        getrusage(RUSAGE_SELF, &before);
        auto program = ui_bench::StartProgram();
        std::this_thread::sleep_for(std::chrono::milliseconds(60 * 1000 + 500));
        ui_bench::StopProgram(program);
        getrusage(RUSAGE_SELF, &after);
        double user = Seconds(after.ru_utime) - Seconds(before.ru_utime);
        double sys = Seconds(after.ru_stime) - Seconds(before.ru_stime);
        state.counters["cpu_user_s"] = user;
        state.counters["cpu_sys_s"] = sys;
        state.counters["cpu_percent"] = 100.0 * (user + sys) / 60.5;
        state.counters["peak_rss_kib"] = double(after.ru_maxrss);
        state.counters["refresh_phase"] = first;  // 2: the ticks redrew
    }
}
BENCHMARK(BM_SixtyTicksAtOneSecond)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    ui_bench::PrepareSixteenDisks();
    update = 1000;  // no stored window, so the setting is kept
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
