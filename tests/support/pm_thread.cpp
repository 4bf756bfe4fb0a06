/*
 * Runs a PM message loop on its own thread and executes callables there, sent or posted as WM_RUN
 * to an object window. mp1 carries a pointer to the callable, and mp2 tells whether the window
 * procedure must delete it.
 */
#include "tests/support/pm_thread.h"

#include <future>

namespace support {

namespace {

constexpr ULONG WM_RUN = WM_USER + 0x7F0;

MRESULT EXPENTRY RunnerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_RUN) {
        auto* f = static_cast<std::function<void()>*>(PVOIDFROMMP(mp1));
        (*f)();
        if (mp2) delete f;
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

PmThread::PmThread() {
    std::promise<HWND> ready;
    thread_ = std::thread([&ready] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        WinRegisterClass(hab, "PmTestRunner", RunnerProc, 0, 0);
        HWND runner = WinCreateWindow(HWND_OBJECT, "PmTestRunner", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 0, nullptr,
                                      nullptr);
        ready.set_value(runner);
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    // Blocks until the loop thread has made its window, so Run and RunAsync have a target once the
    // constructor returns.
    runner_ = ready.get_future().get();
}

PmThread::~PmThread() {
    // WM_QUIT makes WinGetMsg return false, which ends the loop; without it the join would not
    // return.
    WinPostMsg(runner_, WM_QUIT, MPVOID, MPVOID);
    thread_.join();
}

// The address of the parameter is enough, since the send returns only after the callable has run.
void PmThread::Run(std::function<void()> f) { WinSendMsg(runner_, WM_RUN, MPFROMP(&f), MPVOID); }

void PmThread::RunAsync(std::function<void()> f) {
    WinPostMsg(runner_, WM_RUN, MPFROMP(new std::function<void()>(std::move(f))), MPFROMLONG(1));
}

}  // namespace support
