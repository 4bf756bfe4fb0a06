// The fresh start of a test that runs the stand-in.
#pragma once

#include <string>

namespace support {

// How a test begins: in a private temporary directory (the current
// directory, the profile's home and the pipes' directory at once: a
// sandbox of config/ and run/ for XDG_CONFIG_HOME and XDG_RUNTIME_DIR), on
// the headless display, with the stand-in started fresh by the same call
// the executable makes (os2::system::Start). So each test finds the state
// a new process would, whatever ran before it in this one. Other OS2_
// settings a test made before are kept (and are its to undo). The clock
// runs in real time until a test switches it to manual. The directory goes
// with all in it when the test ends (DiscardWhenDone). Returns the
// directory, or "" when it could not be made.
std::string FreshStart(const std::string& prefix);

}  // namespace support
