// The window system a back-end without a server carries in process (the
// headless and terminal back-ends): its host windows, their stacking, the
// keyboard focus, the pointer grab and where presses go, as plain
// functions over a few lists. Not locked: the back-end calls these under
// its own lock, and keeps only its output and input.
//
// Routing is as an X server without a window manager does it: pointer
// input goes to the topmost shown host under the pointer (0: the bare
// desktop), to the pressed host while a button is down, and to the
// grabbing host during a grab; keys go to the host last activated. A host
// that can no longer be seen loses focus and grab, as an unmapped X window
// does.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "os2/pm/display.h"

namespace os2::display {

struct Host {
    HostKind kind = HostKind::Frame;
    int x = 0, y = 0, cx = 0, cy = 0;  // desktop coordinates
    bool visible = false;
    bool iconified = false;
    HostRole role = HostRole::Normal;
    HostId owner = 0;
    std::string title;  // UTF-8
    int icons = 0;      // images given for the window icon
    bool Seen() const { return visible && !iconified; }
};

struct HostTable {
    std::map<HostId, Host> hosts;
    std::vector<HostId> stack;  // bottom to top, both kinds
    HostId nextId = 1;
    HostId focus = 0, grab = 0, pressHost = 0;
    unsigned buttons = 0;            // the pointer buttons down, bit n for button n
    std::deque<InputEvent> queue;    // the events for WaitInput, oldest first
};

// The table emptied: no hosts, no focus, grab, press or queued event.
void Clear(HostTable& t);
Host* Find(HostTable& t, HostId id);
// Queues the event stamped with the stand-in's clock.
void Push(HostTable& t, InputEvent ev);

HostId Create(HostTable& t, HostKind kind, int x, int y, int cx, int cy);
bool Destroy(HostTable& t, HostId id);  // false when there was no such host
// Shows or hides; true when the host comes to be seen by it (it goes on top of its layer).
bool Show(HostTable& t, HostId id, bool show);
void Move(HostTable& t, HostId id, int x, int y, int cx, int cy);
void Raise(HostTable& t, HostId id);
void Stack(HostTable& t, const std::vector<HostId>& bottomToTop);
void Activate(HostTable& t, HostId id);  // raises it, moves the focus to it
void Iconify(HostTable& t, HostId id);
void Grab(HostTable& t, HostId id, bool grab);

// The order hosts are seen in, bottom to top: frames, then pop-ups above them.
std::vector<HostId> Painted(const HostTable& t);
// The topmost seen host for which covers holds, 0 when none.
HostId TopmostAt(const HostTable& t, const std::function<bool(HostId, const Host&)>& covers);
// The host pointer input goes to, with under the host beneath the pointer.
HostId PointerHost(const HostTable& t, HostId under);
// Queues a press or release of button 1..3 at desktop x, y, under being the
// host beneath it, and keeps the press's host until every button is up.
void Button(HostTable& t, InputEvent::Kind kind, int button, HostId under, int x, int y);
// Queues a key pressed and released, for the focused host.
void Key(HostTable& t, ULONG fs, uint8_t ch, USHORT vk);

}  // namespace os2::display
