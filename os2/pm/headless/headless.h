// The headless display back-end's test interface: scripted pointer and keys
// in, pictures of the desktop and of each host window out.
//
// Coordinates are desktop coordinates with PM's origin at the lower left.
// Input is queued and comes out of the back-end's WaitInput in order; each
// event is stamped with the stand-in's clock (os2/dos/clock.h). Every call
// is safe from any thread. They act on the headless back-end that
// display::Current() returns when OS2_PM=headless (creating a headless
// back-end starts a fresh screen: no hosts, no queued input, no bells).
//
// Routing is as an X server without a window manager does it: pointer
// input goes to the topmost shown host under the pointer (0: the bare
// desktop), to the pressed host while a button is down, and to the grabbing
// host during a grab; keys go to the host last activated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os2.h"

namespace os2::headless {

void MovePointer(int x, int y);
void ButtonDown(int button);  // 1..3, at the pointer
void ButtonUp(int button);
void Click(int button, int x, int y);        // move, down, up
void DoubleClick(int button, int x, int y);  // two clicks within the double-click time
// A virtual key pressed and released, with KC_CTRL, KC_SHIFT, KC_ALT held.
void Key(USHORT vk, ULONG kcModifiers = 0);
// A character key pressed and released, e.g. 'a' with KC_CTRL.
void Char(unsigned char ch, ULONG kcModifiers = 0);
// Code page 850 characters one by one ('\n' as Enter, '\t' as Tab).
void Type(const std::string& text);

POINTL PointerPos();
std::vector<ULONG> Bells();  // every Bell(type) rung so far, in order

bool SaveDesktopPng(const std::string& path);  // what the screen shows
bool SaveHostPng(uint64_t host, const std::string& path);
uint32_t DesktopPixel(int x, int y);  // 0xRRGGBB
// The parts (in the host's coordinates, lower-left origin) the core has
// presented on a host since the last call, in order (up to 256).
std::vector<RECTL> TakePresented(uint64_t host);

// What the back-end knows of its host windows, bottom to top of the stack
// (pop-ups above frames).
struct HostInfo {
    uint64_t id = 0;
    bool popup = false;
    bool visible = false;
    bool focused = false;    // the last host activated, while it is shown
    bool iconified = false;  // until shown again
    int x = 0, y = 0, cx = 0, cy = 0;
    std::string title;       // UTF-8
    int icons = 0;           // images given for the window icon
    std::string role = "normal";  // "normal", "dialog", "popup-menu" or "tooltip"
    uint64_t owner = 0;      // the host a dialog belongs to
};
std::vector<HostInfo> Hosts();

}  // namespace os2::headless
