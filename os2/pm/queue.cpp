// Anchor blocks, message queues, sent and posted messages, timers, the
// paint cycle, and the input thread that routes display events to the
// queue of the window they are for. Also the idle and time controls of
// testing.h.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <unordered_map>

#include "clock.h"
#include "core.h"
#include "testing.h"

namespace os2::pm {

namespace {

// Never destroyed: the input and dump threads may still use them at exit.
std::mutex& g_mx = *new std::mutex;

// One counter serves every handle type and only counts up, so a dropped number is not handed out
// again soon and a handle has one type at a time. A table entry means the handle is live.
struct HandleTable {
    ULONG next = 10;  // 1 to 4 are HWND_DESKTOP, HWND_OBJECT, HWND_TOP, HWND_BOTTOM
    std::unordered_map<ULONG, HType> types;
};
HandleTable& g_handles = *new HandleTable;

// The queues whose threads still run them. BuryQueue and WinDestroyMsgQueue take a queue out, so
// the idle checks no longer count it.
std::vector<Queue*>& g_queues = *new std::vector<Queue*>;
std::unordered_map<ULONG, std::thread::id>& g_anchors = *new std::unordered_map<ULONG, std::thread::id>;
// Null until WinCreateMsgQueue sets it, and null again once the queue is destroyed or buried. It
// is thread-local, so reading it needs no lock.
thread_local Queue* t_queue = nullptr;

// A thread that ends with its queue still there leaves a dead queue: its
// windows take no more messages and a thread waiting on a send to one of
// them gets its answer (0) instead of waiting for ever.
void BuryQueue(Queue* q);
struct QueueGuard {
    ~QueueGuard() {
        if (t_queue) BuryQueue(t_queue);
    }
};
thread_local QueueGuard t_guard;

InputState g_input;
// Goes up whenever work arrives, is taken or finishes a wait step. WaitIdle compares two readings,
// which shows work that began and ended between two idle checks.
std::atomic<uint64_t> g_activity{0};

// The input thread's side of WaitIdle: a poll generation that shows the
// back-end had nothing queued after a request.
std::atomic<uint64_t> g_inputRequest{0};
std::atomic<uint64_t> g_inputDrained{0};
std::atomic<bool> g_inputRunning{false};

constexpr ULONG kMsgActivate = 0x0FF1;  // internal: activate the frame in hwnd

ULONG g_buttons = 0;  // the pointer buttons down now (input thread)
HWND g_pressTarget = 0;  // the window the held buttons went down on
// The last button press, kept to tell a double click. Button 0 matches no real press, so a
// default-made value means there is nothing to pair with.
struct LastDown {
    int button = 0;
    uint64_t time = 0;
    int x = 0, y = 0;
    HWND target = 0;
} g_lastDown;

}  // namespace

std::mutex& Mx() { return g_mx; }

display::Backend& Disp() { return display::Current(); }

InputState& Input() { return g_input; }

// Takes no lock itself: the caller holds Mx(), which guards both the counter and the table.
ULONG NewHandle(HType type) {
    ULONG h = g_handles.next++;
    g_handles.types[h] = type;
    return h;
}

bool HandleIs(ULONG h, HType type) {
    auto it = g_handles.types.find(h);
    return it != g_handles.types.end() && it->second == type;
}

void DropHandle(ULONG h) { g_handles.types.erase(h); }

Queue* CurrentQueue() { return t_queue; }

// The caller holds g_mx. The count matters as much as the notify: GetMessage waits for it to
// differ from the value it read, so a signal sent just before the wait begins is not lost.
void Signal(Queue* q) {
    if (!q) return;
    ++q->signal;
    ++g_activity;
    q->cv.notify_all();
}

void NoteActivity() { ++g_activity; }

// ---------------------------------------------------------------- procedures

MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // The procedure is looked up under the lock but called without it, because a window procedure
    // may itself call Send or Post, and g_mx cannot be locked twice by one thread. A window that
    // is gone answers null.
    PFNWP proc = nullptr;
    {
        Lock lk(g_mx);
        Window* w = Win(hwnd);
        if (!w) return nullptr;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, mp1, mp2) : nullptr;
}

namespace {

void ProcessOneSend(Queue* q, Lock& lk) {
    SentMsg* s = q->sends.front();
    // Taken off the list before the call, so a message loop run inside the procedure does not
    // handle the same send again.
    q->sends.pop_front();
    ++g_activity;
    lk.unlock();
    MRESULT r = CallProc(s->hwnd, s->msg, s->mp1, s->mp2);
    lk.lock();
    s->result = r;
    s->done = true;
    // Still under the lock: s, and the condition variable of a sender without a queue, live on the
    // sender's stack. The sender cannot return and end them until it gets the lock and sees done.
    s->wake->notify_all();
}

}  // namespace

