// The x11 display: one X window per host, pixels put with XPutImage.
//
// Every Xlib call is made under one mutex; WaitInput blocks in poll on the
// connection's descriptor outside it, together with a wake pipe, with no
// time-out of its own. The pipe also carries a note whenever a call made on
// another thread left events in Xlib's queue, which the descriptor alone
// would not show.
//
// Frames are undecorated by the window manager (the core draws the frame,
// title bar and buttons itself) but stay in its task list; pop-ups are
// override-redirect. Present puts the changed parts of the core's surface
// straight from its memory; an Expose asks the core to present again.
//
// On a local display the surfaces live in shared memory (MIT-SHM) and the
// server reads them in place. Those puts and their completion events travel
// on a second connection of their own that no thread sleeps on: the input
// thread is not woken by a completion, and the core, before it draws on a
// surface again, finds the completion already queued (Settle). OS2_PM_SHM=off,
// a remote display or a server without the extension put through the socket.
#include "os2/dos/clock.h"
#include "os2/base/cp850.h"
#include "os2/base/fatal.h"
#include "os2/pm/display.h"
#include "os2/pm/draw.h"

// Xlib's macros (None, Expose, FocusIn, KeyPress...) clash with the event
// kinds' names, so the kinds get other names before Xlib comes in.
namespace os2::display::kinds {
constexpr InputEvent::Kind kPointerMove = InputEvent::Kind::PointerMove;
constexpr InputEvent::Kind kButtonDown = InputEvent::Kind::ButtonDown;
constexpr InputEvent::Kind kButtonUp = InputEvent::Kind::ButtonUp;
constexpr InputEvent::Kind kKey = InputEvent::Kind::Key;
constexpr InputEvent::Kind kExpose = InputEvent::Kind::Expose;
constexpr InputEvent::Kind kClose = InputEvent::Kind::Close;
constexpr InputEvent::Kind kMoved = InputEvent::Kind::Moved;
constexpr InputEvent::Kind kFocusIn = InputEvent::Kind::FocusIn;
constexpr InputEvent::Kind kFocusOut = InputEvent::Kind::FocusOut;
constexpr InputEvent::Kind kDisplayLost = InputEvent::Kind::DisplayLost;
}  // namespace os2::display::kinds

#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/cursorfont.h>
#include <X11/extensions/XShm.h>
#include <X11/keysym.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ipc.h>
#include <sys/shm.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <future>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>

namespace os2::display {

namespace {

constexpr unsigned long kBackground = 0xCCCCCC;
constexpr int kHostByteOrder = __BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__ ? LSBFirst : MSBFirst;

struct XHost {
    HostKind kind = HostKind::Frame;
    Window win = 0;
    int x = 0, y = 0, cx = 0, cy = 0;  // PM desktop coordinates, as last set or reported
    bool mapped = false;                // asked to be shown
    bool activatePending = false;
};

// Set by the I/O error handler: the connection is gone and must not be touched again.
// Xlib's handlers are process-wide, so this is too; a back-end opened
// later (a fresh start of the stand-in) starts with a live connection.
std::atomic<bool> g_lost{false};
std::atomic<int> g_wakeFd{-1};
std::atomic<uint64_t> g_connection{0};  // grows when a back-end opens or closes

void SignalLost() {
    if (g_lost.exchange(true)) return;
    const uint64_t lostConnection = g_connection.load();
    const int fd = g_wakeFd.load();
    if (fd >= 0) {
        const char c = 'l';
        (void)!write(fd, &c, 1);
    }
    // The core ends the program when it reads DisplayLost; should it not
    // manage to, the process still must not hang without a screen.
    std::thread([lostConnection] {
        std::this_thread::sleep_for(std::chrono::seconds(5));
        if (g_connection.load() != lostConnection) return;  // that back-end was closed meanwhile
        Fatal("the X display connection was lost; ending");
    }).detach();
}

int IoErrorHandler(Display*) {
    SignalLost();
    return 0;
}

void IoErrorExit(Display*, void*) {
    // Returning keeps the process alive; every later call sees g_lost first.
    SignalLost();
}

// Set when the server refuses to attach a shared segment (X_ShmAttach,
// minor code 1): a display that only looks local.
std::atomic<bool> g_attachRefused{false};
std::atomic<int> g_shmOpcode{-1};

// Protocol errors (a window gone between two requests, focus on an
// unviewable window) are expected in a live session and harmless.
int ErrorHandler(Display*, XErrorEvent* e) {
    if (e->request_code == g_shmOpcode.load() && e->minor_code == 1) g_attachRefused = true;
    return 0;
}

// Shared-memory surfaces and the connection their puts go through. Shared
// by the back-end and the store the core's surfaces take memory from; a
// surface may outlive the back-end, so the store only forgets the server
// once it is closed.
struct Shm {
    std::mutex m;
    Display* dpy = nullptr;  // null once the back-end has closed
    GC gc = nullptr;
    int completion = 0;      // the completion event's type
    struct Segment {
        XShmSegmentInfo info{};
        int pending = 0;  // puts whose completion has not been read
    };
    std::map<const uint8_t*, Segment> segments;

    // Under m: reads the completions that have arrived, or (wait) makes sure
    // the server has done every put so far.
    void Drain(bool wait) {
        if (!dpy || g_lost) return;
        // one read of what has arrived, then what it brought
        for (int n = XEventsQueued(dpy, QueuedAfterReading); n > 0; n = XEventsQueued(dpy, QueuedAlready)) {
            XEvent e;
            XNextEvent(dpy, &e);
            if (e.type != completion) continue;  // nothing else is asked for here
            const auto& c = reinterpret_cast<const XShmCompletionEvent&>(e);
            for (auto& [mem, seg] : segments)
                if (seg.info.shmseg == c.shmseg && seg.pending > 0) --seg.pending;
        }
        if (!wait) return;
        // A put that failed (its window gone) sends an error, not a
        // completion: a round trip settles every put made before it.
        XSync(dpy, False);
        for (auto& [mem, seg] : segments) seg.pending = 0;
    }
};

class ShmStore final : public draw::PixelStore {
public:
    explicit ShmStore(std::shared_ptr<Shm> shm) : shm_(std::move(shm)) {}

