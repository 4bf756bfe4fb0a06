// The in-process window system of the headless and terminal back-ends (hosts.h).
#include "os2/pm/hosts.h"

#include <algorithm>

#include "os2/dos/clock.h"

namespace os2::display {

namespace {

void Tell(HostTable& t, InputEvent::Kind kind, HostId host) {
    InputEvent ev;
    ev.kind = kind;
    ev.host = host;
    Push(t, ev);
}

// Callers change or erase the host first, then call this to drop what still names it. With gone
// set no FocusOut is queued, since the event would name a host no longer in the table. The buttons
// mask stays, so a button still held is released normally later.
void Hidden(HostTable& t, HostId id, bool gone) {
    if (t.focus == id) {
        if (!gone) Tell(t, InputEvent::Kind::FocusOut, id);
        t.focus = 0;
    }
    if (t.grab == id) t.grab = 0;
    if (t.pressHost == id) t.pressHost = 0;
}

}  // namespace

void Clear(HostTable& t) {
    t.hosts.clear();
    t.stack.clear();
    // nextId is not reset, so an id held from before the clearing never matches a new host.
    t.focus = t.grab = t.pressHost = 0;
    t.buttons = 0;
    t.queue.clear();
}

Host* Find(HostTable& t, HostId id) {
    auto it = t.hosts.find(id);
    return it == t.hosts.end() ? nullptr : &it->second;
}

void Push(HostTable& t, InputEvent ev) {
    ev.timeMs = clock::NowMs();
    t.queue.push_back(ev);
}

HostId Create(HostTable& t, HostKind kind, int x, int y, int cx, int cy) {
    const HostId id = t.nextId++;
    Host& h = t.hosts[id];
    h.kind = kind;
    h.x = x, h.y = y, h.cx = std::max(0, cx), h.cy = std::max(0, cy);
    t.stack.push_back(id);
    return id;
}

bool Destroy(HostTable& t, HostId id) {
    if (!t.hosts.erase(id)) return false;
    // Each id in stack must also be in hosts: Painted looks it up with at(), which throws on a
    // missing key.
    t.stack.erase(std::remove(t.stack.begin(), t.stack.end(), id), t.stack.end());
    Hidden(t, id, true);
    return true;
}

bool Show(HostTable& t, HostId id, bool show) {
    Host* h = Find(t, id);
    if (!h) return false;
    if (show) {
        // Read before the flags change. A visible but iconified host counts as coming, while one
        // already seen keeps its place in the stack.
        const bool comes = !h->Seen();
        if (comes) Raise(t, id);
        h->visible = true;
        h->iconified = false;
        return comes;
    }
    if (h->visible) {
        h->visible = false;
        Hidden(t, id, false);
    }
    return false;
}

void Move(HostTable& t, HostId id, int x, int y, int cx, int cy) {
    if (Host* h = Find(t, id)) h->x = x, h->y = y, h->cx = std::max(0, cx), h->cy = std::max(0, cy);
}

void Raise(HostTable& t, HostId id) {
    if (!t.hosts.count(id)) return;
    t.stack.erase(std::remove(t.stack.begin(), t.stack.end(), id), t.stack.end());
    t.stack.push_back(id);
}

// Raising in list order leaves the listed hosts above all others: a stack of 1, 2, 3 given {3, 1}
// becomes 2, 3, 1.
void Stack(HostTable& t, const std::vector<HostId>& bottomToTop) {
    for (HostId id : bottomToTop) Raise(t, id);
}

void Activate(HostTable& t, HostId id) {
    Host* h = Find(t, id);
    if (!h) return;
    h->iconified = false;
    Raise(t, id);
    if (t.focus == id) return;
    // FocusOut is queued before FocusIn, so the reader sees the old host lose the focus first.
    if (t.focus) Tell(t, InputEvent::Kind::FocusOut, t.focus);
    t.focus = id;
    Tell(t, InputEvent::Kind::FocusIn, id);
}

void Iconify(HostTable& t, HostId id) {
    Host* h = Find(t, id);
    if (!h || h->iconified) return;
    h->iconified = true;
    Hidden(t, id, false);
}

void Grab(HostTable& t, HostId id, bool grab) {
    if (grab) {
        // A release from a host that does not hold the grab is ignored; id 0 releases whichever
        // host holds it.
        if (Host* h = Find(t, id); h && h->visible) t.grab = id;
    } else if (t.grab == id || id == 0) {
        t.grab = 0;
    }
}

std::vector<HostId> Painted(const HostTable& t) {
    std::vector<HostId> out;
    // One pass per layer keeps stack order within it: popup 1, frame 2, frame 3 come out as 2, 3,
    // 1.
    for (HostKind k : {HostKind::Frame, HostKind::Popup})
        for (HostId id : t.stack)
            if (t.hosts.at(id).kind == k) out.push_back(id);
    return out;
}

HostId TopmostAt(const HostTable& t, const std::function<bool(HostId, const Host&)>& covers) {
    const std::vector<HostId> order = Painted(t);
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        const Host& h = t.hosts.at(*it);
        if (h.Seen() && covers(*it, h)) return *it;
    }
    return 0;
}

HostId PointerHost(const HostTable& t, HostId under) {
    if (t.buttons && t.pressHost) return t.pressHost;
    if (t.grab) return t.grab;
    return under;
}

void Button(HostTable& t, InputEvent::Kind kind, int button, HostId under, int x, int y) {
    if (button < 1 || button > 3) return;
    const unsigned bit = 1u << button;
    if (kind == InputEvent::Kind::ButtonDown) {
        // Only the first button down picks the host; further presses join it until all are up.
        if (!t.buttons) t.pressHost = t.grab ? t.grab : under;
        t.buttons |= bit;
    }
    InputEvent ev;
    ev.kind = kind;
    // Chosen before the release clears its bit, so a press on host 5 let go over host 7 still ends
    // at 5.
    ev.host = PointerHost(t, under);
    ev.x = x, ev.y = y;
    ev.button = button;
    if (kind == InputEvent::Kind::ButtonUp) {
        t.buttons &= ~bit;
        if (!t.buttons) t.pressHost = 0;
    }
    Push(t, ev);
}

void Key(HostTable& t, ULONG fs, uint8_t ch, USHORT vk) {
    InputEvent ev;
    ev.kind = InputEvent::Kind::Key;
    ev.host = t.focus;
    ev.fs = fs;
    ev.ch = ch;
    ev.vk = vk;
    Push(t, ev);
    ev.fs = fs | KC_KEYUP;  // a release follows every press
    Push(t, ev);
}

}  // namespace os2::display
