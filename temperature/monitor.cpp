/*
 * monitor.cpp - temperature monitoring runs. StartSMThread creates the
 * pipe the tools report through and starts SmartMonitor, which starts one
 * tool session per valid unit, hands the queue to QueueReader (queue.cpp)
 * and serves the pipe, passing each report to ProcessMessage (report.cpp).
 * StopSMThread ends the run's tools and closes its pipe. smrun.h tells how
 * the runs keep apart.
 */
#include <stdio.h>
#include <string.h>

#include "temperature/smrun.h"

#define THREAD_STACK 65536
#define POLL_MS 5000
/* after a client, the next tool waiting its turn opens the pipe within the
   pipe's default wait; only when none has does the poll sleep its full time */
#define TURN_MS 100
/* a stop gives the killed tools this long to be seen ending */
#define STOP_WAIT_MS 10000

/* disconnect and close a run's pipe, once, whichever of the run's end and
   the stop comes first */
static void ClosePipe(SMRUN* run)
{
    APIRET rc;
    char temp[200];
    /* the one that comes second returns only once the name is free, so a
       start right after a stop can always create the pipe again */
    std::lock_guard<std::mutex> closing(run->PipeClosing);

    if (!run->PipeOpen.exchange(FALSE))
        return;
    rc = DosDisConnectNPipe(run->hPipe);
    if (rc != 0 && rc != ERROR_INVALID_HANDLE) {
        snprintf(temp, sizeof temp, "DosDisConnectNPipe rc = %d\n", (int)rc);
        Logit(temp);
    }
    rc = DosClose(run->hPipe);
    if (rc != 0 && rc != ERROR_INVALID_HANDLE) {
        snprintf(temp, sizeof temp, "DosClose rc = %d\n", (int)rc);
        Logit(temp);
    }
}

void StartSMThread(void)
{
    SMRUN* run;
    SMRUN* old;
    APIRET rc;
    char temp[200];

    if (!(options & OPT_TEMPCHECK))
        return;
    /* turned on again: what the profile keeps follows the setting */
    TempCheckKept = FALSE;

    /* a run still current was never stopped; its pipe holds the name and
       its tools would report into the new run */
    {
        std::lock_guard<std::mutex> hold(RunLock);
        old = CurrentRun;
    }
    if (old)
        StopSMThread();
    /* the row shows no figure of an earlier run, nor one in its scale */
    for (int u = 0; u < MAX_UNITS; u++)
        ForgetTemperature(u);

    run = new SMRUN();
    if (DosCreateEventSem(NULL, &run->hevEnded, 0, FALSE) != 0) {
        Logit("DosCreateEventSem failed\n");
        delete run;
        return;
    }
    run->TempCheckTime = TempCheckTime;
    run->TempInC = TempInC;
    for (int i = 0; i < MAX_UNITS; i++)
        run->Valid[i] = UNIT_VALID(i) ? TRUE : FALSE;
    rc = DosCreateNPipe(SMARTMON_PIPE, &run->hPipe, NP_ACCESS_INBOUND,
                        NP_NOWAIT | NP_TYPE_BYTE | NP_READMODE_BYTE | 1, 1024, 1024, 100);
    if (rc != 0) {
        snprintf(temp, sizeof temp, "DosCreateNPipe rc = %d\n", (int)rc);
        Logit(temp);
        DosCloseEventSem(run->hevEnded);
        if (run->hevPipe)
            DosCloseEventSem(run->hevPipe);
        delete run;
        /* no report could ever come: the window tells the user and turns
           checking off */
        WinPostMsg(mainwin, WM_TEMPOFF, MPFROMLONG(TEMPOFF_NOPIPE), MPFROMLONG(rc));
        return;
    }
    run->PipeOpen = TRUE;
    /* a client that comes ends the poll's sleep; without the semaphore the
       poll only sleeps its time */
    if (DosCreateEventSem(NULL, &run->hevPipe, 0, FALSE) != 0)
        run->hevPipe = NULLHANDLE;
    else if (DosSetNPipeSem(run->hPipe, run->hevPipe, 0) != 0) {
        DosCloseEventSem(run->hevPipe);
        run->hevPipe = NULLHANDLE;
    }
    run->Refs = 1;
    hPipe = run->hPipe;

    {
        std::lock_guard<std::mutex> hold(RunLock);
        CurrentRun = run;
    }

    /* 233: no tool has opened it yet, and the pipe now listens; otherwise
       the pipe stays created until a stop closes it */
    rc = DosConnectNPipe(run->hPipe);
    if (rc != 0 && rc != ERROR_PIPE_NOT_CONNECTED) {
        snprintf(temp, sizeof temp, "DosConnectNPipe rc = %d\n", (int)rc);
        Logit(temp);
        return;
    }

    Logit("Starting SmartMonitor Thread\n");
    run->Refs++;
    if (_beginthread(SmartMonitor, NULL, THREAD_STACK, run) == -1) {
        Logit("_beginthread rc = -1\n");
        ReleaseRun(run);
    }
}

