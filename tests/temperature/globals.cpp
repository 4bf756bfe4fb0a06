// The program globals that the temperature and Setup code reads, for test
// programs that link that code without the rest of the program.
#include "vantrel.h"

LONG options = OPT_SMARTCHECK | OPT_TITLEBAR;
ULONG update = 5000;
ULONG TempCheckTime = 15;
BOOL TempInC = 1;
HWND mainwin;
HAB hab;
HMQ hmq;
LONG resetini;
LONG logdiscovery;
char SearchResult[260];
BOOL SmartmonFound = 1;