    uint8_t* Take(size_t bytes) override {
        std::lock_guard<std::mutex> lk(shm_->m);
        if (!shm_->dpy || g_lost) return nullptr;
        const int id = shmget(IPC_PRIVATE, bytes, IPC_CREAT | 0600);
        if (id < 0) return nullptr;
        void* mem = shmat(id, nullptr, 0);
        Shm::Segment seg;
        seg.info.shmid = id;
        seg.info.shmaddr = static_cast<char*>(mem);
        seg.info.readOnly = True;
        bool attached = false;
        if (mem != reinterpret_cast<void*>(-1)) {
            g_attachRefused = false;
            attached = XShmAttach(shm_->dpy, &seg.info) && (XSync(shm_->dpy, False), !g_attachRefused && !g_lost);
        }
        shmctl(id, IPC_RMID, nullptr);  // gone with the last detach, also should the process die
        if (!attached) {
            if (mem != reinterpret_cast<void*>(-1)) shmdt(mem);
            return nullptr;
        }
        auto* p = static_cast<uint8_t*>(mem);
        shm_->segments[p] = seg;
        return p;
    }

    void Give(uint8_t* memory) override {
        std::lock_guard<std::mutex> lk(shm_->m);
        auto it = shm_->segments.find(memory);
        if (it == shm_->segments.end()) return;
        // The server takes the detach after every put before it, and keeps
        // its own mapping until then.
        if (shm_->dpy && !g_lost) {
            XShmDetach(shm_->dpy, &it->second.info);
            XFlush(shm_->dpy);
        }
        shmdt(memory);
        shm_->segments.erase(it);
    }

private:
    std::shared_ptr<Shm> shm_;
};

USHORT VirtualKey(KeySym ks) {
    if (ks >= XK_F1 && ks <= XK_F10) return USHORT(VK_F1 + (ks - XK_F1));
    switch (ks) {
    case XK_Left: case XK_KP_Left: return VK_LEFT;
    case XK_Right: case XK_KP_Right: return VK_RIGHT;
    case XK_Up: case XK_KP_Up: return VK_UP;
    case XK_Down: case XK_KP_Down: return VK_DOWN;
    case XK_Home: case XK_KP_Home: return VK_HOME;
    case XK_End: case XK_KP_End: return VK_END;
    case XK_Page_Up: case XK_KP_Page_Up: return VK_PAGEUP;
    case XK_Page_Down: case XK_KP_Page_Down: return VK_PAGEDOWN;
    case XK_Insert: case XK_KP_Insert: return VK_INSERT;
    case XK_Delete: case XK_KP_Delete: return VK_DELETE;
    case XK_Tab: return VK_TAB;
    case XK_ISO_Left_Tab: return VK_BACKTAB;
    case XK_Return: return VK_NEWLINE;
    case XK_KP_Enter: return VK_ENTER;
    case XK_Escape: return VK_ESC;
    case XK_space: case XK_KP_Space: return VK_SPACE;
    case XK_BackSpace: return VK_BACKSPACE;
    case XK_Pause: case XK_Break: return VK_BREAK;
    default: return 0;
    }
}


// The code page 850 byte a keysym types, 0 for none.
uint8_t KeysymChar(KeySym ks) {
    char32_t u = 0;
    if ((ks >= 0x20 && ks <= 0x7E) || (ks >= 0xA0 && ks <= 0xFF)) u = char32_t(ks);
    else if ((ks & 0xFF000000) == 0x01000000) u = char32_t(ks & 0x00FFFFFF);
    else if (ks >= XK_KP_0 && ks <= XK_KP_9) u = char32_t('0' + (ks - XK_KP_0));
    else if (ks == XK_KP_Decimal) u = '.';
    else if (ks == XK_KP_Add) u = '+';
    else if (ks == XK_KP_Subtract) u = '-';
    else if (ks == XK_KP_Multiply) u = '*';
    else if (ks == XK_KP_Divide) u = '/';
    if (u == 0) return 0;
    const int b = cp850::FromUnicode(u);
    return b < 0 ? 0 : uint8_t(b);
}

// XOpenDisplay with a limit: a display behind an unreachable host or a
// frozen server would otherwise hold the program before it has a window.
Display* OpenDisplay(const char* name, bool& answered) {
    struct Attempt {
        std::mutex m;
        std::condition_variable cv;
        bool done = false;
        Display* dpy = nullptr;
    };
    auto attempt = std::make_shared<Attempt>();
    std::thread([attempt, display = std::string(name)] {
        Display* d = XOpenDisplay(display.c_str());
        std::lock_guard<std::mutex> lk(attempt->m);
        attempt->dpy = d;
        attempt->done = true;
        attempt->cv.notify_all();
    }).detach();
    std::unique_lock<std::mutex> lk(attempt->m);
    answered = attempt->cv.wait_for(lk, std::chrono::seconds(10), [&] { return attempt->done; });
    if (!answered) return nullptr;  // the late connection, if any, is left to the process's end
    return attempt->dpy;
}

class X11Backend final : public Backend {
public:
    ~X11Backend() override {
        std::lock_guard<std::mutex> lk(m_);
        if (cursorMade_.valid()) cursorMade_.wait();  // it uses the connection
        TakeShm();
        if (shm_) {
            std::lock_guard<std::mutex> sl(shm_->m);
            if (shm_->dpy && !g_lost) {
                if (shm_->gc) XFreeGC(shm_->dpy, shm_->gc);
                XCloseDisplay(shm_->dpy);  // the server detaches what is left
            }
            shm_->dpy = nullptr;
        }
        if (dpy_ && !g_lost) {
            if (gc_) XFreeGC(dpy_, gc_);
            XCloseDisplay(dpy_);
        }
        if (g_wakeFd == pipe_[1]) g_wakeFd = -1;
        ++g_connection;
        for (int fd : pipe_)
            if (fd >= 0) close(fd);
    }

    const char* Name() const override { return "x11"; }

