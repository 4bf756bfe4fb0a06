// Input routing: display events become messages in the queue of the window
// they are for. Pointer events go to the capture, else to the window the
// held buttons went down on, else to the window under the pointer (hit
// testing); keys go to the focus. Also the pointer capture.
#include "os2/pm/input.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "os2/pm/dump.h"
#include "os2/base/fatal.h"
#include "os2/pm/frame.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/paint.h"
#include "os2/pm/window.h"

namespace os2::pm {

namespace {

InputState g_input;

ULONG g_buttons = 0;  // the pointer buttons down now (input thread)
HWND g_pressTarget = 0;  // the window the held buttons went down on
// The frames sent an activation or a deactivation for a focus report: until
// its thread takes that message, a frame's state is not yet what the report
// made it. One set each, as reports of two frames interleave (the focus
// moved to one and at once on to another).
std::set<HWND>& g_activatePosted = *new std::set<HWND>;  // never destroyed: the input thread may route at exit
std::set<HWND>& g_deactivatePosted = *new std::set<HWND>;

void PostInputLocked(Window* w, ULONG msg, MPARAM mp1, MPARAM mp2, const display::InputEvent& ev) {
    if (!w || !w->q || w->q->dead) return;
    Msg m;
    m.q.hwnd = w->h;
    m.q.msg = msg;
    m.q.mp1 = mp1;
    m.q.mp2 = mp2;
    m.q.time = ULONG(ev.timeMs);
    m.q.ptl = POINTL{ev.x, ev.y};
    m.input = true;
    m.buttons = g_buttons;
    w->q->posts.push_back(m);
    Signal(w->q);
}

Window* HostWindowLocked(display::HostId host) {
    if (!host) return nullptr;
    for (Window* top : Desktop()->children)
        if (top->host == host) return top;
    return nullptr;
}

}  // namespace

InputState& Input() { return g_input; }

void ForgetInputLocked() {
    g_input = InputState{};
    g_buttons = 0;
    g_pressTarget = 0;
    g_activatePosted.clear();
    g_deactivatePosted.clear();
    ForgetDoubleClick();
}

Window* HitTestLocked(int x, int y, bool skipTransparent) {
    for (Window* top : Desktop()->children) {
        if (!top->Visible() || !top->hostShown) continue;
        if (x < top->x || y < top->y || x >= top->x + top->cx || y >= top->y + top->cy) continue;
        return DescendLocked(top, x - top->x, y - top->y, skipTransparent);
    }
    return nullptr;
}

Window* DescendLocked(Window* w, int lx, int ly, bool skipTransparent) {
    for (bool descended = true; descended;) {
        descended = false;
        // A group box only frames the controls inside it: they come first.
        Window* frameOnly = nullptr;
        for (Window* c : w->children) {
            if (!c->Visible()) continue;
            if (lx < c->x || ly < c->y || lx >= c->x + c->cx || ly >= c->y + c->cy) continue;
            if (skipTransparent && c->kind == Kind::Static) continue;
            if (c->kind == Kind::Static && (c->style & 0xFF) == SS_GROUPBOX) {
                if (!frameOnly) frameOnly = c;
                continue;
            }
            frameOnly = nullptr;
            lx -= c->x;
            ly -= c->y;
            w = c;
            descended = true;
            break;
        }
        if (!descended && frameOnly) {
            lx -= frameOnly->x;
            ly -= frameOnly->y;
            w = frameOnly;
            descended = true;
        }
    }
    return w;
}

namespace {

using Event = display::InputEvent;

// While a button is held the pointer stays with the window it was pressed
// on, as a display server holds it for its window; a capture outranks that.
Window* PointerTargetLocked(const Event& ev) {
    const ULONG heldBefore = g_buttons;
    if (ev.kind == Event::Kind::ButtonDown && ev.button >= 1 && ev.button <= 3) g_buttons |= 1u << (ev.button - 1);
    if (ev.kind == Event::Kind::ButtonUp && ev.button >= 1 && ev.button <= 3) g_buttons &= ~(1u << (ev.button - 1));
    const bool wasHeld = heldBefore != 0;
    Window* w = g_input.capture ? Win(g_input.capture) : nullptr;
    if (!w && wasHeld && g_pressTarget) w = Win(g_pressTarget);
    if (!w) {
        g_input.capture = 0;
        w = HitTestLocked(ev.x, ev.y, true);
    }
    if (ev.kind == Event::Kind::ButtonDown && !wasHeld) g_pressTarget = w ? w->h : 0;
    if (!g_buttons) g_pressTarget = 0;
    return w;
}

void RoutePointerLocked(const Event& ev) {
    Window* w = PointerTargetLocked(ev);
    if (!w) return;
    if (!g_input.capture && !EffectivelyEnabled(w)) return;  // disabled windows take no input
    ULONG msg = WM_MOUSEMOVE;
    if (ev.kind != Event::Kind::PointerMove) {
        const bool down = ev.kind == Event::Kind::ButtonDown;
        if (ev.button == 1) msg = down ? WM_BUTTON1DOWN : WM_BUTTON1UP;
        else if (ev.button == 2) msg = down ? WM_BUTTON2DOWN : WM_BUTTON2UP;
        else return;
        if (down) {
            if (IsDoubleClick(ev.button, w->h, ev.timeMs, ev.x, ev.y))
                msg = ev.button == 1 ? WM_BUTTON1DBLCLK : WM_BUTTON2DBLCLK;
            Window* top = TopLevel(w);
            if (top && top->kind == Kind::Frame && g_input.active != top->h && !g_input.capture)
                PostInputLocked(top, kMsgActivate, nullptr, nullptr, ev);
        }
    }
    const POINTL o = DesktopOrigin(w);
    PostInputLocked(w, msg, MPFROM2SHORT(ev.x - o.x, ev.y - o.y), MPFROM2SHORT(0, 0), ev);
}

void RouteKeyLocked(const Event& ev) {
    // a key between two presses of a button (Esc between two Shift+F10) makes them two clicks
    if (!(ev.fs & KC_KEYUP)) ForgetDoubleClick();
    HWND target = g_input.keyTarget ? g_input.keyTarget : g_input.focus ? g_input.focus : g_input.active;
    Window* w = Win(target);
    if (!w || !EffectivelyEnabled(w)) return;
    ULONG fs = ev.fs;
    uint8_t ch = ev.ch;
    if ((fs & KC_CTRL) && ch >= 1 && ch <= 26) ch = uint8_t('a' + ch - 1);
    if (ch) fs |= KC_CHAR;
    if (ev.vk) fs |= KC_VIRTUALKEY;
    PostInputLocked(w, WM_CHAR, MPFROM2SHORT(fs, 1), MPFROM2SHORT(ch, ev.vk), ev);
}

void PresentAgainLocked(const Event& ev) {
    if (Window* top = HostWindowLocked(ev.host); top && top->surface) {
        top->present = true;
        AddPart(top->presentParts, RECTL{0, 0, top->cx, top->cy});
        Signal(top->q);
    }
}

// A frame disabled behind a modal dialog waits for the dialog to end.
void RouteClose(Lock& lk, const Event& ev) {
    if (Window* top = HostWindowLocked(ev.host); top && EffectivelyEnabled(top)) {
        HWND h = top->h;
        lk.unlock();
        Post(h, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
    }
}

void NoteMovedLocked(const Event& ev) {
    if (Window* top = HostWindowLocked(ev.host)) {
        top->x = ev.x;
        top->y = ev.y;
        DumpChanged();
    }
}

void RouteFocusInLocked(const Event& ev) {
    Window* top = HostWindowLocked(ev.host);
    if (!top || top->kind != Kind::Frame) return;
    if (auto* fd = static_cast<FrameData*>(top->ctl.get()); fd && fd->minimized) {
        fd->minimized = false;  // the window manager brought it back
        DumpChanged();
    }
    // The report of an activation of ours that a later one has overtaken
    // (the display has already moved the focus on) changes nothing; the
    // core and the display agree under the lock.
    const bool leaving = g_deactivatePosted.erase(top->h) > 0;
    if ((g_input.active != top->h || leaving) && DisplayBackend().HasFocus(ev.host)) {
        PostInputLocked(top, kMsgActivate, MPFROMLONG(1), nullptr, ev);
        g_activatePosted.insert(top->h);
    }
}

// Another program's window has the keyboard now (one of ours taking it was
// made active before its host got the focus).
void RouteFocusOutLocked(const Event& ev) {
    Window* top = HostWindowLocked(ev.host);
    if (!top || top->kind != Kind::Frame) return;
    const bool coming = g_activatePosted.erase(top->h) > 0;
    if (g_input.active == top->h || coming) {
        PostInputLocked(top, kMsgDeactivate, nullptr, nullptr, ev);
        g_deactivatePosted.insert(top->h);
    }
}

}  // namespace

void RouteEvent(const display::InputEvent& ev) {
    using K = display::InputEvent::Kind;
    Lock lk(PmMutex());
    switch (ev.kind) {
    case K::PointerMove:
    case K::ButtonDown:
    case K::ButtonUp: RoutePointerLocked(ev); break;
    case K::Key: RouteKeyLocked(ev); break;
    case K::Expose: PresentAgainLocked(ev); break;
    case K::Close: RouteClose(lk, ev); break;
    case K::Moved: NoteMovedLocked(ev); break;
    case K::FocusIn: RouteFocusInLocked(ev); break;
    case K::FocusOut: RouteFocusOutLocked(ev); break;
    case K::None: break;
    case K::DisplayLost:
        Fatal(std::string("the display was lost (OS2_PM=") + DisplayBackend().Name() + "): ending the program");
    }
}

void SetCapture(HWND hwnd) {
    Lock lk(PmMutex());
    Window* old = Win(g_input.capture);
    Window* w = Win(hwnd);
    g_input.capture = w ? hwnd : 0;
    Window* top = w ? TopLevel(w) : old ? TopLevel(old) : nullptr;
    if (top && top->host) DisplayBackend().GrabPointer(top->host, w != nullptr);
}

}  // namespace os2::pm
