/*
 * report.cpp - ProcessMessage: one report from the pipe, "unit<TAB>text
 * <TAB>temperature<TAB>reallocated blocks" or "unit<TAB>N/A". A temperature
 * goes into the unit table; "N/A" ends that unit's tool.
 */
#include <ctype.h>
#include <stdint.h>
#include <stdio.h>

#include "temperature/smrun.h"

#define FIELD_MAX 50

/* what a number field may hold: any 32-bit pattern, signed or not */
#define NUMBER_MIN (-2147483648LL)
#define NUMBER_MAX 4294967295LL

/* the field at *pos, up to the next tab or the end; longer fields are cut
   to what work holds. FALSE when no field starts there, or it was cut. */
static BOOL NextField(const char* Message, ULONG NumBytes, ULONG* pos, char* work)
{
    ULONG n = 0;
    ULONG p = *pos;
    BOOL whole = p <= NumBytes;

    while (p < NumBytes && Message[p] != '\t') {
        if (n < FIELD_MAX - 1)
            work[n++] = Message[p];
        else
            whole = FALSE;
        p++;
    }
    work[n] = '\0';
    *pos = p + 1;
    return whole;
}

/* decimal: leading white space, a sign, digits up to the first other
   character. FALSE without a digit, or for a value no 32-bit word holds. */
static BOOL FieldNumber(const char* work, long long* out)
{
    long long value = 0;
    int negative = 0;
    int digits = 0;

    while (isspace((unsigned char)*work))
        work++;
    if (*work == '+' || *work == '-')
        negative = *work++ == '-';
    while (isdigit((unsigned char)*work)) {
        if (value <= NUMBER_MAX)
            value = value * 10 + (*work - '0');
        digits++;
        work++;
    }
    if (negative)
        value = -value;
    if (digits == 0 || value < NUMBER_MIN || value > NUMBER_MAX)
        return FALSE;
    *out = value;
    return TRUE;
}

static int IsNotAvailable(const char* work)
{
    return toupper((unsigned char)work[0]) == 'N' && work[1] == '/' && toupper((unsigned char)work[2]) == 'A' &&
           work[3] == '\0';
}

/* a report that cannot be taken is logged with its first bytes, shown
   plainly, and changes nothing */
void RejectReport(const char* Message, ULONG NumBytes, const char* why)
{
    char shown[64];
    char temp[200];
    ULONG n = 0;

    for (ULONG i = 0; i < NumBytes && n < sizeof shown - 3; i++) {
        unsigned char c = (unsigned char)Message[i];
        if (c == '\t') {
            shown[n++] = '\\';
            shown[n++] = 't';
        } else
            shown[n++] = c < 0x20 || c == 0x7F ? '.' : (char)c;
    }
    shown[n] = '\0';
    snprintf(temp, sizeof temp, "Report rejected, %s: \"%s\"%s\n", why, shown, n < NumBytes ? "..." : "");
    Logit(temp);
}

void ProcessMessage(char* Message, ULONG NumBytes)
{
    char work[FIELD_MAX];
    char temp[200];
    ULONG pos = 0;
    LONG u;
    long long number;
    PID pid;
    APIRET rc;
    ULONG Temperature;
    ULONG ReallocatedBlocks;
    BOOL inC;
    BOOL na;

    /* only what the tool reports reaches the row: a report with a field
       missing or a number that does not fit is no reading at all */
    if (!NextField(Message, NumBytes, &pos, work) || !FieldNumber(work, &number)) {
        RejectReport(Message, NumBytes, "the unit is no number");
        return;
    }
    u = number < 0 || number > 15 ? -1 : (LONG)number;
    NextField(Message, NumBytes, &pos, work);
    na = IsNotAvailable(work);
    if (!na) {
        if (!NextField(Message, NumBytes, &pos, work) || !FieldNumber(work, &number)) {
            RejectReport(Message, NumBytes, "no temperature");
            return;
        }
        Temperature = (ULONG)number;
        if (!NextField(Message, NumBytes, &pos, work) || !FieldNumber(work, &number)) {
            RejectReport(Message, NumBytes, "no count of reallocated blocks");
            return;
        }
        ReallocatedBlocks = (ULONG)number;
    }

    /* a report that comes after its run was stopped belongs to no one */
    SMRUN* run = ThisRun();
    std::lock_guard<std::mutex> hold(RunLock);
    if (run && run->Stopped)
        return;

    if (na) {
        if (u < 0) {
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

    if (u < 0)
        return;
    NoteTemperature(u, Temperature, run ? run->TempCheckTime : TempCheckTime);
    StoreField(sd[u].ReallocatedBlocks, ReallocatedBlocks);
    if (ReallocatedBlocks != 0) {
        inC = run ? run->TempInC : TempInC;
        snprintf(temp, sizeof temp, "Unit %d%s [%.40s] at %d\xF8%s has %d reallocated blocks\n", (int)UNIT_CHANNEL(u),
                 UNIT_LETTERS(u), sd[u].Model, (int)Temperature, inC ? "C" : "F", (int)ReallocatedBlocks);
        Logit(temp);
    }
}
