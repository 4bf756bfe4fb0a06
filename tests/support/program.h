// The program itself in a test or a benchmark: its globals at their start
// values on a fresh stand-in, and VantrelMain on a thread of the process.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/wait.h"

int VantrelMain(int argc, char* argv[]);

namespace support {

// FreshStart, then the program's globals get their start values
// (InitGlobals), as the executable's main gives them before VantrelMain.
std::string FreshProgramStart(const std::string& prefix);

// An empty unit table: no disk, no model.
void ClearUnitTable();

// VantrelMain on a thread of its own.
class Program {
public:
    ~Program();  // joins a run that has ended; one that has not is left to the process's end
    // Runs VantrelMain("vantrel", args...).
    void Start(const std::vector<std::string>& args = {});
    bool Running() const { return thread_.joinable(); }
    bool Ended() const { return ended_.IsSet(); }
    // Sleeps until VantrelMain has returned; then joins the thread.
    bool WaitEnded(int ms);
    int Status() const { return status_; }  // -1 until it returns
    // Until pred holds, letting PM go idle in between while the program
    // runs. PM tells when it is idle, not when a window or a global
    // changes: between idle spells this looks again a few ms apart.
    bool WaitFor(const std::function<bool()>& pred, int ms = 10000);
    // Until a window of the program is shown (set up, that is), or it has ended.
    bool WaitShown(int ms = 10000);
    std::thread::native_handle_type Handle() { return thread_.native_handle(); }

private:
    std::thread thread_;
    Flag ended_;
    std::atomic<int> status_{-1};
    std::vector<std::string> args_;
};

}  // namespace support
