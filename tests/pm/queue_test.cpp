// Queues and threads: posts and sends across threads, timers, WM_QUIT,
// checked handles, and timers that keep firing behind modal loops.
#include <atomic>
#include <functional>

#include "tests/pm/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/testing.h"

using namespace pm_test;
namespace testing_pm = os2::pm::testing;

namespace {

// Exercises message posting, sending, quitting and timers by driving object and frame windows from
// one or more threads. Windows are made inside pm_->Run or on a thread with its own queue, so each
// belongs to the thread that created it. The tests then post, send or advance the clock, and read
// the outcome from the harness's recorder or from globals that EchoProc and CountingProc write. A
// call that sits in a modal loop goes through RunAsync, which leaves the test thread free to move
// time and feed in input.
HWND MakeRecorderWindow(PmThread& t) {
    HWND h = 0;
    t.Run([&] {
        h = WinCreateWindow(HWND_OBJECT, "Recorder", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 7, nullptr, nullptr);
    });
    return h;
}

// Written by EchoProc on whichever thread runs it and read by the test after WinSendMsg has
// returned. That reply is what orders the write before the read, as the variable is not atomic.
std::thread::id procThread;
std::atomic<int> sendDepth{0};
// Must be set before a WM_USER + 3 is sent, since EchoProc reads it on the receiving thread to
// learn where to send back.
HWND peerWindow = 0;

MRESULT EXPENTRY EchoProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    // The reply is the argument plus one, so a caller can tell a real answer from the null result
    // of a failed send: 41 comes back as 42.
    if (msg == WM_USER + 2) {
        procThread = std::this_thread::get_id();
        return MRFROMLONG(LONGFROMMP(mp1) + 1);
    }
    // Leaves procThread alone, so after a nested exchange it names the thread that ran the inner
    // WM_USER + 2.
    if (msg == WM_USER + 3) {
        // Sends back to the other thread while that one is waiting for us.
        return WinSendMsg(peerWindow, WM_USER + 2, MPFROMLONG(LONGFROMMP(mp1) * 10), MPVOID);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

class Queues : public PmTest {};

TEST_F(Queues, PostFromAnotherThreadArrivesInOrder) {
    recorder.Watch({WM_USER + 1});
    HWND w = MakeRecorderWindow(*pm_);
    ASSERT_NE(w, NULLHANDLE);
    std::thread other([&] {
        EXPECT_TRUE(WinPostMsg(w, WM_USER + 1, MPFROMLONG(1), MPFROMLONG(2)));
        EXPECT_TRUE(WinPostMsg(w, WM_USER + 1, MPFROMLONG(3), MPFROMLONG(4)));
    });
    // Both posts are made before Idle is called; without the join, the recorder could be read
    // before the second message had even been queued.
    other.join();
    Idle();
    const std::vector<Rec> expected = {{WM_USER + 1, 1, 2}, {WM_USER + 1, 3, 4}};
    EXPECT_EQ(recorder.Of(w), expected);
}

TEST_F(Queues, SendToAnotherThreadRunsThereAndWaitsForTheReply) {
    HWND w = 0;
    pm_->Run([&] {
        WinRegisterClass(0, "Echo", EchoProc, 0, 0);
        w = WinCreateWindow(HWND_OBJECT, "Echo", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    });
    ASSERT_NE(w, NULLHANDLE);
    // Sent from the test's own thread, so the call has to cross to the PM thread and wait there
    // for the reply.
    EXPECT_EQ(LONGFROMMR(WinSendMsg(w, WM_USER + 2, MPFROMLONG(41), MPVOID)), 42u);
    EXPECT_EQ(procThread, pm_->Id());
}

// Follows 4 through both threads: b's procedure turns it into 40 and sends that to a, whose
// procedure answers 41, and b hands the 41 back. Thread a is itself blocked in WinSendMsg at that
// moment, so it must serve incoming sends while it waits, or each thread would wait for the other
// forever.
TEST_F(Queues, SendsBetweenTwoThreadsThatSendBackDoNotLockUp) {
    PmThread second;
    HWND a = 0, b = 0;
    pm_->Run([&] {
        WinRegisterClass(0, "Echo", EchoProc, 0, 0);
        a = WinCreateWindow(HWND_OBJECT, "Echo", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    });
    second.Run([&] {
        WinRegisterClass(0, "Echo", EchoProc, 0, 0);
        b = WinCreateWindow(HWND_OBJECT, "Echo", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    });
    peerWindow = a;
    ULONG result = 0;
    // On a's thread: send to b, whose procedure sends back to a's window.
    pm_->Run([&] { result = LONGFROMMR(WinSendMsg(b, WM_USER + 3, MPFROMLONG(4), MPVOID)); });
    EXPECT_EQ(result, 41u);
    EXPECT_EQ(procThread, pm_->Id());
}

TEST_F(Queues, BadHandlesFailAndNeverCrash) {
    HWND w = MakeRecorderWindow(*pm_);
    // Destroying the window turns w into a stale handle: a value that was valid once, unlike the
    // other two in the loop below.
    pm_->Run([&] { EXPECT_TRUE(WinDestroyWindow(w)); });
    char buf[8];
    SWP swp;
    RECTL r;
    for (HWND bad : {HWND(0), w, HWND(0x7FFFFFF0)}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(WinIsWindow(0, bad));
        // Handle 0 is exempt: a post to it may report success, while the stale and the made-up
        // handle must both be refused.
        EXPECT_FALSE(WinPostMsg(bad, WM_USER, MPVOID, MPVOID) && bad != 0);
        EXPECT_EQ(WinSendMsg(bad, WM_USER, MPVOID, MPVOID), nullptr);
        EXPECT_FALSE(WinSetWindowText(bad, "x"));
        EXPECT_EQ(WinQueryWindowText(bad, sizeof buf, buf), 0);
        EXPECT_FALSE(WinSetWindowPos(bad, HWND_TOP, 0, 0, 1, 1, SWP_SIZE));
        EXPECT_FALSE(WinQueryWindowPos(bad, &swp));
        EXPECT_FALSE(WinQueryWindowRect(bad, &r));
        EXPECT_FALSE(WinShowWindow(bad, TRUE));
        EXPECT_FALSE(WinEnableWindow(bad, TRUE));
        EXPECT_EQ(WinWindowFromID(bad, 1), NULLHANDLE);
        EXPECT_EQ(WinQueryWindow(bad, QW_PARENT), NULLHANDLE);
        EXPECT_EQ(WinStartTimer(0, bad, 1, 10), 0u);
        EXPECT_EQ(WinGetPS(bad), NULLHANDLE);
        // The length counts the terminating null: six characters of "8.Helv" plus one make 7.
        EXPECT_FALSE(WinSetPresParam(bad, PP_FONTNAMESIZE, 7, (PVOID) "8.Helv"));
        EXPECT_FALSE(WinInvalidateRect(bad, nullptr, FALSE));
    }
    // Creation that cannot succeed leaves nothing behind.
    const size_t before = os2::pm::testing::TopLevelWindows().size();
    pm_->Run([&] {
        EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "NoSuchClass", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr),
                  NULLHANDLE);
        // The class is good here and the parent is the destroyed w, so the parent alone makes the
        // creation fail.
        EXPECT_EQ(WinCreateWindow(w, "Recorder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr), NULLHANDLE);
        ULONG fcf = FCF_TITLEBAR;
        // Starts as a non-null value so that the check below proves the failing call wrote
        // NULLHANDLE into it.
        HWND client = 1;
        EXPECT_EQ(WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "NoSuchClass", "x", 0, NULLHANDLE, 1, &client),
                  NULLHANDLE);
        EXPECT_EQ(client, NULLHANDLE);
        EXPECT_FALSE(WinRegisterClass(0, nullptr, nullptr, 0, 0));
    });
    EXPECT_EQ(os2::pm::testing::TopLevelWindows().size(), before);
    // Runs directly on the test's thread and not through pm_->Run; the same class can be created
    // on the PM thread.
    EXPECT_EQ(WinCreateWindow(HWND_DESKTOP, "Recorder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr),
              NULLHANDLE);  // a thread without a queue makes no windows
    // Handles of another kind are not windows.
    EXPECT_FALSE(WinIsWindow(0, HWND(WinLoadAccelTable(0, NULLHANDLE, IDA_KEYS))));
    EXPECT_FALSE(WinReleasePS(HPS(0x7FFFFFF1)));
    EXPECT_FALSE(GpiMove(HPS(0), nullptr));
}

TEST_F(Queues, WmQuitEndsTheLoopOfItsOwnThreadOnly) {
    std::atomic<bool> ended{false};
    std::thread t([&] {
        HAB hab = WinInitialize(0);
        HMQ hmq = WinCreateMsgQueue(hab, 0);
        EXPECT_EQ(WinCreateMsgQueue(hab, 0), NULLHANDLE);  // one queue per thread
        HWND h = WinCreateWindow(HWND_OBJECT, "Recorder", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        // Queued ahead of WM_QUIT, so the loop dispatches exactly one message before it ends and n
        // is 1.
        WinPostMsg(h, WM_USER + 1, MPVOID, MPVOID);
        WinPostMsg(h, WM_QUIT, MPVOID, MPVOID);
        QMSG q;
        int n = 0;
        // WinGetMsg returns false on WM_QUIT but still fills q, which is why q.msg can be checked
        // after the loop.
        while (WinGetMsg(hab, &q, 0, 0, 0)) {
            WinDispatchMsg(hab, &q);
            ++n;
        }
        EXPECT_EQ(n, 1);
        EXPECT_EQ(q.msg, ULONG(WM_QUIT));
        WinDestroyMsgQueue(hmq);
        EXPECT_FALSE(WinIsWindow(0, h));  // the queue's windows go with it
        WinTerminate(hab);
        ended = true;
    });
    t.join();
    EXPECT_TRUE(ended);
    Idle();
}

// The thread returns without destroying its queue or calling WinTerminate, so the cleanup has to
// come from the thread's end itself. The handle is read only after the join.
TEST_F(Queues, AThreadThatEndsWithItsQueueLeavesWindowsThatRefuseMessages) {
    HWND orphan = 0;
    std::thread t([&] {
        HAB hab = WinInitialize(0);
        WinCreateMsgQueue(hab, 0);
        orphan = WinCreateWindow(HWND_OBJECT, "Recorder", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
        WinStartTimer(hab, orphan, 1, 10);
    });
    t.join();
    ASSERT_NE(orphan, NULLHANDLE);
    EXPECT_FALSE(WinPostMsg(orphan, WM_USER, MPVOID, MPVOID));
    EXPECT_EQ(WinSendMsg(orphan, WM_USER, MPVOID, MPVOID), nullptr);  // no wait for a reply that cannot come
    // The orphan's timer has a period of 10, so ten periods pass here with no thread left to take
    // a WM_TIMER; the advance and Idle must still return.
    os2::pm::testing::AdvanceTime(100);
    Idle();
}

class Timers : public PmTest {};

TEST_F(Timers, RestartChangesThePeriodAndStopEndsIt) {
    recorder.Watch({WM_TIMER});
    HWND w = MakeRecorderWindow(*pm_);
    pm_->Run([&] { EXPECT_EQ(WinStartTimer(0, w, 3, 100), 3u); });
    // A period of 100 falls due at 100, 200 and 300, giving 3 ticks, with 50 of the next period
    // already used up.
    testing_pm::AdvanceTime(350);
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 3);
    // Starting the same id again replaces the timer and counts afresh from now, at 350. The next
    // tick is due at 1350: advancing 999 reaches 1349 and adds nothing, and one more brings the
    // fourth.
    pm_->Run([&] { WinStartTimer(0, w, 3, 1000); });
    testing_pm::AdvanceTime(999);
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 3);
    testing_pm::AdvanceTime(1);
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 4);
    pm_->Run([&] { EXPECT_TRUE(WinStopTimer(0, w, 3)); });
    testing_pm::AdvanceTime(5000);
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 4);
    const std::vector<Rec> first = {recorder.Of(w).front()};
    // The timer's id arrives as the first parameter of WM_TIMER.
    EXPECT_EQ(first, (std::vector<Rec>{{WM_TIMER, 3, 0}}));
}

TEST_F(Timers, TimerGoesToTheWindowsOwnThreadWhateverAnchorBlock) {
    HWND w = 0;
    pm_->Run([&] {
        WinRegisterClass(0, "Echo", EchoProc, 0, 0);
        w = WinCreateWindow(HWND_OBJECT, "Recorder", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1, nullptr, nullptr);
    });
    recorder.Watch({WM_TIMER});
    // Started from another PM thread with that thread's anchor block.
    PmThread other;
    // The anchor block belongs to the other thread, yet the tick must follow the window's owner
    // and reach w's procedure.
    other.Run([&] { EXPECT_NE(WinStartTimer(WinInitialize(0), w, 500, 1000), 0u); });
    testing_pm::AdvanceTime(1000);
    EXPECT_EQ(recorder.Count(w, WM_TIMER), 1);
}

TEST_F(Timers, KeepFiringBehindAModalDialogAndAMessageBox) {
    recorder.Watch({WM_TIMER});
    HWND frame = 0, client = 0;
    pm_->Run([&] {
        ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
        frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Recorder", "Main", 0, NULLHANDLE, 1, &client);
        WinSetWindowPos(frame, HWND_TOP, 10, 10, 200, 100, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
        WinStartTimer(0, client, 1, 100);
    });
    ASSERT_NE(client, NULLHANDLE);
    std::atomic<ULONG> dlgResult{0}, boxResult{0};
    // WinDlgBox returns only when the dialog is dismissed, so Run would hold the test here before
    // it could click Ok. The captured locals stay alive because the dialog is closed further down
    // in this test.
    pm_->RunAsync([&] { dlgResult = WinDlgBox(HWND_DESKTOP, frame, RecordingDlgProc, NULLHANDLE, IDD_STATICS, nullptr); });
    // Three periods of 100 pass while the PM thread is inside the dialog's own loop, so it is that
    // loop which has to deliver the client's ticks.
    testing_pm::AdvanceTime(300);
    EXPECT_EQ(recorder.Count(client, WM_TIMER), 3);
    EXPECT_FALSE(WinIsWindowEnabled(frame));  // owner disabled while the dialog runs
    json ok = Find(Top("Statics"), "button", DID_OK);
    ASSERT_FALSE(ok.is_null());
    // The dump gives the button's corner; adding 5 each way lands inside it.
    os2::headless::Click(1, ok["x"].get<int>() + 5, ok["y"].get<int>() + 5);
    Idle();
    EXPECT_EQ(dlgResult, ULONG(DID_OK));
    EXPECT_TRUE(WinIsWindowEnabled(frame));

    pm_->RunAsync([&] { boxResult = WinMessageBox(HWND_DESKTOP, frame, "Something\nwent wrong", "Error!!", 1, 0x4040); });
    testing_pm::AdvanceTime(200);
    // The count carries on from the 3 ticks seen behind the dialog: 200 more makes 2 further
    // ticks, 5 in all.
    EXPECT_EQ(recorder.Count(client, WM_TIMER), 5);
    json box = Top("Error!!");
    ASSERT_FALSE(box.is_null());
    EXPECT_TRUE(box["visible"].get<bool>());
    EXPECT_FALSE(WinIsWindowEnabled(frame));
    os2::headless::Key(VK_NEWLINE);
    Idle();
    EXPECT_EQ(boxResult, ULONG(MBID_OK));
    EXPECT_TRUE(Top("Error!!").is_null());
    EXPECT_TRUE(WinIsWindowEnabled(frame));
}

namespace {

// Plain variables are enough: the posts, the modal loop and the checks all happen within a single
// Run on the PM thread.
int counted = 0;
bool stopLoop = false;

MRESULT EXPENTRY CountingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_USER + 5) ++counted;
    if (msg == WM_USER + 6) stopLoop = true;
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

// A modal loop hands each message to the window's procedure as the window
// is when the message is dispatched: a filter that destroys the window of
// the message it lets through leaves the message to no procedure.
TEST_F(Queues, AMessageAModalFilterLetsThroughMeetsItsWindowAsTheFilterLeftIt) {
    struct Case {
        const char* what;
        bool filter, destroy;
        int want;  // messages the procedure got
    };
    const Case cases[] = {
        {"no filter", false, false, 1},
        {"a filter that lets it through", true, false, 1},
        {"a filter that destroys the window first", true, true, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        pm_->Run([&] {
            WinRegisterClass(0, "Counting", CountingProc, 0, 0);
            HWND target = WinCreateWindow(HWND_OBJECT, "Counting", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1,
                                          nullptr, nullptr);
            HWND stopper = WinCreateWindow(HWND_OBJECT, "Counting", "", 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 2,
                                           nullptr, nullptr);
            // Both are reset for each case; a stopLoop left true from the case before could end
            // the next loop before the target's message was met.
            counted = 0;
            stopLoop = false;
            WinPostMsg(target, WM_USER + 5, MPVOID, MPVOID);
            // Posted last, so the loop cannot stop until the target's message has been taken from
            // the queue.
            WinPostMsg(stopper, WM_USER + 6, MPVOID, MPVOID);
            std::function<bool(const QMSG&)> filter;
            // Without a filter the std::function stays empty, and the loop is handed that empty
            // function.
            if (c.filter)
                filter = [&](const QMSG& m) {
                    // The filter sees the stopper's message too, so the handle is compared first.
                    // In the third case the target is gone by the time its message is let through,
                    // and counted stays 0.
                    if (c.destroy && m.hwnd == target) WinDestroyWindow(target);
                    return false;
                };
            os2::pm::ModalLoopFiltered([] { return stopLoop; }, filter);
            EXPECT_EQ(counted, c.want);
            WinDestroyWindow(stopper);
            // In the destroying case the filter has already destroyed the target.
            if (!c.destroy) WinDestroyWindow(target);
        });
    }
}
