/*
 * Runs VantrelMain on a thread of the test process and waits for its end, its windows or any
 * condition. The thread stores the status and then sets a flag, and the waits and the destructor
 * go by that flag.
 */
#include "tests/support/program.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include <nlohmann/json.hpp>

#include "os2/pm/testing.h"
#include "tests/support/fresh.h"
#include "vantrel.h"

namespace support {

std::string FreshProgramStart(const std::string& prefix) {
    std::string dir = FreshStart(prefix);
    InitGlobals();
    return dir;
}

void ClearUnitTable() {
    memset(sd, 0, sizeof sd);
    memset(Model, 0, sizeof Model);
    NumUnits = 0;
}

Program::~Program() {
    if (!thread_.joinable()) return;
    // Joining a run that is still going would block the test for as long as it lasts.
    if (Ended())
        thread_.join();
    else
        thread_.detach();  // the process ends with the test
}

void Program::Start(const std::vector<std::string>& args) {
    // Kept in the member because argv points into these strings for the whole run; Start({"-x"})
    // gives argc 2 and "vantrel", "-x", nullptr.
    args_ = args;
    args_.insert(args_.begin(), "vantrel");
    thread_ = std::thread([this] {
        std::vector<char*> argv;
        for (std::string& a : args_) argv.push_back(a.data());
        argv.push_back(nullptr);
        // Stored before the flag is set, so a caller whose WaitEnded returned true reads the real
        // status.
        status_ = VantrelMain(int(args_.size()), argv.data());
        ended_.Set();
    });
}

bool Program::WaitEnded(int ms) {
    if (!ended_.Wait(ms)) return false;
    if (thread_.joinable()) thread_.join();
    return true;
}

bool Program::WaitFor(const std::function<bool()>& pred, int ms) {
    return Until(pred, ms, [this](const Deadline& d) {
        if (!Ended()) os2::pm::testing::WaitIdle(std::min(200, d.LeftMs()));
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
}

bool Program::WaitShown(int ms) {
    return WaitFor(
        [this] {
            // An ended program also counts as success, to spare the full wait; a caller that needs
            // a window must check Ended as well.
            if (Ended()) return true;
            nlohmann::json d = nlohmann::json::parse(os2::pm::testing::DumpJson());
            for (const nlohmann::json& w : d["windows"])
                if (w.value("visible", false)) return true;
            return false;
        },
        ms);
}

}  // namespace support
