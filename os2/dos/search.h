// The program lookup shared by DosSearchPath and DosStartSession, so the
// session start runs the very file the path search reported.
#pragma once

#include <string>

namespace os2 {

// A name with a directory is taken as it stands. A bare name is looked
// for in the current directory (when curDir; only a file that, like the
// directory, belongs to the user or root and is writable by neither group
// nor others counts there), then in each
// entry of pathList (colon-separated, empty entries skipped). In each
// directory "prog.exe" is tried as given, then without ".exe". Only an
// executable regular file counts. out receives an absolute file name.
bool FindProgram(const std::string& name, bool curDir, const std::string& pathList, std::string& out);

// True when name is a bare file name a search may look up.
bool IsBareName(const std::string& name);

}  // namespace os2
