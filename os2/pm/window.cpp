// The window tree: classes, creation and destruction, positions and
// z-order, visibility, texts, window words, presentation parameters, focus
// and activation, invalidation and the host windows of top-level windows.
#include "os2/pm/window.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <unordered_map>

#include "os2/dos/clock.h"
#include "os2/pm/controls.h"
#include "os2/base/cp850.h"
#include "os2/pm/dump.h"
#include "os2/pm/frame.h"
#include "os2/pm/handle.h"
#include "os2/pm/input.h"
#include "os2/pm/menu.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/paint.h"
#include "os2/base/palette.h"
#include "os2/pm/presparam.h"
#include "os2/pm/resources.h"

namespace draw = os2::draw;
namespace cp850 = os2::cp850;

namespace os2::pm {

display::Backend& DisplayBackend() { return display::Current(); }

namespace {

// Never destroyed: other threads may still look at windows while the process exits.
auto& g_windows = *new std::unordered_map<HWND, std::unique_ptr<Window>>;
// Shared because each window made by CreateWindowInternal keeps its class in cls: registering a
// name again replaces the entry here, while windows already made go on with the class they were
// created from.
auto& g_classes = *new std::map<std::string, std::shared_ptr<ClassInfo>>;

// Makes one of the two roots under its fixed handle. The map owns it through a unique_ptr, so the
// raw pointer returned stays good when the map grows and rehashes.
Window* MakeSpecial(HWND h, Kind kind) {
    auto w = std::make_unique<Window>();
    w->h = h;
    w->kind = kind;
    w->style = kind == Kind::Desktop ? WS_VISIBLE : 0;
    Window* raw = w.get();
    g_windows[h] = std::move(w);
    return raw;
}


// Grows a to the smallest rectangle holding both. The caller must start a from a real rectangle:
// {0,0,0,0} joined with {50,50,60,60} would give {0,0,60,60}, not the second one.
inline void Union(RECTL& a, const RECTL& b) {
    a.xLeft = std::min(a.xLeft, b.xLeft);
    a.yBottom = std::min(a.yBottom, b.yBottom);
    a.xRight = std::max(a.xRight, b.xRight);
    a.yTop = std::max(a.yTop, b.yTop);
}

}  // namespace

// Drops the windows and classes, the built-in ones included, so RegisterBuiltinClasses must run
// again before a window can be created. The two roots are emptied in place and not replaced,
// because Desktop() and ObjectWindow() keep their addresses in statics that are set once.
void ForgetWindowsLocked() {
    // The index operator adds an empty entry when a root was not made yet. The clear below removes
    // it again, and the loop skips the null pointer.
    std::unique_ptr<Window> desktop = std::move(g_windows[HWND_DESKTOP]);
    std::unique_ptr<Window> object = std::move(g_windows[HWND_OBJECT]);
    g_windows.clear();
    g_classes.clear();
    for (auto* special : {&desktop, &object}) {
        if (!*special) continue;
        // Handle, kind and visibility are read out before the root is overwritten with a fresh
        // Window. The overwrite also empties its list of children, whose raw pointers lead to
        // windows the clear has just freed.
        const HWND h = (*special)->h;
        const Kind kind = (*special)->kind;
        const ULONG style = (*special)->style & WS_VISIBLE;
        **special = Window();
        (*special)->h = h;
        (*special)->kind = kind;
        (*special)->style = style;
        // Back under the same handle, at the same address.
        g_windows[h] = std::move(*special);
    }
}

// Made at the first call and never null, so code that compares parents with Desktop() needs no
// set-up step before it.
Window* Desktop() {
    static Window* d = [] {
        Window* w = MakeSpecial(HWND_DESKTOP, Kind::Desktop);
        return w;
    }();
    return d;
}

Window* ObjectWindow() {
    static Window* o = MakeSpecial(HWND_OBJECT, Kind::Object);
    return o;
}

// Turns a handle into a live window; null for an unknown handle and for a window marked destroyed
// that is not yet out of the map. The pointer is borrowed under PmMutex: once the lock has been
// given up the handle has to be looked up again, as CreateWindowInternal does after WM_CREATE.
Window* Win(HWND h) {
    if (h == HWND_DESKTOP) return Desktop();
    if (h == HWND_OBJECT) return ObjectWindow();
    auto it = g_windows.find(h);
    if (it == g_windows.end() || it->second->destroyed) return nullptr;
    return it->second.get();
}

// True for children of the desktop only. A child of the object window has no host and is not
// top-level; null gives false.
bool IsTopLevel(const Window* w) { return w && w->parent == Desktop(); }

// Climbs until the parent is a root. Below HWND_OBJECT this finds a window too, one that is never
// shown, so callers that need a host ask IsTopLevel of the result as well.
Window* TopLevel(Window* w) {
    if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return nullptr;
    while (w->parent && w->parent->kind != Kind::Desktop && w->parent->kind != Kind::Object) w = w->parent;
    return w;
}

// Adds up the positions of w and its ancestors, w's own included. A child at (10,20) in a
// top-level window at (100,50) gives (110,70), where HostOrigin gives (10,20).
POINTL DesktopOrigin(const Window* w) {
    POINTL p{0, 0};
    for (; w && w->kind != Kind::Desktop && w->kind != Kind::Object; w = w->parent) {
        p.x += w->x;
        p.y += w->y;
    }
    return p;
}

// Origin in the coordinates of the top-level window's surface.
POINTL HostOrigin(const Window* w) {
    POINTL p{0, 0};
    // Stops at the top-level window without adding its position, since the surface starts at that
    // window's own corner; for a top-level window the result is (0,0).
    for (; w && w->parent && w->parent->kind != Kind::Desktop && w->parent->kind != Kind::Object; w = w->parent) {
        p.x += w->x;
        p.y += w->y;
    }
    return p;
}

// The part of the surface the window may draw on: its rectangle clipped by
// every ancestor's. Walked up once, in each parent's coordinates in turn.
RECTL HostClip(const Window* w) {
    // Starts as the whole window in its own coordinates.
    RECTL r{0, 0, w->cx, w->cy};
    for (const Window* v = w; v->parent && v->parent->kind != Kind::Desktop && v->parent->kind != Kind::Object;
         v = v->parent) {
        // Moved into the parent's coordinates, then cut to the parent. A window 100 by 20 at
        // (90,5) in a parent 150 by 40 becomes {90,5,190,25} and then {90,5,150,25}. As soon as
        // nothing is left the answer is an empty rectangle.
        r = RECTL{r.xLeft + v->x, r.yBottom + v->y, r.xRight + v->x, r.yTop + v->y};
        if (!Intersect(r, RECTL{0, 0, v->parent->cx, v->parent->cy})) return RECTL{0, 0, 0, 0};
    }
    return r;
}

// A window shows only if it and every ancestor below the desktop have their visible bit set.
// Anything under the object window is hidden whatever its style says, and null counts as hidden.
bool EffectivelyVisible(const Window* w) {
    if (!w) return false;
    for (; w && w->kind != Kind::Desktop; w = w->parent) {
        if (w->kind == Kind::Object) return false;
        if (!w->Visible()) return false;
    }
    return true;
}

// One disabled ancestor disables the whole branch. Unlike EffectivelyVisible, null gives true
// here.
bool EffectivelyEnabled(const Window* w) {
    for (; w && w->kind != Kind::Desktop && w->kind != Kind::Object; w = w->parent)
        if (!w->Enabled()) return false;
    return true;
}

// Parent before children, and children from the back of the list, because the front of children is
// the topmost: what is painted later covers what was painted before.
void PaintOrder(Window* top, std::vector<Window*>& out) {
    out.push_back(top);
    for (auto it = top->children.rbegin(); it != top->children.rend(); ++it) PaintOrder(*it, out);
}

// Place among the siblings, 0 being the topmost. The result is -1 for a window without a parent or
// one not in its parent's list.
int IndexInParent(const Window* w) {
    if (!w->parent) return -1;
    auto& c = w->parent->children;
    auto it = std::find(c.begin(), c.end(), w);
    return it == c.end() ? -1 : int(it - c.begin());
}

std::shared_ptr<ClassInfo> FindClass(const std::string& name) {
    auto it = g_classes.find(name);
    return it == g_classes.end() ? nullptr : it->second;
}

// These names start with '#', which WinRegisterClass refuses, so a program cannot replace them.
// The kind given here decides which control data CreateWindowInternal attaches to a new window.
void RegisterBuiltinClasses() {
    auto add = [](const char* name, PFNWP proc, Kind kind) {
        auto c = std::make_shared<ClassInfo>();
        c->name = name;
        c->proc = proc;
        c->kind = kind;
        g_classes[name] = c;
    };
    add("#1", FrameProc, Kind::Frame);
    add("#3", ButtonProc, Kind::Button);
    add("#4", MenuProc, Kind::Menu);
    add("#5", StaticProc, Kind::Static);
    add("#9", TitlebarProc, Kind::Titlebar);
    add("#32", SpinProc, Kind::Spin);
    add("#sysmenu", SysMenuProc, Kind::SysMenu);
    add("#minmax", MinMaxProc, Kind::MinMax);
}

// ---------------------------------------------------------------- invalidation and hosts

void InvalidatePartsLocked(Window* w, const RECTL* parts, size_t n) {
    // The roots have no surface of their own, so there is nothing to mark on them.
    if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return;
    // Requests for a hidden window are dropped, not kept for later. That is why SyncHostLocked
    // invalidates a top-level window whole when it is shown.
    if (!EffectivelyVisible(w)) return;
    Window* top = TopLevel(w);
    if (!top || !IsTopLevel(top)) return;
    const POINTL o = HostOrigin(w);
    const RECTL clip = HostClip(w);
    // The parts on the surface, and their union.
    thread_local std::vector<RECTL> hrs;  // keeps its capacity
    // The last call's rectangles are still in it.
    hrs.clear();
    hrs.reserve(16);
    RECTL all{0, 0, 0, 0};
    for (size_t i = 0; i < n; ++i) {
        RECTL hr{parts[i].xLeft + o.x, parts[i].yBottom + o.y, parts[i].xRight + o.x, parts[i].yTop + o.y};
        if (!Intersect(hr, clip)) continue;
        // The first part that survives clipping starts the union; joining it to the empty
        // rectangle would stretch the area to the surface's corner.
        if (hrs.empty()) all = hr;
        else Union(all, hr);
        hrs.push_back(hr);
    }
    if (hrs.empty()) return;
    // Everything painted from w on covers the area: w and its descendants,
    // then the siblings above it and theirs, and so on up to the top-level
    // window. A window that is hidden or misses the area hides its
    // descendants too, which lie inside it.
    auto mark = [&](Window* v, const RECTL& vc, POINTL vo) {
        // From surface coordinates to v's own, which is how inv and invParts are kept.
        auto local = [&](const RECTL& r) { return RECTL{r.xLeft - vo.x, r.yBottom - vo.y, r.xRight - vo.x, r.yTop - vo.y}; };
        if (vc.xLeft <= all.xLeft && vc.yBottom <= all.yBottom && vc.xRight >= all.xRight && vc.yTop >= all.yTop) {
            // v holds every part whole: each is its own part of v (a row
            // of them joins at AddPart's first look)
            if (!v->invalid) v->invParts.clear();
            for (const RECTL& hr : hrs) AddPart(v->invParts, local(hr));
            if (v->invalid) Union(v->inv, local(all));
            else v->inv = local(all);
            v->invalid = true;
            Signal(v->q);
            return;
        }
        // While invalid is false, inv and invParts hold nothing that counts: the first part
        // replaces them, and later ones are added. Clearing here keeps areas already painted from
        // being painted once more.
        if (!v->invalid) v->invParts.clear();
        for (const RECTL& hr : hrs) {
            RECTL vr = vc;
            if (!Intersect(vr, hr)) continue;
            const RECTL p = local(vr);
            if (v->invalid) Union(v->inv, p);
            else v->inv = p;
            AddPart(v->invParts, p);
            v->invalid = true;
        }
        // v meets the union but may lie in a gap between the parts and take none of them, in which
        // case it stays as it was. The signal goes to v's own queue, which need not be the calling
        // thread's.
        if (v->invalid) Signal(v->q);
    };
    // v at vo on the surface, inside its parent's clip
    auto tree = [&](auto& self, Window* v, POINTL vo, const RECTL& within) -> void {
        if (!v->Visible()) return;
        RECTL vc{vo.x, vo.y, vo.x + v->cx, vo.y + v->cy};
        if (!Intersect(vc, within)) return;
        // Tested on a copy, because Intersect writes its result into the first argument, and vc
        // must stay whole as the clip for the children and for the test in mark.
        RECTL va = vc;
        if (!Intersect(va, all)) return;
        mark(v, vc, vo);
        for (auto it = v->children.rbegin(); it != v->children.rend(); ++it)
            self(self, *it, POINTL{vo.x + (*it)->x, vo.y + (*it)->y}, vc);
    };
    // A top-level window has no parent on the surface to clip it, so its own rectangle is the
    // limit.
    tree(tree, w, o, w == top ? RECTL{0, 0, w->cx, w->cy} : HostClip(w->parent));
    // Climbs from w to the top-level window. It stops there because other top-level windows have
    // surfaces of their own and lose nothing when this one is drawn.
    for (Window* v = w; v != top; v = v->parent) {
        Window* p = v->parent;
        const POINTL po = HostOrigin(p);
        const RECTL pc = HostClip(p);
        const auto& sib = p->children;
        // Steps from v towards the front of the list, which visits just the siblings above it.
        // With children A, B, C from the top and v being C, these are B and then A; with v being A
        // there are none.
        for (auto it = std::find(sib.begin(), sib.end(), v); it != sib.begin();) {
            --it;
            tree(tree, *it, POINTL{po.x + (*it)->x, po.y + (*it)->y}, pc);
        }
    }
}

// Without a rectangle the whole window is meant. A null w is let through with an empty rectangle
// and dropped at the start of InvalidatePartsLocked.
void InvalidateLocked(Window* w, const RECTL* r) {
    if (r) return InvalidatePartsLocked(w, r, 1);
    const RECTL all{0, 0, w ? w->cx : 0, w ? w->cy : 0};
    InvalidatePartsLocked(w, &all, 1);
}

void InvalidateAllLocked(Window* w) { InvalidateLocked(w, nullptr); }

// A pop-up is a menu, or a frame with neither a title bar nor a task list entry, such as a tip.
// The answer decides both the kind of host and the place above ordinary frames in
// PopupsFirstLocked.
bool IsPopupLocked(const Window* top) {
    return top->kind == Kind::Menu ||
           (top->kind == Kind::Frame && top->ctl &&
            !(static_cast<const FrameData*>(top->ctl.get())->fcf & (FCF_TITLEBAR | FCF_TASKLIST)) &&
            !(top->style & FS_TASKLIST));
}

namespace {

// The top-level window that owns top (through its owner, which may be any
// window inside that top-level window); null when none.
Window* OwnerTopLocked(const Window* top) {
    // The owner is kept as a handle, so one destroyed in the meantime is not found and counts as
    // none.
    Window* o = Win(top->owner);
    Window* t = o ? TopLevel(o) : nullptr;
    return t && IsTopLevel(t) && t != top ? t : nullptr;
}

// w and every top-level window it owns, directly or through others, topmost
// first: each owned window above its owner, owned windows among themselves
// in their present order. seen guards against owner loops.
void OwnedBlock(Window* w, std::vector<Window*>& out, std::vector<Window*>& seen) {
    if (std::find(seen.begin(), seen.end(), w) != seen.end()) return;
    seen.push_back(w);
    // Owned windows are added before w itself, which puts them above it. For a tip T owned by a
    // dialog D owned by a frame F, the block of F is T, D, F.
    for (Window* v : Desktop()->children)
        if (v != w && OwnerTopLocked(v) == w) OwnedBlock(v, out, seen);
    out.push_back(w);
}

// Pop-ups above frames, each kind in its order; in place, without the
// buffer std::stable_partition would take.
void PopupsFirstLocked() {
    auto& sib = Desktop()->children;
    // The number of pop-ups already moved to the front, and so the place for the next one. From
    // F1, P1, F2, P2 the list becomes P1, F1, F2, P2 and then P1, P2, F1, F2. Moving an entry
    // forward shifts only those before it, so i still steps to the next unseen window.
    size_t at = 0;
    for (size_t i = 0; i < sib.size(); ++i) {
        if (!IsPopupLocked(sib[i])) continue;
        Window* w = sib[i];
        sib.erase(sib.begin() + long(i));
        sib.insert(sib.begin() + long(at++), w);
    }
}

// Shows the core's order on the display: the shown hosts from top up to the
// topmost, bottom to top.
void StackHostsFromLocked(Window* top) {
    const auto& sib = Desktop()->children;
    auto at = std::find(sib.begin(), sib.end(), top);
    if (at == sib.end()) return;
    std::vector<display::HostId> hosts;
    // The list runs from the top down, while StackHosts wants bottom to top. A reverse iterator
    // made from at + 1 first yields top itself and then those in front of it.
    for (auto it = std::make_reverse_iterator(at + 1); it != sib.rend(); ++it)
        if ((*it)->host && (*it)->hostShown) hosts.push_back((*it)->host);
    if (!hosts.empty()) DisplayBackend().StackHosts(hosts);
}

}  // namespace

// The order of the tests matters: a menu also passes IsPopupLocked, so it is sorted out first, and
// a frame with a task list entry stays a normal window even if it is a dialog or has an owner.
display::HostRole HostRoleLocked(const Window* top) {
    if (top->kind == Kind::Menu) return display::HostRole::PopupMenu;
    if (IsPopupLocked(top)) return display::HostRole::Tooltip;
    if (top->kind != Kind::Frame || (top->style & FS_TASKLIST)) return display::HostRole::Normal;
    const auto* fd = static_cast<const FrameData*>(top->ctl.get());
    if (fd && (fd->fcf & FCF_TASKLIST)) return display::HostRole::Normal;
    return fd && (fd->isDialog || OwnerTopLocked(top)) ? display::HostRole::Dialog : display::HostRole::Normal;
}

void RaiseLocked(Window* top) {
    // The window comes up with what it owns above it, as PM keeps owned
    // windows over their owner; pop-ups (menus, tips) stay above frames.
    auto& sib = Desktop()->children;
    // Once OwnedBlock is done, seen has the same windows as block. They are all taken out of the
    // list before being put back at the front, so none appears twice.
    std::vector<Window*> block, seen;
    OwnedBlock(top, block, seen);
    sib.erase(std::remove_if(sib.begin(), sib.end(),
                             [&](Window* w) { return std::find(seen.begin(), seen.end(), w) != seen.end(); }),
              sib.end());
    // With P a pop-up, X a frame and D owned by F, raising F in P, X, F, D gives D, F, P, X here,
    // and P, D, F, X after the pop-ups are moved to the front again.
    sib.insert(sib.begin(), block.begin(), block.end());
    PopupsFirstLocked();
    StackHostsFromLocked(top);
}

// Gives a top-level window its host and its surface when it is first shown; later calls return at
// once. A window that is never shown costs the display nothing.
void EnsureHostLocked(Window* top) {
    if (top->host) return;
    const bool popup = IsPopupLocked(top);
    // A window may be 0 pixels wide or high, but its host and surface are made at least 1 by 1.
    top->host = DisplayBackend().CreateHost(popup ? display::HostKind::Popup : display::HostKind::Frame, top->x, top->y,
                                  std::max<LONG>(top->cx, 1), std::max<LONG>(top->cy, 1));
    top->surface = std::make_unique<draw::Surface>(std::max<LONG>(top->cx, 1), std::max<LONG>(top->cy, 1),
                                                   DisplayBackend().Scale(), DisplayBackend().Pixels());
    // Catches up with what was set before there was a host: SetWindowTextLocked, for one, passes a
    // title on only when a host exists.
    if (top->host) {
        const display::HostRole role = HostRoleLocked(top);
        display::HostId ownerHost = 0;
        // An owner that has not been shown yet has no host either, and 0 is passed for it.
        if (Window* o = OwnerTopLocked(top)) ownerHost = o->host;
        DisplayBackend().SetHostRole(top->host, role, ownerHost);
        if (!top->text.empty()) DisplayBackend().SetTitle(top->host, cp850::ToUtf8(top->text));
        if (top->kind == Kind::Frame && top->ctl) {
            auto* fd = static_cast<FrameData*>(top->ctl.get());
            if (fd->iconId) {
                if (const ICONRES* icon = FindIcon(fd->iconId)) {
                    std::vector<display::IconImage> images;
                    for (ULONG i = 0; i < icon->cImages; ++i) {
                        display::IconImage im;
                        im.cx = int(icon->images[i].cx);
                        im.cy = int(icon->images[i].cy);
                        im.argb = palette::IconToArgb(icon->images[i]);
                        images.push_back(std::move(im));
                    }
                    DisplayBackend().SetIcon(top->host, images);
                }
            }
        }
    }
}

// Brings the display in line with the window's visible bit. hostShown holds what the display was
// last told, so a call that finds nothing changed does nothing.
void SyncHostLocked(Window* top) {
    if (!IsTopLevel(top)) return;
    if (top->Visible()) {
        EnsureHostLocked(top);
        if (!top->hostShown) {
            // Set before the restacking below, because StackHostsFromLocked passes over hosts that
            // are not marked as shown.
            top->hostShown = true;
            if (top->host) {
                PopupsFirstLocked();
                DisplayBackend().ShowHost(top->host, true);
                StackHostsFromLocked(top);  // a window shown may not cover what stays above it
            }
            InvalidateAllLocked(top);
        }
    } else if (top->hostShown) {
        // The host and the surface are kept while hidden, so showing the window again needs no new
        // ones.
        top->hostShown = false;
        if (top->host) DisplayBackend().ShowHost(top->host, false);
    }
}

// ---------------------------------------------------------------- creation

HWND CreateWindowInternal(HWND parent, const char* cls, const char* text, ULONG style, LONG x, LONG y, LONG cx,
                          LONG cy, HWND owner, HWND behind, ULONG id, void* ctlData) {
    // The window is built and linked into the tree under the lock, gets WM_CREATE without it, and
    // is then looked up again by this handle to be shown.
    HWND h;
    {
        Lock lk(PmMutex());
        // The calling thread must have a message queue: the window belongs to it, and only that
        // thread may destroy the window later.
        Queue* q = CurrentQueue();
        if (!q || !cls) return NULLHANDLE;
        Window* p = Win(parent ? parent : HWND_DESKTOP);
        if (!p) return NULLHANDLE;
        auto ci = FindClass(cls);
        if (!ci) return NULLHANDLE;
        auto w = std::make_unique<Window>();
        h = NewHandle(HType::Window);
        w->h = h;
        w->kind = ci->kind;
        w->cls = ci;
        w->proc = ci->proc;
        w->parent = p;
        // An owner must be a live window other than the two roots; anything else is recorded as no
        // owner.
        w->owner = Win(owner) && owner != HWND_DESKTOP && owner != HWND_OBJECT ? owner : 0;
        w->id = id;
        w->style = style;
        w->x = x;
        w->y = y;
        // A negative size becomes 0, so later rectangles cannot turn inside out.
        w->cx = std::max<LONG>(cx, 0);
        w->cy = std::max<LONG>(cy, 0);
        w->text = text ? text : "";
        w->words.assign(ci->cbData, 0);
        w->q = q;
        // A thread that makes windows is at work until it next waits for a
        // message (WaitIdle): it may be setting up a dialog it has not yet
        // shown or activated.
        if (q && q->tid == std::this_thread::get_id()) q->busy = true;
        // The control's data must be in place before WM_CREATE below, as the class procedure may
        // use it at once. Other kinds, application classes among them, get none.
        switch (w->kind) {
        case Kind::Frame: w->ctl = std::make_unique<FrameData>(); break;
        case Kind::Button: w->ctl = std::make_unique<ButtonData>(); break;
        case Kind::Spin: w->ctl = std::make_unique<SpinData>(); break;
        case Kind::Menu: w->ctl = std::make_unique<MenuData>(); break;
        default: break;
        }
        Window* raw = w.get();
        g_windows[h] = std::move(w);
        auto& sib = p->children;
        // HWND_BOTTOM puts the window last, and a sibling's handle puts it directly below that
        // sibling. Anything else, including a handle that is stale or has another parent, puts it
        // on top.
        if (behind == HWND_BOTTOM) {
            sib.push_back(raw);
        } else if (Window* b = Win(behind); b && b->parent == p && behind != HWND_TOP) {
            sib.insert(std::find(sib.begin(), sib.end(), b) + 1, raw);
        } else {
            sib.insert(sib.begin(), raw);
        }
    }
    // Called with the mutex given up, so the class procedure does not hold up other threads. A
    // result other than zero refuses the creation, and the window, already in the tree, is
    // destroyed in the usual way.
    if (CallProc(h, WM_CREATE, MPFROMP(ctlData), MPVOID)) {
        WinDestroyWindow(h);
        return NULLHANDLE;
    }
    Lock lk(PmMutex());
    Window* w = Win(h);
    // The procedure may have destroyed its own window while handling WM_CREATE.
    if (!w) return NULLHANDLE;
    // A top-level window needs its host first, and SyncHostLocked also invalidates it; a child is
    // drawn on the surface of its top-level window and only has to be marked.
    if (IsTopLevel(w)) SyncHostLocked(w);
    else if (w->Visible()) InvalidateAllLocked(w);
    DumpChanged();
    return h;
}

// Gives handles and not pointers, since the caller uses them after the lock is gone. The order is
// from the top down; an unknown parent adds nothing.
void ForEachChildHwnd(HWND parent, std::vector<HWND>& out) {
    Lock lk(PmMutex());
    Window* p = Win(parent);
    if (!p) return;
    for (Window* c : p->children) out.push_back(c->h);
}

namespace {

// A window comes before its children, so WinDestroyWindow sends WM_DESTROY to the parent first.
void CollectSubtree(Window* w, std::vector<Window*>& out) {
    out.push_back(w);
    for (Window* c : w->children) CollectSubtree(c, out);
}

}  // namespace

// Must run on q's own thread, because WinDestroyWindow refuses windows of another queue. One
// window is picked for each pass and the scan starts afresh, since destroying it removes entries
// from the map being walked and its procedure may destroy others.
void DestroyQueueWindows(Queue* q) {
    for (;;) {
        HWND victim = 0;
        {
            Lock lk(PmMutex());
            for (auto& [h, w] : g_windows) {
                if (w->destroyed || w->q != q || w->kind == Kind::Desktop || w->kind == Kind::Object) continue;
                Window* top = w.get();
                // Goes up to the highest ancestor of the same queue, so that a whole branch goes
                // in one call instead of child by child.
                while (top->parent && top->parent->q == q && top->parent->kind != Kind::Desktop &&
                       top->parent->kind != Kind::Object)
                    top = top->parent;
                victim = top->h;
                break;
            }
        }
        // A refusal ends the loop; the same window would otherwise be picked again without end.
        if (!victim || !WinDestroyWindow(victim)) return;
    }
}

// ---------------------------------------------------------------- colours and presentation parameters

uint32_t SysColour(LONG index) {
    switch (index) {
    case SYSCLR_BUTTONDARK: return 0x808080;
    case SYSCLR_BUTTONMIDDLE: return 0xCCCCCC;
    case SYSCLR_BUTTONLIGHT: return 0xFFFFFF;
    case SYSCLR_DIALOGBACKGROUND: return 0xCCCCCC;
    case SYSCLR_WINDOWFRAME: return 0x000000;
    case SYSCLR_WINDOWTEXT: return 0x000000;
    case SYSCLR_WINDOW: return 0xFFFFFF;
    case SYSCLR_BACKGROUND: return 0x408080;
    case SYSCLR_ACTIVETITLE: return 0x000080;
    case CLR_BACKGROUND: return 0xFFFFFF;
    case CLR_BLUE: return 0x0000FF;
    case CLR_RED: return 0xFF0000;
    case CLR_PINK: return 0xFF00FF;
    case CLR_GREEN: return 0x00FF00;
    case CLR_CYAN: return 0x00FFFF;
    case CLR_YELLOW: return 0xFFFF00;
    case CLR_NEUTRAL: return 0x000000;
    case CLR_DARKGRAY: return 0x808080;
    case CLR_BLACK: return 0x000000;
    case CLR_WHITE: return 0xFFFFFF;
    case CLR_DEFAULT: return 0x000000;
    // An index that is not in the list is taken as a colour itself when it is not negative:
    // 0x01FF8040 gives 0xFF8040. An unknown negative one gives black.
    default: return index >= 0 ? uint32_t(index) & 0xFFFFFF : 0x000000;
    }
}

namespace {

// The parameter's bytes where w or (inherit) a parent sets it; no copy.
const std::vector<uint8_t>* PresParamOf(const Window* w, ULONG id, bool inherit = true) {
    // The nearest window that sets the parameter wins. Without inherit the loop ends after w
    // itself. The pointer returned leads into that window's own table and lasts only until the
    // entry is changed.
    for (; w && w->kind != Kind::Desktop && w->kind != Kind::Object; w = inherit ? w->parent : nullptr) {
        auto it = w->pp.find(id);
        if (it != w->pp.end()) return &it->second;
    }
    return nullptr;
}

// Copies at most four bytes, so a shorter value leaves the rest zero. On a little-endian machine
// the bytes 40 80 FF 00 give 0xFF8040.
ULONG AsULong(const std::vector<uint8_t>& v) {
    ULONG u = 0;
    std::memcpy(&u, v.data(), std::min<size_t>(4, v.size()));
    return u;
}

// The font name's bytes up to its NUL.
std::string_view FontNameView(const Window* w) {
    const std::vector<uint8_t>* v = PresParamOf(w, PP_FONTNAMESIZE);
    if (!v) return {};
    std::string_view s(reinterpret_cast<const char*>(v->data()), v->size());
    // When there is no NUL, find gives npos and the minimum takes the whole value.
    return s.substr(0, std::min(s.size(), s.find('\0')));
}

}  // namespace

// When nothing is found, out keeps what it had.
bool FindPresParam(const Window* w, ULONG id, std::vector<uint8_t>& out, bool inherit) {
    const std::vector<uint8_t>* v = PresParamOf(w, id, inherit);
    if (v) out = *v;
    return v != nullptr;
}

// A colour value is looked for first along the chain of parents, then a colour index along the
// same chain, and only then is the control's default used. BackgroundLocked goes the same way.
uint32_t ForegroundLocked(const Window* w, LONG sysDefault) {
    if (auto* v = PresParamOf(w, PP_FOREGROUNDCOLOR)) return AsULong(*v) & 0xFFFFFF;
    if (auto* v = PresParamOf(w, PP_FOREGROUNDCOLORINDEX)) return SysColour(LONG(AsULong(*v)));
    return SysColour(sysDefault);
}

uint32_t BackgroundLocked(const Window* w, LONG sysDefault) {
    if (auto* v = PresParamOf(w, PP_BACKGROUNDCOLOR)) return AsULong(*v) & 0xFFFFFF;
    if (auto* v = PresParamOf(w, PP_BACKGROUNDCOLORINDEX)) return SysColour(LONG(AsULong(*v)));
    return SysColour(sysDefault);
}

std::string FontNameLocked(const Window* w) { return std::string(FontNameView(w)); }

draw::FontRef FontLocked(const Window* w) {
    const std::string_view name = FontNameView(w);
    if (!name.empty()) {
        // The name is compared each time because it may be inherited: a parent's font can change
        // without this window's cached one being touched.
        if (w->font && name == w->fontName) return w->font;  // without the fonts' lock and look-up
        if (draw::FontRef f = draw::OpenFont(name)) {
            w->fontName.assign(name);
            w->font = f;
            return f;
        }
    }
    // Reached when no font is set or the named one does not open. The default is not cached, so a
    // later call tries the name again.
    return draw::DefaultFont();
}

// ---------------------------------------------------------------- focus and activation

namespace {

// A window counts as inside itself.
bool IsInside(const Window* w, const Window* ancestor) {
    for (; w; w = w->parent)
        if (w == ancestor) return true;
    return false;
}

}  // namespace

// The change is decided and recorded under the lock and the messages are sent after it: first to
// the window that loses the focus, then to the one that gets it. A handle that finds no window, or
// finds a root, takes the focus away from all windows.
void SetFocusInternal(HWND hwnd) {
    HWND old;
    HWND activateTop = 0;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (w && (w->kind == Kind::Desktop || w->kind == Kind::Object)) w = nullptr;
        old = Input().focus;
        HWND now = w ? hwnd : 0;
        if (old == now) return;
        Input().focus = now;
        if (Window* o = Win(old)) InvalidateAllLocked(o);
        if (w) {
            InvalidateAllLocked(w);
            if (Window* top = TopLevel(w); top && IsTopLevel(top)) {
                // Remembered in the top-level window, so that ActivateInternal can give the focus
                // back to the same control later.
                top->focusSave = hwnd;
                if (Input().active != top->h && top->kind == Kind::Frame) activateTop = top->h;
            }
        }
        NoteActivity();
    }
    if (old) Send(old, WM_SETFOCUS, MPFROMHWND(hwnd), MPFROMSHORT(FALSE));
    if (hwnd) Send(hwnd, WM_SETFOCUS, MPFROMHWND(old), MPFROMSHORT(TRUE));
    // The focus is already where it should be, so activation is told to leave it alone.
    if (activateTop) ActivateInternal(activateTop, false);
}

