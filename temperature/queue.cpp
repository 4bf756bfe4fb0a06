/*
 * queue.cpp - QueueReader: reads the run's termination queue, where the
 * system leaves one element as each tool session ends (killed or not),
 * and counts the ends down until none of the run's sessions is left.
 */
#include <stdio.h>

#include "temperature/smrun.h"

/* a tool that is gone has no Pid, so nothing kills its number later, and
   its last reading is no longer live */
static void ToolEnded(SMRUN* run, USHORT id, ULONG code)
{
    std::lock_guard<std::mutex> hold(RunLock);
    if (CurrentRun != run)
        return;
    if (code != 0)
        SmartmonError = 1;
    for (int u = 0; u < MAX_UNITS; u++) {
        if (run->SessPid[u] != 0 && (USHORT)run->SessId[u] == id) {
            if (LoadField(sd[u].Pid) == run->SessPid[u]) {
                StoreField(sd[u].Pid, 0);
                ForgetTemperature(u);
            }
            run->SessPid[u] = 0;
            break;
        }
    }
}

void QueueReader(void* arg)
{
    SMRUN* run = (SMRUN*)arg;
    EXCEPTIONREGISTRATIONRECORD reg;
    REQUESTDATA RequestData;
    ULONG ulszData;
    PVOID pvData;
    BYTE bPriority;
    APIRET rc;
    USHORT id;
    ULONG code;
    char temp[200];

    if (run == NULL)
        return;
    reg.prev_structure = 0;
    reg.ExceptionHandler = MYHANDLER;
    DosSetExceptionHandler(&reg);

    while (run->NumSmartmon > 0) {
        pvData = NULL;
        ulszData = 0;
        rc = DosReadQueue(run->hqueue, &RequestData, &ulszData, &pvData, 0, DCWW_WAIT, &bPriority, 0);
        if (rc != 0) {
            snprintf(temp, sizeof temp, "DosReadQueue rc = %d\n", (int)rc);
            Logit(temp);
            break;
        }
        /* session id, then the result code, 16 bits each */
        id = 0;
        code = 0;
        if (pvData != NULL && ulszData >= 4) {
            id = ((const USHORT*)pvData)[0];
            code = ((const USHORT*)pvData)[1];
        }
        snprintf(temp, sizeof temp, "Smartmon termination rc = %d\n", (int)code);
        Logit(temp);
        if (code != 0)
            run->SmartmonError = 1;
        ToolEnded(run, id, code);
        NumSmartmon--;
        if (--run->NumSmartmon == 0 && run->hevPipe)
            DosPostEventSem(run->hevPipe); /* the monitor sees the end at once */
        if (pvData != NULL)
            DosFreeMem(pvData);
    }

    DosCloseQueue(run->hqueue);
    run->QueueOpen = FALSE;
    DosPostEventSem(run->hevEnded);
    DosUnsetExceptionHandler(&reg);
    ReleaseRun(run);
}
