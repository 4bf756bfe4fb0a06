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
        delete run;
    }
}
