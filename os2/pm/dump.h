// The window dump (OS2_PM_DUMP).
#pragma once

#include <cstdint>
#include <string>

#include "os2/pm/handle.h"

namespace os2::pm {

void DumpChanged();  // under PmMutex(): the window dump is stale
std::string BuildDumpLocked();
// For tests, under PmMutex(): the dumps built so far, and a wait until the
// writer has looked at every change noted so far (written or not).
uint64_t DumpsBuiltLocked();
void WaitDumpLookedLocked(Lock& lk);
void StartDumpWriter();
void StopDumpWriter();

}  // namespace os2::pm