// A window of this thread, or one without a queue, has its procedure called directly. For another
// thread's window the message is put on that queue and this thread waits until it is answered or
// the queue is ended. A missing window or a dead queue gives null at once.
MRESULT Send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Lock lk(g_mx);
    Window* w = Win(hwnd);
    if (!w) return nullptr;
    Queue* target = w->q;
    Queue* me = t_queue;
    if (target && target->dead) return nullptr;
    if (!target || target == me || target->tid == std::this_thread::get_id()) {
        lk.unlock();
        return CallProc(hwnd, msg, mp1, mp2);
    }
    std::condition_variable local;
    SentMsg s;
    s.hwnd = hwnd;
    s.msg = msg;
    s.mp1 = mp1;
    s.mp2 = mp2;
    // A thread with a queue waits on that queue's own condition variable, so one wait ends both
    // for the reply and for a send coming in to this thread.
    s.wake = me ? &me->cv : &local;
    target->sends.push_back(&s);
    Signal(target);
    // Sends to this thread are handled while it waits, so two threads that
    // send to each other do not lock up.
    while (!s.done) {
        if (me && !me->sends.empty()) {
            ProcessOneSend(me, lk);
            continue;
        }
        // A posted message can end this wait too, so the loop looks again at what happened. The 20
        // ms limit makes it look even without a notify.
        s.wake->wait_for(lk, std::chrono::milliseconds(20));
    }
    return s.result;
}

// Puts the message on the queue and returns without waiting for it to be handled. With no window
// it goes to the calling thread's own queue; false means there was no such window, no queue, or a
// dead one.
bool Post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Lock lk(g_mx);
    Queue* q = nullptr;
    if (hwnd == NULLHANDLE) {
        q = t_queue;
    } else {
        Window* w = Win(hwnd);
        if (!w) return false;
        q = w->q;
    }
    if (!q || q->dead) return false;
    Msg m;
    m.q.hwnd = hwnd;
    m.q.msg = msg;
    m.q.mp1 = mp1;
    m.q.mp2 = mp2;
    m.q.time = ULONG(clock::NowMs());
    q->posts.push_back(m);
    Signal(q);
    return true;
}

// ---------------------------------------------------------------- the paint cycle

