// How a test begins: in a private temporary directory (the current
// directory, the profile's home and the pipes' directory at once), on the
// headless display, with the stand-in started fresh by the same call the
// executable makes (os2::system::Start). Program tests then give the
// program's globals their start values with InitGlobals, as the
// executable's main does before VantrelMain. So each test finds the state a new process would, whatever
// ran before it in this one.
#pragma once

#include <string>

namespace fresh {

// Makes the directory (/tmp/<prefix>-XXXXXX, with config/ and run/ inside),
// enters it, points the environment at it and starts the stand-in. Other
// OS2_ settings a test made before are kept (and are its to undo). The
// clock runs in real time until a test switches it to manual. Returns the
// directory, or "" when it could not be made.
std::string Start(const std::string& prefix);

// Leaves and removes the directory.
void Remove(const std::string& dir);

}  // namespace fresh
