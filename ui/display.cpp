/*
 * display.cpp - UpdateDisplay: the unit table as the texts of the eight
 * value rows, one 8-character column per valid unit, so that in the
 * window's fixed-pitch font every figure stands under its device name.
 * Also the SMART row's colour and the alarm for a failed disk.
 */
#include <stdio.h>
#include <string.h>

#include "vantrel.h"

LONG first;
LONG SMARTfail;
LONG oldSMARTfail;
RGB2 rgb2;

/* a field right-aligned in 7 characters and a blank, at column k */
static void PutCell(char* msg, size_t size, int k, const char* field)
{
    snprintf(msg + 8 * k, size - 8 * k, "%7s ", field);
}

static ULONG Rate(const STATSDATA* s, ULONG id)
{
    switch (id) {
    case ID_VAL_READS:
        return s->CurrentReadOps;
    case ID_VAL_WRITES:
        return s->CurrentWriteOps;
    case ID_VAL_KBREAD:
        return s->CurrentKBsRead;
    case ID_VAL_KBWRITE:
        return s->CurrentKBsWrite;
    }
    return s->CurrentErrors;
}

/* a figure wider than 7 is written whole; the next column overwrites the excess */
static void RateRow(HWND hwnd, ULONG id, char* msg, size_t size)
{
    char figure1[20];
    int k = 0;

    for (int u = 0; u < MAX_UNITS; u++) {
        if (!UNIT_VALID(u))
            continue;
        snprintf(figure1, sizeof figure1, "%7u", (unsigned)Rate(&sd[u], id));
        PutCell(msg, size, k++, figure1);
    }
    WinSetDlgItemText(hwnd, id, msg);
}

static void SetSmartColour(HWND hwnd, BYTE red, BYTE blue)
{
    rgb2.bRed = red;
    rgb2.bGreen = 0;
    rgb2.bBlue = blue;
    WinSetPresParam(WinWindowFromID(hwnd, ID_VAL_SMART), PP_FOREGROUNDCOLOR, 4, &rgb2);
}

/* the temperature row alone, also when it reappears or a run restarts */
void UpdateTempRow(HWND hwnd)
{
    char msg[255];
    char figure1[20];
    int k = 0;
    LONG t;

    if (!SmartmonFound || !(options & OPT_TEMPCHECK))
        return;
    memset(msg, ' ', 254);
    msg[254] = 0;
    for (int u = 0; u < MAX_UNITS; u++) {
        if (!UNIT_VALID(u))
            continue;
        /* below zero too: readings are signed */
        if (!UnitTemperature(u, &t))
            snprintf(figure1, sizeof figure1, "%7s", "N/A");
        else
            snprintf(figure1, sizeof figure1, "%5d\xF8%s", (int)t, TempInC ? "C" : "F");
        PutCell(msg, sizeof msg, k++, figure1);
    }
    WinSetDlgItemText(hwnd, ID_VAL_TEMP, msg);
}

void UpdateDisplay(HWND hwnd)
{
    char msg[255];
    char line[200];
    int k;
    BOOL phase2 = FALSE;

    memset(msg, ' ', 254);
    msg[254] = 0;

    k = 0;
    for (int u = 0; u < MAX_UNITS; u++) {
        if (!UNIT_VALID(u))
            continue;
        snprintf(msg + 8 * k, sizeof msg - 8 * k, "% 6d%s ", UNIT_CHANNEL(u), UNIT_LETTERS(u));
        k++;
    }
    WinSetDlgItemText(hwnd, ID_VAL_DEVICE, msg);

    if (logdiscovery) {
        snprintf(line, sizeof line, "Found %d valid unit%c to display\n", k, k == 1 ? ' ' : 's');
        Logit(line);
    }

    for (ULONG id = ID_VAL_READS; id <= ID_VAL_ERRORS; id++)
        RateRow(hwnd, id, msg, sizeof msg);

    if (first == 1) {
        first = 2;
        oldSMARTfail = 1;
        phase2 = TRUE;
    } else {
        oldSMARTfail = SMARTfail;
    }

    k = 0;
    for (int u = 0; u < MAX_UNITS; u++) {
        const char* text;

        if (!UNIT_VALID(u))
            continue;
        if (!(options & OPT_SMARTCHECK))
            text = "Off";
        else if (!(sd[u].Options & UNIT_SMARTCAPABLE))
            text = "Waiting";
        else if (sd[u].Options & UNIT_SMARTFAILED) {
            WinAlarm(HWND_DESKTOP, WA_ERROR);
            SMARTfail = 1;
            text = "FAILED";
        } else
            text = "OK";
        PutCell(msg, sizeof msg, k++, text);
    }

    /* the first real refresh decides the colour either way; red stays once set */
    if (options & OPT_SMARTCHECK) {
        if (SMARTfail == 1 && (SMARTfail != oldSMARTfail || phase2))
            SetSmartColour(hwnd, 255, 0);
        else if (SMARTfail == 0 && oldSMARTfail != 0)
            SetSmartColour(hwnd, 0, 255);
    }
    WinSetDlgItemText(hwnd, ID_VAL_SMART, msg);

    UpdateTempRow(hwnd);

    logdiscovery = 0;
}