/* the start phase: one session per valid unit, the first one with the
   run's queue */
static void StartSessions(SMRUN* run)
{
    static const char* const SwitchF = "/F";
    char achObjBuf[256];
    char Title[20];
    char Args[200];
    char temp[200];
    STARTDATA SData;
    STATUSDATA ChildStatus;
    ULONG ulSessID;
    PID pid;
    APIRET rc;
    BOOL queued = FALSE;
    int session = 0;

    memset(achObjBuf, 0, sizeof achObjBuf);
    for (int i = 0; i < MAX_UNITS; i++) {
        if (!run->Valid[i])
            continue;

        snprintf(Title, sizeof Title, "Smart Monitor %d", (int)(unsigned char)session);
        snprintf(Args, sizeof Args, "/%d /TM /DETAIL /DELAY:%d %s", i, (int)(run->TempCheckTime * 60),
                 run->TempInC == 0 ? SwitchF : "");
        memset(&SData, 0, sizeof SData);
        SData.Length = STARTDATA_FULL_LENGTH;
        SData.Related = SSF_RELATED_CHILD;
        SData.FgBg = SSF_FGBG_BACK;
        SData.TraceOpt = SSF_TRACEOPT_NONE;
        SData.PgmTitle = Title;
        SData.PgmName = (PSZ)SMARTMON_EXE;
        SData.PgmInputs = (PBYTE)Args;
        SData.TermQ = (PBYTE)SMARTMON_QUEUE;
        SData.Environment = NULL;
        SData.InheritOpt = SSF_INHERTOPT_PARENT;
        SData.SessionType = SSF_TYPE_WINDOWABLEVIO;
        SData.IconFile = NULL;
        SData.PgmHandle = 0;
        SData.PgmControl = SSF_CONTROL_INVISIBLE;
        SData.ObjectBuffer = achObjBuf;
        SData.ObjectBuffLen = sizeof achObjBuf;

        /* a stop either comes before this start or finds its Pid */
        std::lock_guard<std::mutex> hold(RunLock);
        if (run->Stopped)
            return;
        if (!queued) {
            /* one queue per run, closed by its reader only after this phase */
            if (CurrentRun == run)
                SmartmonError = 0;
            rc = DosCreateQueue(&run->hqueue, QUE_FIFO | QUE_NOCONVERT_ADDRESS, SMARTMON_QUEUE);
            if (rc != 0) {
                /* 332 too: another run's reader owns that queue, and
                   these sessions' ends would never reach this run */
                snprintf(temp, sizeof temp, "DosCreateQueue error rc = %d\n", (int)rc);
                Logit(temp);
                run->QueueFailed = TRUE;
                return;
            }
            queued = TRUE;
            run->QueueOpen = TRUE;
            if (CurrentRun == run)
                hqueue = run->hqueue;
        }
        run->NumSmartmon++;
        NumSmartmon++;

        pid = 0;
        rc = DosStartSession(&SData, &ulSessID, &pid);
        if (rc != 0) {
            printf("DosStartSession error : return code = %u\n", (unsigned)rc);
            fflush(stdout);
            /* standard output that refuses it (a display that owns the
               terminal): the log */
            if (ferror(stdout)) {
                clearerr(stdout);
                snprintf(temp, sizeof temp, "DosStartSession error : return code = %u\n", (unsigned)rc);
                Logit(temp);
            }
            run->NumSmartmon--;
            NumSmartmon--;
        } else {
            run->Started++;
            StoreField(sd[i].Pid, pid);
            run->SessId[i] = ulSessID;
            run->SessPid[i] = pid;
            ChildStatus.Length = 6;
            ChildStatus.SelectInd = SET_SESSION_NON_SELECTABLE;
            ChildStatus.BondInd = SET_SESSION_UNCHANGED;
            rc = DosSetSession(ulSessID, &ChildStatus);
            if (rc != 0) {
                snprintf(temp, sizeof temp, "DosSetSession error : return code = %u\n", (unsigned)rc);
                Logit(temp);
            }
        }
        session++;
    }
}

