/*
 * layout.cpp - the monitor window's size and the place of every control,
 * on a grid of character cells of the window's font: one 8-character
 * column per disk beside a 12-character label column.
 */
#include "vantrel.h"

/* start values: InitGlobals (app/globals.cpp) */
LONG CharWidth;
LONG CharHeight;

#define SWP_PLACE (SWP_SIZE | SWP_MOVE | SWP_SHOW)

/* label, value and grid line above the temperature line, top row first */
static const struct {
    ULONG label, value;
    LONG line;
} Rows[] = {
    {ID_LBL_DEVICE, ID_VAL_DEVICE, 6},
    {ID_LBL_READS, ID_VAL_READS, 5},
    {ID_LBL_WRITES, ID_VAL_WRITES, 4},
    {ID_LBL_KBREAD, ID_VAL_KBREAD, 3},
    {ID_LBL_KBWRITE, ID_VAL_KBWRITE, 2},
    {ID_LBL_ERRORS, ID_VAL_ERRORS, 1},
    {ID_LBL_SMART, ID_VAL_SMART, 0},
};

/* the extra grid line of the temperature row */
static LONG TempLine(void)
{
    return SmartmonFound == 1 && (options & OPT_TEMPCHECK) ? 1 : 0;
}

/* the frame margin, horizontal and vertical alike */
static LONG Extra(void)
{
    return WinQuerySysValue(HWND_DESKTOP, SV_CYBORDER) + WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME);
}

static void WindowSize(LONG t, LONG e, LONG* cx, LONG* cy)
{
    *cx = 8 * CharWidth * NumUnits + 12 * CharWidth + 2 * e + 8;
    *cy = 2 * e + (t + 8) * CharHeight + 8;
    /* follows the setting, not what ShowTitleBar is asked to show */
    if (options & OPT_TITLEBAR) {
        LONG title = WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);
        LONG button = WinQuerySysValue(HWND_DESKTOP, SV_CYMINMAXBUTTON);
        *cy += title > button ? title : button;
    }
}

static void PlaceRow(HWND hwnd, ULONG label, ULONG value, LONG line, LONG e)
{
    LONG y = line * CharHeight + CharHeight / 2;

    HWND hvalue = WinWindowFromID(hwnd, value);

    /* the label reaches a few pixels into the value cell: it goes behind
       the value, so the value's first character shows whole */
    WinSetWindowPos(WinWindowFromID(hwnd, label), hvalue, e + 4, y, 12 * CharWidth, CharHeight,
                    SWP_PLACE | SWP_ZORDER);
    WinSetWindowPos(hvalue, NULLHANDLE, 12 * CharWidth + e / 2 + 4, y, 8 * CharWidth * NumUnits, CharHeight,
                    SWP_PLACE);
}

void ResizeWindow(HWND hwnd)
{
    LONG t = TempLine();
    SWP swp;
    LONG e, cx, cy;

    WinQueryWindowPos(hwnd, &swp);
    e = Extra();
    WindowSize(t, e, &cx, &cy);

    /* the lower-left corner stays: the window grows at its top and right */
    WinSetWindowPos(hwnd, NULLHANDLE, swp.x, swp.y, cx, cy, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
    WinSetWindowPos(WinWindowFromID(hwnd, ID_GROUPBOX), NULLHANDLE, 4, e, cx - 8, (t + 8) * CharHeight + 4,
                    SWP_PLACE);

    for (unsigned i = 0; i < sizeof Rows / sizeof Rows[0]; i++)
        PlaceRow(hwnd, Rows[i].label, Rows[i].value, Rows[i].line + t, e);

    if (t) {
        PlaceRow(hwnd, ID_LBL_TEMP, ID_VAL_TEMP, 0, e);
    } else {
        WinShowWindow(WinWindowFromID(hwnd, ID_LBL_TEMP), FALSE);
        WinShowWindow(WinWindowFromID(hwnd, ID_VAL_TEMP), FALSE);
    }
}

void ShowTitleBar(HWND hwnd, ULONG show, ULONG resize)
{
    LONG t = TempLine();
    LONG e, cx, cy;
    BOOL on = LOUSHORT(show) != 0;

    WinSendMsg(hpopup, MM_SETITEMATTR, MPFROM2SHORT(IDM_TITLEBAR, TRUE),
               MPFROM2SHORT(MIA_CHECKED, on ? MIA_CHECKED : 0));

    e = Extra();
    WindowSize(t, e, &cx, &cy);

    WinShowWindow(WinWindowFromID(hwnd, FID_TITLEBAR), show != 0);
    WinShowWindow(WinWindowFromID(hwnd, FID_SYSMENU), show != 0);
    WinShowWindow(WinWindowFromID(hwnd, FID_MINMAX), show != 0);

    if (resize)
        WinSetWindowPos(hwnd, NULLHANDLE, 0, 0, cx, cy, SWP_SIZE | SWP_SHOW | SWP_ACTIVATE);
}
