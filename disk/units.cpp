/*
 * units.cpp - the unit table and the driver's request buffers.
 * Discovery (discovery.cpp) fills the table once at start-up; sampling
 * (sampling.cpp) refreshes its figures on every tick.
 */
#include "vantrel.h"

/* start values: InitGlobals (app/globals.cpp) */
STATSDATA sd[MAX_UNITS];
char Model[MAX_UNITS][41];
LONG NumUnits;

HFILE hDevice;
DSKSP_CommandParameters Parms;
ULONG PLen;
IDENTIFYDATA Id;
ULONG IDLen;
UnitInformationData UnitInfo;
ULONG UnitInfoLen;
