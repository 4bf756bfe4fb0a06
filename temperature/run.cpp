/*
 * run.cpp - the state that temperature monitoring shares between the
 * window thread, the monitor thread and the queue reader (smrun.h).
 */
#include "smrun.h"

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
static std::atomic<ULONG> StaleAt[MAX_UNITS];

static ULONG MsCount(void)
{
    ULONG ms = 0;
    DosQuerySysInfo(QSV_MS_COUNT, QSV_MS_COUNT, &ms, sizeof ms);
    return ms;
}

/* three intervals: one late report is no sign of a dead tool */
void NoteTemperature(int u, ULONG value, ULONG minutes)
{
    ULONG at = MsCount() + 3 * minutes * 60000;

    StoreField(sd[u].Temperature, value);
    StaleAt[u] = at != 0 ? at : 1;
}

void ForgetTemperature(int u)
{
    StaleAt[u] = 0;
    StoreField(sd[u].Temperature, NO_TEMPERATURE);
}

/* a reported -1 is a reading; without a report it means none */
BOOL UnitTemperature(int u, LONG* value)
{
    ULONG t = LoadField(sd[u].Temperature);
    ULONG at = StaleAt[u];

    if (at != 0) {
        if ((LONG)(MsCount() - at) >= 0)
            return FALSE;
    } else if (t == NO_TEMPERATURE) {
        return FALSE;
    }
    *value = (LONG)t;
    return TRUE;
}
