// DosSleep on the stand-in's clock and the runtime's thread start.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <pthread.h>
#include <thread>

#include "os2/dos/clock.h"
#include "os2.h"
#include "tests/dos/testutil.h"

namespace {

// The sleep is far longer than the test may take: only the manual clock
// can end it, and it ends when the clock reaches the deadline, not before.
TEST(Sleep, WakesWhenTheManualClockReachesItsDeadline) {
    os2::clock::SetManual(true);
    constexpr ULONG kSleep = 600000;
    struct Shared {
        std::promise<uint64_t> woke;  // the clock when the sleep ended
        APIRET rc = 999;
    };
    auto shared = std::make_shared<Shared>();
    std::future<uint64_t> woke = shared->woke.get_future();
    const uint64_t start = os2::clock::NowMs();
    std::thread sleeper([shared] {
        shared->rc = DosSleep(kSleep);
        shared->woke.set_value(os2::clock::NowMs());
    });
    if (!os2::clock::WaitForWaiters(1, std::chrono::seconds(60))) {
        sleeper.detach();  // it holds only the shared state
        os2::clock::SetManual(false);
        FAIL() << "the sleep did not wait on the stand-in's clock";
    }
    os2::clock::Advance(kSleep - 1);
    // Every waiter has looked at that step: one still waiting is one whose
    // deadline lies ahead.
    EXPECT_TRUE(os2::clock::WaitForSettled(std::chrono::seconds(60)));
    EXPECT_TRUE(os2::clock::WaitForWaiters(1, std::chrono::milliseconds(0))) << "woke before its deadline";
    os2::clock::Advance(1);
    if (woke.wait_for(std::chrono::seconds(60)) != std::future_status::ready) {
        sleeper.detach();  // a sleep on real time would hold the test for ten minutes
        os2::clock::SetManual(false);
        FAIL() << "the sleeper did not follow the manual clock";
    }
    sleeper.join();
    EXPECT_EQ(shared->rc, NO_ERROR);
    EXPECT_EQ(woke.get() - start, kSleep) << "woke before its deadline, or missed the step that reached it";
    os2::clock::SetManual(false);
}

struct Seen {
    std::atomic<bool> done{false};
    void* arg = nullptr;
    size_t stack = 0;
    bool detached = false;
};

void Body(void* p) {
    auto* seen = static_cast<Seen*>(p);
    pthread_attr_t attr;
    if (pthread_getattr_np(pthread_self(), &attr) == 0) {
        pthread_attr_getstacksize(&attr, &seen->stack);
        int state = 0;
        pthread_attr_getdetachstate(&attr, &state);
        seen->detached = state == PTHREAD_CREATE_DETACHED;
        pthread_attr_destroy(&attr);
    }
    seen->arg = p;
    seen->done = true;
}

TEST(Thread, RealDetachedThreadWithTheStack) {
    Seen seen;
    int id = _beginthread(Body, nullptr, 65536, &seen);
    ASSERT_GT(id, 0);
    ASSERT_TRUE(dostest::WaitFor([&] { return seen.done.load(); }));
    EXPECT_EQ(seen.arg, &seen);
    EXPECT_GE(seen.stack, 65536u);
    EXPECT_TRUE(seen.detached);
    EXPECT_EQ(_beginthread(nullptr, nullptr, 65536, nullptr), -1);
}

}  // namespace

namespace {

// A post before the wait is kept; a post from another thread ends a wait;
// a time-out ends on the manual clock when it reaches the limit.
TEST(EventSem, PostWaitAndTimeOut) {
    HEV hev = 0;
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_IMMEDIATE_RETURN), ERROR_TIMEOUT);
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosPostEventSem(hev), ERROR_ALREADY_POSTED);
    EXPECT_EQ(DosWaitEventSem(hev, SEM_INDEFINITE_WAIT), NO_ERROR) << "a post stays";
    EXPECT_EQ(DosCloseEventSem(hev), NO_ERROR);
    EXPECT_EQ(DosWaitEventSem(hev, 0), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCloseEventSem(hev), ERROR_INVALID_HANDLE);
    EXPECT_EQ(DosCreateEventSem("\\SEM32\\NAMED", &hev, 0, FALSE), ERROR_INVALID_NAME);

    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    APIRET waited = 999;
    std::thread waiter([&] { waited = DosWaitEventSem(hev, SEM_INDEFINITE_WAIT); });
    ASSERT_TRUE(os2::clock::WaitForWaiters(1, std::chrono::seconds(60)));
    EXPECT_EQ(DosPostEventSem(hev), NO_ERROR);
    waiter.join();
    EXPECT_EQ(waited, NO_ERROR);
    DosCloseEventSem(hev);

    os2::clock::SetManual(true);
    ASSERT_EQ(DosCreateEventSem(nullptr, &hev, 0, FALSE), NO_ERROR);
    const uint64_t start = os2::clock::NowMs();
    std::promise<uint64_t> ended;
    std::future<uint64_t> endedAt = ended.get_future();
    std::thread timer([&] {
        waited = DosWaitEventSem(hev, 600000);
        ended.set_value(os2::clock::NowMs());
    });
    ASSERT_TRUE(os2::clock::WaitForWaiters(1, std::chrono::seconds(60)));
    os2::clock::Advance(599999);
    os2::clock::Advance(1);
    const bool done = endedAt.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
    if (!done) DosPostEventSem(hev);  // let it go
    timer.join();
    ASSERT_TRUE(done) << "the wait did not follow the manual clock";
    EXPECT_EQ(waited, ERROR_TIMEOUT);
    EXPECT_EQ(endedAt.get() - start, 600000u);
    DosCloseEventSem(hev);
    os2::clock::SetManual(false);
}

}  // namespace

namespace {

// The millisecond count is the stand-in's clock: the manual clock moves it.
TEST(SysInfo, MillisecondCountFollowsTheClock) {
    os2::clock::SetManual(true);
    ULONG a = 0, b = 0;
    ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &a, sizeof a), NO_ERROR);
    os2::clock::Advance(1234);
    ASSERT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &b, sizeof b), NO_ERROR);
    EXPECT_EQ(b - a, 1234u);
    EXPECT_EQ(DosQuerySysInfo(1, 1, &a, sizeof a), ERROR_INVALID_PARAMETER);
    EXPECT_EQ(DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &a, 2), ERROR_BUFFER_OVERFLOW);
    os2::clock::SetManual(false);
}

}  // namespace
