/*
 * window.cpp - the monitor window: ClientWndProc, the dialog procedure of
 * template 1, and InitWindow, its one-time set-up. The timer here drives
 * sampling (disk/sampling.cpp) and the display (display.cpp); the layout is
 * in layout.cpp, the tip in floattip.cpp.
 */
#include <stdio.h>

#include "vantrel.h"

HWND mainwin;
HWND hpopup;
HACCEL haccel;

#define MB_STYLE (MB_OK | MB_ICONHAND | MB_MOVEABLE)

static void SetCheck(USHORT item, BOOL checked)
{
    WinSendMsg(hpopup, MM_SETITEMATTR, MPFROM2SHORT(item, TRUE),
               MPFROM2SHORT(MIA_CHECKED, checked ? MIA_CHECKED : 0));
}

/* the order matters: the display needs the layout, the check marks the menu */
MRESULT InitWindow(HWND hwnd)
{
    RestoreSettings(hwnd);
    /* a tool that was not found is not started */
    if ((options & OPT_TEMPCHECK) && SmartmonFound)
        StartSMThread();

    haccel = WinLoadAccelTable(hab, NULLHANDLE, ID_ACCELTABLE);
    WinSetAccelTable(hab, haccel, hwnd);

    ResizeWindow(hwnd);
    UpdateDisplay(hwnd);
    WinStartTimer(hab, hwnd, ID_UPDATETIMER, update);
    /* hpopup is still null: the Titlebar mark is set below */
    ShowTitleBar(hwnd, options & OPT_TITLEBAR, 1);

    hpopup = WinLoadMenu(HWND_OBJECT, NULLHANDLE, ID_POPUPMENU);
    SetCheck(IDM_ONTOP, (options & OPT_ONTOP) != 0);
    SetCheck(IDM_TITLEBAR, (options & OPT_TITLEBAR) != 0);
    return 0;
}

static void Relayout(HWND hwnd)
{
    ResizeWindow(hwnd);
    ShowTitleBar(hwnd, options & OPT_TITLEBAR, 1);
}

static MRESULT Command(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (SHORT1FROMMP(mp1)) {
    case IDM_ONTOP:
        options ^= OPT_ONTOP;
        SetCheck(IDM_ONTOP, (options & OPT_ONTOP) != 0);
        return 0;
    case IDM_TITLEBAR:
        options ^= OPT_TITLEBAR;
        Relayout(hwnd);
        return 0;
    case IDM_SETUP:
        Setup(hwnd);
        return 0;
    case IDM_ABOUT:
        WinDlgBox(HWND_DESKTOP, hwnd, AboutProc, NULLHANDLE, IDD_ABOUT, NULL);
        return 0;
    case IDM_EXIT:
        WinSendMsg(hwnd, WM_CLOSE, MPVOID, MPVOID);
        return 0;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

/* the first tick only primes the counters */
static void Refresh(HWND hwnd)
{
    GetUnitStats();
    if (first == 0)
        first = 1;
    else
        UpdateDisplay(hwnd);
    /* on top again at every tick, not for good */
    if (options & OPT_ONTOP)
        WinSetWindowPos(hwnd, HWND_TOP, 0, 0, 0, 0, SWP_ZORDER);
}

/* 1: the message ends here; 0: it goes on to default processing */
static BOOL FontChanged(HWND hwnd)
{
    FONTMETRICS fm;
    HPS hps = WinGetPS(hwnd);

    if (!GpiQueryFontMetrics(hps, sizeof fm, &fm)) {
        WinReleasePS(hps);
        return 1;
    }
    /* the columns line up only in a fixed-pitch font */
    if (!(fm.fsType & FM_TYPE_FIXED)) {
        WinReleasePS(hps);
        return 1;
    }
    CharWidth = fm.lAveCharWidth;
    CharHeight = fm.lMaxBaselineExt;
    WinReleasePS(hps);
    Relayout(hwnd);
    return 0;
}

static void HoverTest(void)
{
    POINTL ptl;
    SWP swp;
    LONG dx, dy, top;
    LONG idle = 0;

    WinQueryPointerPos(HWND_DESKTOP, &ptl);
    WinQueryWindowPos(mainwin, &swp);
    dx = ptl.x - swp.x;
    dy = ptl.y - swp.y;
    /* the frame's top border lies above the title bar */
    top = swp.cy - WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME);
    if (options & OPT_TITLEBAR)
        top -= WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);
    if (!(dx > 12 * CharWidth && dx < swp.cx && dy > 0 && dy < top))
        return;
    if (!swp.hwndInsertBehind || WinQueryActiveWindow(HWND_DESKTOP) != mainwin)
        return;
    /* marked before the thread starts, so pointer messages that follow see it */
    if (!FloatWindowRunning.compare_exchange_strong(idle, 1))
        return;
    if (_beginthread(FloatWindow, NULL, 65536, NULL) == -1)
        FloatWindowRunning = 0;
}