// Makes a top-level, enabled frame the active one; other windows are ignored. With reported set
// the display is not asked to activate the host, while the raising and the messages follow as
// usual.
void ActivateInternal(HWND frame, bool focus, bool reported) {
    HWND old = 0;
    HWND focusTo = 0;
    bool changed = false;
    {
        Lock lk(PmMutex());
        Window* w = Win(frame);
        if (!w || !IsTopLevel(w) || w->kind != Kind::Frame || !w->Enabled()) return;
        old = Input().active;
        if (old != frame) {
            changed = true;
            Input().active = frame;
            if (w->host && !reported) DisplayBackend().ActivateHost(w->host);
            RaiseLocked(w);  // after: activating a host raises it alone
            InvalidateAllLocked(w);
            if (Window* o = Win(old)) InvalidateAllLocked(o);
            DumpChanged();
        }
        // Also looked at when the frame was active before. Focus already inside the frame stays
        // put; otherwise it goes to the control that had it last, if that still lives in this
        // frame, and failing that to the frame itself.
        if (focus) {
            Window* f = Win(Input().focus);
            if (!f || !IsInside(f, w)) {
                Window* saved = Win(w->focusSave);
                focusTo = saved && IsInside(saved, w) ? saved->h : frame;
            }
        }
    }
    if (changed) {
        // The old window hears that it is no longer active before the new one hears that it is;
        // each message names the other window.
        if (old) Send(old, WM_ACTIVATE, MPFROMSHORT(FALSE), MPFROMHWND(frame));
        Send(frame, WM_ACTIVATE, MPFROMSHORT(TRUE), MPFROMHWND(old));
    }
    // The frame is already recorded as active by now, so setting the focus inside it does not lead
    // to another activation.
    if (focusTo) SetFocusInternal(focusTo);
}

