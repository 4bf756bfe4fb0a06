/*
 * settings.cpp - the four settings and their place in the user profile
 * under "Vantrel": restored when the monitor window starts, saved when it
 * closes.
 */
#include "vantrel.h"

/* start values: InitGlobals (globals.cpp) */
LONG options;
ULONG update;
ULONG TempCheckTime;
BOOL TempInC;

/* a short entry fills only the low bytes, as it lies in memory */
static void QueryValue(const char* key, void* setting)
{
    ULONG value = 0;
    ULONG size = sizeof value;

    if (PrfQueryProfileData(HINI_USERPROFILE, APP_NAME, key, &value, &size))
        *(ULONG*)setting = value;
}

void RestoreSettings(HWND hwnd)
{
    if (resetini == 1)
        return;
    /* without a stored window the stored values are not trusted either */
    if (!WinRestoreWindowPos(APP_NAME, "WindowPos", hwnd))
        return;

    QueryValue("Options", &options);
    QueryValue("Refresh", &update);
    QueryValue("TempCheck", &TempCheckTime);
    QueryValue("TempInC", &TempInC);

    /* a zero or tiny interval would spin the timer and divide by zero */
    if (update < 1000)
        update = 1000;
}

void SaveSettings(HWND hwnd)
{
    WinStoreWindowPos(APP_NAME, "WindowPos", hwnd);
    PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "Options", &options, sizeof options);
    PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "Refresh", &update, sizeof update);
    PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "TempCheck", &TempCheckTime, sizeof TempCheckTime);
    PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "TempInC", &TempInC, sizeof TempInC);
}
