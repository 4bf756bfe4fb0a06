// Shared by the temperature tests: a private directory per test (the log,
// the pipes and the profile live there), the log read back without its
// time stamps, and the unit table set up by hand.
#pragma once

#include <string>
#include <vector>

#include "vantrel.h"

namespace temptest {

// Makes a fresh directory, enters it and points XDG_RUNTIME_DIR and
// XDG_CONFIG_HOME into it, so parallel tests never share a pipe name;
// starts the stand-in fresh and gives the globals their start values.
// Every name the helpers below set is in the environment from here on, so
// setting them later adds none while other threads may read it.
std::string EnterPrivateDir();

// The log's entries, time stamp and line end removed, in order.
std::vector<std::string> LogLines();
void ClearLog();

// Units given by index become valid disks with the model "Disk <u>";
// every unit starts with no temperature and no tool.
void SetUnits(const std::vector<int>& units);

}  // namespace temptest
