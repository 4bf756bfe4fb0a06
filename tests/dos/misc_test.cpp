// DosSleep on the stand-in's clock and the runtime's thread start.
#include <gtest/gtest.h>

#include <atomic>
#include <pthread.h>
#include <thread>

#include "clock.h"
#include "os2.h"
#include "testutil.h"

namespace {

TEST(Sleep, WaitsForTheManualClock) {
    os2::clock::SetManual(true);
    std::atomic<bool> woke{false};
    APIRET rc = 999;
    uint64_t slept = 0;
    std::thread sleeper([&] {
        uint64_t before = os2::clock::NowMs();
        rc = DosSleep(5000);
        slept = os2::clock::NowMs() - before;
        woke = true;
    });
    for (int i = 0; i < 1000 && !woke; ++i) {
        os2::clock::Advance(100);
        usleep(2000);
    }
    sleeper.join();
    EXPECT_EQ(rc, NO_ERROR);
    EXPECT_GE(slept, 5000u) << "woke before its time";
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
    ASSERT_TRUE(dostest::Eventually([&] { return seen.done.load(); }));
    EXPECT_EQ(seen.arg, &seen);
    EXPECT_GE(seen.stack, 65536u);
    EXPECT_TRUE(seen.detached);
    EXPECT_EQ(_beginthread(nullptr, nullptr, 65536, nullptr), -1);
}

}  // namespace