/* what the present client has written since the last look, added to
   what came before; beyond 256 bytes it is no report. *got: bytes read. */
static APIRET ReadMore(HPIPE h, char* message, ULONG* have, BOOL* overlong, ULONG* got)
{
    char spill[256];
    APIRET rc;

    *got = 0;
    if (*have < 256) {
        rc = DosRead(h, message + *have, 256 - *have, got);
        if (rc == 0) {
            if (*got > 256 - *have)
                *got = 256 - *have;
            *have += *got;
        }
    } else {
        rc = DosRead(h, spill, sizeof spill, got);
        if (rc == 0 && *got > 0)
            *overlong = TRUE;
    }
    return rc;
}

/* a client's bytes are one report, taken once the client has ended */
static void TakeReport(char* message, ULONG have, BOOL overlong)
{
    if (overlong)
        RejectReport(message, have, "longer than 256 bytes");
    else if (have > 0) {
        message[have] = '\0';
        ProcessMessage(message, have);
    }
}

/* the pipe until no session of the run is left; TRUE when the pipe failed
   first */
static BOOL ServePipe(SMRUN* run)
{
    char message[257];
    ULONG have = 0; /* the present client's bytes so far */
    BOOL overlong = FALSE;
    ULONG NumBytes;
    ULONG RetryCount = 0;
    APIRET rc;
    char temp[200];
    BOOL served = FALSE; /* the last pass had a client: another may be waiting */

    for (;;) {
        /* cleared before the look, so a client that comes after it is not
           missed, nor the last tool's end (the reader posts it too) */
        if (run->hevPipe)
            DosResetEventSem(run->hevPipe, NULL);
        if (run->NumSmartmon <= 0)
            break;
        rc = DosConnectNPipe(run->hPipe);
        if (rc == ERROR_PIPE_NOT_CONNECTED) {
            if (run->hevPipe)
                DosWaitEventSem(run->hevPipe, served ? TURN_MS : POLL_MS);
            else
                DosSleep(served ? TURN_MS : POLL_MS);
            served = FALSE;
        } else if (rc == ERROR_BAD_PIPE) {
            Logit("Bad pipe in SmartMonitor thread\n");
            return TRUE;
        } else if (rc == ERROR_BROKEN_PIPE) {
            /* the client has ended (or was dropped): what it wrote, read
               to the end, is its whole report; one too long to be a report
               is not read on, so no stream holds the monitor here */
            do
                rc = ReadMore(run->hPipe, message, &have, &overlong, &NumBytes);
            while (rc == 0 && NumBytes > 0 && !overlong);
            if (rc == 0) {
                RetryCount = 0;
                TakeReport(message, have, overlong);
            } else {
                snprintf(temp, sizeof temp, "DosRead rc = %d after broken pipe\n", (int)rc);
                Logit(temp);
            }
            have = 0;
            overlong = FALSE;
            RetryCount++;
            DosDisConnectNPipe(run->hPipe);
            served = TRUE;
            if (RetryCount > 10)
                return TRUE;
        } else if (rc == 0) {
            RetryCount = 0;
            served = TRUE;
            rc = ReadMore(run->hPipe, message, &have, &overlong, &NumBytes);
            if (rc == ERROR_NO_DATA) {
                /* the tool is still writing; one that never ends is
                   dropped by the pipe */
                DosSleep(TURN_MS);
            } else if (rc != 0) {
                snprintf(temp, sizeof temp, "DosRead rc = %d\n", (int)rc);
                Logit(temp);
                return TRUE;
            }
            /* no sleep after bytes: the next pass finds the tool gone, or more */
        } else {
            snprintf(temp, sizeof temp, "Pipe error %d in SmartMonitor thread\n", (int)rc);
            Logit(temp);
            return TRUE;
        }
    }
    return FALSE;
}

