/*
 * settings.cpp - the four settings and their place in the user profile
 * under "Vantrel": restored when the monitor window starts, saved when it
 * closes. What the system says about the profile goes into the log too.
 */
#include <stdio.h>
#include <string.h>

#include "vantrel.h"

/* start values: InitGlobals (globals.cpp) */
LONG options;
ULONG update;
ULONG TempCheckTime;
BOOL TempInC;
BOOL TempCheckKept;

/* the system's words about the profile (damaged, unusable, locked, full) */
static void LogProfileNotices(void)
{
    PERRINFO info = WinGetErrorInfo(hab);
    const char* base = (const char*)info;
    USHORT off;

    if (info == NULL)
        return;
    for (ULONG i = 0; i < info->cDetailLevel; i++) {
        memcpy(&off, base + info->offaoffszMsg + i * sizeof off, sizeof off);
        Logit(base + off);
    }
    WinFreeErrorInfo(info);
}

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
    if (!WinRestoreWindowPos(APP_NAME, "WindowPos", hwnd)) {
        LogProfileNotices();
        return;
    }

    QueryValue("Options", &options);
    QueryValue("Refresh", &update);
    QueryValue("TempCheck", &TempCheckTime);
    QueryValue("TempInC", &TempInC);

    /* a zero or tiny interval would spin the timer and divide by zero */
    if (update < 1000)
        update = 1000;
    LogProfileNotices();
}

/* the first write that fails ends the save: the profile is locked, full
   or unusable, and every further write would only wait and fail again */
void SaveSettings(HWND hwnd)
{
    LONG stored = options;
    const char* failed = "The settings were not saved: the profile could not be written\n";

    if (TempCheckKept)
        stored |= OPT_TEMPCHECK;
    if (!WinStoreWindowPos(APP_NAME, "WindowPos", hwnd) ||
        !PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "Options", &stored, sizeof stored) ||
        !PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "Refresh", &update, sizeof update) ||
        !PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "TempCheck", &TempCheckTime, sizeof TempCheckTime) ||
        !PrfWriteProfileData(HINI_USERPROFILE, APP_NAME, "TempInC", &TempInC, sizeof TempInC)) {
        LogProfileNotices();
        Logit(failed);
        fprintf(stderr, "vantrel: %s", failed);
        fflush(stderr);
        return;
    }
    LogProfileNotices();
}
