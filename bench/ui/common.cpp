#include "bench/ui/common.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <nlohmann/json.hpp>

#include "os2/pm/headless/headless.h"
#include "os2.h"
#include "os2/system/system.h"
#include "os2/pm/testing.h"
#include "vantrel.h"

namespace ui_bench {

std::string PrepareSixteenDisks() {
    char tmpl[] = "/tmp/vantrel-bench-XXXXXX";
    if (!mkdtemp(tmpl)) abort();
    std::string dir = tmpl;
    for (const char* sub : {"/config", "/run", "/path"}) mkdir((dir + sub).c_str(), 0700);
    if (chdir(dir.c_str()) != 0) abort();

    // Every figure of every disk changes at every tick: each counters
    // request answers the next record, whose steps differ from the last.
    nlohmann::json units = nlohmann::json::array();
    for (int u = 0; u < 16; u++) {
        nlohmann::json sequence = nlohmann::json::array();
        uint64_t reads = 0, writes = 0, sread = 0, swritten = 0, errors = 0;
        for (uint64_t k = 0; k < kChangingTicks; k++) {
            const uint64_t step = (k * 7919 + uint64_t(u) * 104729) % 997;
            reads += 500 + step * 5, writes += 50 + step * 5 + uint64_t(u);
            sread += 4000 + step * 50, swritten += 2000 + step * 30;
            errors += 5 + (step % 7) * 5;
            sequence.push_back({{"reads", reads}, {"writes", writes}, {"sectors_read", sread},
                                {"sectors_written", swritten}, {"read_errors", errors}});
        }
        units.push_back({{"unit", u},
                         {"model", "Zentro ZD" + std::to_string(800 + u) + "A-01"},
                         {"counters", {{"sequence", std::move(sequence)}}},
                         {"smart", {{{"rc", 0}, {"value", u == 5 ? 1 : 0}}}}});
    }
    std::ofstream(dir + "/disks.json") << nlohmann::json{{"units", units}}.dump();

    setenv("OS2_PM", "headless", 1);
    setenv("OS2_IBMS506", ("sim:" + dir + "/disks.json").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir + "/config").c_str(), 1);
    setenv("XDG_RUNTIME_DIR", (dir + "/run").c_str(), 1);
    setenv("PATH", (dir + "/path").c_str(), 1);
    return dir;
}

std::thread StartProgram() {
    // as the executable's main begins
    os2::system::Start();
    InitGlobals();
    std::thread t([] {
        char name[] = "vantrel";
        char* argv[] = {name, nullptr};
        VantrelMain(1, argv);
    });
    auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (os2::pm::testing::TopLevelWindows().empty() && std::chrono::steady_clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    os2::pm::testing::WaitIdle();
    return t;
}

void StopProgram(std::thread& t) {
    os2::headless::Key(VK_F3);
    t.join();
}

}  // namespace ui_bench
