// What a call of the stand-in found wrong, for WinGetLastError and
// WinGetErrorInfo.
#pragma once

#include <string>

#include "os2.h"

namespace os2::pm {

// Records id as the last error and adds text to its messages.
void NoteError(ERRORID id, const std::string& text);

}  // namespace os2::pm
