// Anchor blocks and message queues: sent and posted messages, getting
// (with the paint cycle and due timers) and dispatching, modal loops, and
// a queue's end with its thread.
#include "os2/pm/msgqueue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <unordered_map>

#include "os2/dos/clock.h"
#include "os2/pm/input.h"
#include "os2/pm/menu.h"
#include "os2/pm/paint.h"
#include "os2/pm/startup.h"
#include "os2/pm/window.h"

namespace os2::pm {

namespace {

std::vector<Queue*>& g_queues = *new std::vector<Queue*>;
std::vector<Queue*>& g_buried = *new std::vector<Queue*>;  // of threads that ended; their windows may still point here
std::unordered_map<ULONG, std::thread::id>& g_anchors = *new std::unordered_map<ULONG, std::thread::id>;

// A fresh start of the core begins a new generation: a queue a thread made
// before it is no longer that thread's.
std::atomic<uint64_t> g_generation{1};
thread_local Queue* t_queue = nullptr;
thread_local uint64_t t_generation = 0;

Queue* Mine() { return t_generation == g_generation.load() ? t_queue : nullptr; }

// A thread that ends with its queue still there leaves a dead queue: its
// windows take no more messages and a thread waiting on a send to one of
// them gets its answer (0) instead of waiting for ever.
void BuryQueue(Queue* q);
struct QueueGuard {
    ~QueueGuard() {
        if (Queue* q = Mine()) BuryQueue(q);
    }
};
thread_local QueueGuard t_guard;

std::atomic<uint64_t> g_activity{0};
// Notified whenever a queue may have become idle, for WaitIdle.
std::condition_variable& g_activityCv = *new std::condition_variable;
std::condition_variable& g_queuesGone = *new std::condition_variable;  // with PmMutex(): a queue left g_queues

}  // namespace

Queue* CurrentQueue() { return Mine(); }

const std::vector<Queue*>& AllQueues() { return g_queues; }

void Signal(Queue* q) {
    if (!q) return;
    ++q->signal;
    ++g_activity;
    q->cv.notify_all();
}

void NoteActivity() {
    ++g_activity;
    g_activityCv.notify_all();
}

uint64_t Activity() { return g_activity.load(); }

std::condition_variable& ActivityCv() { return g_activityCv; }

// ---------------------------------------------------------------- procedures

MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    PFNWP proc = nullptr;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (!w) return nullptr;
        proc = w->proc;
    }
    return proc ? proc(hwnd, msg, mp1, mp2) : nullptr;
}

namespace {

void ProcessOneSend(Queue* q, Lock& lk) {
    SentMsg* s = q->sends.front();
    q->sends.pop_front();
    ++g_activity;
    ++q->inSend;
    lk.unlock();
    MRESULT r = CallProc(s->hwnd, s->msg, s->mp1, s->mp2);
    lk.lock();
    --q->inSend;
    s->result = r;
    s->done = true;
    s->wake->notify_all();
}

}  // namespace

MRESULT Send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return nullptr;
    Queue* target = w->q;
    Queue* me = Mine();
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
        s.wake->wait(lk);  // the answer and every send to us notify it, under PmMutex()
    }
    return s.result;
}