namespace {

// One window with updates turned off holds back painting for everything beneath it, so the whole
// chain of parents is checked.
bool UpdateAllowed(const Window* w) {
    for (; w; w = w->parent)
        if (w->updateOff) return false;
    return true;
}

// Finds the first window of this queue that needs painting, top-level window by top-level window
// and in PaintOrder within each.
Window* NextInvalidLocked(Queue* q) {
    std::vector<Window*> order;
    for (Window* top : Desktop()->children) {
        order.clear();
        PaintOrder(top, order);
        for (Window* w : order) {
            if (!w->invalid || w->q != q) continue;
            if (!EffectivelyVisible(w)) {
                // A hidden window loses its request here, while one with updates turned off
                // (below) keeps it and is painted once they are on again.
                w->invalid = false;
                continue;
            }
            if (!UpdateAllowed(w)) continue;
            return w;
        }
    }
    return nullptr;
}

// The same tests as NextInvalidLocked but without clearing a flag, so the idle checks, which run
// on other threads, leave the paint state as it was.
bool HasInvalidLocked(Queue* q) {
    std::vector<Window*> order;
    for (Window* top : Desktop()->children) {
        order.clear();
        PaintOrder(top, order);
        for (Window* w : order)
            if (w->invalid && w->q == q && EffectivelyVisible(w) && UpdateAllowed(w)) return true;
    }
    return false;
}

// Hands finished surfaces to the back-end. GetMessage calls this only when nothing is left to do,
// so several paints in a row lead to one present. A window that is not shown on its host loses the
// request.
void PresentLocked(Queue* q) {
    for (Window* top : Desktop()->children) {
        if (top->q != q || !top->present) continue;
        top->present = false;
        if (top->host && top->surface && top->hostShown) Disp().Present(top->host, *top->surface, top->presentRect);
    }
}

// The timer longest overdue, or null. On a tie the one earlier in the list wins: with due times
// 90, 70 and 70 at time 100, the second is returned.
Timer* DueTimerLocked(Queue* q, uint64_t now) {
    Timer* best = nullptr;
    for (Timer& t : q->timers)
        if (t.due <= now && (!best || t.due < best->due)) best = &t;
    return best;
}

uint64_t NextDeadlineLocked(Queue* q) {
    uint64_t d = clock::kForever;
    for (const Timer& t : q->timers) d = std::min(d, t.due);
    return d;
}

// First and last both 0 mean no limit; otherwise both ends are included.
bool InRange(ULONG msg, ULONG first, ULONG last) { return (first == 0 && last == 0) || (msg >= first && msg <= last); }

bool MatchesFilter(const QMSG& m, HWND filter, ULONG first, ULONG last) {
    if (filter && m.hwnd != filter) return false;
    return InRange(m.msg, first, last);
}

// The deepest window under a desktop point; transparent windows (static
// controls) let the window beneath them have the point when skipTransparent.
Window* HitTestLocked(int x, int y, bool skipTransparent) {
    // The first top-level window that contains the point wins, so the order of the children
    // decides which of two overlapping windows is hit.
    for (Window* top : Desktop()->children) {
        if (!top->Visible() || !top->hostShown) continue;
        // The right and bottom edges are outside: a window at x 10 that is 100 wide covers 10 to
        // 109.
        if (x < top->x || y < top->y || x >= top->x + top->cx || y >= top->y + top->cy) continue;
        Window* w = top;
        // Child positions are relative to their parent, so the point is shifted at each level.
        // Desktop x 150 in a window at 100 gives 50, and in its child at 20 gives 30.
        int lx = x - top->x, ly = y - top->y;
        for (bool descended = true; descended;) {
            descended = false;
            // A group box only frames the controls inside it: they come first.
            Window* frameOnly = nullptr;
            for (Window* c : w->children) {
                if (!c->Visible()) continue;
                if (lx < c->x || ly < c->y || lx >= c->x + c->cx || ly >= c->y + c->cy) continue;
                // This comes before the group box test, so with skipTransparent group boxes are
                // passed over as well.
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
            // No other child has the point, so the group box gets it, and the loop goes on among
            // the group box's own children.
            if (!descended && frameOnly) {
                lx -= frameOnly->x;
                ly -= frameOnly->y;
                w = frameOnly;
                descended = true;
            }
        }
        return w;
    }
    return nullptr;
}

}  // namespace

// Returns the next message in a fixed order: sends are handled here first, then posted messages,
// then painting, then timers. Only when none of these is left does it present the surfaces and
// wait. False means WM_QUIT, with the message still filled in.
bool GetMessage(Queue* q, QMSG* out, HWND filter, ULONG first, ULONG last) {
    Lock lk(g_mx);
    // A thread that asks for a message has finished the last one; QueueIdleLocked relies on this.
    q->busy = false;
    for (;;) {
        // Sends are handled whatever the filter says, since another thread is waiting for the
        // answer. The lock was released during the call, so everything is looked at afresh
        // afterwards.
        if (!q->sends.empty()) {
            ProcessOneSend(q, lk);
            continue;
        }
        for (auto it = q->posts.begin(); it != q->posts.end(); ++it) {
            // Messages that do not match stay where they are, in order, for a later call.
            if (!MatchesFilter(it->q, filter, first, last)) continue;
            Msg m = *it;
            q->posts.erase(it);
            ++g_activity;
            if (m.input) {
                // The queue's button and pointer state moves on when the message is taken, not
                // when the event arrives, so it agrees with the message the program is handling.
                q->buttons = m.buttons;
                q->pointer = m.q.ptl;
                if (m.q.msg == WM_CHAR && TranslateAccel(q, m.q)) {
                    // now a WM_COMMAND (or WM_SYSCOMMAND) for the window with the table
                } else if (m.q.msg == WM_MOUSEMOVE && !g_input.capture) {
                    // Static controls count here, unlike in RouteEvent: the pointer may be over a
                    // label that takes no input but whose owner still wants to know.
                    Window* under = HitTestLocked(m.q.ptl.x, m.q.ptl.y, false);
                    if (under && under->parent && under->parent != Desktop() && Win(under->owner)) {
                        // Owner and id are copied first: Send needs the lock released, and the
                        // window may be gone by the time it is taken again.
                        HWND owner = under->owner;
                        ULONG id = under->id;
                        lk.unlock();
                        Send(owner, WM_CONTROLPOINTER, MPFROMSHORT(id), MPVOID);
                        lk.lock();
                    }
                }
            }
            *out = m.q;
            q->busy = true;
            return m.q.msg != WM_QUIT;
        }
        if (InRange(WM_PAINT, first, last)) {
            if (Window* w = NextInvalidLocked(q); w && (!filter || filter == w->h)) {
                // Cleared before the message is handed out, so a window made invalid again while
                // it paints gets another WM_PAINT. The area to paint now is kept in paintRect.
                w->invalid = false;
                w->paintRect = w->inv;
                *out = QMSG{};
                out->hwnd = w->h;
                out->msg = WM_PAINT;
                out->time = ULONG(clock::NowMs());
                q->busy = true;
                ++g_activity;
                return true;
            }
        }
        const uint64_t now = clock::NowMs();
        if (InRange(WM_TIMER, first, last)) {
            if (Timer* t = DueTimerLocked(q, now); t && (!filter || filter == t->hwnd)) {
                *out = QMSG{};
                out->hwnd = t->hwnd;
                out->msg = WM_TIMER;
                out->mp1 = MPFROMSHORT(t->id);
                out->time = ULONG(now);
                // Counted from now and not from the old due time, so a late timer fires once and
                // does not catch up. With a period of 100, due at 1000 and taken at 1350, it is
                // next due at 1450. A period of 0 counts as 1.
                t->due = now + std::max<ULONG>(t->period, 1);
                q->busy = true;
                ++g_activity;
                return true;
            }
        }
        PresentLocked(q);
        // Read under the same lock as the checks above, so whatever is signalled after them
        // changes the count and ends the wait.
        const uint64_t seen = q->signal;
        q->waiting = true;
        ++g_activity;
        // Waits no longer than the next timer. Whatever ends the wait, the loop then starts again
        // from the sends.
        clock::WaitUntil(lk, q->cv, NextDeadlineLocked(q), [&] { return q->signal != seen || !q->sends.empty(); });
        q->waiting = false;
    }
}

// Handles what is there now and returns how many items that was, or -1 for WM_QUIT. A due timer
// alone does not keep it going: only sends, posts and invalid windows do.
int DispatchPending() {
    Queue* q = t_queue;
    if (!q) return 0;
    int n = 0;
    for (;;) {
        {
            Lock lk(g_mx);
            if (!q->sends.empty()) {
                ProcessOneSend(q, lk);
                ++n;
                continue;
            }
            // A quit at the front is seen but left in the queue, so the next GetMessage still
            // returns it.
            const bool quit = !q->posts.empty() && q->posts.front().q.msg == WM_QUIT;
            if (quit) return -1;
            if (q->posts.empty() && !HasInvalidLocked(q)) {
                PresentLocked(q);
                return n;
            }
        }
        QMSG m;
        if (!GetMessage(q, &m, 0, 0, 0)) return -1;
        Dispatch(m);
        ++n;
    }
}

MRESULT Dispatch(const QMSG& m) {
    // Posted by the input thread so that the activation runs on the thread of the window's queue.
    // It is caught here, before any window procedure can see it.
    if (m.msg == kMsgActivate) {
        ActivateInternal(m.hwnd, true);
        return nullptr;
    }
    if (!m.hwnd) return nullptr;
    return CallProc(m.hwnd, m.msg, m.mp1, m.mp2);
}

// Runs a message loop inside a call until done answers true, which is asked before each message. A
// filter that answers true has dealt with the message, and it is not dispatched. False means a
// quit ended the loop, or the thread has no queue.
bool ModalLoopFiltered(const std::function<bool()>& done, const std::function<bool(const QMSG&)>& filter) {
    Queue* q = t_queue;
    if (!q) return false;
    {
        Lock lk(g_mx);
        ++q->modal;
    }
    bool ok = true;
    while (!done()) {
        QMSG m;
        if (!GetMessage(q, &m, 0, 0, 0)) {
            // The quit was taken from the queue by this inner loop, so it is posted again with its
            // parameters for the outer loop to end on.
            Post(NULLHANDLE, WM_QUIT, m.mp1, m.mp2);
            ok = false;
            break;
        }
        if (filter && filter(m)) continue;
        Dispatch(m);
    }
    Lock lk(g_mx);
    --q->modal;
    return ok;
}

bool ModalLoop(const std::function<bool()>& done) { return ModalLoopFiltered(done, nullptr); }

// ---------------------------------------------------------------- input routing

namespace {

// Stamps the message with the event's time, the desktop point and the buttons down now. The input
// mark makes GetMessage update the queue's state from it and try accelerators.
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
    // Host 0 means no host, and a top-level window that has none must not match it.
    if (!host) return nullptr;
    for (Window* top : Desktop()->children)
        if (top->host == host) return top;
    return nullptr;
}

// Runs on the input thread and turns one display event into posted messages or changed window
// state. No window procedure is called from here, so a slow program does not hold up input.
void RouteEvent(const display::InputEvent& ev) {
    using K = display::InputEvent::Kind;
    Lock lk(g_mx);
    switch (ev.kind) {
    case K::PointerMove:
    case K::ButtonDown:
    case K::ButtonUp: {
        // Kept from before the change: the first press must count as not held, so it picks its
        // target by position, and the last release as held, so it still goes to the pressed
        // window.
        const ULONG heldBefore = g_buttons;
        // One bit for each button, button 1 lowest: buttons 1 and 3 down together give 1 + 4 = 5.
        if (ev.kind == K::ButtonDown && ev.button >= 1 && ev.button <= 3) g_buttons |= 1u << (ev.button - 1);
        if (ev.kind == K::ButtonUp && ev.button >= 1 && ev.button <= 3) g_buttons &= ~(1u << (ev.button - 1));
        // While a button is held the pointer stays with the window it was
        // pressed on, as a display server holds it for its window; a
        // capture outranks that.
        const bool wasHeld = heldBefore != 0;
        Window* w = g_input.capture ? Win(g_input.capture) : nullptr;
        if (!w && wasHeld && g_pressTarget) w = Win(g_pressTarget);
        if (!w) {
            // If a capture is still set here, its window no longer exists, so the capture ends.
            g_input.capture = 0;
            w = HitTestLocked(ev.x, ev.y, true);
        }
        // Only the first of several held buttons sets the target, and it is forgotten when the
        // last one comes up. By then w is already chosen, so that release still reaches it.
        if (ev.kind == K::ButtonDown && !wasHeld) g_pressTarget = w ? w->h : 0;
        if (!g_buttons) g_pressTarget = 0;
        if (!w) return;
        if (!g_input.capture && !EffectivelyEnabled(w)) return;  // disabled windows take no input
        ULONG msg = WM_MOUSEMOVE;
        if (ev.kind != K::PointerMove) {
            if (ev.button == 1) msg = ev.kind == K::ButtonDown ? WM_BUTTON1DOWN : WM_BUTTON1UP;
            else if (ev.button == 2) msg = ev.kind == K::ButtonDown ? WM_BUTTON2DOWN : WM_BUTTON2UP;
            else return;
            if (ev.kind == K::ButtonDown) {
                // A double click needs the same button and window, at most 500 ms and at most 4
                // units each way. Presses at 1000 ms on (50, 50) and at 1400 ms on (53, 48) make
                // one.
                const bool dbl = g_lastDown.button == ev.button && g_lastDown.target == w->h &&
                                 ev.timeMs - g_lastDown.time <= 500 && std::abs(ev.x - g_lastDown.x) <= 4 &&
                                 std::abs(ev.y - g_lastDown.y) <= 4;
                if (dbl) {
                    msg = ev.button == 1 ? WM_BUTTON1DBLCLK : WM_BUTTON2DBLCLK;
                    // Forgotten after a double click, so a third quick press is a plain press
                    // again.
                    g_lastDown = LastDown{};
                } else {
                    g_lastDown = LastDown{ev.button, ev.timeMs, ev.x, ev.y, w->h};
                }
                // Posted ahead of the button message, so where both go to one queue the frame is
                // activated before the click is handled.
                Window* top = TopLevel(w);
                if (top && top->kind == Kind::Frame && g_input.active != top->h && !g_input.capture)
                    PostInputLocked(top, kMsgActivate, nullptr, nullptr, ev);
            }
        }
        // The message's parameters carry the point relative to the window, while its ptl keeps the
        // desktop point.
        const POINTL o = DesktopOrigin(w);
        PostInputLocked(w, msg, MPFROM2SHORT(ev.x - o.x, ev.y - o.y), MPFROM2SHORT(0, 0), ev);
        break;
    }
    case K::Key: {
        // An explicit key target comes first, then the focus window, then the active one.
        HWND target = g_input.keyTarget ? g_input.keyTarget : g_input.focus ? g_input.focus : g_input.active;
        Window* w = Win(target);
        if (!w || !EffectivelyEnabled(w)) return;
        ULONG fs = ev.fs;
        uint8_t ch = ev.ch;
        // With Ctrl held a letter can arrive as a control code from 1 to 26; it is turned back
        // into the letter. Ctrl+C gives 3, and 'a' + 3 - 1 is 'c'.
        if ((fs & KC_CTRL) && ch >= 1 && ch <= 26) ch = uint8_t('a' + ch - 1);
        // These flags tell the program which of the character and the virtual key is filled in.
        if (ch) fs |= KC_CHAR;
        if (ev.vk) fs |= KC_VIRTUALKEY;
        PostInputLocked(w, WM_CHAR, MPFROM2SHORT(fs, 1), MPFROM2SHORT(ch, ev.vk), ev);
        break;
    }
    case K::Expose: {
        if (Window* top = HostWindowLocked(ev.host); top && top->surface) {
            // The surface still holds the picture, so no WM_PAINT is needed. The signal wakes the
            // queue's thread, which presents the whole window before it waits again.
            top->present = true;
            top->presentRect = RECTL{0, 0, top->cx, top->cy};
            Signal(top->q);
        }
        break;
    }
    case K::Close: {
        // A frame disabled behind a modal dialog waits for the dialog to end.
        if (Window* top = HostWindowLocked(ev.host); top && EffectivelyEnabled(top)) {
            // The handle is copied and the lock released because Post takes g_mx itself.
            HWND h = top->h;
            lk.unlock();
            Post(h, WM_SYSCOMMAND, MPFROMSHORT(SC_CLOSE), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
        }
        break;
    }
    case K::Moved: {
        if (Window* top = HostWindowLocked(ev.host)) {
            // The display has already moved the window, so only the record is changed and no
            // message is posted.
            top->x = ev.x;
            top->y = ev.y;
            DumpChanged();
        }
        break;
    }
    case K::FocusIn: {
        Window* top = HostWindowLocked(ev.host);
        // Only a frame's ctl may be read as FrameData below, so other kinds leave here.
        if (!top || top->kind != Kind::Frame) break;
        if (auto* fd = static_cast<FrameData*>(top->ctl.get()); fd && fd->minimized) {
            fd->minimized = false;  // the window manager brought it back
            DumpChanged();
        }
        if (g_input.active != top->h) PostInputLocked(top, kMsgActivate, nullptr, nullptr, ev);
        break;
    }
    case K::FocusOut:
    case K::None:
        break;
    case K::DisplayLost:
        std::fprintf(stderr, "the display was lost (OS2_PM=%s): ending the program\n", Disp().Name());
        // _Exit need not flush streams and runs no exit handlers or static destructors. This
        // thread holds g_mx, so one of those that wanted the lock would wait for ever.
        std::fflush(stderr);
        std::_Exit(1);
    }
}

void InputThread() {
    display::Backend& b = Disp();
    for (;;) {
        display::InputEvent ev;
        // Read before the poll: if the poll then finds nothing, nothing was queued when the
        // request was made. It is this number that is stored as drained, not the newest one, which
        // may have been raised since.
        const uint64_t request = g_inputRequest.load();
        if (b.WaitInput(ev, 0)) {
            RouteEvent(ev);
            continue;
        }
        g_inputDrained = request;
        const auto t0 = std::chrono::steady_clock::now();
        // Waits up to 50 ms; InputDrained calls Wake so that it need not sit that out.
        if (b.WaitInput(ev, 50)) {
            RouteEvent(ev);
        } else if (std::chrono::steady_clock::now() - t0 < std::chrono::milliseconds(1)) {
            // a back-end that cannot wait (the null one): do not spin
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
    }
}

// The back-end is opened first, because the input thread uses it at once. Other threads that call
// this meanwhile wait until the start is complete.
void StartOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        Disp();  // chooses and opens the back-end, or ends the program with a message
        {
            Lock lk(g_mx);
            RegisterBuiltinClasses();
        }
        g_inputRunning = true;
        std::thread(InputThread).detach();
        StartDumpWriter();
    });
}

