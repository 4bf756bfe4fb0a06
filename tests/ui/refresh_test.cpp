// What one refresh costs: the rows whose text changed are painted again and
// no other, and a refresh allocates nothing on the heap once the program is
// running (every thread of the process is counted, the test's own too).
#include <atomic>
#include <cstdlib>
#include <new>

#include "tests/ui/harness.h"
#include "os2/pm/testing.h"
#include "vantrel.h"

namespace {

std::atomic<bool> g_counting{false};
std::atomic<long> g_allocations{0};

}  // namespace

// The replacements pair malloc with free, as the standard ones do.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

void* operator new(std::size_t n) {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return operator new(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
// The library's temporary buffers come from the nothrow forms: they must
// pair with the deletes above too.
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    if (g_counting.load(std::memory_order_relaxed)) g_allocations.fetch_add(1, std::memory_order_relaxed);
    return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace ui_test {
namespace {

json Reads(unsigned reads) {
    return {{"reads", reads}, {"writes", 0}, {"sectors_read", 0}, {"sectors_written", 0}, {"read_errors", 0}};
}

TEST_F(Vantrel, ARefreshPaintsOnlyChangedRowsAndAllocatesNothing) {
    // Reads change at every tick; every other figure stays 0.
    std::vector<Disk> disks;
    for (int u : {0, 1, 2, 3}) {
        Disk d{u, "Zentro ZD80" + std::to_string(u) + "A-01"};
        d.sequence = json::array();
        unsigned reads = 0;
        for (unsigned k = 0; k < 40; k++) d.sequence.push_back(Reads(reads += 5 * (k + 1) * (u + 1)));
        disks.push_back(d);
    }
    UseDisks(disks);
    Start();
    os2::pm::testing::WaitWarmed();  // what the start does beside the program allocates too
    Tick(3);  // primes, then draws the figures once

    auto paints = [&](long id) { return os2::pm::testing::PaintCount(HWND(Control(id)["hwnd"].get<ULONG>())); };
    const uint64_t reads = paints(202), writes = paints(203), smart = paints(207), device = paints(201);
    const std::string before = Text(202);
    g_allocations = 0;
    g_counting = true;
    Tick();
    g_counting = false;
    EXPECT_NE(Text(202), before);
    EXPECT_EQ(paints(202), reads + 1) << "the changed row is painted once";
    EXPECT_EQ(paints(203), writes) << "an unchanged row is not painted";
    EXPECT_EQ(paints(207), smart);
    EXPECT_EQ(paints(201), device);
    EXPECT_EQ(g_allocations.load(), 0) << "heap allocations in one refresh";
}

}  // namespace
}  // namespace ui_test
