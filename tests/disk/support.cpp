// Globals of the program's entry, and WinStoreWindowPos /
// WinRestoreWindowPos without a window: the entry is a fixed record in the
// profile, and restoring succeeds exactly when the entry is there.
#include "support.h"

#include <cstring>

LONG resetini;
LONG logdiscovery;

int windowPosRestores;
int windowPosStores;

static const char kPos[] = "x=90 y=202 font=5.System VIO";

extern "C" BOOL APIENTRY WinStoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd) {
    (void)hwnd;
    windowPosStores++;
    return PrfWriteProfileData(HINI_USERPROFILE, pszAppName, pszKeyName, kPos, sizeof kPos);
}

extern "C" BOOL APIENTRY WinRestoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd) {
    (void)hwnd;
    windowPosRestores++;
    char buf[sizeof kPos];
    ULONG size = sizeof buf;
    return PrfQueryProfileData(HINI_USERPROFILE, pszAppName, pszKeyName, buf, &size) && size == sizeof kPos &&
           memcmp(buf, kPos, size) == 0;
}
