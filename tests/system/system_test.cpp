// os2::system::Start called a second time: what the last run left behind,
// with a PM thread still in its message loop, is gone, and the stand-in is
// as a new process finds it.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "os2/dos/clock.h"
#include "os2/dos/device.h"
#include "tests/support/files.h"
#include "tests/support/fresh.h"
#include "os2/system/system.h"
#include "os2/pm/testing.h"

extern "C" const RESOURCETABLE Os2Resources = {nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0};

namespace {

class NoDevice : public os2::Device {
public:
    APIRET IOCtl(ULONG, ULONG, void*, ULONG, ULONG*, void*, ULONG, ULONG*) override { return NO_ERROR; }
};

APIRET Open(const char* name, HFILE& h) {
    ULONG action = 0;
    return DosOpen(name, &h, &action, 0, FILE_SYSTEM, OPEN_ACTION_OPEN_IF_EXISTS,
                   OPEN_FLAGS_NOINHERIT | OPEN_SHARE_DENYNONE | OPEN_ACCESS_READONLY, nullptr);
}

TEST(SystemStart, TakesDownWhatTheLastRunLeft) {
    const std::string dir = support::FreshStart("system-test");
    ASSERT_NE(dir, "");
    std::ofstream(dir + "/disks.json") << R"({ "units": [ { "unit": 0 } ] })";
    setenv("OS2_IBMS506", ("sim:" + dir + "/disks.json").c_str(), 1);

    // The last run: a device of its own, a handle and a queue left open,
    // the clock in manual mode, and a PM thread with a window and a timer
    // still in its message loop.
    os2::RegisterDevice("FAKE$", [](std::unique_ptr<os2::Device>& out) {
        out = std::make_unique<NoDevice>();
        return APIRET(NO_ERROR);
    });
    HFILE device = 0;
    ASSERT_EQ(Open("\\DEV\\FAKE$", device), NO_ERROR);
    HQUEUE queue = 0;
    ASSERT_EQ(DosCreateQueue(&queue, 0, "\\QUEUES\\SYSTEMTEST"), NO_ERROR);
    os2::clock::SetManual(true);
    std::promise<HWND> made;
    std::atomic<bool> loopEnded{false};
    std::thread pm([&] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        ULONG fcf = FCF_TITLEBAR;
        HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, nullptr, "Left", 0, NULLHANDLE, 1, nullptr);
        WinStartTimer(hab, frame, 1, 1000);
        made.set_value(frame);
        QMSG q;
        while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
        loopEnded = true;
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    const HWND frame = made.get_future().get();
    ASSERT_TRUE(os2::pm::testing::WaitIdle());
    ASSERT_EQ(os2::pm::testing::TopLevelWindows().size(), 1u);

    os2::system::Start();

    pm.join();  // the thread's loop was ended by the start
    EXPECT_TRUE(loopEnded);
    EXPECT_FALSE(os2::clock::IsManual());
    EXPECT_FALSE(WinIsWindow(0, frame));
    EXPECT_TRUE(os2::pm::testing::TopLevelWindows().empty());
    EXPECT_EQ(DosClose(device), ERROR_INVALID_HANDLE) << "a handle of the last run is still open";
    EXPECT_EQ(DosCloseQueue(queue), ERROR_QUE_INVALID_HANDLE) << "a queue of the last run is still open";
    HQUEUE again = 0;
    EXPECT_EQ(DosCreateQueue(&again, 0, "\\QUEUES\\SYSTEMTEST"), NO_ERROR) << "the queue's name is still taken";
    DosCloseQueue(again);
    HFILE h = 0;
    EXPECT_NE(Open("\\DEV\\FAKE$", h), NO_ERROR) << "a driver of the last run is still registered";
    ASSERT_EQ(Open("\\DEV\\IBMS506$", h), NO_ERROR) << "the disk driver is not registered";
    DosClose(h);

    // And PM starts again on first use.
    std::thread next([] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        EXPECT_NE(hmq, NULLHANDLE);
        WinDestroyMsgQueue(hmq);
        WinTerminate(hab);
    });
    next.join();
    unsetenv("OS2_IBMS506");
    support::RemoveTree(dir);
}

}  // namespace
