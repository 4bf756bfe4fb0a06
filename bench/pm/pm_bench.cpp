// Costs of the Presentation Manager core on the headless display: one
// repaint of a dialog of 17 static controls (the monitor window's shape),
// and message round trips between two threads.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <future>
#include <thread>

#include "os2/pm/msgqueue.h"
#include "os2.h"

namespace {

// Measures painting on one thread and messages between two. Main sets up the benchmark thread once
// and registers the window class; Peer adds a second thread whose window uses that class, so Main
// must run first. Posted pings come back through pongWindow, which must be set before the first
// ping, while sent messages return their answer directly.
#define ROW(id, text, y) {WC_STATIC, id, text, SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 5, y, 33, 6, nullptr, -1}
#define VAL(id, y) {WC_STATIC, id, "     0m     0s     1m     1s", SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 38, y, 56, 6, nullptr, -1}

const DLGITEM items[] = {
    {WC_STATIC, 200, "Disks", SS_GROUPBOX | WS_GROUP | WS_VISIBLE, 1, 1, 116, 46, nullptr, -1},
    ROW(301, "Device", 39), ROW(302, "Reads", 33), ROW(303, "Writes", 27), ROW(304, "KB/s Read", 21),
    ROW(305, "KB/s Write", 15), ROW(306, "Errors", 9), ROW(307, "SMART", 3), ROW(308, "Temp.", 3),
    VAL(201, 39), VAL(202, 33), VAL(203, 27), VAL(204, 21), VAL(205, 15), VAL(206, 9), VAL(207, 3), VAL(208, 3),
};
// The 17 is the length of items: one group box, eight labels and eight values.
const DLGRES monitor = {1, "Vantrel", 0x94000098, 0x00004013, 60, 101, 120, 53, "5.System VIO", 0x0000FF, items, 17};
const DLGRES* const dialogs[] = {&monitor};

constexpr ULONG WM_PING = WM_USER + 1, WM_PONG = WM_USER + 2;
HWND pongWindow = 0;

MRESULT EXPENTRY PingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PING) {
        // Runs on the peer's thread; the answer lands in the queue of the thread that made
        // pongWindow.
        WinPostMsg(pongWindow, WM_PONG, mp1, mp2);
        return nullptr;
    }
    // A third message, used only with WinSendMsg: the sender gets its own mp1 back, here 7.
    if (msg == WM_PONG + 1) return mp1;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

struct Pm {
    Pm() {
        // The last argument 0 keeps a value already set in the environment.
        setenv("OS2_PM", "headless", 0);
        hab = WinInitialize(0);
        hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "Ping", PingProc, 0, 0);
    }
    HAB hab;
    HMQ hmq;
};

Pm& Main() {
    static Pm pm;
    return pm;
}

// A second PM thread with a window that answers pings.
struct Peer {
    Peer() {
        // The window must be made on the new thread to have its messages arrive there; the promise
        // holds the constructor until the handle exists.
        std::promise<HWND> ready;
        thread = std::thread([&] {
            HAB hab = WinInitialize(0);
            HMQ hmq = WinCreateMsgQueue(hab, 0);
            HWND w = WinCreateWindow(HWND_OBJECT, "Ping", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
            ready.set_value(w);
            QMSG q;
            while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
            WinDestroyMsgQueue(hmq);
        });
        window = ready.get_future().get();
    }
    ~Peer() {
        // WM_QUIT makes WinGetMsg return false, which ends the peer's loop; without it join would
        // wait forever.
        WinPostMsg(window, WM_QUIT, MPVOID, MPVOID);
        thread.join();
    }
    std::thread thread;
    HWND window;
};

void RepaintStatics(benchmark::State& state) {
    Main();
    HWND dlg = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, nullptr, NULLHANDLE, 1, nullptr);
    WinSetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW);
    // Handles what showing the dialog left pending, so the first timed pass does not pay for it.
    os2::pm::DispatchPending();
    for (auto _ : state) {
        // A null rectangle means the whole window, and TRUE takes in the child controls.
        WinInvalidateRect(dlg, nullptr, TRUE);
        benchmark::DoNotOptimize(os2::pm::DispatchPending());
    }
    WinDestroyWindow(dlg);
}
BENCHMARK(RepaintStatics)->Unit(benchmark::kMicrosecond);

void PostedRoundTrip(benchmark::State& state) {
    Pm& pm = Main();
    pongWindow = WinCreateWindow(HWND_OBJECT, "Ping", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 2, nullptr, nullptr);
    Peer peer;
    for (auto _ : state) {
        WinPostMsg(peer.window, WM_PING, MPVOID, MPVOID);
        QMSG q;
        while (WinGetMsg(pm.hab, &q, 0, 0, 0) && q.msg != WM_PONG) WinDispatchMsg(pm.hab, &q);
    }
    WinDestroyWindow(pongWindow);
}
BENCHMARK(PostedRoundTrip)->Unit(benchmark::kMicrosecond);

void SentToAnotherThread(benchmark::State& state) {
    Main();
    Peer peer;
    // WinSendMsg returns only after the peer has handled the message, so no loop is needed here.
    for (auto _ : state) benchmark::DoNotOptimize(WinSendMsg(peer.window, WM_PONG + 1, MPFROMLONG(7), MPVOID));
}
BENCHMARK(SentToAnotherThread)->Unit(benchmark::kMicrosecond);

}  // namespace

// A const at namespace scope would otherwise be local to this file; extern "C" makes the table
// visible to the linker.
extern "C" const RESOURCETABLE Os2Resources = {dialogs, 1, nullptr, 0, nullptr, 0, nullptr, 0};

BENCHMARK_MAIN();