    bool Open(std::string& error) override {
        if (std::getenv("OS2_PM_SCALE") && !ChooseScale(error)) return false;  // a bad setting, whatever the display
        const char* name = std::getenv("DISPLAY");
        if (!name || !*name) {
            error = "DISPLAY is not set; set it to an X display, or OS2_PM=headless";
            return false;
        }
        XInitThreads();
        g_lost = false;
        ++g_connection;
        bool answered = false;
        dpy_ = OpenDisplay(name, answered);
        if (!dpy_) {
            error = std::string(answered ? "cannot connect to the X display \"" : "no answer from the X display \"") +
                    name + "\"" + (answered ? "" : " within 10 seconds");
            return false;
        }
        screen_ = DefaultScreen(dpy_);
        visual_ = DefaultVisual(dpy_, screen_);
        const int depth = DefaultDepth(dpy_, screen_);
        // Present puts the drawing's 32-bit 0xAARRGGBB pixels as they are.
        bool fourBytes = false;
        int nformats = 0;
        if (XPixmapFormatValues* f = XListPixmapFormats(dpy_, &nformats)) {
            for (int i = 0; i < nformats; ++i)
                if (f[i].depth == depth) fourBytes = f[i].bits_per_pixel == 32;
            XFree(f);
        }
        if (visual_->c_class != TrueColor || depth < 24 || !fourBytes || visual_->red_mask != 0xFF0000 ||
            visual_->green_mask != 0x00FF00 || visual_->blue_mask != 0x0000FF) {
            error = std::string("the X display \"") + name + "\" is not a 24-bit TrueColor display";
            CloseOnFailure();
            return false;
        }
        if (pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = "cannot make the wake pipe";
            CloseOnFailure();
            return false;
        }
        g_wakeFd = pipe_[1];
        fcntl(ConnectionNumber(dpy_), F_SETFD, FD_CLOEXEC);  // children must not hold the connection
        XSetIOErrorHandler(IoErrorHandler);
        XSetIOErrorExitHandler(dpy_, IoErrorExit, nullptr);
        XSetErrorHandler(ErrorHandler);
        // Without a window manager the root's cursor is a cross. Making the
        // arrow loads the cursor library and looks through the cursor themes,
        // a millisecond or more: it is made beside the rest of the start, and
        // the first window waits for it.
        cursorMade_ = std::async(std::launch::async, [d = dpy_] { return XCreateFontCursor(d, XC_left_ptr); });
        root_ = RootWindow(dpy_, screen_);
        depth_ = depth;
        XGCValues gcv{};
        gcv.graphics_exposures = False;
        gc_ = XCreateGC(dpy_, root_, GCGraphicsExposures, &gcv);
        if (!ChooseScale(error)) {
            CloseOnFailure();
            return false;
        }
        // The desktop in logical pixels; the server's own are scale_ times as many.
        width_ = int(DisplayWidth(dpy_, screen_) / scale_);
        height_ = int(DisplayHeight(dpy_, screen_) / scale_);
        const char* names[] = {"WM_PROTOCOLS", "WM_DELETE_WINDOW", "_NET_WM_NAME", "_NET_WM_ICON_NAME",
                               "UTF8_STRING", "_NET_WM_ICON", "_NET_ACTIVE_WINDOW", "_MOTIF_WM_HINTS",
                               "_NET_WM_WINDOW_TYPE", "_NET_WM_WINDOW_TYPE_NORMAL",
                               "_NET_WM_WINDOW_TYPE_POPUP_MENU", "_NET_SUPPORTING_WM_CHECK", "_NET_WM_PID",
                               "_NET_WM_WINDOW_TYPE_DIALOG", "_NET_WM_WINDOW_TYPE_TOOLTIP",
                               "_NET_SUPPORTED", "_NET_WM_MOVERESIZE"};
        XInternAtoms(dpy_, const_cast<char**>(names), int(std::size(names)), False, atoms_);
        // A held key repeats as presses alone, so the release seen is the real one.
        XkbSetDetectableAutoRepeat(dpy_, True, nullptr);
        if (!OpenShm(name, error)) {
            CloseOnFailure();
            return false;
        }
        XSync(dpy_, False);
        return true;
    }

    // A connection Open gives up on: the cursor's making still uses it.
    void CloseOnFailure() {
        if (cursorMade_.valid()) cursorMade_.wait();
        cursorMade_ = {};
        XCloseDisplay(dpy_);
        dpy_ = nullptr;
    }

    std::shared_ptr<draw::PixelStore> Pixels() override {
        TakeShm();
        return store_;
    }

    void Settle(const draw::Surface& surface) override {
        TakeShm();
        if (!shm_) return;
        std::lock_guard<std::mutex> lk(shm_->m);
        auto it = shm_->segments.find(surface.Data());
        if (it == shm_->segments.end() || it->second.pending == 0) return;
        shm_->Drain(false);
        if (it->second.pending > 0) shm_->Drain(true);
    }

    double Scale() override { return scale_; }
    int ScreenWidth() override { return width_; }
    int ScreenHeight() override { return height_; }

    HostId CreateHost(HostKind kind, int x, int y, int cx, int cy) override {
        std::lock_guard<std::mutex> lk(m_);
        if (g_lost) return 0;
        cx = std::max(1, cx), cy = std::max(1, cy);
        XSetWindowAttributes a{};
        a.background_pixel = kBackground;
        a.bit_gravity = NorthWestGravity;
        a.event_mask = ExposureMask | ButtonPressMask | ButtonReleaseMask | PointerMotionMask | KeyPressMask |
                       KeyReleaseMask | StructureNotifyMask | FocusChangeMask | KeymapStateMask;
        a.override_redirect = kind == HostKind::Popup;
        a.save_under = kind == HostKind::Popup;
        if (cursorMade_.valid()) cursor_ = cursorMade_.get();
        TakeShm();  // before any put to the window, which is made under the same lock
        a.cursor = cursor_;
        const Window win =
            XCreateWindow(dpy_, root_, Dev(x), DevTop(y, cy), DevLen(cx), DevLen(cy), 0, CopyFromParent,
                          InputOutput, CopyFromParent,
                          CWBackPixel | CWBitGravity | CWEventMask | CWOverrideRedirect | CWSaveUnder | CWCursor, &a);
        const HostId id = nextId_++;
        XHost& h = hosts_[id];
        h.kind = kind;
        h.win = win;
        h.x = x, h.y = y, h.cx = cx, h.cy = cy;
        byWindow_[win] = id;

        XSizeHints* size = XAllocSizeHints();
        size->flags = USPosition | USSize | PPosition | PSize;
        size->x = Dev(x), size->y = DevTop(y, cy), size->width = int(DevLen(cx)), size->height = int(DevLen(cy));
        XWMHints* wm = XAllocWMHints();
        wm->flags = InputHint | StateHint;
        wm->input = True;
        wm->initial_state = NormalState;
        XClassHint* cls = XAllocClassHint();
        cls->res_name = const_cast<char*>("vantrel");
        cls->res_class = const_cast<char*>("Vantrel");
        XSetWMProperties(dpy_, win, nullptr, nullptr, nullptr, 0, size, wm, cls);
        XFree(size), XFree(wm), XFree(cls);
        const long pid = long(getpid());
        XChangeProperty(dpy_, win, atoms_[kPid], XA_CARDINAL, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&pid), 1);
        const Atom type = atoms_[kind == HostKind::Popup ? kTypePopup : kTypeNormal];
        XChangeProperty(dpy_, win, atoms_[kType], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&type), 1);
        if (kind == HostKind::Frame) {
            Atom del = atoms_[kDelete];
            XSetWMProtocols(dpy_, win, &del, 1);
            // flags: decorations given; decorations: none.
            const long motif[5] = {2, 0, 0, 0, 0};
            XChangeProperty(dpy_, win, atoms_[kMotif], atoms_[kMotif], 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(motif), 5);
        }
        Flush();
        return id;
    }

