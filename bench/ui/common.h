// Shared by the monitor benchmarks: a private directory, sixteen simulated
// disks, and the real VantrelMain on a thread of the benchmark process.
#pragma once

#include <cstdint>
#include <string>
#include <memory>

#include "tests/support/program.h"

namespace ui_bench {

// Ticks over which every figure of the sixteen disks changes (the last
// counters repeat after them).
inline constexpr uint64_t kChangingTicks = 4000;

// Makes a temporary directory the current one, the profile's and the
// runtime's home, writes a fixture of sixteen busy disks whose figures all
// change at every tick, and selects the headless display and the sim driver.
std::string PrepareSixteenDisks();

// Starts VantrelMain on a thread and waits until its window is up.
std::unique_ptr<support::Program> StartProgram();

// Closes the window with F3 and waits for the program's end.
void StopProgram(std::unique_ptr<support::Program>& program);

}  // namespace ui_bench
