/*
 * Runs a wait on two clocks: real time bounds it, while the callback handed to Until moves the
 * manual clock on.
 */
#include "tests/support/clock.h"

#include <thread>

#include "os2/dos/clock.h"
#include "os2/pm/testing.h"
#include "tests/support/wait.h"

namespace support {

bool DriveClock(const std::function<bool()>& pred, int ms) {
    return Until(pred, ms, [](const Deadline&) {
        os2::clock::Advance(100);
        os2::pm::testing::WaitIdle(20);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    });
}

}  // namespace support
