// The whole interface between the portable Presentation Manager core and a
// display back-end. The core owns the window tree and draws every top-level
// window into a draw::Surface; a back-end only puts host windows on a
// screen, presents those surfaces and reports input.
//
// Coordinates here are PM desktop coordinates: origin at the lower left of
// the screen, y grows upwards. A back-end converts to its own.
//
// Threading: every call may come from any thread; a back-end locks what it
// must. Input is read by one thread of the core (the input thread), which
// routes each event to the queue of the window's owning thread.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "os2.h"

namespace os2::draw {
class Surface;
class PixelStore;
}

namespace os2::display {

using HostId = uint64_t;  // 0: none

enum class HostKind {
    Frame,  // a frame window: gets the window manager's attention (task list, focus)
    Popup,  // menus, tips: no decoration, not in the task list, over everything
};

// What a host is to a window manager: how it decorates, lists and stacks it.
enum class HostRole {
    Normal,     // a main window
    Dialog,     // dialogs and message boxes: kept above the host they belong to
    PopupMenu,  // menus
    Tooltip,    // tips
};

struct IconImage {
    int cx = 0, cy = 0;
    std::vector<uint32_t> argb;  // cx * cy premultiplied ARGB32, row 0 at the top
};

struct InputEvent {
    enum class Kind {
        None,
        PointerMove,  // x, y: desktop position
        ButtonDown,   // button 1..3, x, y
        ButtonUp,
        Key,          // fs (KC_* with KC_KEYUP for a release), ch (code page 850 byte or 0), vk (VK_* or 0)
        Expose,       // the host's pixels need presenting again
        Close,        // the window manager asks the host to close
        Moved,        // the window manager moved the host: x, y of its lower-left corner
        FocusIn,
        FocusOut,
        DisplayLost,  // the connection is gone; the core ends the program with a message
    };
    Kind kind = Kind::None;
    HostId host = 0;  // the host window the event is for (0: none, e.g. pointer over the root)
    int x = 0, y = 0;
    int button = 0;
    ULONG fs = 0;
    uint8_t ch = 0;
    USHORT vk = 0;
    uint64_t timeMs = 0;  // on the stand-in's clock
};

class Backend {
public:
    virtual ~Backend() = default;

    virtual const char* Name() const { return "null"; }
    // Connects; false with a clear message in error when it cannot.
    virtual bool Open(std::string& error) {
        (void)error;
        return true;
    }
    // Whether it reads the drawing log (draw.h's DrawOps) beside the
    // pixels: asked once it is open, the surfaces made from then on keep one.
    virtual bool WantsDrawingLog() const { return false; }
    // Device pixels per logical pixel: the surfaces the core draws for this
    // back-end are that much larger; every coordinate here stays logical.
    virtual double Scale() { return 1.0; }
    virtual int ScreenWidth() { return 1024; }
    virtual int ScreenHeight() { return 768; }

    virtual HostId CreateHost(HostKind kind, int x, int y, int cx, int cy) {
        (void)kind, (void)x, (void)y, (void)cx, (void)cy;
        return 0;
    }
    virtual void DestroyHost(HostId host) { (void)host; }
    virtual void ShowHost(HostId host, bool show) { (void)host, (void)show; }
    virtual void MoveHost(HostId host, int x, int y, int cx, int cy) { (void)host, (void)x, (void)y, (void)cx, (void)cy; }
    virtual void RaiseHost(HostId host) { (void)host; }
    // Given before the host is first shown: its role, and the host it
    // belongs to (0: none), which a dialog is kept above.
    virtual void SetHostRole(HostId host, HostRole role, HostId owner) { (void)host, (void)role, (void)owner; }
    // Puts these hosts above all others, in this order (bottom to top): the
    // core's stacking, owned windows over their owner, pop-ups over frames.
    virtual void StackHosts(const std::vector<HostId>& bottomToTop) {
        for (HostId h : bottomToTop) RaiseHost(h);
    }
    virtual void ActivateHost(HostId host) { (void)host; }
    // Whether the host has the keyboard now: a FocusIn read after the focus
    // has moved on is stale. Asked on a focus report only, so a back-end may
    // ask its server. True when it cannot tell.
    virtual bool HasFocus(HostId host) {
        (void)host;
        return true;
    }
    virtual void IconifyHost(HostId host) { (void)host; }
    virtual void SetTitle(HostId host, const std::string& utf8) { (void)host, (void)utf8; }
    virtual void SetIcon(HostId host, const std::vector<IconImage>& images) { (void)host, (void)images; }
    // Hands a drag with button 1 (pressed at x, y, desktop) to the window
    // manager, so that its edge snapping and tiling work: false when none
    // runs that moves windows for their clients, and the core moves the
    // host itself. On true the back-end reports button 1 released, as the
    // window manager takes the rest of the press.
    virtual bool MoveByWindowManager(HostId host, int x, int y) {
        (void)host, (void)x, (void)y;
        return false;
    }
    // Captures the pointer for a host (menus, frame tracking) or releases it.
    virtual void GrabPointer(HostId host, bool grab) { (void)host, (void)grab; }

