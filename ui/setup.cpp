/*
 * setup.cpp - the Setup dialog (template 2, res/setup.cpp): refresh
 * interval, S.M.A.R.T. checking and its log, temperature checking with its
 * interval and scale. Setup applies OK and puts the old values back on
 * anything else; SetupDlgProc only moves values between the settings and
 * the controls.
 */
#include "vantrel.h"

/* the controls that only mean something while temperature checking is on */
static const ULONG TempControls[] = {ID_TEMPTIME, ID_TEMPMINS, ID_DISPLAYIN, ID_CELSIUS, ID_FAHRENHEIT};

static void EnableItem(HWND hwnd, ULONG id, BOOL enable)
{
    WinEnableWindow(WinWindowFromID(hwnd, id), enable);
}

// The check box that governs these controls is not among them, so it stays usable and can turn
// them on again.
static void EnableTempControls(HWND hwnd, BOOL enable)
{
    for (ULONG i = 0; i < sizeof TempControls / sizeof TempControls[0]; i++)
        EnableItem(hwnd, TempControls[i], enable);
}

static BOOL Checked(HWND hwnd, ULONG id)
{
    // BM_QUERYCHECK gives a button state rather than a truth value; the comparison folds it to 0
    // or 1.
    return SHORT1FROMMR(WinSendDlgItemMsg(hwnd, id, BM_QUERYCHECK, MPVOID, MPVOID)) != 0;
}

static void SetCheck(HWND hwnd, ULONG id, BOOL check)
{
    WinSendDlgItemMsg(hwnd, id, BM_SETCHECK, MPFROMSHORT(check ? 1 : 0), MPVOID);
}

static void InitSetup(HWND hwnd)
{
    // Limits go in before the value, because the spin button holds its value to the range in
    // force. With 1 to 300 seconds, update stays between 1000 and 300000 ms.
    WinSendDlgItemMsg(hwnd, ID_REFRESH, SPBM_SETLIMITS, MPFROMLONG(300), MPFROMLONG(1));
    WinSendDlgItemMsg(hwnd, ID_REFRESH, SPBM_SETCURRENTVALUE, MPFROMLONG(update / 1000), MPVOID);
    WinSendDlgItemMsg(hwnd, ID_TEMPTIME, SPBM_SETLIMITS, MPFROMLONG(1440), MPFROMLONG(1));
    WinSendDlgItemMsg(hwnd, ID_TEMPTIME, SPBM_SETCURRENTVALUE, MPFROMLONG(TempCheckTime), MPVOID);

    if (options & OPT_SMARTCHECK) {
        SetCheck(hwnd, ID_SMART_YES, TRUE);
        EnableItem(hwnd, ID_SMARTLOG, TRUE);
        SetCheck(hwnd, ID_SMARTLOG, (options & OPT_SMARTLOG) != 0);
    } else {
        SetCheck(hwnd, ID_SMART_NO, TRUE);
        EnableItem(hwnd, ID_SMARTLOG, FALSE);
    }

    SetCheck(hwnd, ID_CELSIUS, TempInC);
    // The XOR needs TempInC to be exactly 0 or 1: 1 gives 0 here, but 2 would give 3 and mark both
    // scales. TakeSetup stores only 0 or 1.
    SetCheck(hwnd, ID_FAHRENHEIT, TempInC ^ 1);

    if (SmartmonFound == 0) {
        EnableItem(hwnd, ID_TEMPGROUP, FALSE);
        EnableItem(hwnd, ID_TEMPCHECK, FALSE);
        EnableTempControls(hwnd, FALSE);
    } else {
        EnableItem(hwnd, ID_TEMPGROUP, TRUE);
        EnableItem(hwnd, ID_TEMPCHECK, TRUE);
        SetCheck(hwnd, ID_TEMPCHECK, (options & OPT_TEMPCHECK) != 0);
        EnableTempControls(hwnd, (options & OPT_TEMPCHECK) != 0);
    }
}

