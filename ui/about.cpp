/*
 * about.cpp - the About box (template 3): the program's name and its
 * version with the date and time of the build.
 */
#include <stdio.h>

#include "vantrel.h"

#define VERSION "1.00"

MRESULT EXPENTRY AboutProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    char buffer[128];

    switch (msg) {
    case WM_INITDLG:
        /* __DATE__ is "Mmm dd yyyy" with the day padded by a blank */
        snprintf(buffer, sizeof buffer, "Version %s %s %s", VERSION, __DATE__, __TIME__);
        WinSetDlgItemText(hwnd, ID_VERSION, buffer);
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
