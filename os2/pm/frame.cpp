// Frame windows and their controls: border, title bar, system menu button
// and minimise button, each a child window so that hiding one and the
// window's size are exact; moving the window with WM_TRACKFRAME.
#include "os2/pm/frame.h"

#include "os2/pm/dump.h"
#include "os2/pm/handle.h"
#include "os2/pm/input.h"
#include "os2/pm/menu.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/paint.h"
#include "os2/pm/presparam.h"
#include "os2/pm/resources.h"
#include "os2/pm/window.h"

#include <cmath>

namespace os2::pm {

namespace {

constexpr int kTitleHeight = 18;   // SV_CYTITLEBAR
constexpr int kButtonWidth = 18;   // SV_CXMINMAXBUTTON

// Null for a null window and for a window that is not a frame, so callers can test the result
// instead of checking the kind first. The cast relies on ctl holding a FrameData whenever the kind
// is Kind::Frame.
FrameData* FD(Window* w) { return w && w->kind == Kind::Frame ? static_cast<FrameData*>(w->ctl.get()) : nullptr; }

// Looks at direct children only and returns the first match in list order. w itself must not be
// null.
Window* Child(Window* w, ULONG id) {
    for (Window* c : w->children)
        if (c->id == id) return c;
    return nullptr;
}

// Negative sizes become 0, so a frame smaller than its own border and title row gets empty
// controls. It writes the fields directly and sends no message, because callers hold the lock. An
// unchanged place returns before DumpChanged, so laying out again without effect reports nothing.
void Place(Window* c, LONG x, LONG y, LONG cx, LONG cy) {
    cx = std::max<LONG>(cx, 0);
    cy = std::max<LONG>(cy, 0);
    if (c->x == x && c->y == y && c->cx == cx && c->cy == cy) return;
    c->x = x;
    c->y = y;
    c->cx = cx;
    c->cy = cy;
    DumpChanged();
}

}  // namespace

// The widest border wins when several styles are set: FS_DLGBORDER together with FS_BORDER gives
// 5, not 1 or 6.
int FrameBorderWidth(const Window* frame) {
    if (frame->style & FS_DLGBORDER) return 5;    // SV_CXDLGFRAME
    if (frame->style & FS_SIZEBORDER) return 4;
    if (frame->style & FS_BORDER) return 1;       // SV_CXBORDER
    return 0;
}

// Coordinates grow upwards from the bottom left. A 300 x 200 frame with a border of 4 has its
// title row at y = 200 - 4 - 18 = 178. With a system menu and one button, these lie at x = 4 and x
// = 278, the title bar spans 22 to 278, and the client is 292 x 174 at (4, 4).
void FormatFrameLocked(Window* f) {
    const int b = FrameBorderWidth(f);
    const LONG top = f->cy - b - kTitleHeight;
    Window* sys = Child(f, FID_SYSMENU);
    Window* mm = Child(f, FID_MINMAX);
    Window* tb = Child(f, FID_TITLEBAR);
    Window* client = Child(f, FID_CLIENT);
    LONG left = b, right = f->cx - b;
    // A hidden button still takes its width from the title row. Visibility matters only for the
    // client's height below.
    if (sys) {
        Place(sys, b, top, kButtonWidth, kTitleHeight);
        left += kButtonWidth;
    }
    if (mm) {
        FrameData* fd = FD(f);
        int n = ((fd->fcf & FCF_MINBUTTON) ? 1 : 0) + ((fd->fcf & FCF_MAXBUTTON) ? 1 : 0);
        // The control keeps the width of one button even if neither flag is set. With both flags
        // it is 36 pixels wide.
        n = std::max(n, 1);
        Place(mm, f->cx - b - n * kButtonWidth, top, n * kButtonWidth, kTitleHeight);
        right -= n * kButtonWidth;
    }
    if (tb) Place(tb, left, top, right - left, kTitleHeight);
    if (client) {
        // One visible control is enough to keep the title row. When all of them are hidden the
        // client grows by the row's 18 pixels, which is why a control's WM_SHOW has to lead back
        // here.
        const bool bar = (tb && tb->Visible()) || (sys && sys->Visible()) || (mm && mm->Visible());
        Place(client, b, b, f->cx - 2 * b, f->cy - 2 * b - (bar ? kTitleHeight : 0));
    }
    // Done even if no child moved, since the border and background depend on the frame's own size,
    // which Place never looks at.
    InvalidateAllLocked(f);
}

// The lock is taken twice, with the creation of the controls between: window procedures run during
// creation and the mutex is not recursive. The frame is therefore looked up again by handle
// afterwards, as the first pointer may no longer be valid. The controls are made with size 0 and
// get their places from the final layout.
void CreateFrameControls(HWND frame, ULONG fcf) {
    ULONG style;
    std::string title;
    {
        Lock lk(PmMutex());
        Window* f = Win(frame);
        if (!f) return;
        style = f->style;
        title = f->text;
    }
    (void)style;
    if (fcf & FCF_TITLEBAR)
        CreateWindowInternal(frame, "#9", title.c_str(), WS_VISIBLE, 0, 0, 0, 0, frame, HWND_BOTTOM, FID_TITLEBAR,
                             nullptr);
    if (fcf & FCF_SYSMENU)
        CreateWindowInternal(frame, "#sysmenu", "", WS_VISIBLE, 0, 0, 0, 0, frame, HWND_BOTTOM, FID_SYSMENU, nullptr);
    // One control stands for both buttons; FormatFrameLocked works out its width from the same
    // flags.
    if (fcf & (FCF_MINBUTTON | FCF_MAXBUTTON))
        CreateWindowInternal(frame, "#minmax", "", WS_VISIBLE, 0, 0, 0, 0, frame, HWND_BOTTOM, FID_MINMAX, nullptr);
    Lock lk(PmMutex());
    if (Window* f = Win(frame)) FormatFrameLocked(f);
}

// On a 1024 x 768 screen, a 300 x 200 window asked for at (900, -500) goes to x = 724. With whole
// set, y becomes 0; without it y becomes 20 - 200 = -180, which leaves the top 20 pixels in view.
POINTL OnScreen(LONG x, LONG y, LONG cx, LONG cy, bool whole) {
    const LONG sw = DisplayBackend().ScreenWidth(), sh = DisplayBackend().ScreenHeight();
    // The lower limit is applied last, so a window wider than the screen starts at x = 0 and hangs
    // off on the right.
    x = std::max<LONG>(0, std::min<LONG>(x, sw - cx));
    // the top edge no higher than the screen's, and never lower than it must
    const LONG lowest = whole ? std::min<LONG>(0, sh - cy) : kVisibleTop - cy;
    // For a window taller than the screen both limits meet when whole is set: height 900 on 768
    // gives y = -132, so the top edge is at the screen's top and the bottom hangs off.
    y = std::max<LONG>(lowest, std::min<LONG>(y, sh - cy));
    return POINTL{x, y};
}

// The place is copied out under the lock and the move is made after it is released, because
// WinSetWindowPos is called without the lock. Frames inside another window are left alone, since
// their coordinates are not the screen's.
void KeepFirstPlaceOnScreen(HWND frame) {
    SWP swp;
    bool restored;
    {
        Lock lk(PmMutex());
        Window* f = Win(frame);
        FrameData* fd = FD(f);
        if (!fd || !IsTopLevel(f)) return;
        restored = fd->restored;
        swp.x = f->x, swp.y = f->y, swp.cx = f->cx, swp.cy = f->cy;
    }
    const POINTL at = OnScreen(swp.x, swp.y, swp.cx, swp.cy, !restored);
    // No call is made if the place is already right. Only SWP_MOVE is given, so the zero sizes are
    // ignored.
    if (at.x != swp.x || at.y != swp.y) WinSetWindowPos(frame, 0, at.x, at.y, 0, 0, SWP_MOVE);
}

// Apart from the separator, each id is an SC_ command that FrameProc handles under WM_SYSCOMMAND;
// a new item needs a case there too. SysMenuProc keeps the returned handle in the frame's data.
HWND CreateSystemMenu(HWND frame) {
    std::vector<MenuItem> items = {
        {SC_RESTORE, "~Restore", MIS_TEXT, 0},
        {SC_MOVE, "~Move", MIS_TEXT, 0},
        {SC_MINIMIZE, "Mi~nimize", MIS_TEXT, 0},
        {0xFFFF, "", MIS_SEPARATOR, 0},
        {SC_CLOSE, "~Close\tAlt+F4", MIS_TEXT, 0},
    };
    return CreateMenuFromItems(frame, items, true);
}

bool TrackFrame(HWND frame, ULONG flags) {
    // TF_MOVE is compared as a whole mask: if it has several bits, all of them must be set for the
    // frame to move.
    if ((flags & TF_MOVE) != TF_MOVE) return false;  // no edge to follow: the window stays where it is
    POINTL start{}, origin{};
    bool byMouse;
    display::HostId host = 0;
    {
        Lock lk(PmMutex());
        Window* f = Win(frame);
        Queue* q = CurrentQueue();
        // Only the thread whose queue owns the frame may track it, as the loop below takes its
        // messages from that thread.
        if (!f || !q || f->q != q) return false;
        // Tells a drag with button 1 held from a move started by a command such as SC_MOVE. The
        // two take their starting point and their end from different places.
        byMouse = q->buttons & 1;
        origin = POINTL{f->x, f->y};
        // From where the pointer was at the message that started the drag:
        // it may have moved on since.
        start = byMouse ? q->pointer : DisplayBackend().PointerPos();
        // A frame inside another window has no host of its own to hand over, so it stays 0 and the
        // loop below does the moving.
        host = IsTopLevel(f) ? f->host : 0;
    }
    // If the window manager takes the drag over, the function returns at once, without capture or
    // loop. This is tried only for a mouse drag.
    if (byMouse && host && DisplayBackend().MoveByWindowManager(host, start.x, start.y)) return true;
    // Keeps mouse messages coming to the frame when the pointer leaves it during the move.
    SetCapture(frame);
    bool done = false;
    // Each position is worked out from the start and not from the last step, so errors cannot add
    // up. A frame at (100, 100) with the pointer going from (150, 280) to (170, 260) lands at
    // (120, 80).
    auto follow = [&](const POINTL& p) {
        WinSetWindowPos(frame, 0, origin.x + p.x - start.x, origin.y + p.y - start.y, 0, 0, SWP_MOVE);
    };
    // The frame can be destroyed while messages are handled, so its handle is tested as well as
    // done; otherwise the loop could wait for an end that never comes.
    ModalLoopFiltered([&] { return done || !WinIsWindow(0, frame); },
                      [&](const QMSG& m) {
                          if (m.msg >= WM_MOUSEMOVE && m.msg <= WM_BUTTON2DBLCLK) {
                              // The frame follows the final button message too, before done is
                              // set, so it rests where the button was released.
                              follow(m.ptl);
                              // A mouse drag ends when button 1 is released. A move started
                              // without the button ends at the next press or release of it.
                              if (byMouse ? m.msg == WM_BUTTON1UP
                                          : (m.msg == WM_BUTTON1DOWN || m.msg == WM_BUTTON1UP))
                                  done = true;
                              return true;
                          }
                          if (m.msg == WM_CHAR && !(CHARMSG_FS(m.mp1) & KC_KEYUP)) {
                              const USHORT vk = CHARMSG_VKEY(m.mp2);
                              // Escape puts the frame back where it was at the start; either Enter
                              // key keeps the present place. Other key presses are consumed
                              // without effect.
                              if (vk == VK_ESC) {
                                  WinSetWindowPos(frame, 0, origin.x, origin.y, 0, 0, SWP_MOVE);
                                  done = true;
                              } else if (vk == VK_NEWLINE || vk == VK_ENTER) {
                                  done = true;
                              }
                              return true;
                          }
                          return false;
                      });
    SetCapture(0);
    return true;
}

// ---------------------------------------------------------------- procedures

MRESULT EXPENTRY FrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        // mp1 points at the creation flags that WinCreateStdWindow passes; a frame created without
        // them gets no controls.
        ULONG fcf = mp1 ? *static_cast<const ULONG*>(mp1) : 0;
        {
            Lock lk(PmMutex());
            Window* f = Win(hwnd);
            // A nonzero answer to WM_CREATE makes the creation fail.
            if (!f) return MRFROMLONG(1);
            FrameData* fd = FD(f);
            fd->fcf = fcf;
            // The border flags have to be in the style before CreateFrameControls runs, because
            // its layout reads the border width from there.
            if (fcf & FCF_DLGBORDER) f->style |= FS_DLGBORDER;
            if (fcf & FCF_BORDER) f->style |= FS_BORDER;
            if (fcf & FCF_SIZEBORDER) f->style |= FS_SIZEBORDER;
            if (fcf & FCF_TASKLIST) f->style |= FS_TASKLIST;
            // The icon has the same resource id as the frame window.
            if (fcf & FCF_ICON) fd->iconId = f->id;
        }
        CreateFrameControls(hwnd, fcf);
        return nullptr;
    }
    case WM_PAINT: {
        PaintCtx ctx;
        if (BeginCtlPaint(hwnd, ctx)) {
            int b;
            {
                Lock lk(PmMutex());
                Window* f = Win(hwnd);
                b = f ? FrameBorderWidth(f) : 0;
            }
            const RECTL r = ctx.rect;
            ctx.canvas->FillRect(r, ctx.bg);
            draw::FrameBorder(*ctx.canvas, r, b);
        }
        // Called even if BeginCtlPaint returned false, since a space may have been handed out that
        // draws nothing and still has to be released.
        EndCtlPaint(ctx);
        return nullptr;
    }
    case WM_SYSCOMMAND: {
        switch (SHORT1FROMMP(mp1)) {
        case SC_CLOSE: {
            // The client decides about closing. The message is posted, so the command returns
            // before the client acts on it.
            HWND client = WinWindowFromID(hwnd, FID_CLIENT);
            Post(client ? client : hwnd, WM_CLOSE, MPVOID, MPVOID);
            return nullptr;
        }
        case SC_MINIMIZE: WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_MINIMIZE); return nullptr;
        case SC_RESTORE: WinSetWindowPos(hwnd, 0, 0, 0, 0, 0, SWP_RESTORE | SWP_SHOW | SWP_ACTIVATE); return nullptr;
        case SC_MOVE: TrackFrame(hwnd, TF_MOVE); return nullptr;
        default: return nullptr;
        }
    }
    case WM_TRACKFRAME: return MRFROMLONG(TrackFrame(hwnd, SHORT1FROMMP(mp1)) ? TRUE : FALSE);
    case WM_COMMAND:
    case WM_CONTROL: {
        // Commands and notifications from the controls are passed on to the client at once, and
        // its answer is returned. Without a client they end here with a null result.
        HWND client = WinWindowFromID(hwnd, FID_CLIENT);
        return client ? Send(client, msg, mp1, mp2) : nullptr;
    }
    case WM_CLOSE: {
        HWND client = WinWindowFromID(hwnd, FID_CLIENT);
        if (client) return Send(client, msg, mp1, mp2);
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
    case WM_ACTIVATE: {
        Lock lk(PmMutex());
        // Only the title bar shows whether the frame is active, so nothing else is repainted.
        if (Window* f = Win(hwnd))
            for (Window* c : f->children)
                if (c->kind == Kind::Titlebar) InvalidateAllLocked(c);
        return nullptr;
    }
    case WM_SHOW:
    case WM_SIZE: {
        Lock lk(PmMutex());
        if (Window* f = Win(hwnd)) FormatFrameLocked(f);
        return nullptr;
    }
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

namespace {

HWND FrameOf(HWND control) { return WinQueryWindow(control, QW_PARENT); }

// Frame controls keep the frame's layout right when they are shown or hidden.
void Reformat(HWND control) {
    Lock lk(PmMutex());
    Window* c = Win(control);
    // The parent is checked because FormatFrameLocked works on frames only.
    if (c && c->parent && c->parent->kind == Kind::Frame) FormatFrameLocked(c->parent);
}

}  // namespace

MRESULT EXPENTRY TitlebarProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        PaintCtx ctx;
        if (BeginCtlPaint(hwnd, ctx)) {
            std::string title;
            bool active;
            {
                Lock lk(PmMutex());
                Window* t = Win(hwnd);
                // The title shown is the frame's text, not the control's own. It is copied under
                // the lock so that the drawing can run without it.
                title = t && t->parent ? t->parent->text : "";
                active = t && t->parent && Input().active == t->parent->h;
            }
            draw::TitleBar(*ctx.canvas, *draw::DefaultFont(), ctx.rect, title, active, SysColour(SYSCLR_ACTIVETITLE));
        }
        EndCtlPaint(ctx);
        return nullptr;
    }
    case WM_BUTTON1DOWN: {
        HWND frame = FrameOf(hwnd);
        // The frame is activated before the drag begins. WM_TRACKFRAME is sent, not posted, so
        // with the loop in TrackFrame this handler returns only when the drag is over.
        ActivateInternal(frame, true);
        Send(frame, WM_TRACKFRAME, MPFROMSHORT(TF_MOVE), MPVOID);
        return MRFROMLONG(TRUE);
    }
    case WM_SHOW: Reformat(hwnd); return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY SysMenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        PaintCtx ctx;
        if (BeginCtlPaint(hwnd, ctx)) {
            ULONG icon = 0;
            {
                Lock lk(PmMutex());
                Window* s = Win(hwnd);
                if (s && s->parent && s->parent->kind == Kind::Frame) icon = FD(s->parent)->iconId;
            }
            const RECTL r = ctx.rect;
            // The icon is square, 2 pixels smaller than the button's shorter side: 18 gives 16.
            // The image is then picked for device pixels, so a canvas scale of 1.5 asks for 24.
            const int s = std::min<int>(r.xRight - r.xLeft, r.yTop - r.yBottom) - 2;
            const ICONIMAGE* im = icon ? BestIconImage(icon, int(std::lround(s * ctx.canvas->Scale()))) : nullptr;
            draw::FrameButton(*ctx.canvas, r, true, im);
        }
        EndCtlPaint(ctx);
        return nullptr;
    }
    case WM_BUTTON1DOWN: {
        HWND frame = FrameOf(hwnd);
        ActivateInternal(frame, true);
        HWND menu;
        POINTL at;
        {
            Lock lk(PmMutex());
            Window* f = Win(frame);
            Window* s = Win(hwnd);
            if (!f || !s || f->kind != Kind::Frame) return nullptr;
            menu = FD(f)->sysMenu;
            at = DesktopOrigin(s);
        }
        // The menu is made at the first click and kept for later ones. It is made again if the
        // kept window has since been destroyed.
        if (!WinIsWindow(0, menu)) {
            menu = CreateSystemMenu(frame);
            Lock lk(PmMutex());
            // The frame is looked up again, as it may have gone while the menu was being created
            // without the lock.
            if (Window* f = Win(frame)) FD(f)->sysMenu = menu;
        }
        LONG mcx = 0, mcy = 0;
        MenuSize(menu, mcx, mcy);
        // The given y is the menu's bottom edge, so its height is taken off to hang it below the
        // button: a button at y = 500 and a menu 90 high give 410.
        WinPopupMenu(HWND_DESKTOP, frame, menu, at.x, at.y - mcy, 0,
                     PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_KEYBOARD);
        return MRFROMLONG(TRUE);
    }
    case WM_BUTTON1DBLCLK:
        Post(FrameOf(hwnd), WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_MENU, TRUE));
        return MRFROMLONG(TRUE);
    case WM_SHOW: Reformat(hwnd); return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

