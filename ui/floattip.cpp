/*
 * floattip.cpp - the floating model tip: a small bordered window on a
 * thread of its own that once a second looks where the pointer is, moves
 * itself next to it and shows the model of the disk whose column lies
 * under it. It ends itself when the pointer is behind the last column or
 * has been away from the table for six ticks, and at once when the monitor
 * window is no longer the active one (EndFloatWindow).
 */
#include <string.h>

#include "vantrel.h"

std::atomic<LONG> FloatWindowRunning;
LONG idlecount;
std::atomic<HWND> hwndPopUp;  /* 0 while no tip's window exists */

/* where the pointer is against the monitor window's table */
typedef struct {
    BOOL over;   /* over the table */
    LONG curpos; /* column under the pointer */
    POINTL at;   /* desktop position of the tip */
} HIT;

static HIT HitTest(BOOL nudge)
{
    POINTL ptl;
    SWP swp;
    HIT hit;
    LONG px, py, top;

    WinQueryPointerPos(HWND_DESKTOP, &ptl);
    WinQueryWindowPos(mainwin, &swp);
    px = ptl.x - swp.x;
    py = ptl.y - swp.y;
    /* one pixel right of and above the hot spot */
    if (nudge) {
        px++;
        py++;
    }
    /* the frame's top border lies above the title bar */
    top = swp.cy - WinQuerySysValue(HWND_DESKTOP, SV_CYDLGFRAME);
    if (options & OPT_TITLEBAR)
        top -= WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR);

    hit.over = CharWidth > 0 && px > 12 * CharWidth && px < swp.cx && py > 0 && py < top &&
               swp.hwndInsertBehind != NULLHANDLE;
    /* a window over the table (the pop-up menu, a dialog) hides its columns */
    if (hit.over && WinWindowFromPoint(HWND_DESKTOP, &ptl, FALSE) != mainwin)
        hit.over = FALSE;
    hit.curpos = hit.over ? ((px - 12 * CharWidth) / CharWidth) / 8 : -1;
    hit.at.x = swp.x + px;
    hit.at.y = swp.y + py;
    return hit;
}

/* sized to the model text, in the font the client has now */
static void PlaceTip(HWND hwnd, const HIT* hit)
{
    POINTL aptl[41];
    const char* model = Model[hit->curpos];
    LONG n = (LONG)strnlen(model, 40);
    HPS hps;
    LONG width;

    hps = WinGetPS(hwnd);
    GpiQueryCharStringPos(hps, 0, n, (PCH)model, NULL, aptl);
    WinReleasePS(hps);
    width = aptl[n].x + 5;

    WinSetWindowPos(WinQueryWindow(hwnd, QW_PARENT), NULLHANDLE, hit->at.x, hit->at.y, width, CharHeight + 2,
                    SWP_SIZE | SWP_MOVE | SWP_SHOW);
}

static MRESULT Paint(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HIT hit = HitTest(FALSE);
    RECTL rectHelpWindow;
    POINTL ptl = {2, 2};
    HPS hps;

    if (!hit.over || hit.curpos < 0 || hit.curpos > NumUnits - 1)
        return WinDefWindowProc(hwnd, msg, mp1, mp2);
    hps = WinBeginPaint(hwnd, NULLHANDLE, NULL);
    WinQueryWindowRect(hwnd, &rectHelpWindow);
    WinFillRect(hps, &rectHelpWindow, SYSCLR_WINDOW);
    GpiMove(hps, &ptl);
    GpiCharString(hps, (LONG)strnlen(Model[hit.curpos], 40), Model[hit.curpos]);
    WinEndPaint(hps);
    return 0;
}

MRESULT EXPENTRY fnFloatHelp(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    HIT hit;

    switch (msg) {
    case WM_CREATE:
        /* the monitor window was left before this tip had a window to end */
        if (WinQueryActiveWindow(HWND_DESKTOP) != mainwin) {
            WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
            return 0;
        }
        hit = HitTest(TRUE);
        if (hit.over && hit.curpos > NumUnits - 1) {
            WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
            return 0;
        }
        if (hit.over) {
            PlaceTip(hwnd, &hit);
            WinStartTimer(hab, hwnd, ID_FLOATTIMER, 1000);
            return 0;
        }
        WinStartTimer(hab, hwnd, ID_FLOATTIMER, 1000);
        break;
    case WM_TIMER:
        hit = HitTest(TRUE);
        if ((hit.over && hit.curpos > NumUnits - 1) || WinQueryActiveWindow(HWND_DESKTOP) != mainwin) {
            WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
            return 0;
        }
        if (hit.over) {
            PlaceTip(hwnd, &hit);
            WinInvalidateRect(hwnd, NULL, TRUE);
            WinStartTimer(hab, hwnd, ID_FLOATTIMER, 1000);
            return 0;
        }
        /* counted over the tip's life, not reset when the pointer comes back */
        if (++idlecount > 5) {
            WinPostMsg(hwnd, WM_QUIT, MPVOID, MPVOID);
            WinStartTimer(hab, hwnd, ID_FLOATTIMER, 1000);
        }
        break;
    case WM_PAINT:
        return Paint(hwnd, msg, mp1, mp2);
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

/* The monitor window lost activation (a window of ours over it, another
   program's taking the keyboard): a tip shown goes now, not ticks later. */
void EndFloatWindow(void)
{
    HWND tip = hwndPopUp;

    if (FloatWindowRunning && tip)
        WinPostMsg(tip, WM_QUIT, MPVOID, MPVOID);
}

void FloatWindow(void* arg)
{
    EXCEPTIONREGISTRATIONRECORD reg;
    ULONG flags = FCF_BORDER | FCF_NOBYTEALIGN;
    HAB habf;
    HMQ hmqf;
    HWND frame, client;
    QMSG qmsg;

    (void)arg;
    reg.prev_structure = 0;
    reg.ExceptionHandler = MYHANDLER;
    DosSetExceptionHandler(&reg);
    FloatWindowRunning = 1;

    habf = WinInitialize(0);
    hmqf = WinCreateMsgQueue(habf, 0);
    idlecount = 0;

    if (!WinRegisterClass(habf, "FloatingHelp", fnFloatHelp, 0, 4))
        Logit("WinRegisterClass failed\n");
    frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE | WS_DISABLED, &flags, "FloatingHelp", "Floating Help", 0,
                               NULLHANDLE, 500, &client);
    if (!frame) {
        /* nothing could end the message loop: end at once */
        Logit("WinCreateStdWindow failed\n");
    } else {
        hwndPopUp = client;
        WinEnableWindow(frame, TRUE);
        WinEnableWindowUpdate(frame, TRUE);
        WinShowWindow(frame, TRUE);
        WinSetPresParam(client, PP_FONTNAMESIZE, 7, (PVOID) "8.Helv");

        while (WinGetMsg(habf, &qmsg, NULLHANDLE, 0, 0))
            WinDispatchMsg(habf, &qmsg);

        hwndPopUp = NULLHANDLE;
        if (WinIsWindow(habf, frame))
            WinDestroyWindow(frame);
    }

    WinDestroyMsgQueue(hmqf);
    WinTerminate(habf);
    FloatWindowRunning = 0;
    DosUnsetExceptionHandler(&reg);
}
