/*
 * report.cpp - ProcessMessage: one report from the pipe, "unit<TAB>text
 * <TAB>temperature<TAB>reallocated blocks" or "unit<TAB>N/A". A temperature
 * goes into the unit table; "N/A" ends that unit's tool.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>

#include "smrun.h"

#define FIELD_MAX 50

/* the field at *pos, up to the next tab or the end; longer fields are cut
   to what work holds */
static void NextField(const char* Message, ULONG NumBytes, ULONG* pos, char* work)
{
    ULONG n = 0;
    ULONG p = *pos;

    while (p < NumBytes && Message[p] != '\t') {
        if (n < FIELD_MAX - 1)
            work[n++] = Message[p];
        p++;
    }
    work[n] = '\0';
    *pos = p + 1;
}

/* decimal: leading white space, a sign, digits up to the first other
   character; no digits read as 0, too many as the nearest LONG */
static LONG FieldNumber(const char* work)
{
    long long value = 0;
    int negative = 0;

    while (isspace((unsigned char)*work))
        work++;
    if (*work == '+' || *work == '-')
        negative = *work++ == '-';
    while (isdigit((unsigned char)*work)) {
        if (value <= (long long)INT32_MAX + 1)
            value = value * 10 + (*work - '0');
        work++;
    }
    if (negative)
        value = -value;
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return (LONG)value;
}

static int IsNotAvailable(const char* work)
{
    return toupper((unsigned char)work[0]) == 'N' && work[1] == '/' && toupper((unsigned char)work[2]) == 'A' &&
           work[3] == '\0';
}

void ProcessMessage(char* Message, ULONG NumBytes)
{
    char work[FIELD_MAX];
    char temp[200];
    ULONG pos = 0;
    LONG u;
    PID pid;
    APIRET rc;
    ULONG Temperature;
    ULONG ReallocatedBlocks;
    BOOL inC;

    NextField(Message, NumBytes, &pos, work);
    u = FieldNumber(work);
    NextField(Message, NumBytes, &pos, work);

    /* a report that comes after its run was stopped belongs to no one */
    SMRUN* run = ThisRun();
    std::lock_guard<std::mutex> hold(RunLock);
    if (run && run->Stopped)
        return;

    if (IsNotAvailable(work)) {
        if (u < 0 || u > 15) {
            Logit("KillProcess couldn't find unit to kill\n");
            return;
        }
        pid = LoadField(sd[u].Pid);
        snprintf(temp, sizeof temp, "Unit %d%s [%.40s] does not report temperature. Smartmon PID %d stopped\n",
                 (int)UNIT_CHANNEL(u), UNIT_LETTERS(u), sd[u].Model, (int)pid);
        Logit(temp);
        ForgetTemperature(u);
        /* a Pid of 0 (the tool is gone already) is refused by the kill */
        rc = DosKillProcess(DKP_PROCESS, pid);
        StoreField(sd[u].Pid, 0);
        if (rc != 0) {
            snprintf(temp, sizeof temp, "DosKillProcess(DKP_PROCESS, %d) rc = %d for %.40s\n", (int)pid, (int)rc,
                     sd[u].Model);
            Logit(temp);
        }
        NumUnitsNotReportingTemp++;
        if (run)
            run->NumUnitsNotReportingTemp++;
        return;
    }

    if (u < 0 || u > 15)
        return;
    NextField(Message, NumBytes, &pos, work);
    Temperature = (ULONG)FieldNumber(work);
    NextField(Message, NumBytes, &pos, work);
    ReallocatedBlocks = (ULONG)FieldNumber(work);
    NoteTemperature(u, Temperature, run ? run->TempCheckTime : TempCheckTime);
    StoreField(sd[u].ReallocatedBlocks, ReallocatedBlocks);
    if (ReallocatedBlocks != 0) {
        inC = run ? run->TempInC : TempInC;
        snprintf(temp, sizeof temp, "Unit %d%s [%.40s] at %d\xF8%s has %d reallocated blocks\n", (int)UNIT_CHANNEL(u),
                 UNIT_LETTERS(u), sd[u].Model, (int)Temperature, inC ? "C" : "F", (int)ReallocatedBlocks);
        Logit(temp);
    }
}