// Waits until the input thread has found its source empty after this request. The caller must not
// hold Mx(), since RouteEvent needs it to deal with events still to come.
bool InputDrained(std::chrono::steady_clock::time_point deadline) {
    const uint64_t request = ++g_inputRequest;
    while (g_inputDrained.load() < request) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        Disp().Wake();
        std::this_thread::sleep_for(std::chrono::microseconds(300));
    }
    return true;
}

bool QueueIdleLocked(Queue* q) {
    // Busy and not waiting means the thread is still handling the message it was last given.
    if (q->busy && !q->waiting) return false;
    if (!q->posts.empty() || !q->sends.empty()) return false;
    if (DueTimerLocked(q, clock::NowMs())) return false;
    if (HasInvalidLocked(q)) return false;
    return true;
}

bool AllIdleLocked() {
    for (Queue* q : g_queues)
        if (!QueueIdleLocked(q)) return false;
    return true;
}

}  // namespace

namespace {

void BuryQueue(Queue* q) {
    Lock lk(g_mx);
    // The queue is marked and not deleted: its windows still point to it, and Send, Post and
    // PostInputLocked read this flag through them.
    q->dead = true;
    q->timers.clear();
    q->posts.clear();
    for (SentMsg* s : q->sends) {
        s->done = true;
        s->wake->notify_all();
    }
    q->sends.clear();
    std::erase(g_queues, q);
    t_queue = nullptr;
    NoteActivity();
}

}  // namespace