// No window of ours is active while another program's has the keyboard;
// the focus stays where it was for when the window is chosen again.
void DeactivateInternal(HWND frame) {
    {
        Lock lk(PmMutex());
        Window* w = Win(frame);
        // Another window may have become active in the meantime, and that one must not be
        // deactivated by a late call.
        if (!w || Input().active != frame) return;
        Input().active = 0;
        InvalidateAllLocked(w);
        DumpChanged();
    }
    Send(frame, WM_ACTIVATE, MPFROMSHORT(FALSE), MPVOID);
}

}  // namespace os2::pm

using namespace os2::pm;

// ---------------------------------------------------------------- classes and windows

BOOL APIENTRY WinRegisterClass(HAB, PCSZ pszClassName, PFNWP pfnWndProc, ULONG flStyle, ULONG cbWindowData) {
    // Names starting with '#' are kept for the built-in classes, and a class needs both a name and
    // a procedure.
    if (!pszClassName || !*pszClassName || !pfnWndProc || pszClassName[0] == '#') return FALSE;
    Lock lk(PmMutex());
    auto c = std::make_shared<ClassInfo>();
    c->name = pszClassName;
    c->proc = pfnWndProc;
    c->style = flStyle;
    // The window words of each window of the class are limited to 4096 bytes; a larger request is
    // cut down, not refused.
    c->cbData = std::min<ULONG>(cbWindowData, 4096);
    g_classes[c->name] = c;
    return TRUE;
}

