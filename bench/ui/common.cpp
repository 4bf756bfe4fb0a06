/*
 * Sets up and drives the program that the benchmarks measure. PrepareSixteenDisks must run first,
 * because it creates the folder and the disk fixture that the program started by StartProgram then
 * samples. StartProgram hands the running program to the caller, who gives it back to StopProgram.
 * A failed setup or an expired wait aborts the process, so no figures come from a half-started
 * program.
 */
#include "bench/ui/common.h"

#include <stdlib.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>

#include "os2/pm/headless/headless.h"
#include "os2.h"
#include "os2/system/system.h"
#include "os2/pm/testing.h"
#include "tests/support/files.h"
#include "tests/support/fresh.h"
#include "vantrel.h"

namespace ui_bench {

std::string PrepareSixteenDisks() {
    // the tests' fresh start: a private folder, the sandbox, the headless display
    const std::string dir = support::FreshStart("vantrel-bench");
    if (dir.empty()) abort();
    mkdir((dir + "/path").c_str(), 0700);
    // PATH is replaced, not extended, so a lookup by name no longer reaches the host's installed
    // commands.
    setenv("PATH", (dir + "/path").c_str(), 1);

    // Every figure of every disk changes at every tick: each counters
    // request answers the next record, whose steps differ from the last.
    nlohmann::json units = nlohmann::json::array();
    for (int u = 0; u < 16; u++) {
        nlohmann::json sequence = nlohmann::json::array();
        uint64_t reads = 0, writes = 0, sread = 0, swritten = 0, errors = 0;
        for (uint64_t k = 0; k < kChangingTicks; k++) {
            // One tick moves the step by 7919 % 997 = 940, so neighbouring ticks never share a
            // step: unit 0 goes 0, 940, 883. Unit 1 starts at 104729 % 997 = 44, which makes its
            // first reads 500 + 44 * 5 + 1 = 721 less the unit term that only writes get, so 720.
            const uint64_t step = (k * 7919 + uint64_t(u) * 104729) % 997;
            reads += 500 + step * 5, writes += 50 + step * 5 + uint64_t(u);
            sread += 4000 + step * 50, swritten += 2000 + step * 30;
            errors += 5 + (step % 7) * 5;
            sequence.push_back({{"reads", reads}, {"writes", writes}, {"sectors_read", sread},
                                {"sectors_written", swritten}, {"read_errors", errors}});
        }
        // Only unit 5 carries SMART value 1; PollSmart marks a unit as failed on a nonzero value.
        units.push_back({{"unit", u},
                         {"model", "Zentro ZD" + std::to_string(800 + u) + "A-01"},
                         {"counters", {{"sequence", std::move(sequence)}}},
                         {"smart", {{{"rc", 0}, {"value", u == 5 ? 1 : 0}}}}});
    }
    support::UseSimFixture(dir, nlohmann::json{{"units", units}}.dump());
    return dir;
}

std::unique_ptr<support::Program> StartProgram() {
    // as the executable's main begins
    os2::system::Start();
    InitGlobals();
    auto program = std::make_unique<support::Program>();
    program->Start();
    if (!program->WaitShown(20000)) abort();
    os2::pm::testing::WaitIdle();
    return program;
}

// The reset leaves the caller's pointer null, and comes only after the program has ended.
void StopProgram(std::unique_ptr<support::Program>& program) {
    os2::headless::Key(VK_F3);
    if (!program->WaitEnded(60000)) abort();
    program.reset();
}

}  // namespace ui_bench
