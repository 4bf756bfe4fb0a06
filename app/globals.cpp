/*
 * globals.cpp - the start values of the program's globals, set before
 * VantrelMain runs (by the executable's main, or a test's fixture), so a
 * run begins from the same state however many came before it in the
 * process. The globals themselves are defined beside the code that owns
 * them.
 */
#include <string.h>

#include "vantrel.h"
#include "temperature/smrun.h"

void InitGlobals(void)
{
    /* disk/ */
    memset(sd, 0, sizeof sd);
    memset(Model, 0, sizeof Model);
    NumUnits = 0;
    hDevice = 0;
    memset(&Parms, 0, sizeof Parms);
    PLen = sizeof(DSKSP_CommandParameters);
    memset(&Id, 0, sizeof Id);
    IDLen = sizeof(IDENTIFYDATA);
    memset(&UnitInfo, 0, sizeof UnitInfo);
    UnitInfoLen = sizeof(UnitInformationData);
    SmartCheckCounter = 0;

    /* app/ */
    hab = 0;
    hmq = 0;
    resetini = 0;
    logdiscovery = 0;
    memset(SearchResult, 0, sizeof SearchResult);
    SmartmonFound = 0;
    options = OPT_SMARTCHECK | OPT_TITLEBAR;
    update = 5000;
    TempCheckTime = 15;
    TempInC = 1;
    TempCheckKept = 0;

    /* ui/ */
    mainwin = 0;
    hpopup = 0;
    haccel = 0;
    CharWidth = 6;
    CharHeight = 15;
    first = 0;
    SMARTfail = 0;
    oldSMARTfail = 0;
    memset(&rgb2, 0, sizeof rgb2);
    FloatWindowRunning = 0;
    idlecount = 0;
    hwndPopUp = 0;
    TempOffCount = 0;

    /* temperature/ */
    hPipe = 0;
    hqueue = 0;
    NumSmartmon = 0;
    SmartmonError = 0;
    NumUnitsNotReportingTemp = 0;
    CurrentRun = NULL;
    for (int u = 0; u < MAX_UNITS; u++) {
        StaleAt[u] = 0;
        Silent[u] = FALSE;
    }
}