HWND APIENTRY WinCreateWindow(HWND hwndParent, PCSZ pszClass, PCSZ pszName, ULONG flStyle, LONG x, LONG y, LONG cx,
                              LONG cy, HWND hwndOwner, HWND hwndInsertBehind, ULONG id, PVOID pCtlData, PVOID) {
    return CreateWindowInternal(hwndParent, pszClass, pszName, flStyle, x, y, cx, cy, hwndOwner, hwndInsertBehind, id,
                                pCtlData);
}

// Works in three steps: the handles of the branch are collected under the lock, WM_DESTROY goes
// out without it while the windows still exist, and then the branch is unlinked and freed under
// the lock again.
BOOL APIENTRY WinDestroyWindow(HWND hwnd) {
    // Handles and not pointers, because a procedure called below may itself destroy windows on
    // this list.
    std::vector<HWND> order;
    HWND sysMenu = 0;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return FALSE;
        if (w->q != CurrentQueue()) return FALSE;  // only the window's own thread destroys it
        std::vector<Window*> sub;
        CollectSubtree(w, sub);
        for (Window* v : sub) order.push_back(v->h);
        if (w->kind == Kind::Frame && w->ctl) sysMenu = static_cast<FrameData*>(w->ctl.get())->sysMenu;
    }
    if (sysMenu) WinDestroyWindow(sysMenu);
    for (HWND h : order) CallProc(h, WM_DESTROY, MPVOID, MPVOID);
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return TRUE;  // destroyed from within WM_DESTROY
    if (w->Visible() && !IsTopLevel(w) && w->parent) {
        RECTL r{w->x, w->y, w->x + w->cx, w->y + w->cy};
        // Hidden before the parent is invalidated, so the marking passes over this window and
        // reaches only what shows in its place. A top-level window needs none of this: its host
        // goes away.
        w->style &= ~WS_VISIBLE;
        InvalidateLocked(w->parent, &r);
    }
    // Collected again, since the procedures may have added or removed children while the lock was
    // free.
    std::vector<Window*> sub;
    CollectSubtree(w, sub);
    auto& sib = w->parent->children;
    sib.erase(std::find(sib.begin(), sib.end(), w));
    for (Window* v : sub) {
        // Timers and the input state refer to windows by handle, so they are cleared here before
        // the handle is given up.
        RemoveTimersLocked(v->h);
        InputState& in = Input();
        if (in.focus == v->h) in.focus = 0;
        if (in.active == v->h) in.active = 0;
        if (in.capture == v->h) in.capture = 0;
        if (in.keyTarget == v->h) in.keyTarget = 0;
        if (v->host) DisplayBackend().DestroyHost(v->host);
        // Win() stops finding the window from here on, before it leaves the map in the loop below.
        v->destroyed = true;
        DropHandle(v->h);
    }
    for (Window* v : sub) g_windows.erase(v->h);
    DumpChanged();
    NoteActivity();
    return TRUE;
}