bool Post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    Lock lk(PmMutex());
    Queue* q = nullptr;
    if (hwnd == NULLHANDLE) {
        q = Mine();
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

// ---------------------------------------------------------------- getting

namespace {

bool InRange(ULONG msg, ULONG first, ULONG last) { return (first == 0 && last == 0) || (msg >= first && msg <= last); }

bool MatchesFilter(const QMSG& m, HWND filter, ULONG first, ULONG last) {
    if (filter && m.hwnd != filter) return false;
    return InRange(m.msg, first, last);
}

// The procedure of m's window, for a message taken under the same lock.
PFNWP ProcLocked(const QMSG& m) {
    Window* w = m.hwnd ? Win(m.hwnd) : nullptr;
    return w ? w->proc : nullptr;
}

// GetMessage that also gives, when proc is not null, the procedure the
// message would be dispatched to, looked up under the same lock.
bool TakeMessage(Queue* q, QMSG* out, HWND filter, ULONG first, ULONG last, PFNWP* proc) {
    Lock lk(PmMutex());
    q->busy = false;
    for (;;) {
        if (!q->sends.empty()) {
            ProcessOneSend(q, lk);
            continue;
        }
        for (auto it = q->posts.begin(); it != q->posts.end(); ++it) {
            if (!MatchesFilter(it->q, filter, first, last)) continue;
            Msg m = *it;
            q->posts.erase(it);
            ++g_activity;
            if (m.input) {
                q->buttons = m.buttons;
                q->pointer = m.q.ptl;
                if (m.q.msg == WM_CHAR && TranslateAccel(q, m.q)) {
                    // now a WM_COMMAND (or WM_SYSCOMMAND) for the window with the table
                } else if (m.q.msg == WM_MOUSEMOVE && !Input().capture) {
                    Window* under = HitTestLocked(m.q.ptl.x, m.q.ptl.y, false);
                    if (under && under->parent && under->parent != Desktop() && Win(under->owner)) {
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
            if (proc) *proc = ProcLocked(*out);
            return m.q.msg != WM_QUIT;
        }
        if (InRange(WM_PAINT, first, last)) {
            if (Window* w = NextInvalidLocked(q); w && (!filter || filter == w->h)) {
                w->invalid = false;
                w->paintRect = w->inv;
                w->paintParts.swap(w->invParts);
                w->invParts.clear();
                *out = QMSG{};
                out->hwnd = w->h;
                out->msg = WM_PAINT;
                out->time = ULONG(clock::NowMs());
                q->busy = true;
                ++g_activity;
                if (proc) *proc = w->proc;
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
                t->due = now + std::max<ULONG>(t->period, 1);
                q->busy = true;
                ++g_activity;
                if (proc) *proc = ProcLocked(*out);
                return true;
            }
        }
        PresentLocked(q);
        const uint64_t seen = q->signal;
        q->waiting = true;
        NoteActivity();
        clock::WaitUntil(lk, q->cv, NextDeadlineLocked(q), [&] { return q->signal != seen || !q->sends.empty(); });
        q->waiting = false;
    }
}

// Dispatch to the procedure TakeMessage found: the message came from this
// thread's queue a moment ago, with nothing run in between.
MRESULT DispatchTo(const QMSG& m, PFNWP proc) {
    if (m.msg == kMsgActivate || m.msg == kMsgDeactivate || !m.hwnd) return Dispatch(m);
    return proc ? proc(m.hwnd, m.msg, m.mp1, m.mp2) : nullptr;
}

}  // namespace

bool GetMessage(Queue* q, QMSG* out, HWND filter, ULONG first, ULONG last) {
    return TakeMessage(q, out, filter, first, last, nullptr);
}

int DispatchPending() {
    Queue* q = Mine();
    if (!q) return 0;
    int n = 0;
    for (;;) {
        {
            Lock lk(PmMutex());
            if (!q->sends.empty()) {
                ProcessOneSend(q, lk);
                ++n;
                continue;
            }
            const bool quit = !q->posts.empty() && q->posts.front().q.msg == WM_QUIT;
            if (quit) return -1;
            if (q->posts.empty() && !HasInvalidLocked(q)) {
                PresentLocked(q);
                return n;
            }
        }
        QMSG m;
        PFNWP proc = nullptr;
        if (!TakeMessage(q, &m, 0, 0, 0, &proc)) return -1;
        DispatchTo(m, proc);
        ++n;
    }
}

MRESULT Dispatch(const QMSG& m) {
    if (m.msg == kMsgActivate) {
        ActivateInternal(m.hwnd, true, m.mp1 != nullptr);
        return nullptr;
    }
    if (m.msg == kMsgDeactivate) {
        DeactivateInternal(m.hwnd);
        return nullptr;
    }
    if (!m.hwnd) return nullptr;
    return CallProc(m.hwnd, m.msg, m.mp1, m.mp2);
}

bool ModalLoopFiltered(const std::function<bool()>& done, const std::function<bool(const QMSG&)>& filter) {
    Queue* q = Mine();
    if (!q) return false;
    {
        Lock lk(PmMutex());
        ++q->modal;
    }
    bool ok = true;
    while (!done()) {
        QMSG m;
        PFNWP proc = nullptr;
        // a filter may change what the message meets: its window is looked up after it
        if (!TakeMessage(q, &m, 0, 0, 0, filter ? nullptr : &proc)) {
            Post(NULLHANDLE, WM_QUIT, m.mp1, m.mp2);
            ok = false;
            break;
        }
        if (!filter) DispatchTo(m, proc);
        else if (!filter(m)) Dispatch(m);
    }
    Lock lk(PmMutex());
    --q->modal;
    return ok;
}

bool ModalLoop(const std::function<bool()>& done) { return ModalLoopFiltered(done, nullptr); }

namespace {

bool QueueIdleLocked(Queue* q) {
    if (q->busy && !q->waiting) return false;
    if (!q->posts.empty() || !q->sends.empty()) return false;
    if (DueTimerLocked(q, clock::NowMs())) return false;
    if (HasInvalidLocked(q)) return false;
    return true;
}

}  // namespace

void ForgetQueuesLocked() {
    for (Queue* q : g_queues) delete q;
    for (Queue* q : g_buried) delete q;
    g_queues.clear();
    g_buried.clear();
    g_anchors.clear();
    ++g_generation;
    t_queue = nullptr;
}

bool QuitOtherQueues(std::chrono::milliseconds limit) {
    Lock lk(PmMutex());
    Queue* mine = Mine();
    auto others = [&] { return std::any_of(g_queues.begin(), g_queues.end(), [&](Queue* q) { return q != mine; }); };
    for (Queue* q : g_queues) {
        if (q == mine || q->dead) continue;
        Msg m;
        m.q.msg = WM_QUIT;
        m.q.time = ULONG(clock::NowMs());
        q->posts.push_back(m);
        Signal(q);
    }
    return g_queuesGone.wait_for(lk, limit, [&] { return !others(); });
}

bool AllQueuesIdleLocked() {
    for (Queue* q : g_queues)
        if (!QueueIdleLocked(q)) return false;
    return true;
}

namespace {

void BuryQueue(Queue* q) {
    Lock lk(PmMutex());
    q->dead = true;
    q->timers.clear();
    q->posts.clear();
    for (SentMsg* s : q->sends) {
        s->done = true;
        s->wake->notify_all();
    }
    q->sends.clear();
    std::erase(g_queues, q);
    g_buried.push_back(q);
    t_queue = nullptr;
    NoteActivity();
    g_queuesGone.notify_all();
}

}  // namespace

}  // namespace os2::pm

using namespace os2::pm;

// ---------------------------------------------------------------- the calls

HAB APIENTRY WinInitialize(ULONG) {
    StartOnce();
    Lock lk(PmMutex());
    HAB hab = NewHandle(HType::Anchor);
    g_anchors[hab] = std::this_thread::get_id();
    return hab;
}

BOOL APIENTRY WinTerminate(HAB hab) {
    Lock lk(PmMutex());
    if (!HandleIs(hab, HType::Anchor)) return FALSE;
    DropHandle(hab);
    g_anchors.erase(hab);
    return TRUE;
}

HMQ APIENTRY WinCreateMsgQueue(HAB hab, LONG) {
    StartOnce();
    Lock lk(PmMutex());
    if (Mine()) return NULLHANDLE;  // one queue per thread
    auto* q = new Queue;
    q->h = NewHandle(HType::Queue);
    q->hab = HandleIs(hab, HType::Anchor) ? hab : 0;
    q->tid = std::this_thread::get_id();
    g_queues.push_back(q);
    t_queue = q;
    t_generation = g_generation;
    (void)&t_guard;  // constructed now, so it runs at the thread's end
    return q->h;
}

BOOL APIENTRY WinDestroyMsgQueue(HMQ hmq) {
    Queue* q = nullptr;
    {
        Lock lk(PmMutex());
        q = Mine();
        if (!HandleIs(hmq, HType::Queue) || !q || q->h != hmq) return FALSE;
    }
    DestroyQueueWindows(q);
    Lock lk(PmMutex());
    for (SentMsg* s : q->sends) {
        s->done = true;
        s->wake->notify_all();
    }
    q->sends.clear();
    g_queues.erase(std::find(g_queues.begin(), g_queues.end(), q));
    DropHandle(hmq);
    t_queue = nullptr;
    NoteActivity();
    g_queuesGone.notify_all();
    delete q;
    return TRUE;
}

BOOL APIENTRY WinGetMsg(HAB, PQMSG pqmsg, HWND hwndFilter, ULONG msgFilterFirst, ULONG msgFilterLast) {
    Queue* q = Mine();
    if (!q || !pqmsg) return FALSE;
    return GetMessage(q, pqmsg, hwndFilter, msgFilterFirst, msgFilterLast) ? TRUE : FALSE;
}

MRESULT APIENTRY WinDispatchMsg(HAB, PQMSG pqmsg) {
    if (!pqmsg) return nullptr;
    return Dispatch(*pqmsg);
}

BOOL APIENTRY WinPostMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return Post(hwnd, msg, mp1, mp2); }

MRESULT APIENTRY WinSendMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) { return Send(hwnd, msg, mp1, mp2); }
