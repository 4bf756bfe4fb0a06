// Moving the stand-in's manual clock while real-time processes work.
#pragma once

#include <functional>

namespace support {

// Steps the clock 100 ms at a time until pred holds (or ms of real time
// pass), letting PM's threads go idle briefly after each step. The
// program polls on this clock while its tools run in real time, so this
// sets a pace between the two (about 100 ms of clock for every 2 of real
// time): nothing announces that a tool's report has come in. The main
// thread may be inside a stop, so PM is not waited for long.
bool DriveClock(const std::function<bool()>& pred, int ms = 30000);

}  // namespace support
