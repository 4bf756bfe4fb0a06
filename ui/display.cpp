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

/* a field of len bytes right-aligned in 7 characters and a blank, at column
   k, ended by a NUL; as snprintf would write it, nothing past msg[size - 1] */
void PutCell(char* msg, size_t size, int k, const char* field, size_t len)
{
    size_t at = 8 * (size_t)k;
    if (at >= size)
        return;
    char* out = msg + at;
    size_t room = size - at - 1;  /* the last byte is kept for the NUL */

    if (len <= 7 && room >= 8) {
        /* the usual cell: whole, made in eight bytes and copied at once */
        char cell[8] = {' ', ' ', ' ', ' ', ' ', ' ', ' ', ' '};
        memcpy(cell + 7 - len, field, len);
        memcpy(out, cell, 8);
        out[8] = 0;
        return;
    }

    size_t i = 0;
    for (size_t pad = len < 7 ? 7 - len : 0; i < pad && i < room; i++)
        out[i] = ' ';
    for (size_t j = 0; j < len && i < room; j++)
        out[i++] = field[j];
    if (i < room)
        out[i++] = ' ';
    out[i] = 0;
}

/* v's decimal digits, written backwards so that they end at end */
static char* Digits(char* end, ULONG v)
{
    do {
        *--end = (char)('0' + v % 10);
        v /= 10;
    } while (v != 0);
    return end;
}

void PutRateCell(char* msg, size_t size, int k, ULONG value)
{
    char buf[12];
    char* end = buf + sizeof buf;
    char* p = Digits(end, value);
    PutCell(msg, size, k, p, (size_t)(end - p));
}

/* the channel behind a blank, as a sign would stand, then the letter */
void PutDeviceCell(char* msg, size_t size, int k, int u)
{
    char buf[16];
    char* end = buf + sizeof buf;
    char* p = end;
    *--p = UNIT_LETTER(u);
    p = Digits(p, (ULONG)UNIT_CHANNEL(u));
    *--p = ' ';
    PutCell(msg, size, k, p, (size_t)(end - p));
}

/* at least five characters for the figure and its sign, then the degree
   and the scale's letter; known FALSE: "N/A" */
void PutTempCell(char* msg, size_t size, int k, BOOL known, LONG t, BOOL inC)
{
    char buf[16];
    char* end = buf + sizeof buf;
    char* p = end;

    if (!known) {
        PutCell(msg, size, k, "N/A", 3);
        return;
    }
    *--p = inC ? 'C' : 'F';
    *--p = '\xF8';
    /* the magnitude in unsigned arithmetic: the lowest LONG has no positive */
    p = Digits(p, t < 0 ? 0u - (ULONG)t : (ULONG)t);
    if (t < 0)
        *--p = '-';
    PutCell(msg, size, k, p, (size_t)(end - p));
}

static void PutTextCell(char* msg, size_t size, int k, const char* text)
{
    PutCell(msg, size, k, text, strlen(text));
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
    int k = 0;

    for (int u = 0; u < MAX_UNITS; u++) {
        if (UNIT_VALID(u))
            PutRateCell(msg, size, k++, Rate(&sd[u], id));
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
    int k = 0;
    LONG t = 0;

    if (!SmartmonFound || !(options & OPT_TEMPCHECK))
        return;
    memset(msg, ' ', 254);
    msg[254] = 0;
    for (int u = 0; u < MAX_UNITS; u++) {
        if (!UNIT_VALID(u))
            continue;
        /* below zero too: readings are signed */
        BOOL known = UnitTemperature(u, &t);
        PutTempCell(msg, sizeof msg, k++, known, t, TempInC);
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
        PutDeviceCell(msg, sizeof msg, k++, u);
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
        PutTextCell(msg, sizeof msg, k++, text);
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
