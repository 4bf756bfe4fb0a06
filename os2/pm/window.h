// The window tree: window records, classes, lookups and geometry, and the
// host windows of top-level windows. Fields are guarded by PmMutex() (handle.h).
#pragma once

#include <algorithm>
#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "os2/pm/display.h"
#include "os2/pm/draw.h"
#include "os2/pm/handle.h"
#include "os2.h"

namespace os2::pm {

struct Queue;

// Cuts a down to its overlap with b; false when nothing is left.
inline bool Intersect(RECTL& a, const RECTL& b) {
    a.xLeft = std::max(a.xLeft, b.xLeft);
    a.yBottom = std::max(a.yBottom, b.yBottom);
    a.xRight = std::min(a.xRight, b.xRight);
    a.yTop = std::min(a.yTop, b.yTop);
    return a.xLeft < a.xRight && a.yBottom < a.yTop;
}

display::Backend& DisplayBackend();  // the display back-end OS2_PM chose, opened on first use

enum class Kind { Plain, Desktop, Object, Frame, Static, Button, Menu, Titlebar, SysMenu, MinMax, Spin };

struct ClassInfo {
    std::string name;
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG cbData = 0;
    Kind kind = Kind::Plain;
};

// Per-class state of the built-in controls.
struct CtlData {
    virtual ~CtlData() = default;
};

struct Window {
    HWND h = 0;
    Kind kind = Kind::Plain;
    std::shared_ptr<ClassInfo> cls;
    PFNWP proc = nullptr;
    Window* parent = nullptr;
    HWND owner = 0;
    std::vector<Window*> children;  // z-order, topmost first
    ULONG id = 0;
    ULONG style = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0;  // relative to the parent
    std::string text;                   // code page 850
    std::vector<uint8_t> words;
    Queue* q = nullptr;
    std::map<ULONG, std::vector<uint8_t>> pp;
    bool destroyed = false;
    bool updateOff = false;
    HACCEL accel = 0;
    std::unique_ptr<CtlData> ctl;
    // The font FontLocked opened last and the name it opened it by: the
    // same name opens the same font.
    mutable std::string fontName;
    mutable draw::FontRef font;

    // Painting: the part (window coordinates) waiting for WM_PAINT, and the
    // part being painted now.
    bool invalid = false;
    RECTL inv{};                  // their union
    std::vector<RECTL> invParts;  // the parts themselves (AddPart)
    RECTL paintRect{};
    std::vector<RECTL> paintParts;
    bool inPaint = false;
    uint64_t paints = 0;  // WinBeginPaints so far, for the test interface

    // Top-level windows only.
    display::HostId host = 0;
    bool hostShown = false;
    std::unique_ptr<draw::Surface> surface;
    bool present = false;
    std::vector<RECTL> presentParts;  // what changed on the surface since the last present (AddPart)
    HWND focusSave = 0;  // the focus inside this frame while it is inactive

    bool Visible() const { return style & WS_VISIBLE; }
    bool Enabled() const { return !(style & WS_DISABLED); }
};

// Lookups under PmMutex(). Null when the handle is not a live window.
Window* Win(HWND h);
Window* Desktop();
Window* ObjectWindow();
Window* TopLevel(Window* w);  // the child of the desktop (or object window) above w
bool IsTopLevel(const Window* w);
POINTL DesktopOrigin(const Window* w);  // lower-left corner in desktop coordinates
POINTL HostOrigin(const Window* w);     // lower-left corner on the top-level window's surface
RECTL HostClip(const Window* w);        // the part of that surface the window may draw on
bool EffectivelyVisible(const Window* w);
bool EffectivelyEnabled(const Window* w);
// Paint order of a top-level tree: parents before children, lower siblings first.
void PaintOrder(Window* top, std::vector<Window*>& out);
// Calls f(w) for each window of the tree in paint order, without building a
// list, until f returns true; true when it did.
template <class F>
bool InPaintOrder(Window* top, F&& f) {
    if (f(top)) return true;
    for (auto it = top->children.rbegin(); it != top->children.rend(); ++it)
        if (InPaintOrder(*it, f)) return true;
    return false;
}
int IndexInParent(const Window* w);
void ForEachChildHwnd(HWND parent, std::vector<HWND>& out);

std::shared_ptr<ClassInfo> FindClass(const std::string& name);
void RegisterBuiltinClasses();
// Destroys every window without messages, leaves an empty desktop and object
// window, and forgets every class. Under PmMutex(), with no PM thread running.
void ForgetWindowsLocked();

// Creates a window (the lock not held). ctlData goes to WM_CREATE.
HWND CreateWindowInternal(HWND parent, const char* cls, const char* text, ULONG style, LONG x, LONG y, LONG cx,
                          LONG cy, HWND owner, HWND behind, ULONG id, void* ctlData);
void DestroyQueueWindows(Queue* q);  // without the lock, on q's thread

// The host windows, under PmMutex().
void EnsureHostLocked(Window* top);
void SyncHostLocked(Window* top);  // position, visibility
void RaiseLocked(Window* top);     // with what it owns, above its stacking peers

}  // namespace os2::pm
