/*
 * discovery.cpp - GetValidUnits: probes the sixteen driver units once at
 * start-up, fills the unit table and the Model list, and logs what it
 * found (every probe with -logdiscovery, the count always).
 */
#include <stdio.h>
#include <string.h>

#include "vantrel.h"

/* Builds the unit's model text from the identify block: the characters
   come in swapped pairs, runs of blanks collapse to one, and no blank is
   left at either end. */
static void TakeModel(char* out)
{
    BOOL LastBlank = TRUE;  /* a field's leading blanks are dropped */
    int k = 0;

    for (int j = 0; j < 40; j++) {
        char c = (char)Id.ModelNum[j ^ 1];
        if (LastBlank && c == ' ')
            continue;
        out[k++] = c;
        LastBlank = (c == ' ');
    }
    if (k > 0 && out[k - 1] == ' ')
        k--;
    out[k] = '\0';
}

static void LogUnit(const char* fmt, int u, ULONG value)
{
    char line[100];

    snprintf(line, sizeof line, fmt, UNIT_CHANNEL(u), UNIT_LETTER(u), (unsigned)value);
    Logit(line);
}

void GetValidUnits(void)
{
    char line[100];
    APIRET rc;
    int u, k;

    for (u = 0; u < MAX_UNITS; u++) {
        STATSDATA* s = &sd[u];

        Parms.byPhysicalUnit = (BYTE)(0x80 + u);
        if (logdiscovery)
            LogUnit("Testing unit %d%c (0x%02x)\n", u, 0x80 + u);

        /* the lengths go back to the records' sizes, whatever a previous
           answer wrote into them */
        memset(&Id, 0, sizeof Id);
        PLen = sizeof Parms;
        IDLen = sizeof Id;
        rc = DosDevIOCtl(hDevice, DSKSP_CAT_GENERIC, DSKSP_GEN_GET_IDENTIFY, &Parms, PLen, &PLen, &Id, IDLen,
                         &IDLen);
        if (logdiscovery)
            LogUnit("Unit %d%c DosDevIOCtl rc = 0x%04x\n", u, rc);

        if (rc == DRV_NOT_SUPPORTED)
            break;  /* nothing beyond this unit is worth probing */
        if (rc == DRV_NO_DEVICE) {
            s->Options &= ~UNIT_PRESENT;
            if (logdiscovery)
                LogUnit("Unit %d%c is not present\n", u, 0);
            continue;
        }

        s->Options |= UNIT_PRESENT;
        if (logdiscovery)
            LogUnit("Unit %d%c is present\n", u, 0);

        TakeModel(s->Model);
        if (logdiscovery) {
            snprintf(line, sizeof line, "Unit %d%c is [%.40s]\n", UNIT_CHANNEL(u), UNIT_LETTER(u), s->Model);
            Logit(line);
        }

        /* a failed request leaves zeros, never the previous unit's record */
        memset(&UnitInfo, 0, sizeof UnitInfo);
        PLen = sizeof Parms;
        UnitInfoLen = sizeof UnitInfo;
        rc = DosDevIOCtl(hDevice, DSKSP_CAT_GENERIC, DSKSP_GEN_GET_UNIT_INFO, &Parms, PLen, &PLen, &UnitInfo,
                         UnitInfoLen, &UnitInfoLen);
        if (logdiscovery)
            LogUnit("Unit %d%c DosDevIOCtl rc2 = 0x%04x\n", u, rc);

        s->Flags = UnitInfo.wFlags;
        s->Port = UnitInfo.rev0.wTFBase;
        s->IRQ = UnitInfo.wIRQ;
        s->AltPort = 0;
        s->Temperature = NO_TEMPERATURE;
        s->Pid = 0;
        s->TotalReadOperations = 0;
        s->TotalWriteOperations = 0;
        s->TotalErrors = 0;
        s->TotalSectorsRead = 0;
        s->TotalSectorsWritten = 0;

        if (logdiscovery) {
            snprintf(line, sizeof line, "Unit %d%c Flags=0x%04x Port=0x%04x, IRQ=%d\n", UNIT_CHANNEL(u),
                     UNIT_LETTER(u), (unsigned)s->Flags, (unsigned)s->Port, (int)s->IRQ);
            Logit(line);
        }
    }

    for (u = 0, k = 0; u < MAX_UNITS; u++) {
        if (UNIT_VALID(u)) {
            memcpy(Model[k], sd[u].Model, sizeof Model[k]);
            k++;
        }
    }
    NumUnits = k;

    snprintf(line, sizeof line, "Found %d valid unit%c\n", (int)NumUnits, NumUnits == 1 ? ' ' : 's');
    Logit(line);
}
