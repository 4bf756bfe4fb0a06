/*
 * smrun.h - one temperature monitoring run, as the monitor thread, the
 * queue reader, report handling and the stop share it.
 *
 * Every run has its own pipe, queue, reader and counts, so the end of an
 * old run can never close the next run's pipe, lower its count or post
 * WM_TEMPOFF for it. The globals of vantrel.h show the current run: hPipe
 * and hqueue its handles, SmartmonError its error, and NumSmartmon and
 * NumUnitsNotReportingTemp the sums over the runs still going.
 */
#ifndef SMRUN_H
#define SMRUN_H

#include <atomic>
#include <mutex>

#include "vantrel.h"

typedef struct _SMRUN {
    HPIPE hPipe;
    std::atomic<BOOL> PipeOpen;     /* cleared by whoever closes it, once */
    std::mutex PipeClosing;         /* held while it is being closed */
    HQUEUE hqueue;
    std::atomic<BOOL> QueueOpen;    /* set with the queue, cleared by the reader */
    HEV hevPipe;                    /* posted by the pipe when a client comes */
    HEV hevEnded;                   /* posted once the queue is closed: the stop waits on it */
    std::atomic<LONG> NumSmartmon;  /* this run's sessions not yet seen to end */
    std::atomic<BOOL> SmartmonError;
    std::atomic<LONG> NumUnitsNotReportingTemp;
    std::atomic<BOOL> Stopped;      /* stopped or ended; changed under RunLock */
    std::atomic<LONG> Refs;         /* CurrentRun, the monitor thread, the reader, a stop */
    BOOL QueueFailed;               /* the start phase could not watch the tools' ends */
    LONG Started;                   /* sessions started, by the monitor thread */
    ULONG TempCheckTime;            /* the settings the run was started with */
    BOOL TempInC;
    BOOL Valid[MAX_UNITS];          /* the units it watches, taken at its start: the window
                                       thread keeps rewriting the unit table's option bits */
    ULONG SessId[MAX_UNITS];        /* each unit's session and tool, under RunLock */
    PID SessPid[MAX_UNITS];
} SMRUN;

/*
 * RunLock orders the hand-over between runs: a stop marks the run stopped
 * under it, and everything a run does to the shared unit table and the
 * current-run globals (session starts, reports, WM_TEMPOFF) checks that
 * mark under it first.
 */
extern std::mutex RunLock;
extern SMRUN* CurrentRun;            /* under RunLock */
extern std::atomic<ULONG> StaleAt[MAX_UNITS];  /* run.cpp: when each reading goes stale */
extern std::atomic<BOOL> Silent[MAX_UNITS];    /* run.cpp: a unit whose tool went silent */
/* the run whose monitor thread calls, or NULL on any other thread */
SMRUN* ThisRun(void);
void SetThisRun(SMRUN* run);

void ReleaseRun(SMRUN* run);

/* unit table fields that cross threads */
static inline ULONG LoadField(ULONG& field)
{
    return std::atomic_ref<ULONG>(field).load();
}

static inline void StoreField(ULONG& field, ULONG value)
{
    std::atomic_ref<ULONG>(field).store(value);
}

/* logs a report that is not taken, with its first bytes */
void RejectReport(const char* Message, ULONG NumBytes, const char* why);

/* a unit's reading: kept with the time it goes stale, or forgotten */
void NoteTemperature(int u, ULONG value, ULONG minutes);
void ForgetTemperature(int u);

#endif /* SMRUN_H */
