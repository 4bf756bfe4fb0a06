// The window dump (OS2_PM_DUMP).
#pragma once

#include <string>

namespace os2::pm {

void DumpChanged();  // under Mx(): the window dump is stale
std::string BuildDumpLocked();
void StartDumpWriter();
void StopDumpWriter();

}  // namespace os2::pm