BOOL APIENTRY WinIsWindow(HAB, HWND hwnd) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    return w && w->kind != Kind::Desktop && w->kind != Kind::Object ? TRUE : FALSE;
}

BOOL APIENTRY WinQueryWindowRect(HWND hwnd, PRECTL prclDest) {
    if (!prclDest) return FALSE;
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return FALSE;
    // The desktop's size is asked of the display at each call, since its Window carries no size
    // and a terminal, for one, can be resized.
    if (w->kind == Kind::Desktop) *prclDest = RECTL{0, 0, DisplayBackend().ScreenWidth(), DisplayBackend().ScreenHeight()};
    else *prclDest = RECTL{0, 0, w->cx, w->cy};
    return TRUE;
}

// Goes through WinSetWindowPos with a show or hide flag alone; the zeros for position and size are
// not used, because no flag asks for a move or a new size.
BOOL APIENTRY WinShowWindow(HWND hwnd, BOOL fShow) {
    return WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, fShow ? SWP_SHOW : SWP_HIDE);
}

BOOL APIENTRY WinIsWindowVisible(HWND hwnd) {
    Lock lk(PmMutex());
    return EffectivelyVisible(Win(hwnd)) ? TRUE : FALSE;
}

BOOL APIENTRY WinEnableWindow(HWND hwnd, BOOL fEnable) {
    bool changed;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return FALSE;
        const ULONG before = w->style;
        if (fEnable) w->style &= ~WS_DISABLED;
        else w->style |= WS_DISABLED;
        changed = before != w->style;
        // WM_ENABLE and the repaint come only with a real change; enabling an enabled window just
        // returns TRUE.
        if (changed) {
            InvalidateAllLocked(w);
            DumpChanged();
        }
    }
    if (changed) Send(hwnd, WM_ENABLE, MPFROMSHORT(fEnable ? TRUE : FALSE), MPVOID);
    return TRUE;
}