MRESULT EXPENTRY MinMaxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: {
        PaintCtx ctx;
        if (BeginCtlPaint(hwnd, ctx)) {
            draw::FrameButton(*ctx.canvas, ctx.rect, false, nullptr);
        }
        EndCtlPaint(ctx);
        return nullptr;
    }
    case WM_BUTTON1DOWN:
        Post(FrameOf(hwnd), WM_SYSCOMMAND, MPFROMSHORT(SC_MINIMIZE), MPFROM2SHORT(CMDSRC_OTHER, TRUE));
        return MRFROMLONG(TRUE);
    case WM_SHOW: Reformat(hwnd); return nullptr;
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace os2::pm

using namespace os2::pm;

HWND APIENTRY WinCreateStdWindow(HWND hwndParent, ULONG flStyle, PULONG pflCreateFlags, PCSZ pszClientClass,
                                 PCSZ pszTitle, ULONG styleClient, HMODULE hmod, ULONG idResources,
                                 PHWND phwndClient) {
    // Cleared first, so the caller finds a null client after every failure.
    if (phwndClient) *phwndClient = NULLHANDLE;
    if (hmod != NULLHANDLE) return NULLHANDLE;  // only the program's own resources exist
    ULONG fcf = pflCreateFlags ? *pflCreateFlags : 0;
    // The frame is created hidden even if WS_VISIBLE was asked for, and shown only at the end when
    // the client is in place. fcf is passed by address and read by FrameProc during WM_CREATE.
    HWND frame = CreateWindowInternal(hwndParent ? hwndParent : HWND_DESKTOP, "#1", pszTitle ? pszTitle : "",
                                      flStyle & ~WS_VISIBLE, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, idResources, &fcf);
    if (!frame) return NULLHANDLE;
    if (pszClientClass && *pszClientClass) {
        HWND client = CreateWindowInternal(frame, pszClientClass, "", styleClient | WS_VISIBLE, 0, 0, 0, 0, frame,
                                           HWND_BOTTOM, FID_CLIENT, nullptr);
        if (!client) {
            // A frame without the client that was asked for is of no use, so it is destroyed and
            // the whole call fails.
            WinDestroyWindow(frame);
            return NULLHANDLE;
        }
        {
            Lock lk(PmMutex());
            // The layout made during WM_CREATE came before the client existed, so it has to be
            // repeated to give the client its place.
            if (Window* f = Win(frame)) FormatFrameLocked(f);
        }
        if (phwndClient) *phwndClient = client;
    }
    // The client's own WM_CREATE can destroy the frame, so the handle is tested before it is shown
    // or returned.
    if (!WinIsWindow(0, frame)) return NULLHANDLE;
    if (flStyle & WS_VISIBLE) WinShowWindow(frame, TRUE);
    return frame;
}