    // Shows the host's current pixels: surface is the whole host window,
    // dirty the changed part in window coordinates (lower-left origin).
    virtual void Present(HostId host, const draw::Surface& surface, const RECTL& dirty) {
        (void)host, (void)surface, (void)dirty;
    }
    // The same for a change in n separate parts; a back-end that takes one
    // part at a time is given their union.
    virtual void PresentParts(HostId host, const draw::Surface& surface, const RECTL* parts, size_t n) {
        if (n == 0) return;
        RECTL u = parts[0];
        for (size_t i = 1; i < n; ++i) {
            u.xLeft = std::min(u.xLeft, parts[i].xLeft), u.yBottom = std::min(u.yBottom, parts[i].yBottom);
            u.xRight = std::max(u.xRight, parts[i].xRight), u.yTop = std::max(u.yTop, parts[i].yTop);
        }
        Present(host, surface, u);
    }
    // Memory for the surfaces of this back-end's hosts that the display
    // reads in place; null: surfaces keep memory of their own.
    virtual std::shared_ptr<draw::PixelStore> Pixels() { return nullptr; }
    // Returns once the display has read what was presented from the
    // surface, so that drawing on it again shows no half-drawn picture.
    virtual void Settle(const draw::Surface& surface) { (void)surface; }

    // The next input event. Blocks on what the input comes from (the
    // connection's descriptor, a wake descriptor or condition) until an
    // event arrives, Wake() is called, or timeoutMs has passed (-1: no
    // limit, the input thread's only use; 0: only looks). Never wakes in
    // slices. False when woken or timed out, and then only once everything
    // queued before has been handed out. A wake is kept until a call with
    // timeoutMs != 0 takes it; a look (0) leaves it.
    virtual bool WaitInput(InputEvent& ev, int timeoutMs) {
        (void)ev, (void)timeoutMs;
        return false;
    }
    virtual void Wake() {}

    virtual POINTL PointerPos() { return POINTL{0, 0}; }
    virtual void Bell(ULONG type) { (void)type; }
};

// The character a virtual key also types (Key events carry both), 0 for none.
inline uint8_t VirtualKeyChar(USHORT vk) {
    switch (vk) {
    case VK_SPACE: return ' ';
    case VK_NEWLINE:
    case VK_ENTER: return '\r';
    case VK_TAB: return '\t';
    case VK_BACKSPACE: return 8;
    case VK_ESC: return 27;
    default: return 0;
    }
}

// The back-end chosen by OS2_PM ("x11", "headless" or "tty"; unset: tty
// when there is no DISPLAY and standard output is a terminal, else x11), created
// and opened on first use. An unknown OS2_PM value, or a display that cannot
// be opened, ends the process with a message naming the cause.
Backend& Current();
// Closes the current back-end; the next Current() chooses and opens one
// again. Only when nothing uses the back-end any more.
void Close();

// Factories, one per back-end library.
std::unique_ptr<Backend> CreateX11Backend();
std::unique_ptr<Backend> CreateHeadlessBackend();
std::unique_ptr<Backend> CreateTtyBackend();

}  // namespace os2::display