// A handle that names no window ends the capture. The pointer grab is then released on the
// top-level window of the old capture, and if there was none the back-end is not called.
void SetCapture(HWND hwnd) {
    Lock lk(g_mx);
    Window* old = Win(g_input.capture);
    Window* w = Win(hwnd);
    g_input.capture = w ? hwnd : 0;
    Window* top = w ? TopLevel(w) : old ? TopLevel(old) : nullptr;
    if (top && top->host) Disp().GrabPointer(top->host, w != nullptr);
}

// Queue teardown shared by WinDestroyMsgQueue and thread exit.
void DestroyQueueWindows(Queue* q);

}  // namespace os2::pm

using namespace os2::pm;

// ---------------------------------------------------------------- the calls

HAB APIENTRY WinInitialize(ULONG) {
    StartOnce();
    Lock lk(Mx());
    HAB hab = NewHandle(HType::Anchor);
    g_anchors[hab] = std::this_thread::get_id();
    return hab;
}

BOOL APIENTRY WinTerminate(HAB hab) {
    Lock lk(Mx());
    // Only the anchor block goes; queues and windows are not touched here.
    if (!HandleIs(hab, HType::Anchor)) return FALSE;
    DropHandle(hab);
    g_anchors.erase(hab);
    return TRUE;
}

HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG) {
    StartOnce();
    Lock lk(Mx());
    if (t_queue) return NULLHANDLE;  // one queue per thread
    auto* q = new Queue;
    q->h = NewHandle(HType::Queue);
    // An unknown anchor block does not fail the call; the queue is kept with 0 in its place.
    q->hab = HandleIs(hab, HType::Anchor) ? hab : 0;
    q->tid = std::this_thread::get_id();
    g_queues.push_back(q);
    t_queue = q;
    (void)&t_guard;  // constructed now, so it runs at the thread's end
    return q->h;
}

BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq) {
    Queue* q = nullptr;
    {
        Lock lk(Mx());
        // Only the thread that made a queue can destroy it.
        if (!HandleIs(hmq, HType::Queue) || !t_queue || t_queue->h != hmq) return FALSE;
        q = t_queue;
    }
    // The windows go first, while the queue they point to is still whole and listed.
    DestroyQueueWindows(q);
    Lock lk(Mx());
    // Threads still waiting on a send are released before the queue is deleted, as no one will
    // answer them now.
    for (SentMsg* s : q->sends) {
        s->done = true;
        s->wake->notify_all();
    }
    q->sends.clear();
    g_queues.erase(std::find(g_queues.begin(), g_queues.end(), q));
    DropHandle(hmq);
    // With this null the guard at the thread's end does nothing, so the deleted queue is not
    // buried as well.
    t_queue = nullptr;
    NoteActivity();
    delete q;
    return TRUE;
}