    void DestroyHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        auto it = hosts_.find(id);
        if (it == hosts_.end()) return;
        if (!g_lost) XDestroyWindow(dpy_, it->second.win);
        byWindow_.erase(it->second.win);
        hosts_.erase(it);
        Flush();
    }

    void ShowHost(HostId id, bool show) override {
        std::lock_guard<std::mutex> lk(m_);
        XHost* h = Find(id);
        if (!h) return;
        if (show && h->mapped) return;  // showing a shown window does not change the z-order
        h->mapped = show;
        if (show) XMapRaised(dpy_, h->win);
        else XUnmapWindow(dpy_, h->win);
        Flush();
    }

    void MoveHost(HostId id, int x, int y, int cx, int cy) override {
        std::lock_guard<std::mutex> lk(m_);
        XHost* h = Find(id);
        if (!h) return;
        cx = std::max(1, cx), cy = std::max(1, cy);
        h->x = x, h->y = y, h->cx = cx, h->cy = cy;
        XMoveResizeWindow(dpy_, h->win, Dev(x), DevTop(y, cy), DevLen(cx), DevLen(cy));
        Flush();
    }

    void RaiseHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        if (XHost* h = Find(id)) XRaiseWindow(dpy_, h->win);
        Flush();
    }

    void SetHostRole(HostId id, HostRole role, HostId owner) override {
        std::lock_guard<std::mutex> lk(m_);
        XHost* h = Find(id);
        if (!h) return;
        const AtomIndex types[] = {kTypeNormal, kTypeDialog, kTypePopup, kTypeTooltip};
        const Atom type = atoms_[types[int(role)]];
        XChangeProperty(dpy_, h->win, atoms_[kType], XA_ATOM, 32, PropModeReplace,
                        reinterpret_cast<const unsigned char*>(&type), 1);
        // A dialog belongs to its owner's window: the window manager keeps
        // it above that one and out of the task list.
        const XHost* o = owner && owner != id ? Find(owner) : nullptr;
        if (role == HostRole::Dialog && o) XSetTransientForHint(dpy_, h->win, o->win);
        else XDeleteProperty(dpy_, h->win, XA_WM_TRANSIENT_FOR);
        Flush();
    }

    void StackHosts(const std::vector<HostId>& bottomToTop) override {
        std::lock_guard<std::mutex> lk(m_);
        for (HostId id : bottomToTop)
            if (XHost* h = Find(id)) XRaiseWindow(dpy_, h->win);
        Flush();
    }

    void ActivateHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        XHost* h = Find(id);
        if (!h) return;
        XRaiseWindow(dpy_, h->win);
        if (WindowManagerRuns()) {
            XEvent e{};
            e.xclient.type = ClientMessage;
            e.xclient.window = h->win;
            e.xclient.message_type = atoms_[kActive];
            e.xclient.format = 32;
            e.xclient.data.l[0] = 1;  // from an application
            e.xclient.data.l[1] = CurrentTime;
            XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        }
        // Without a window manager, or before the window is viewable, focus is ours to set.
        if (Viewable(*h)) XSetInputFocus(dpy_, h->win, RevertToParent, CurrentTime);
        else h->activatePending = true;
        Flush();
    }

    // Asked of the server: the core asks on a focus report only, never on
    // the idle path. The host's window, or the window manager's frame
    // around it and what is inside that; the keys following the pointer
    // cannot be told apart without more, and count as its.
    bool HasFocus(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        const XHost* h = Find(id);
        if (!h) return false;
        Window focus = 0;
        int revert = 0;
        XGetInputFocus(dpy_, &focus, &revert);
        NoteQueued();
        if (focus == h->win || focus == PointerRoot) return true;
        if (focus == None || focus == root_ || HostOf(focus)) return false;
        const Window top = TopLevelOf(h->win);
        return top != 0 && TopLevelOf(focus) == top;
    }

    void IconifyHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        if (XHost* h = Find(id)) {
            XIconifyWindow(dpy_, h->win, screen_);
            h->mapped = false;  // the next show maps it again
        }
        Flush();
    }

    void SetTitle(HostId id, const std::string& utf8) override {
        std::lock_guard<std::mutex> lk(m_);
        XHost* h = Find(id);
        if (!h) return;
        const auto* data = reinterpret_cast<const unsigned char*>(utf8.data());
        XChangeProperty(dpy_, h->win, atoms_[kNetName], atoms_[kUtf8], 8, PropModeReplace, data, int(utf8.size()));
        XChangeProperty(dpy_, h->win, atoms_[kNetIconName], atoms_[kUtf8], 8, PropModeReplace, data,
                        int(utf8.size()));
        XTextProperty tp{};
        char* list[] = {const_cast<char*>(utf8.c_str())};
        if (Xutf8TextListToTextProperty(dpy_, list, 1, XStdICCTextStyle, &tp) >= Success) {
            XSetWMName(dpy_, h->win, &tp);
            XSetWMIconName(dpy_, h->win, &tp);
            XFree(tp.value);
        }
        Flush();
    }

    void SetIcon(HostId id, const std::vector<IconImage>& images) override {
        std::lock_guard<std::mutex> lk(m_);
        XHost* h = Find(id);
        if (!h) return;
        // Format 32 properties are arrays of long, whatever long's size.
        std::vector<long> data;
        for (const IconImage& img : images) {
            if (img.cx <= 0 || img.cy <= 0 || img.argb.size() < size_t(img.cx) * img.cy) continue;
            data.push_back(img.cx);
            data.push_back(img.cy);
            for (size_t i = 0; i < size_t(img.cx) * img.cy; ++i) data.push_back(long(img.argb[i]));
        }
        if (data.empty()) XDeleteProperty(dpy_, h->win, atoms_[kNetIcon]);
        else
            XChangeProperty(dpy_, h->win, atoms_[kNetIcon], XA_CARDINAL, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(data.data()), int(data.size()));
        Flush();
    }

    bool MoveByWindowManager(HostId id, int x, int y) override {
        std::lock_guard<std::mutex> lk(m_);
        XHost* h = Find(id);
        if (!h || h->kind != HostKind::Frame || !WindowManagerRuns() || !Supports(atoms_[kMoveResize])) return false;
        // The window manager grabs the pointer itself: the press's own grab must go first.
        XUngrabPointer(dpy_, CurrentTime);
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = h->win;
        e.xclient.message_type = atoms_[kMoveResize];
        e.xclient.format = 32;
        e.xclient.data.l[0] = Dev(x);
        e.xclient.data.l[1] = Dev(height_ - 1 - y);
        e.xclient.data.l[2] = 8;  // _NET_WM_MOVERESIZE_MOVE
        e.xclient.data.l[3] = 1;  // the button held
        e.xclient.data.l[4] = 1;  // from an application
        XSendEvent(dpy_, root_, False, SubstructureRedirectMask | SubstructureNotifyMask, &e);
        InputEvent up;
        up.kind = kinds::kButtonUp;
        up.host = id;
        up.button = 1;
        up.x = x, up.y = y;
        Push(up);
        const char c = 'q';  // a waiting WaitInput looks at the event pushed
        (void)!write(pipe_[1], &c, 1);
        Flush();
        return true;
    }

    void GrabPointer(HostId id, bool grab) override {
        std::lock_guard<std::mutex> lk(m_);
        if (g_lost) return;
        if (!grab) {
            XUngrabPointer(dpy_, CurrentTime);
        } else if (XHost* h = Find(id)) {
            XGrabPointer(dpy_, h->win, False, ButtonPressMask | ButtonReleaseMask | PointerMotionMask, GrabModeAsync,
                         GrabModeAsync, None, None, CurrentTime);
        }
        Flush();
    }

    void Present(HostId id, const draw::Surface& surface, const RECTL& dirty) override {
        PresentParts(id, surface, &dirty, 1);
    }

    void PresentParts(HostId id, const draw::Surface& surface, const RECTL* parts, size_t n) override {
        const int w = surface.DeviceWidth(), hgt = surface.DeviceHeight();
        if (w <= 0 || hgt <= 0 || n == 0) return;
        std::lock_guard<std::mutex> lk(m_);
        XHost* h = Find(id);
        if (!h) return;
        // The parts in device pixels (x right, y down), rounded outwards.
        thread_local std::vector<draw::Box> boxes;  // keeps its capacity
        if (boxes.size() < n) boxes.resize(n);
        size_t m = 0;
        const double sc = surface.Scale();
        const bool one = sc == 1.0;  // whole pixels as they are
        for (size_t i = 0; i < n; ++i) {
            const RECTL& d = parts[i];
            const int l = std::clamp<int>(one ? int(d.xLeft) : int(std::floor(d.xLeft * sc)), 0, w);
            const int r = std::clamp<int>(one ? int(d.xRight) : int(std::ceil(d.xRight * sc)), 0, w);
            const int t = std::clamp<int>(hgt - (one ? int(d.yTop) : int(std::ceil(d.yTop * sc))), 0, hgt);
            const int b = std::clamp<int>(hgt - (one ? int(d.yBottom) : int(std::floor(d.yBottom * sc))), 0, hgt);
            if (r > l && b > t) boxes[m++] = draw::Box{l, t, r, b};
        }
        boxes.resize(m);
        if (boxes.empty()) return;
        // The surface's rows as an image of the server's own pixel layout
        // (checked at Open).
        XImage img{};
        img.width = w;
        img.height = hgt;
        img.format = ZPixmap;
        img.data = reinterpret_cast<char*>(const_cast<uint8_t*>(surface.Data()));
        img.byte_order = kHostByteOrder;
        img.bitmap_unit = 32;
        img.bitmap_bit_order = kHostByteOrder;
        img.bitmap_pad = 32;
        img.depth = depth_;
        img.bytes_per_line = surface.Stride();
        img.bits_per_pixel = 32;
        img.red_mask = 0xFF0000;
        img.green_mask = 0x00FF00;
        img.blue_mask = 0x0000FF;
        if (!XInitImage(&img)) return;
        if (shm_) {
            std::lock_guard<std::mutex> sl(shm_->m);
            auto it = shm_->segments.find(surface.Data());
            if (it != shm_->segments.end() && shm_->dpy) {
                // One put of the parts' bounding box, clipped to the parts
                // (set anew each time, so no put is clipped by another's):
                // the server reads only them, in place, and its completion
                // tells that it has.
                img.obdata = reinterpret_cast<char*>(&it->second.info);
                draw::Box u = boxes[0];
                if (boxes.size() == 1) {
                    XSetClipMask(shm_->dpy, shm_->gc, None);
                } else {
                    // the server's clip takes no two that meet; parts in order and apart are taken at a look
                    draw::MakeApart(boxes);
                    thread_local std::vector<XRectangle> rects;  // keeps its capacity
                    if (rects.size() < boxes.size()) rects.resize(boxes.size());
                    XRectangle* xr = rects.data();
                    for (const draw::Box& x : boxes) {
                        u = draw::Box{std::min(u.x0, x.x0), std::min(u.y0, x.y0), std::max(u.x1, x.x1),
                                      std::max(u.y1, x.y1)};
                        *xr++ = XRectangle{short(x.x0), short(x.y0), (unsigned short)(x.x1 - x.x0),
                                           (unsigned short)(x.y1 - x.y0)};
                    }
                    XSetClipRectangles(shm_->dpy, shm_->gc, 0, 0, rects.data(), int(boxes.size()), Unsorted);
                }
                XShmPutImage(shm_->dpy, h->win, shm_->gc, &img, u.x0, u.y0, u.x0, u.y0, unsigned(u.x1 - u.x0),
                             unsigned(u.y1 - u.y0), True);
                ++it->second.pending;
                XFlush(shm_->dpy);
                return;
            }
        }
        // Xlib copies each part into its request.
        for (const draw::Box& x : boxes)
            XPutImage(dpy_, h->win, gc_, &img, x.x0, x.y0, x.x0, x.y0, unsigned(x.x1 - x.x0), unsigned(x.y1 - x.y0));
        Flush();
    }

    bool WaitInput(InputEvent& ev, int timeoutMs) override {
        using namespace std::chrono;
        if (!dpy_) return false;
        const auto deadline = steady_clock::now() + milliseconds(std::max(0, timeoutMs));
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m_);
                if (!pending_.empty()) {
                    ev = pending_.front();
                    pending_.pop_front();
                    return true;
                }
                if (g_lost) {
                    if (lostReported_) return false;
                    lostReported_ = true;
                    ev = InputEvent{};
                    ev.kind = kinds::kDisplayLost;
                    ev.timeMs = clock::NowMs();
                    return true;
                }
                while (!g_lost && XPending(dpy_) > 0) {
                    XEvent xe;
                    XNextEvent(dpy_, &xe);
                    Translate(xe);
                }
                if (!pending_.empty() || g_lost) continue;
                if (timeoutMs == 0) return false;  // a look leaves a wake for the next wait
                if (woken_) {
                    woken_ = false;
                    return false;
                }
            }
            int wait = -1;
            if (timeoutMs > 0) {
                const auto left = duration_cast<milliseconds>(deadline - steady_clock::now()).count();
                if (left <= 0) return false;
                wait = int(std::min<long long>(left, INT32_MAX));
            }
            pollfd fds[2] = {{ConnectionNumber(dpy_), POLLIN, 0}, {pipe_[0], POLLIN, 0}};
            const int n = poll(fds, 2, wait);
            if (n < 0 && errno != EINTR) return false;
            // A broken connection shows as POLLERR or POLLHUP: XPending meets it
            // and the I/O error handler runs.
            if (fds[1].revents & POLLIN) {
                char buf[64];
                ssize_t got;
                while ((got = read(pipe_[0], buf, sizeof buf)) > 0)
                    for (ssize_t i = 0; i < got; ++i)
                        if (buf[i] == 'w') {
                            std::lock_guard<std::mutex> lk(m_);
                            woken_ = true;
                        }
            }
        }
    }

    void Wake() override {
        const char c = 'w';
        (void)!write(pipe_[1], &c, 1);
    }

    POINTL PointerPos() override {
        std::lock_guard<std::mutex> lk(m_);
        if (g_lost) return POINTL{0, 0};
        Window r, c;
        int rx = 0, ry = 0, wx, wy;
        unsigned mask;
        XQueryPointer(dpy_, root_, &r, &c, &rx, &ry, &wx, &wy, &mask);
        NoteQueued();
        return POINTL{Log(rx), height_ - 1 - Log(ry)};
    }

    void Bell(ULONG type) override {
        (void)type;
        std::lock_guard<std::mutex> lk(m_);
        if (g_lost) return;
        XBell(dpy_, 0);
        Flush();
    }

