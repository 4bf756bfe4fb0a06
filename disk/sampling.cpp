/*
 * sampling.cpp - GetUnitStats: once per refresh, turns the driver's
 * cumulative counters into per-second figures and, about once an hour,
 * polls each disk's S.M.A.R.T. status.
 */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "vantrel.h"

LONG SmartCheckCounter;

/* per second over one interval of ms milliseconds; the product is formed
   in 64 bits so a large difference does not wrap before the division */
static ULONG PerSecond(ULONG diff, ULONG ms)
{
    return (ULONG)((uint64_t)diff * 1000 / ms);
}

static void PollSmart(int u)
{
    STATSDATA* s = &sd[u];
    char line[160];
    ULONG value = 0;
    ULONG DataLen = sizeof value;
    APIRET rc;

    PLen = sizeof Parms;
    rc = DosDevIOCtl(hDevice, DSKSP_CAT_SMART, DSKSP_SMART_GETSTATUS, &Parms, PLen, &PLen, &value, DataLen,
                     &DataLen);
    if (rc == DRV_NO_RIGHT) {
        if (!(s->Options & UNIT_NORIGHT)) {
            snprintf(line, sizeof line, "Unit %d%c [%.40s] cannot be asked for its SMART status: no right to the disk\n",
                     UNIT_CHANNEL(u), UNIT_LETTER(u), s->Model);
            Logit(line);
        }
        s->Options = (UCHAR)((s->Options | UNIT_NORIGHT) & ~(UNIT_SMARTCAPABLE | UNIT_SMARTAGAIN));
        return;
    }
    if (rc == DRV_NOT_SUPPORTED) {
        s->Options &= ~(UNIT_SMARTCAPABLE | UNIT_SMARTAGAIN);
        return;
    }
    if (rc != NO_ERROR)
        return;  /* a failed request is no answer: the bits stay */

    s->Options &= ~UNIT_SMARTAGAIN;
    s->Options |= UNIT_SMARTCAPABLE;
    if (value != 0)
        s->Options |= UNIT_SMARTFAILED;
    else
        s->Options &= ~UNIT_SMARTFAILED;
    if (options & OPT_SMARTLOG) {
        snprintf(line, sizeof line,
                 value != 0 ? "Unit %d%c [%.40s] has failed SMART check\n" : "Unit %d%c [%.40s] reports SMART OK\n",
                 UNIT_CHANNEL(u), UNIT_LETTER(u), s->Model);
        Logit(line);
    }
}

/* ms 0: only the totals are taken, the figures stay as they are */
static void ReadCounters(int u, ULONG ms)
{
    STATSDATA* s = &sd[u];
    DeviceCountersData Counters;
    ULONG CountersLen = sizeof Counters;
    ULONG errors;
    APIRET rc;

    memset(&Counters, 0, sizeof Counters);
    PLen = sizeof Parms;
    rc = DosDevIOCtl(hDevice, DSKSP_CAT_GENERIC, DSKSP_GEN_GET_COUNTERS, &Parms, PLen, &PLen, &Counters,
                     CountersLen, &CountersLen);
    if (rc != NO_ERROR) {
        /* nothing is known about this interval; the next answer only
           primes, so no figure spans two intervals */
        s->Options |= UNIT_PRIME;
        if (rc == DRV_NO_DEVICE)
            s->Options |= UNIT_SMARTAGAIN;
        if (ms == 0)
            return;
        s->CurrentReadOps = 0;
        s->CurrentWriteOps = 0;
        s->CurrentErrors = 0;
        s->CurrentKBsRead = 0;
        s->CurrentKBsWrite = 0;
        return;
    }

    /* unsigned differences: a counter that wrapped still counts right */
    errors = Counters.TotalWriteErrors + Counters.TotalReadErrors + Counters.TotalSeekErrors;
    if (s->Options & UNIT_PRIME) {
        s->Options &= ~UNIT_PRIME;
        if (ms != 0) {
            s->CurrentReadOps = 0;
            s->CurrentWriteOps = 0;
            s->CurrentErrors = 0;
            s->CurrentKBsRead = 0;
            s->CurrentKBsWrite = 0;
        }
    } else if (ms != 0) {
        s->CurrentReadOps = PerSecond(Counters.TotalReadOperations - s->TotalReadOperations, ms);
        s->CurrentWriteOps = PerSecond(Counters.TotalWriteOperations - s->TotalWriteOperations, ms);
        s->CurrentErrors = PerSecond(errors - s->TotalErrors, ms);
        s->CurrentKBsRead = PerSecond((Counters.TotalSectorsRead - s->TotalSectorsRead) / 2, ms);
        s->CurrentKBsWrite = PerSecond((Counters.TotalSectorsWritten - s->TotalSectorsWritten) / 2, ms);
    }

    s->TotalReadOperations = Counters.TotalReadOperations;
    s->TotalWriteOperations = Counters.TotalWriteOperations;
    s->TotalSectorsRead = Counters.TotalSectorsRead;
    s->TotalSectorsWritten = Counters.TotalSectorsWritten;
    s->TotalErrors = errors;
}

/* when the refresh timer starts anew: the next figures cover exactly one
   period from now */
void PrimeUnitStats(void)
{
    for (int u = 0; u < MAX_UNITS; u++) {
        Parms.byPhysicalUnit = (BYTE)(0x80 + u);
        if (UNIT_VALID(u))
            ReadCounters(u, 0);
    }
}

void GetUnitStats(void)
{
    ULONG ms = update < 1000 ? 1000 : update;  /* never a zero divisor */
    BOOL DoSmartCheck = (SmartCheckCounter == 0);

    /* a cycle is P + 1 calls: the first call polls, then every (P+1)-th */
    if (SmartCheckCounter != 0) {
        ULONG P = 3600 / (ms / 1000);
        if (SmartCheckCounter >= (LONG)P)
            SmartCheckCounter = -1;
    }
    SmartCheckCounter++;

    for (int u = 0; u < MAX_UNITS; u++) {
        Parms.byPhysicalUnit = (BYTE)(0x80 + u);
        if (!UNIT_VALID(u))
            continue;
        if ((options & OPT_SMARTCHECK) && (DoSmartCheck || (sd[u].Options & UNIT_SMARTAGAIN)))
            PollSmart(u);
        ReadCounters(u, ms);
    }
}