BOOL APIENTRY WinGetMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
    Queue* q = t_queue;
    if (!q || !pqmsg) return FALSE;
    return GetMessage(q, pqmsg, hwndFilter, msgFilterFirst, msgFilterLast) ? TRUE : FALSE;
}

MRESULT APIENTRY WinDispatchMsg(HAB, PQMSG pqmsg) {
    if (!pqmsg) return nullptr;
    return Dispatch(*pqmsg);
}

BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return Post(hwnd, msg, mp1, mp2); }

MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return Send(hwnd, msg, mp1, mp2); }

ULONG APIENTRY WinStartTimer(HAB, HWND hwnd, ULONG idTimer, ULONG dtTimeout) {
    Lock lk(Mx());
    Queue* q = nullptr;
    if (hwnd) {
        Window* w = Win(hwnd);
        if (!w) return 0;
        q = w->q;  // the window's own thread, whichever anchor block was passed
    } else {
        q = t_queue;
    }
    if (!q) return 0;
    // A time-out of 0 counts as 1 ms.
    const uint64_t due = os2::clock::NowMs() + std::max<ULONG>(dtTimeout, 1);
    for (Timer& t : q->timers) {
        // A timer with the same window and id is started afresh with the new time-out, so there is
        // never a second one.
        if (t.hwnd == hwnd && t.id == idTimer) {
            t.period = dtTimeout;
            t.due = due;
            Signal(q);
            return idTimer ? idTimer : 1;
        }
    }
    q->timers.push_back(Timer{hwnd, idTimer, dtTimeout, due});
    // The queue's thread may be asleep until a later deadline; the signal makes it work out a new
    // one.
    Signal(q);
    // 0 means failure, so a timer with id 0 reports 1. It is still stored under 0, and
    // WinStopTimer finds it by that id.
    return idTimer ? idTimer : 1;
}