void SmartMonitor(void* arg)
{
    SMRUN* run = (SMRUN*)arg;
    EXCEPTIONREGISTRATIONRECORD reg;
    HAB habf;
    HMQ hmqf;
    LONG missing;
    BOOL failed;
    ULONG why;

    if (run == NULL)
        return;
    reg.prev_structure = 0;
    reg.ExceptionHandler = MYHANDLER;
    DosSetExceptionHandler(&reg);
    habf = WinInitialize(0);
    hmqf = WinCreateMsgQueue(habf, 0);
    SetThisRun(run);

    Logit("SmartMonitor thread started\n");
    StartSessions(run);

    /* the reader comes after the start phase, so it cannot close the queue
       while sessions are still being started on it */
    if (run->QueueOpen) {
        run->Refs++;
        if (_beginthread(QueueReader, NULL, THREAD_STACK, run) == -1) {
            Logit("_beginthread rc = -1\n");
            run->Refs--;
            /* no reader: end the sessions; nothing counts them down */
            {
                std::lock_guard<std::mutex> hold(RunLock);
                run->Stopped = TRUE;
            }
            for (int k = 0; k < MAX_UNITS; k++) {
                PID pid = LoadField(sd[k].Pid);
                if (run->Valid[k] && pid != 0) {
                    StoreField(sd[k].Pid, 0);
                    DosKillProcess(DKP_PROCESS, pid);
                }
            }
            NumSmartmon -= run->NumSmartmon.exchange(0);
            DosCloseQueue(run->hqueue);
            run->QueueOpen = FALSE;
            DosPostEventSem(run->hevEnded);
            run->QueueFailed = TRUE;
        }
    }

    failed = ServePipe(run);

    ClosePipe(run);
    {
        std::lock_guard<std::mutex> hold(RunLock);
        /* a stopped run posts nothing: monitoring was turned off, or the
           next run has begun. Any other end is told, but for a run whose
           tools could not be started at all: the row never showed a
           figure. */
        if (!run->Stopped && CurrentRun == run) {
            why = (ULONG)-1;
            if (run->NumUnitsNotReportingTemp == NumUnits || run->SmartmonError == 1)
                why = TEMPOFF_UNSUPPORTED;
            else if (failed)
                why = TEMPOFF_PIPE;
            else if (run->QueueFailed)
                why = TEMPOFF_QUEUE;
            else if (run->Started > 0)
                why = TEMPOFF_ENDED;
            if (why != (ULONG)-1) {
                /* no figure of this run stays on screen */
                for (int u = 0; u < MAX_UNITS; u++)
                    ForgetTemperature(u);
                SmartmonError = run->SmartmonError.load();
                WinPostMsg(mainwin, WM_TEMPOFF, MPFROMLONG(why), MPVOID);
            }
        }
        run->Stopped = TRUE;
        if (CurrentRun == run) {
            CurrentRun = NULL;
            run->Refs--;
        }
    }
    Logit("Smartmon thread ending\n");
    missing = run->NumUnitsNotReportingTemp.exchange(0);
    NumUnitsNotReportingTemp -= missing;

    SetThisRun(NULL);
    WinDestroyMsgQueue(hmqf);
    WinTerminate(habf);
    DosUnsetExceptionHandler(&reg);
    ReleaseRun(run);
}

void StopSMThread(void)
{
    SMRUN* run;
    PID pid;
    APIRET rc;
    char temp[200];

    Logit("Stopping SmartMonitor Thread\n");
    {
        std::lock_guard<std::mutex> hold(RunLock);
        run = CurrentRun;
        if (run)
            run->Stopped = TRUE;
        CurrentRun = NULL; /* its reference passes to this stop */
    }

    /* every tool still running, also those that have not reported yet:
       nothing else would end them. No reading outlives the stop, so a
       restart in the other scale shows none of the old figures. */
    for (int k = 0; k < MAX_UNITS; k++) {
        if (!UNIT_VALID(k))
            continue;
        pid = LoadField(sd[k].Pid);
        if (pid == 0) {
            ForgetTemperature(k);
            continue;
        }
        snprintf(temp, sizeof temp, "Unit %d%s [%.40s] Stopping smartmon PID %d\n", UNIT_CHANNEL(k), UNIT_LETTERS(k),
                 sd[k].Model, (int)pid);
        Logit(temp);
        ForgetTemperature(k);
        rc = DosKillProcess(DKP_PROCESS, pid);
        StoreField(sd[k].Pid, 0);
        if (rc != 0) {
            snprintf(temp, sizeof temp, "DosKillProcess(DKP_PROCESS, %d) rc = %d for %.40s\n", (int)pid, (int)rc,
                     sd[k].Model);
            Logit(temp);
        }
    }

    if (run) {
        /* the reader posts hevEnded once the last end is seen; bounded: a
           tool that does not die must not hold the window */
        if (run->NumSmartmon > 0 || run->QueueOpen) {
            Logit("Waiting for SmartMonitor thread to stop\n");
            if (DosWaitEventSem(run->hevEnded, STOP_WAIT_MS) != 0)
                Logit("SmartMonitor tools did not end in time\n");
        }
        ClosePipe(run);
        ReleaseRun(run);
    }
    hPipe = NULLHANDLE;
}
