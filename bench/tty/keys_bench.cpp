// The terminal's key parser fed what no terminal sends for a key: an
// unfinished sequence of megabytes ("ESC [" and then "1;" without end),
// in reads of 4096 bytes as the back-end makes them. The cost per byte
// stays the same however long the sequence grows (linear: Complexity
// reports O(N)).
#include <benchmark/benchmark.h>

#include <string>

#include "os2/pm/tty/keys.h"

namespace {

void BM_EndlessSequence(benchmark::State& state) {
    const size_t total = size_t(state.range(0));
    std::string chunk;
    while (chunk.size() < 4096) chunk += "1;";
    for (auto _ : state) {
        os2::tty::InputParser p;
        p.Feed("\x1b[", 2);
        for (size_t fed = 0; fed < total; fed += chunk.size()) p.Feed(chunk.data(), chunk.size());
        p.Feed("~", 1);
        os2::tty::TermEvent ev;
        benchmark::DoNotOptimize(p.Next(ev));
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(total));
    state.SetComplexityN(int64_t(total));
}
BENCHMARK(BM_EndlessSequence)->RangeMultiplier(4)->Range(64 << 10, 8 << 20)->Complexity(benchmark::oN);

// Ordinary typing and pointer motion, for comparison.
void BM_KeysAndMotion(benchmark::State& state) {
    std::string chunk;
    while (chunk.size() < 4096) chunk += "a\xc3\xa9\x1b[A\x1b[<35;12;7M";
    for (auto _ : state) {
        os2::tty::InputParser p;
        p.Feed(chunk.data(), chunk.size());
        os2::tty::TermEvent ev;
        while (p.Next(ev)) benchmark::DoNotOptimize(ev);
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(chunk.size()));
}
BENCHMARK(BM_KeysAndMotion);

}  // namespace

BENCHMARK_MAIN();