// Looks at the window's own bit only; a disabled parent does not count here as it does in
// EffectivelyEnabled.
BOOL APIENTRY WinIsWindowEnabled(HWND hwnd) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    return w && w->Enabled() ? TRUE : FALSE;
}

BOOL APIENTRY WinEnableWindowUpdate(HWND hwnd, BOOL fEnable) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return FALSE;
    const bool was = w->updateOff;
    w->updateOff = !fEnable;
    // The whole window is drawn again when updating comes back on, to show what changed meanwhile.
    // Calls are not counted: a single enable ends any number of disables.
    if (was && fEnable) InvalidateAllLocked(w);
    return TRUE;
}

namespace os2::pm {
namespace {

// The first child of p with the id (none without a p).
Window* ChildWithIdLocked(const Window* p, ULONG id) {
    // Looks at direct children only, from the top down, so of several with the same id the topmost
    // is found.
    if (!p) return nullptr;
    for (Window* c : p->children)
        if (c->id == id) return c;
    return nullptr;
}

}  // namespace
}  // namespace os2::pm

HWND APIENTRY WinWindowFromID(HWND hwndParent, ULONG id) {
    Lock lk(PmMutex());
    const Window* c = ChildWithIdLocked(Win(hwndParent), id);
    return c ? c->h : NULLHANDLE;
}

HWND APIENTRY WinQueryWindow(HWND hwnd, LONG cmd) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return NULLHANDLE;
    switch (cmd) {
    case QW_PARENT: return w->parent ? w->parent->h : NULLHANDLE;
    // The owner is checked, as it may be gone by now; its old handle is not given out.
    case QW_OWNER: return Win(w->owner) ? w->owner : NULLHANDLE;
    case QW_TOP: return w->children.empty() ? NULLHANDLE : w->children.front()->h;
    case QW_BOTTOM: return w->children.empty() ? NULLHANDLE : w->children.back()->h;
    case QW_NEXT:
    case QW_PREV: {
        // Next means one lower in the z-order and previous one higher. Past either end of the
        // list, or for a window without a parent, the answer is none.
        int i = IndexInParent(w);
        if (i < 0) return NULLHANDLE;
        auto& sib = w->parent->children;
        int j = cmd == QW_NEXT ? i + 1 : i - 1;
        return j >= 0 && j < int(sib.size()) ? sib[j]->h : NULLHANDLE;
    }
    default: return NULLHANDLE;
    }
}

USHORT APIENTRY WinQueryWindowUShort(HWND hwnd, LONG index) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return 0;
    // Only the low 16 bits fit: an id of 0x12345 is returned as 0x2345.
    if (index == QWS_ID) return USHORT(w->id);
    // The whole value must lie inside the window words. With 8 bytes of them, 6 is the last index
    // that works here, and 4 the last for the ULONG calls below.
    if (index < 0 || size_t(index) + 2 > w->words.size()) return 0;
    USHORT v;
    std::memcpy(&v, w->words.data() + index, 2);
    return v;
}