private:
    enum AtomIndex {
        kProtocols, kDelete, kNetName, kNetIconName, kUtf8, kNetIcon, kActive, kMotif,
        kType, kTypeNormal, kTypePopup, kWmCheck, kPid, kTypeDialog, kTypeTooltip, kSupported, kMoveResize,
        kAtomCount
    };

    // Logical to device pixels and back.
    int Dev(int v) const { return int(std::lround(v * scale_)); }
    unsigned DevLen(int v) const { return unsigned(std::max(1L, std::lround(v * scale_))); }
    int DevTop(int y, int cy) const { return Dev(height_ - (y + cy)); }  // X's top edge of a PM rectangle
    int Log(int device) const { return int(std::floor(device / scale_)); }

    // OS2_PM_SCALE, else the X resources' Xft.dpi over 96 (to a quarter,
    // never below 1), else 1.
    bool ChooseScale(std::string& error) {
        if (const char* env = std::getenv("OS2_PM_SCALE")) {
            char* end = nullptr;
            errno = 0;
            const double v = std::strtod(env, &end);
            if (!*env || errno || !end || *end || !(v >= 1.0 && v <= draw::kMaxScale)) {
                error = std::string("OS2_PM_SCALE=\"") + env + "\" is not a scale from 1 to 8 (1, 1.25, 1.5, 2, ...)";
                return false;
            }
            scale_ = v;
            return true;
        }
        scale_ = 1.0;
        if (const char* rm = XResourceManagerString(dpy_)) {
            const std::string res = rm;
            for (size_t at = 0; at < res.size();) {
                size_t end = res.find('\n', at);
                if (end == std::string::npos) end = res.size();
                const std::string line = res.substr(at, end - at);
                at = end + 1;
                if (line.rfind("Xft.dpi:", 0) != 0) continue;
                const double dpi = std::strtod(line.c_str() + 8, nullptr);
                if (dpi > 0) scale_ = std::clamp(std::round(dpi / 96.0 * 4) / 4, 1.0, draw::kMaxScale);
            }
        }
        return true;
    }

    // The shared-memory path: OS2_PM_SHM "on" (the default) or "off"; on,
    // it is taken where the display is reached through a local socket and
    // its server has the extension. False only for a setting not understood.
    // The connection the puts go through is opened beside the rest of the
    // start (a connection's set-up is a millisecond); the first surface or
    // window takes it (TakeShm).
    bool OpenShm(const char* name, std::string& error) {
        const char* env = std::getenv("OS2_PM_SHM");
        if (env && std::strcmp(env, "on") != 0 && std::strcmp(env, "off") != 0) {
            error = std::string("OS2_PM_SHM=\"") + env + "\" is neither \"on\" nor \"off\"";
            return false;
        }
        if (env && std::strcmp(env, "off") == 0) return true;
        sockaddr_storage sa{};
        socklen_t len = sizeof sa;
        if (getsockname(ConnectionNumber(dpy_), reinterpret_cast<sockaddr*>(&sa), &len) != 0 ||
            sa.ss_family != AF_UNIX)
            return true;  // a remote server cannot see this machine's memory
        shmMade_ = std::async(std::launch::async, [display = std::string(name), screen = screen_] {
            return OpenShmConnection(display, screen);
        });
        return true;
    }

    // The second connection, or null where the server has no MIT-SHM.
    static std::shared_ptr<Shm> OpenShmConnection(const std::string& name, int screen) {
        Display* d = XOpenDisplay(name.c_str());
        if (!d) return nullptr;
        fcntl(ConnectionNumber(d), F_SETFD, FD_CLOEXEC);
        XSetIOErrorExitHandler(d, IoErrorExit, nullptr);
        int opcode = 0, event = 0, err = 0;
        if (!XQueryExtension(d, "MIT-SHM", &opcode, &event, &err)) {
            XCloseDisplay(d);
            return nullptr;
        }
        g_shmOpcode = opcode;
        auto shm = std::make_shared<Shm>();
        shm->dpy = d;
        shm->completion = XShmGetEventBase(d) + ShmCompletion;
        XGCValues gcv{};
        gcv.graphics_exposures = False;
        shm->gc = XCreateGC(d, RootWindow(d, screen), GCGraphicsExposures, &gcv);
        return shm;
    }

    void TakeShm() {
        std::call_once(shmTaken_, [this] {
            if (!shmMade_.valid()) return;
            shm_ = shmMade_.get();
            if (shm_) store_ = std::make_shared<ShmStore>(shm_);
        });
    }

    XHost* Find(HostId id) {
        if (g_lost) return nullptr;
        auto it = hosts_.find(id);
        return it == hosts_.end() ? nullptr : &it->second;
    }

    // Sends what is buffered, and tells a waiting WaitInput about events
    // that a round trip on this thread pulled into Xlib's queue.
    void Flush() {
        if (g_lost) return;
        XFlush(dpy_);
        NoteQueued();
    }
    void NoteQueued() {
        if (!g_lost && XQLength(dpy_) > 0) {
            const char c = 'q';
            (void)!write(pipe_[1], &c, 1);
        }
    }

    bool WindowManagerRuns() {
        Atom type;
        int format;
        unsigned long n, after;
        unsigned char* data = nullptr;
        bool runs = false;
        if (XGetWindowProperty(dpy_, root_, atoms_[kWmCheck], 0, 1, False, XA_WINDOW, &type, &format, &n, &after,
                               &data) == Success &&
            data && n == 1)
            runs = true;
        if (data) XFree(data);
        return runs;
    }

    // Whether the running window manager lists the atom in _NET_SUPPORTED.
    bool Supports(Atom what) {
        Atom type;
        int format;
        unsigned long n = 0, after;
        unsigned char* data = nullptr;
        bool found = false;
        if (XGetWindowProperty(dpy_, root_, atoms_[kSupported], 0, 4096, False, XA_ATOM, &type, &format, &n, &after,
                               &data) == Success &&
            data && format == 32) {
            const long* atoms = reinterpret_cast<const long*>(data);
            for (unsigned long i = 0; i < n && !found; ++i) found = Atom(atoms[i]) == what;
        }
        if (data) XFree(data);
        return found;
    }

    bool Viewable(const XHost& h) {
        XWindowAttributes wa;
        return XGetWindowAttributes(dpy_, h.win, &wa) && wa.map_state == IsViewable;
    }

    // The root's child that holds w (w itself when it is one; 0 when gone).
    Window TopLevelOf(Window w) {
        for (;;) {
            Window rootOf = 0, parent = 0, *children = nullptr;
            unsigned n = 0;
            if (!XQueryTree(dpy_, w, &rootOf, &parent, &children, &n)) return 0;
            if (children) XFree(children);
            if (parent == rootOf || parent == 0) return w;
            w = parent;
        }
    }

    HostId HostOf(Window w) const {
        auto it = byWindow_.find(w);
        return it == byWindow_.end() ? 0 : it->second;
    }

    static ULONG Modifiers(unsigned state) {
        ULONG fs = 0;
        if (state & ShiftMask) fs |= KC_SHIFT;
        if (state & ControlMask) fs |= KC_CTRL;
        if (state & Mod1Mask) fs |= KC_ALT;
        return fs;
    }

    void Push(InputEvent ev) {
        ev.timeMs = clock::NowMs();
        pending_.push_back(ev);
    }

    void MenuKey(HostId id) {
        const XHost* h = Find(id);
        if (!h || h->kind != HostKind::Frame) return;
        for (auto kind : {kinds::kButtonDown, kinds::kButtonUp}) {
            InputEvent ev;
            ev.kind = kind;
            ev.host = id;
            ev.button = 2;
            ev.x = h->x + h->cx / 2, ev.y = h->y + h->cy / 2;
            Push(ev);
        }
    }

    // One X event into none or more input events, m_ held.
    void Translate(XEvent& xe) {
        const HostId id = HostOf(xe.xany.window);
        switch (xe.type) {
        case Expose: return OnExpose(id, xe.xexpose);
        case MapNotify: return OnMap(id);
        case ConfigureNotify: return OnConfigure(id, xe.xconfigure);
        case ClientMessage: return OnClientMessage(id, xe.xclient);
        case FocusIn:
        case FocusOut: return OnFocus(id, xe.xfocus);
        case MotionNotify: return OnMotion(id, xe.xmotion);
        case ButtonPress:
        case ButtonRelease: return OnButton(id, xe.xbutton);
        case KeymapNotify: return OnKeymap(xe.xkeymap);
        case KeyPress:
        case KeyRelease: return OnKey(id, xe.xkey);
        default: return;
        }
    }

    static InputEvent EventFor(HostId id, InputEvent::Kind kind) {
        InputEvent ev;
        ev.host = id;
        ev.kind = kind;
        return ev;
    }

    void OnExpose(HostId id, const XExposeEvent& e) {
        if (!Find(id)) return;
        if (e.count == 0) Push(EventFor(id, kinds::kExpose));
    }

    void OnMap(HostId id) {
        XHost* h = Find(id);
        if (h && h->activatePending) {
            h->activatePending = false;
            XSetInputFocus(dpy_, h->win, RevertToParent, CurrentTime);
        }
    }

    void OnConfigure(HostId id, const XConfigureEvent& e) {
        XHost* h = Find(id);
        if (!h) return;
        // Where the window really is on the root, whatever the window manager wrapped around it:
        // asked of the server, for some managers' own notices give the place within their frame.
        int rx = e.x, ry = e.y;
        Window child;
        XTranslateCoordinates(dpy_, h->win, root_, 0, 0, &rx, &ry, &child);
        const int x = int(std::lround(rx / scale_)), y = height_ - (int(std::lround(ry / scale_)) + h->cy);
        if (x == h->x && y == h->y) return;
        h->x = x, h->y = y;
        InputEvent ev = EventFor(id, kinds::kMoved);
        ev.x = x, ev.y = y;
        Push(ev);
    }

    void OnClientMessage(HostId id, const XClientMessageEvent& e) {
        if (e.message_type == atoms_[kProtocols] && Atom(e.data.l[0]) == atoms_[kDelete])
            Push(EventFor(id, kinds::kClose));
    }

    void OnFocus(HostId id, const XFocusChangeEvent& e) {
        if (e.mode == NotifyGrab || e.mode == NotifyUngrab) return;
        if (e.detail == NotifyPointer || e.detail == NotifyInferior) return;
        if (!id) return;
        Push(EventFor(id, e.type == FocusIn ? kinds::kFocusIn : kinds::kFocusOut));
    }

    void OnMotion(HostId id, const XMotionEvent& e) {
        InputEvent ev = EventFor(id, kinds::kPointerMove);
        ev.x = Log(e.x_root), ev.y = height_ - 1 - Log(e.y_root);
        ev.fs = Modifiers(e.state);
        Push(ev);
    }

    void OnButton(HostId id, const XButtonEvent& e) {
        if (e.button < 1 || e.button > 3) return;  // wheels
        InputEvent ev = EventFor(id, e.type == ButtonPress ? kinds::kButtonDown : kinds::kButtonUp);
        // X numbers the buttons left, middle, right; PM's button 2 is the right one
        ev.button = e.button == 2 ? 3 : e.button == 3 ? 2 : int(e.button);
        ev.x = Log(e.x_root), ev.y = height_ - 1 - Log(e.y_root);
        ev.fs = Modifiers(e.state);
        Push(ev);
    }

    // The keys down as the focus came: held since before (a key that
    // closed another window, F3 left pressed), they act only once
    // pressed again.
    void OnKeymap(const XKeymapEvent& e) {
        for (int k = 8; k < 256; ++k) stale_[k] = (e.key_vector[k / 8] >> (k % 8)) & 1;
    }

    // Modifiers travel in the flags of the keys they change.
    static bool IsModifier(KeySym ks) {
        switch (ks) {
        case XK_Shift_L: case XK_Shift_R: case XK_Control_L: case XK_Control_R:
        case XK_Alt_L: case XK_Alt_R: case XK_Meta_L: case XK_Meta_R: case XK_Super_L:
        case XK_Super_R: case XK_Caps_Lock: case XK_Num_Lock: case XK_ISO_Level3_Shift: return true;
        default: return false;
        }
    }

    void OnKey(HostId id, XKeyEvent& e) {
        const unsigned code = e.keycode & 0xFF;
        if (stale_[code]) {
            if (e.type == KeyRelease) stale_[code] = false;
            return;
        }
        char buf[16];
        KeySym ks = NoSymbol;
        XLookupString(&e, buf, sizeof buf, &ks, nullptr);
        // Shift+F10 and the Menu key open the window's pop-up menu, as a
        // click of button 2 in its middle (the pointer may be anywhere).
        if (ks == XK_Menu || (ks == XK_F10 && (e.state & ShiftMask))) {
            if (e.type == KeyPress) MenuKey(id);
            return;
        }
        if (IsModifier(ks)) return;
        InputEvent ev = EventFor(id, kinds::kKey);
        ev.fs = Modifiers(e.state);
        ev.vk = VirtualKey(ks);
        if (ev.vk) {
            ev.fs |= KC_VIRTUALKEY;
            ev.ch = VirtualKeyChar(ev.vk);
        } else {
            // The keysym, not the string: Ctrl+A is 'a' with KC_CTRL, not 0x01.
            ev.ch = KeysymChar(ks);
        }
        if (ev.ch) ev.fs |= KC_CHAR;
        if (!ev.vk && !ev.ch) return;
        if (e.type == KeyRelease) ev.fs |= KC_KEYUP;
        Push(ev);
    }

    std::mutex m_;
    Display* dpy_ = nullptr;
    int screen_ = 0;
    Visual* visual_ = nullptr;
    Window root_ = 0;
    int depth_ = 24;
    GC gc_ = nullptr;
    Cursor cursor_ = 0;
    std::future<Cursor> cursorMade_;  // until the first window takes it
    int width_ = 1024, height_ = 768;  // logical
    double scale_ = 1.0;
    Atom atoms_[kAtomCount] = {};
    std::shared_ptr<Shm> shm_;  // null: images go through the socket
    std::future<std::shared_ptr<Shm>> shmMade_;
    std::once_flag shmTaken_;
    std::shared_ptr<draw::PixelStore> store_;
    int pipe_[2] = {-1, -1};
    std::map<HostId, XHost> hosts_;
    std::map<Window, HostId> byWindow_;
    HostId nextId_ = 1;
    std::deque<InputEvent> pending_;
    bool woken_ = false;  // Wake() was called: the next blocking wait returns once nothing is queued
    bool lostReported_ = false;
    bool stale_[256] = {};  // keycodes held since before the focus came
};

}  // namespace

std::unique_ptr<Backend> CreateX11Backend() { return std::make_unique<X11Backend>(); }

}  // namespace os2::display