/* why == TEMPOFF_UNSUPPORTED is the give-up notice; the other ends of a
   run the user did not ask for are told the same way. Only the give-up
   and tools that all ended turn checking off for later starts too: a
   pipe or queue failure may be gone by then. */
static void TempOff(ULONG why, APIRET rc)
{
    const char* caption = "Temperature monitoring stopped";
    const char* text;

    TempOffCount++;
    TempCheckKept = why == TEMPOFF_NOPIPE || why == TEMPOFF_PIPE || why == TEMPOFF_QUEUE;
    options &= ~OPT_TEMPCHECK;
    Relayout(mainwin);
    switch (why) {
    case TEMPOFF_UNSUPPORTED:
        caption = "Temperature reporting not supported";
        text = SmartmonError ? "Smartmon reported an error when invoked with /TM /DETAIL /DELAY:nnn"
                             : "None of your disks report temperatures so monitoring has been turned off";
        break;
    case TEMPOFF_PIPE:
        text = "Reading the reports of smartmon failed so monitoring has been turned off. See vantrel.log";
        break;
    case TEMPOFF_QUEUE:
        text = "The ends of smartmon could not be watched so monitoring has been turned off. See vantrel.log";
        break;
    case TEMPOFF_NOPIPE:
        text = rc == ERROR_PIPE_NOT_AVAILABLE
                   ? "Another program already receives the reports of smartmon so monitoring has been turned off. See vantrel.log"
                   : "The pipe for the reports of smartmon could not be created so monitoring has been turned off. See vantrel.log";
        break;
    default:
        text = "Smartmon stopped reporting temperatures so monitoring has been turned off. See vantrel.log";
        break;
    }
    WinMessageBox(HWND_DESKTOP, mainwin, text, caption, 0, MB_STYLE);
}

MRESULT EXPENTRY ClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        mainwin = hwnd;
        InitWindow(hwnd);
        return 0;
    case WM_COMMAND:
        return Command(hwnd, msg, mp1, mp2);
    case WM_TIMER:
        Refresh(hwnd);
        break;
    case WM_PRESPARAMCHANGED:
        if (FontChanged(hwnd))
            return MRFROMLONG(1);
        break;
    case WM_CONTROLPOINTER:
        HoverTest();
        break;
    case WM_ACTIVATE:
        if (!SHORT1FROMMP(mp1))
            EndFloatWindow();
        break;
    case WM_BUTTON1DOWN:
        /* drag the whole window from any point of it */
        WinSendMsg(hwnd, WM_TRACKFRAME, MPFROMSHORT(TF_MOVE), MPVOID);
        break;
    case WM_BUTTON1UP:
        WinSendMsg(hwnd, WM_TRACKFRAME, MPVOID, MPVOID);
        break;
    case WM_BUTTON1DBLCLK:
        WinSendMsg(hwnd, WM_COMMAND, MPFROMSHORT(IDM_TITLEBAR), MPVOID);
        WinSendMsg(hwnd, WM_TRACKFRAME, MPVOID, MPVOID);
        break;
    case WM_BUTTON2DOWN:
        WinPopupMenu(hwnd, hwnd, hpopup, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), 0,
                     PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
        return 0;
    case WM_CLOSE:
        WinDestroyWindow(hpopup);
        WinDestroyAccelTable(haccel);
        SaveSettings(hwnd);
        break;
    case WM_TEMPOFF:
        TempOff(LONGFROMMP(mp1), LONGFROMMP(mp2));
        return 0;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}
