// Harness for the PM core tests: a PM thread (the kit's) that runs test code through
// its own message loop (so WaitIdle sees it idle between steps), message
// recorders compared with const tables, and the headless display with the
// stand-in's clock in manual mode.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "os2.h"
#include "tests/support/messages.h"
#include "tests/support/pm_thread.h"

namespace pm_test {

using nlohmann::json;

// Test resources (resources.cpp).
enum : ULONG {
    IDD_STATICS = 10,    // statics, a group box, an icon, OK and Cancel
    IDD_BADCLASS = 11,   // names a class nobody registered
    IDD_CONTROLS = 12,   // radio groups, check box, spin button, buttons
    IDD_PLACED = 13,     // frame at x 60, y 101 in dialog units
    IDM_POPUP = 4,       // the pop-up menu
    IDA_KEYS = 1,        // Ctrl+A, Ctrl+B, F3
    IDI_ICON = 1,
};

using support::PmThread;
using support::Rec;

// Records the messages of the given kinds that reach registered windows
// of the class "Recorder" (and dialog procedures that call Record).
using Recorder = support::MessageLog;
extern Recorder recorder;

// Registers "Recorder" on the calling PM thread: a window class whose
// procedure records and then does default processing.
void RegisterRecorder();
MRESULT EXPENTRY RecordingDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

class PmTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;
    void Idle();
    json Dump();
    static json Find(const json& node, const std::string& cls, long id = -100000, const std::string& text = "");
    // A top-level window by text.
    json Top(const std::string& text);
    std::string dir_;
    std::unique_ptr<PmThread> pm_;
};

}  // namespace pm_test
