// Message queues: one per PM thread, holding its posted and sent messages
// and its timers; the primitives that send, post, get and dispatch.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <thread>
#include <vector>

#include "os2/pm/handle.h"
#include "os2.h"

namespace os2::pm {

struct Msg {
    QMSG q{};
    bool input = false;
    ULONG buttons = 0;  // button state when the input happened (bit n-1: button n down)
};

struct SentMsg {
    HWND hwnd = 0;
    ULONG msg = 0;
    MPARAM mp1 = nullptr, mp2 = nullptr;
    MRESULT result = nullptr;
    bool done = false;
    std::condition_variable* wake = nullptr;
};

struct Timer {
    HWND hwnd = 0;
    ULONG id = 0;
    ULONG period = 0;
    uint64_t due = 0;
};

struct Queue {
    HMQ h = 0;
    HAB hab = 0;
    std::thread::id tid;
    std::deque<Msg> posts;
    std::deque<SentMsg*> sends;
    std::vector<Timer> timers;
    std::condition_variable cv;
    uint64_t signal = 0;
    bool dead = false;     // its thread ended without WinDestroyMsgQueue
    bool waiting = false;  // blocked in WinGetMsg with nothing to do
    bool busy = false;     // between WinGetMsg returning and the next call
    int inSend = 0;        // handling messages sent from other threads
    ULONG buttons = 0;     // as of the last input message retrieved
    POINTL pointer{0, 0};  // where the pointer was at that message (desktop)
    HACCEL accel = 0;
    int modal = 0;
};

Queue* CurrentQueue();                   // the calling thread's queue, or null
const std::vector<Queue*>& AllQueues();  // under PmMutex(): every live queue
void Signal(Queue* q);                   // under PmMutex(): something for q to look at
void NoteActivity();                     // under PmMutex(): a queue may have become idle (WaitIdle)
uint64_t Activity();                     // grows with every change WaitIdle watches
std::condition_variable& ActivityCv();   // with PmMutex(): notified by NoteActivity
bool AllQueuesIdleLocked();              // under PmMutex(): see testing::WaitIdle
// Deletes every queue and forgets every anchor block; a thread's queue from
// before is no longer its own. Under PmMutex(), with no PM thread running.
void ForgetQueuesLocked();
// Posts WM_QUIT to every queue of another thread and waits (real time, up
// to limit) until those threads have given up their queues; false when
// some have not. Without the lock.
bool QuitOtherQueues(std::chrono::milliseconds limit);

// Message primitives, called without the lock.
MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);  // on the calling thread
MRESULT Send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
bool Post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// WinGetMsg for q; false on WM_QUIT.
bool GetMessage(Queue* q, QMSG* out, HWND filter, ULONG first, ULONG last);
MRESULT Dispatch(const QMSG& m);
// Handles what the calling thread's queue holds now (sends, posts, paints;
// not timers), presents what was drawn and returns without waiting: the
// number of messages handled, or -1 at WM_QUIT (left in the queue).
int DispatchPending();
// Runs the thread's messages until done() holds; false when WM_QUIT came
// (it is posted again for the outer loop).
bool ModalLoop(const std::function<bool()>& done);
// Like ModalLoop, but hands every message to filter first; filter returns
// true when it took the message.
bool ModalLoopFiltered(const std::function<bool()>& done, const std::function<bool(const QMSG&)>& filter);

// Timers (timer.cpp), under PmMutex().
Timer* DueTimerLocked(Queue* q, uint64_t now);  // the most overdue timer of q, or null
uint64_t NextDeadlineLocked(Queue* q);         // clock::kForever when q has none
uint64_t NextTimerDueLocked(uint64_t after, uint64_t limit);  // the first due time of any queue in (after, limit]
void RemoveTimersLocked(HWND hwnd);

}  // namespace os2::pm