ULONG APIENTRY WinQueryWindowULong(HWND hwnd, LONG index) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w || index < 0 || size_t(index) + 4 > w->words.size()) return 0;
    ULONG v;
    std::memcpy(&v, w->words.data() + index, 4);
    return v;
}

BOOL APIENTRY WinSetWindowULong(HWND hwnd, LONG index, ULONG ul) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w || index < 0 || size_t(index) + 4 > w->words.size()) return FALSE;
    // Copied byte by byte because the index need not be a multiple of four.
    std::memcpy(w->words.data() + index, &ul, 4);
    return TRUE;
}

// ---------------------------------------------------------------- texts

namespace os2::pm {
namespace {

// A one-line, left-aligned static text in a fixed-pitch face changes only
// where its characters do: each run of changed characters is drawn and
// shown again, a pixel wider on either side for a glyph that reaches past
// its cell. False where the whole control must be drawn.
bool InvalidateChangedTextLocked(Window* w, std::string_view before, std::string_view after) {
    // The low byte of the style holds the type of static. Centred, right-aligned or wrapped text
    // moves as a whole when one character changes, so it is left to a full repaint.
    if (w->kind != Kind::Static || (w->style & 0xFF) != SS_TEXT || (w->style & (DT_CENTER | DT_RIGHT | DT_WORDBREAK)))
        return false;
    // Line breaks and mnemonic marks are tested in both texts: with either, a character's place no
    // longer follows from its index alone.
    for (std::string_view t : {before, after})
        if (t.find('\n') != t.npos || t.find('\r') != t.npos || ((w->style & DT_MNEMONIC) && t.find('~') != t.npos))
            return false;
    const draw::FontRef font = FontLocked(w);
    if (!font) return false;
    const draw::FontInfo& fi = draw::Metrics(*font);
    // With a fixed pitch, character i starts at i * maxCharInc, which the rectangles below rely
    // on.
    if (!fi.fixed || fi.maxCharInc <= 0) return false;
    // Past the shorter text a character is compared with a NUL.
    const size_t m = std::min(before.size(), after.size());
    const size_t n = std::max(before.size(), after.size());
    auto same = [&](size_t i) {
        return i < n && (i < before.size() ? before[i] : '\0') == (i < after.size() ? after[i] : '\0');
    };
    // the first changed character from i on (n: none), passing over whole
    // words of unchanged characters at once
    auto changed = [&](size_t i) {
        for (; i + 8 <= m; i += 8) {
            uint64_t x, y;
            std::memcpy(&x, before.data() + i, 8);
            std::memcpy(&y, after.data() + i, 8);
            if (x == y) continue;
            // On a little-endian machine the lowest differing bit lies in the first differing
            // character. If only bytes 3 and up differ, there are 24 to 31 zero bits below it, and
            // divided by 8 that gives 3.
            if constexpr (std::endian::native == std::endian::little) return i + size_t(std::countr_zero(x ^ y)) / 8;
            // With the other byte order the loop below finds the character within these eight.
            break;
        }
        while (i < n && same(i)) ++i;
        return i;
    };
    thread_local std::vector<RECTL> runs;  // keeps its capacity
    runs.clear();
    runs.reserve(16);
    for (size_t i = changed(0); i < n; i = changed(i)) {
        // a run goes on over one unchanged character: their margins meet anyway
        size_t j = i + 1;
        while (j + 1 < m && (before[j] != after[j] || before[j + 1] != after[j + 1])) ++j;  // both texts there
        while (j < n && (!same(j) || (j + 1 < n && !same(j + 1)))) ++j;
        // With characters 8 wide, going from "12:34" to "12:45" changes columns 3 and 4, so i is 3
        // and j is 5 and the strip runs from 23 to 41. Whatever sticks out of the control is
        // clipped by InvalidatePartsLocked.
        runs.push_back(RECTL{LONG(i) * fi.maxCharInc - 1, 0, LONG(j) * fi.maxCharInc + 1, w->cy});
        i = j;
    }
    InvalidatePartsLocked(w, runs.data(), runs.size());
    return true;
}

BOOL SetWindowTextLocked(Window* w, PCSZ pszText) {
    if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return FALSE;
    // A null pointer sets an empty text.
    const std::string_view t = pszText ? pszText : "";
    if (w->text == t) return TRUE;
    // Must come before the assignment below, because the old text is compared in place in w->text.
    const bool runs = InvalidateChangedTextLocked(w, w->text, t);
    w->text.assign(t);  // in the capacity it has: a refresh allocates nothing
    if (!runs) InvalidateAllLocked(w);
    if (w->kind == Kind::Frame) {
        for (Window* c : w->children)
            if (c->kind == Kind::Titlebar) InvalidateAllLocked(c);
        // The host wants UTF-8, while window texts are kept in code page 850.
        if (w->host) DisplayBackend().SetTitle(w->host, cp850::ToUtf8(w->text));
    }
    DumpChanged();
    return TRUE;
}

}  // namespace
}  // namespace os2::pm

BOOL APIENTRY WinSetWindowText(HWND hwnd, PCSZ pszText) {
    Lock lk(PmMutex());
    return SetWindowTextLocked(Win(hwnd), pszText);
}

LONG APIENTRY WinQueryWindowText(HWND hwnd, LONG cchBufferMax, PCH pchBuffer) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w || !pchBuffer || cchBufferMax <= 0) return 0;
    // One byte is left for the NUL: "Hello" into a buffer of 4 gives "Hel" and returns 3.
    const size_t n = std::min<size_t>(w->text.size(), size_t(cchBufferMax - 1));
    std::memcpy(pchBuffer, w->text.data(), n);
    pchBuffer[n] = '\0';
    return LONG(n);
}

LONG APIENTRY WinQueryWindowTextLength(HWND hwnd) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    return w ? LONG(w->text.size()) : 0;
}

BOOL APIENTRY WinSetDlgItemText(HWND hwndDlg, ULONG idItem, PCSZ pszText) {
    Lock lk(PmMutex());  // once for the item and its text
    Window* item = ChildWithIdLocked(Win(hwndDlg), idItem);
    // The item comes from its parent's list and not through Win(), so the destroyed mark is tested
    // here.
    return item && !item->destroyed ? SetWindowTextLocked(item, pszText) : FALSE;
}

ULONG APIENTRY WinQueryDlgItemText(HWND hwndDlg, ULONG idItem, LONG cchBufferMax, PSZ pchBuffer) {
    HWND item = WinWindowFromID(hwndDlg, idItem);
    if (!item) {
        // Without such an item the caller still gets an empty string in the buffer.
        if (pchBuffer && cchBufferMax > 0) pchBuffer[0] = '\0';
        return 0;
    }
    return ULONG(WinQueryWindowText(item, cchBufferMax, pchBuffer));
}

MRESULT APIENTRY WinSendDlgItemMsg(HWND hwndDlg, ULONG idItem, ULONG msg, MPARAM mp1, MPARAM mp2) {
    HWND item = WinWindowFromID(hwndDlg, idItem);
    return item ? Send(item, msg, mp1, mp2) : nullptr;
}

// ---------------------------------------------------------------- presentation parameters

