// Input: focus, activation and capture; routing display events to the
// queue of the window they are for (input.cpp, with hit testing); double
// clicks (dblclick.cpp); the input thread that waits on the back-end
// (inputthread.cpp).
#pragma once

#include <chrono>
#include <cstdint>

#include "os2/pm/display.h"
#include "os2.h"

namespace os2::pm {

struct Window;

struct InputState {
    HWND focus = 0;
    HWND active = 0;
    HWND capture = 0;
    HWND keyTarget = 0;  // a tracking menu takes the keys
};
InputState& Input();  // under PmMutex()
// No focus, capture or held button; no press waiting for its double click.
void ForgetInputLocked();
void ForgetDoubleClick();

void SetFocusInternal(HWND hwnd);                // without the lock
// reported: the display has given the host the keyboard already, and is
// not asked again (a window manager would take the request late, after
// the focus has moved on).
void ActivateInternal(HWND frame, bool focus, bool reported = false);  // without the lock
void SetCapture(HWND hwnd);                      // without the lock

constexpr ULONG kMsgActivate = 0x0FF1;  // internal: activate the frame in hwnd; mp1 set: on a focus report
constexpr ULONG kMsgDeactivate = 0x0FF2;  // internal: the frame in hwnd lost the keyboard to another program
void DeactivateInternal(HWND frame);     // without the lock

// The deepest window under a desktop point; transparent windows (static
// controls) let the window beneath them have the point when skipTransparent.
// Under PmMutex().
Window* HitTestLocked(int x, int y, bool skipTransparent);
// The deepest visible window under (lx, ly) of w, w itself when none.
Window* DescendLocked(Window* w, int lx, int ly, bool skipTransparent);

// Turns one display event into messages (takes PmMutex()).
void RouteEvent(const display::InputEvent& ev);

// A button press on target: true when it completes a double click with the
// press before it (which is then forgotten), else it is remembered as the
// first of a possible pair. Input thread only.
bool IsDoubleClick(int button, HWND target, uint64_t timeMs, int x, int y);

// Starts the thread that waits for display events and routes them, and
// ends it (before the back-end closes).
void StartInputThread();
void StopInputThread();
// True once the input thread has found the back-end with nothing queued
// after this call; false when deadline passes first.
bool InputDrained(std::chrono::steady_clock::time_point deadline);

}  // namespace os2::pm
