// What the monitor and Setup tests run on: the real pipe, queue, sessions
// and temperature tool, the stand-in's clock stepped by a ticker thread so
// the 5-second polls pass quickly, and a window on its own thread that
// records the messages the monitor posts to it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/temperature/support.h"
#include "tests/support/messages.h"
#include "tests/support/pm_thread.h"
#include "tests/support/proc.h"
#include "tests/support/wait.h"
#include "vantrel.h"

namespace temptest {

using support::ChildPids;
using support::CommandLine;
using support::ThreadCount;
using support::WaitFor;
using support::WaitForLog;
using support::WaitForNoChildren;

// One fixture unit for the sim driver and the tool: temperature C with
// N reallocated blocks, "N/A", or an exit code.
struct SimUnit {
    int unit;
    std::string temperature;  // JSON of the "temperature" entry
};
SimUnit Celsius(int unit, int c, int reallocated = 0);
SimUnit NotAvailable(int unit);
SimUnit Exits(int unit, int code);

// Writes the fixture, points OS2_IBMS506 at it and the unit table at the
// same units, and puts the real tool first on PATH.
void UseSimDisks(const std::vector<SimUnit>& units);

// Puts a shell script named smartmon first on PATH instead: it appends its
// arguments to <dir>/args.txt, then runs body (default: sleeps, reporting
// nothing).
void UseFakeTool(const std::string& body = "exec sleep 600");
std::vector<std::string> FakeToolArgs();

// Steps the stand-in's clock while it lives: 5 ms of clock per real ms.
class Ticker {
public:
    Ticker();
    ~Ticker();

private:
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// A window on its own PM thread that records every message above WM_USER.
class Recorder {
public:
    Recorder();
    ~Recorder();
    HWND hwnd() const { return hwnd_; }
    std::vector<ULONG> Messages() { return log_.Messages(); }
    int Count(ULONG msg) { return log_.Count(msg); }
    // mp1 of the last msg recorded, -1 when none came
    LONG LastParam(ULONG msg) { return log_.LastParam(msg); }
    // Sleeps on the records until pred holds.
    bool WaitFor(const std::function<bool()>& pred, int ms = 30000) { return log_.WaitFor(pred, ms); }

private:
    static MRESULT EXPENTRY Proc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
    std::unique_ptr<support::PmThread> pm_;
    HWND hwnd_ = 0;
    static support::MessageLog log_;
};

// Files in the directory that holds the pipes' sockets.
std::vector<std::string> PipeFiles();
// Sends one report through the pipe as a tool would (opening it, one write,
// closing it), waiting its turn up to the real-time bound.
bool SendReport(const std::string& bytes, int ms = 20000);

// A client of the pipe's socket that opens it and writes bytes, then
// keeps it open: -1 when the pipe would not let it in.
int HoldPipe(const std::string& bytes, int ms = 20000);
// The same, but the pipe's answer is left unread, so the client's close
// resets the connection as a client that does not care would.
int HoldPipeUnanswered(const std::string& bytes, int ms = 20000);
// The bytes a client wrote that the pipe has not read yet.
int Unread(int fd);

}  // namespace temptest
