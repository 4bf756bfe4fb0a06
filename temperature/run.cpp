/*
 * run.cpp - the state that temperature monitoring shares between the
 * window thread, the monitor thread and the queue reader (smrun.h).
 */
#include <stdio.h>

#include "temperature/smrun.h"

HPIPE hPipe;
HQUEUE hqueue;
std::atomic<LONG> NumSmartmon;
std::atomic<BOOL> SmartmonError;
std::atomic<LONG> NumUnitsNotReportingTemp;

std::mutex RunLock;
SMRUN* CurrentRun;
static thread_local SMRUN* RunOfThread;

SMRUN* ThisRun(void)
{
    return RunOfThread;
}

void SetThisRun(SMRUN* run)
{
    RunOfThread = run;
}

void ReleaseRun(SMRUN* run)
{
    if (run->Refs.fetch_sub(1) == 1) {
        DosCloseEventSem(run->hevEnded);
        if (run->hevPipe)
            DosCloseEventSem(run->hevPipe);
        delete run;
    }
}

/* when each unit's reading goes stale, on the system's millisecond count;
   0 for a reading that came from no report */
std::atomic<ULONG> StaleAt[MAX_UNITS];

static ULONG MsCount(void)
{
    ULONG ms = 0;
    DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
    return ms;
}

/* set while a unit's tool is silent and its cell reads N/A for it, so
   both turns are logged once */
std::atomic<BOOL> Silent[MAX_UNITS];

static void SayReportsAgain(int u)
{
    char temp[200];

    if (!Silent[u].exchange(FALSE))
        return;
    snprintf(temp, sizeof temp, "Unit %d%s [%.40s] smartmon reports again\n", UNIT_CHANNEL(u), UNIT_LETTERS(u),
             sd[u].Model);
    Logit(temp);
}

/* three intervals: one late report is no sign of a dead tool */
void NoteTemperature(int u, ULONG value, ULONG minutes)
{
    ULONG at = MsCount() + 3 * minutes * 60000;

    StoreField(sd[u].Temperature, value);
    StaleAt[u] = at != 0 ? at : 1;
    SayReportsAgain(u);
}

/* a stop or an "N/A": the cell reads N/A for a reason already logged */
void ForgetTemperature(int u)
{
    StaleAt[u] = 0;
    StoreField(sd[u].Temperature, NO_TEMPERATURE);
    Silent[u] = FALSE;
}

/* 0xFFFFFFFF, reported or not, is no reading; a reading not renewed in
   time is none either, and the first refresh to find it so says so */
BOOL UnitTemperature(int u, LONG* value)
{
    char temp[200];
    ULONG t = LoadField(sd[u].Temperature);
    ULONG at = StaleAt[u];

    if (at != 0 && (LONG)(MsCount() - at) >= 0) {
        if (!Silent[u].exchange(TRUE)) {
            snprintf(temp, sizeof temp, "Unit %d%s [%.40s] smartmon has not reported in three intervals: temperature N/A\n",
                     UNIT_CHANNEL(u), UNIT_LETTERS(u), sd[u].Model);
            Logit(temp);
        }
        return FALSE;
    }
    if (t == NO_TEMPERATURE)
        return FALSE;
    *value = (LONG)t;
    return TRUE;
}