BOOL APIENTRY WinStopTimer(HAB, HWND hwnd, ULONG idTimer) {
    Lock lk(Mx());
    Queue* q = nullptr;
    if (hwnd) {
        Window* w = Win(hwnd);
        if (!w) return FALSE;
        q = w->q;
    } else {
        q = t_queue;
    }
    if (!q) return FALSE;
    for (auto it = q->timers.begin(); it != q->timers.end(); ++it) {
        if (it->hwnd == hwnd && it->id == idTimer) {
            q->timers.erase(it);
            Signal(q);
            return TRUE;
        }
    }
    return FALSE;
}

namespace os2::pm {

// The caller holds Mx(). No queue is signalled: one that was waiting for a removed timer wakes at
// the old time, finds nothing due and waits again.
void RemoveTimersLocked(HWND hwnd) {
    for (Queue* q : g_queues)
        std::erase_if(q->timers, [&](const Timer& t) { return t.hwnd == hwnd; });
}

}  // namespace os2::pm

// ---------------------------------------------------------------- testing.h

namespace os2::pm::testing {

// Idle must hold twice, with the input drained in between and no activity counted, since an event
// taken from the display may give a queue new work. The time-out runs on real time, even when the
// program's clock is manual.
bool WaitIdle(int timeoutMs) {
    StartOnce();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        uint64_t before;
        {
            Lock lk(Mx());
            if (!AllIdleLocked()) {
                lk.unlock();
                std::this_thread::sleep_for(std::chrono::microseconds(300));
                continue;
            }
            before = g_activity.load();
        }
        // Mx() is free here, so the input thread can route what it still finds.
        if (!InputDrained(deadline)) return false;
        // Let a thread that was just woken reach its wait again.
        std::this_thread::sleep_for(std::chrono::microseconds(200));
        Lock lk(Mx());
        if (AllIdleLocked() && g_activity.load() == before) return true;
    }
    return false;
}

// Moves the manual clock from one timer to the next and lets the program settle at each stop, so
// timers fire at their own times. From 1000, an advance of 250 with a 100 ms timer due at 1100
// stops at 1100, 1200 and 1250. The clock stays manual afterwards.
void AdvanceTime(uint64_t ms) {
    if (!os2::clock::IsManual()) os2::clock::SetManual(true);
    const uint64_t target = os2::clock::NowMs() + ms;
    // Work already waiting is finished at the old time, before the clock moves.
    WaitIdle();
    for (;;) {
        const uint64_t now = os2::clock::NowMs();
        if (now >= target) break;
        uint64_t next = target;
        {
            Lock lk(Mx());
            for (Queue* q : g_queues)
                for (const Timer& t : q->timers)
                    if (t.due > now) next = std::min(next, t.due);
        }
        os2::clock::Advance(next - now);
        WaitIdle();
    }
}

// The handles come in the order of the desktop's children, the order in which HitTestLocked tries
// them.
std::vector<HWND> TopLevelWindows() {
    StartOnce();
    Lock lk(Mx());
    std::vector<HWND> out;
    for (Window* w : Desktop()->children) out.push_back(w->h);
    return out;
}

std::string DumpJson() {
    StartOnce();
    Lock lk(Mx());
    return BuildDumpLocked();
}

uint64_t HostOf(HWND hwnd) {
    Lock lk(Mx());
    Window* w = Win(hwnd);
    return w ? w->host : 0;
}

}  // namespace os2::pm::testing