static void TakeSetup(HWND hwnd)
{
    LONG value;

    // Preset with the current setting, so a query that stores nothing leaves it standing: 5000 ms
    // becomes 5 and goes back as 5000. The buffer length 0 asks for a number instead of text.
    value = (LONG)(update / 1000);
    WinSendDlgItemMsg(hwnd, ID_REFRESH, SPBM_QUERYVALUE, MPFROMP(&value), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID));
    update = (ULONG)value * 1000;

    if (Checked(hwnd, ID_SMART_YES))
        options |= OPT_SMARTCHECK;
    else
        options &= ~OPT_SMARTCHECK;
    // Choosing No greys the log box without unchecking it, so a mark still in it is taken here.
    if (Checked(hwnd, ID_SMARTLOG))
        options |= OPT_SMARTLOG;
    else
        options &= ~OPT_SMARTLOG;

    // The interval is read only with checking on; otherwise the old one is kept for the next time.
    if (Checked(hwnd, ID_TEMPCHECK)) {
        value = (LONG)TempCheckTime;
        WinSendDlgItemMsg(hwnd, ID_TEMPTIME, SPBM_QUERYVALUE, MPFROMP(&value),
                          MPFROM2SHORT(0, SPBQ_UPDATEIFVALID));
        TempCheckTime = (ULONG)value;
        options |= OPT_TEMPCHECK;
    } else {
        options &= ~OPT_TEMPCHECK;
    }

    TempInC = Checked(hwnd, ID_CELSIUS) ? 1 : 0;
}

MRESULT EXPENTRY SetupDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2)
{
    switch (msg) {
    case WM_INITDLG:
        InitSetup(hwnd);
        return (MRESULT)0;

    case WM_CONTROL:
        switch (SHORT1FROMMP(mp1)) {
        case ID_SMART_YES:
            EnableItem(hwnd, ID_SMARTLOG, TRUE);
            break;
        case ID_SMART_NO:
            EnableItem(hwnd, ID_SMARTLOG, FALSE);
            break;
        case ID_TEMPCHECK:
            EnableTempControls(hwnd, Checked(hwnd, ID_TEMPCHECK));
            break;
        }
        break;

    case WM_COMMAND:
        // The values must be taken before WinDefDlgProc handles the command, since that dismisses
        // the dialog and gives WinDlgBox its result, the button's id.
        if (SHORT1FROMMP(mp1) == DID_OK)
            TakeSetup(hwnd);
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

// Raised by TempOff at each run that ends unasked. Setup compares it with an earlier copy, so
// nothing has to reset it.
LONG TempOffCount;

/* Monitoring may stop while the dialog is open (WM_TEMPOFF): neither
   Cancel nor OK with the box still checked may bring the setting back
   without a run, so the state to compare with is the one at the close. */
void Setup(HWND hwnd)
{
    ULONG sav_update = update;
    LONG sav_options = options;
    ULONG sav_temp = TempCheckTime;
    BOOL sav_tempinc = TempInC;
    LONG offs = TempOffCount;
    LONG running;

    if (WinDlgBox(HWND_DESKTOP, hwnd, SetupDlgProc, NULLHANDLE, IDD_SETUP, NULL) != DID_OK) {
        update = sav_update;
        options = sav_options;
        TempCheckTime = sav_temp;
        TempInC = sav_tempinc;
        // The restored options may carry the bit that TempOff cleared meanwhile, so it is cleared
        // again.
        if (TempOffCount != offs)
            options &= ~OPT_TEMPCHECK;
        return;
    }
    // Holds the option bit itself, not 1, to compare with the masked options below. If a run ended
    // during the dialog this is 0, so OK with the box checked differs and starts a new run.
    running = TempOffCount != offs ? 0 : (sav_options & OPT_TEMPCHECK);

    // Starting a timer under an id already in use replaces its interval.
    WinStartTimer(hab, hwnd, ID_UPDATETIMER, update);
    PrimeUnitStats();
    if ((options & OPT_TEMPCHECK) != running) {
        // The layout reads OPT_TEMPCHECK to place or hide the temperature row, so options must
        // already hold the new choice.
        ResizeWindow(hwnd);
        ShowTitleBar(hwnd, options & OPT_TITLEBAR, 1);
        if (options & OPT_TEMPCHECK)
            StartSMThread();
        else
            StopSMThread();
        UpdateTempRow(hwnd);
    } else if (TempCheckTime != sav_temp || TempInC != sav_tempinc) {
        // The row neither appears nor goes here, so the layout can stay.
        StopSMThread();
        StartSMThread();
        UpdateTempRow(hwnd);
    }
}