BOOL APIENTRY WinSetPresParam(HWND hwnd, ULONG id, ULONG cbParam, PVOID pbParam) {
    std::vector<HWND> notify;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object || !pbParam || cbParam == 0) return FALSE;
        const auto* p = static_cast<const uint8_t*>(pbParam);
        std::vector<uint8_t> value;
        if (id == PP_FONTNAMESIZE) {
            // The name ends at its NUL or at cbParam, whichever comes first, so a name without a
            // NUL is not read past its end.
            std::string name(reinterpret_cast<const char*>(p), strnlen(reinterpret_cast<const char*>(p), cbParam));
            // A font that does not open is refused before anything is stored, and the earlier font
            // stays in force.
            if (!draw::OpenFont(name)) return FALSE;
            value.assign(name.begin(), name.end());
            value.push_back(0);
        } else if (id == PP_FOREGROUNDCOLOR || id == PP_BACKGROUNDCOLOR) {
            if (cbParam < 3) return FALSE;
            // The bytes come in as blue, green, red. The fourth is set to zero, so the value reads
            // as 0x00RRGGBB on a little-endian machine, whatever the caller passed in it.
            value = {p[0], p[1], p[2], 0};
        } else {
            value.assign(p, p + std::min<ULONG>(cbParam, 1024));
        }
        w->pp[id] = std::move(value);  // set again, it is news again, as a dropped font is
        // The window and every descendant that inherits the value hear of it.
        std::function<void(Window*)> walk = [&](Window* v) {
            // A child with its own value for this id is skipped with everything below it, as
            // nothing changes for that branch.
            notify.push_back(v->h);
            for (Window* c : v->children)
                if (!c->pp.count(id)) walk(c);
        };
        walk(w);
        InvalidateAllLocked(w);
        DumpChanged();
    }
    // Sent after the lock is released, by handle, since a procedure along the way may destroy
    // windows further down the list.
    for (HWND h : notify) Send(h, WM_PRESPARAMCHANGED, MPFROMLONG(id), MPVOID);
    return TRUE;
}

ULONG APIENTRY WinQueryPresParam(HWND hwnd, ULONG id1, ULONG id2, PULONG pulId, ULONG cbBuf, PVOID pbBuf, ULONG fs) {
    Lock lk(PmMutex());
    const Window* w = Win(hwnd);
    if (!w || !pbBuf) return 0;
    for (; w && w->kind != Kind::Desktop && w->kind != Kind::Object; w = (fs & QPF_NOINHERIT) ? nullptr : w->parent) {
        // Both ids are tried on one window before its parent is looked at, so id2 set on the
        // window itself beats id1 set on the parent.
        for (ULONG id : {id1, id2}) {
            if (!id) continue;
            auto it = w->pp.find(id);
            if (it == w->pp.end()) continue;
            // A value longer than the buffer is cut, and the count returned is that of the bytes
            // copied.
            const ULONG n = std::min<ULONG>(cbBuf, ULONG(it->second.size()));
            std::memcpy(pbBuf, it->second.data(), n);
            if (pulId) *pulId = id;
            return n;
        }
    }
    return 0;
}

// ---------------------------------------------------------------- focus, activation

BOOL APIENTRY WinSetFocus(HWND, HWND hwndNewFocus) {
    {
        Lock lk(PmMutex());
        // A stale handle is refused here, because SetFocusInternal would take it as a wish for no
        // focus at all. The desktop does mean that, and is passed on as 0.
        if (hwndNewFocus && hwndNewFocus != HWND_DESKTOP && !Win(hwndNewFocus)) return FALSE;
    }
    SetFocusInternal(hwndNewFocus == HWND_DESKTOP ? 0 : hwndNewFocus);
    return TRUE;
}

HWND APIENTRY WinQueryFocus(HWND) {
    Lock lk(PmMutex());
    return Win(Input().focus) ? Input().focus : NULLHANDLE;
}

HWND APIENTRY WinQueryActiveWindow(HWND) {
    Lock lk(PmMutex());
    return Win(Input().active) ? Input().active : NULLHANDLE;
}

// ---------------------------------------------------------------- system values, pointer, alarm

LONG APIENTRY WinQuerySysValue(HWND, LONG iSysValue) {
    // Only the screen's size comes from the display; the rest are fixed values in pixels, the
    // double-click time in milliseconds. A value not listed gives 0.
    switch (iSysValue) {
    case SV_CXSCREEN: return DisplayBackend().ScreenWidth();
    case SV_CYSCREEN: return DisplayBackend().ScreenHeight();
    case SV_CXBORDER:
    case SV_CYBORDER: return 1;
    case SV_CXDLGFRAME:
    case SV_CYDLGFRAME: return 5;
    case SV_CYTITLEBAR: return 18;
    case SV_CXMINMAXBUTTON:
    case SV_CYMINMAXBUTTON: return 18;
    case SV_CXICON:
    case SV_CYICON: return 32;
    case SV_DBLCLKTIME: return 500;
    default: return 0;
    }
}

BOOL APIENTRY WinQueryPointerPos(HWND, PPOINTL pptl) {
    if (!pptl) return FALSE;
    *pptl = DisplayBackend().PointerPos();
    return TRUE;
}

// The child of hwndParent at the point (in hwndParent's coordinates), or
// with fChildren the deepest window there; hwndParent itself when the
// point is in it but in no child, 0 when it is not in it.
HWND APIENTRY WinWindowFromPoint(HWND hwndParent, PPOINTL pptl, BOOL fChildren) {
    if (!pptl) return 0;
    Lock lk(PmMutex());
    Window* parent = hwndParent == HWND_DESKTOP ? Desktop() : Win(hwndParent);
    if (!parent) return 0;
    Window* w;
    if (parent->kind == Kind::Desktop) {
        w = HitTestLocked(pptl->x, pptl->y, false);
    } else {
        // The right and top edges are outside: in a window 100 wide, x may be 0 to 99.
        if (pptl->x < 0 || pptl->y < 0 || pptl->x >= parent->cx || pptl->y >= parent->cy) return 0;
        w = DescendLocked(parent, pptl->x, pptl->y, false);
    }
    // A hit on the parent itself is answered with the caller's handle, a miss with 0.
    if (!w || w == parent) return w == parent ? hwndParent : 0;
    if (fChildren) return w->h;
    while (w->parent != parent) w = w->parent;  // its child of parent
    return w->h;
}

BOOL APIENTRY WinAlarm(HWND, ULONG rgfType) {
    DisplayBackend().Bell(rgfType);
    return TRUE;
}

BOOL APIENTRY WinInvalidateRect(HWND hwnd, const RECTL* prcl, BOOL) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return FALSE;
    if (w->kind == Kind::Desktop) {
        // The desktop has no surface, so each top-level window is drawn again instead.
        for (Window* t : w->children) InvalidateAllLocked(t);
        return TRUE;
    }
    InvalidateLocked(w, prcl);
    return TRUE;
}

// ---------------------------------------------------------------- default processing

MRESULT APIENTRY WinDefWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CLOSE:
        // By default, closing a window ends the message loop and does not itself destroy the
        // window.
        Post(NULLHANDLE, WM_QUIT, MPVOID, MPVOID);
        return nullptr;
    case WM_CHAR:
    case WM_SYSCOMMAND: {
        HWND to = 0;
        {
            Lock lk(PmMutex());
            Window* w = Win(hwnd);
            // A key or command not handled by a child goes on to its owner, or to its parent when
            // it has none. Top-level windows are where the chain ends, as are children of the
            // object window.
            if (w && !IsTopLevel(w) && w->parent && w->parent->kind != Kind::Object) {
                to = Win(w->owner) ? w->owner : w->parent->h;
            }
        }
        // Sent only after the inner block has released the lock.
        return to ? Send(to, msg, mp1, mp2) : nullptr;
    }
    // Hands back the pointer offered in mp2, which accepts it unchanged.
    case WM_CONTROLPOINTER: return mp2;
    default: return nullptr;
    }
}
