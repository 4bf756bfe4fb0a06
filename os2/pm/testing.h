// In-process test interface of the Presentation Manager core, for tests that
// run a real program's main on a thread and drive it: pointer, buttons and
// keys go in through the headless back-end (headless/headless.h); the
// state of every window comes out here.
//
// Every call is safe from any thread, including one that has no message
// queue of its own.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os2.h"

namespace os2::pm::testing {

// Waits until every PM thread is idle: its queue holds no posted or sent
// message, no due timer and no pending paint, and the thread is waiting in
// WinGetMsg or a modal loop (or is not inside message processing at all
// and has made no window since it last waited there);
// and no input event is waiting to be routed. False on time-out (real ms).
bool WaitIdle(int timeoutMs = 5000);

// Manual clock (switched on by the first call): steps time forward by ms,
// stopping at each timer deadline on the way so that due timers fire and
// are handled in order, with WaitIdle between steps.
void AdvanceTime(uint64_t ms);

// Frames, menus, message boxes and tips on the desktop, topmost first
// (shown or not).
std::vector<HWND> TopLevelWindows();

// What OS2_PM_DUMP would hold now.
std::string DumpJson();

// The display back-end's host window of a top-level window (0: none), for
// the headless back-end's SaveHostPng.
uint64_t HostOf(HWND hwndTopLevel);

// How many times the window has been painted (WinBeginPaint) so far.
uint64_t PaintCount(HWND hwnd);

// Until the start's work beside the program (its faces, their check) is done.
void WaitWarmed();

}  // namespace os2::pm::testing
