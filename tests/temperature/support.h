// Shared by the temperature tests: a private directory per test (the log,
// the pipes and the profile live there) and the unit table set up by hand.
#pragma once

#include <string>
#include <vector>

#include "tests/support/log.h"
#include "vantrel.h"

namespace temptest {

using support::ClearLog;
using support::CountLog;
using support::LogHas;
using support::LogLines;

// Makes a fresh directory, enters it and points XDG_RUNTIME_DIR and
// XDG_CONFIG_HOME into it, so parallel tests never share a pipe name;
// starts the stand-in fresh and gives the globals their start values.
// The directory goes with all in it when the test ends.
// The names the harness sets later (the driver's fixture, PATH) are in
// the environment from here on, so setting them adds none while other
// threads may read it.
std::string EnterPrivateDir();

// Units given by index become valid disks with the model "Disk <u>";
// every unit starts with no temperature and no tool.
void SetUnits(const std::vector<int>& units);

}  // namespace temptest
