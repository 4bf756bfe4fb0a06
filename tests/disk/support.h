// Test support shared by the disk, app and bench programs: the globals of
// the program's entry that the tested code reads, and a window-position
// store that keeps its entry in the real profile as the system's does.
#pragma once

#include "vantrel.h"

extern int windowPosRestores;  // calls of WinRestoreWindowPos
extern int windowPosStores;    // calls of WinStoreWindowPos
