/*
 * vantrel.h - the records, globals and constants shared by the whole
 * program. Start reading at app/main.cpp; the unit table is in
 * disk/units.cpp, the window in ui/window.cpp.
 */
#ifndef VANTREL_H
#define VANTREL_H

#include <atomic>

#include "os2.h"

/* ------------------------------------------------------------------ */
/* Disk access: the unit table                                         */
/* ------------------------------------------------------------------ */

#define MAX_UNITS 16

#define UNIT_PRESENT 0x01
#define UNIT_SMARTCAPABLE 0x02
#define UNIT_SMARTFAILED 0x04
/* the next counters answer only primes the totals (after a failed request) */
#define UNIT_PRIME 0x08
/* the disk went away or was replaced: its status is asked once it answers */
#define UNIT_SMARTAGAIN 0x10
/* the log has said that this user may not ask the disk for its status */
#define UNIT_NORIGHT 0x20

#define NO_TEMPERATURE 0xFFFFFFFFu

typedef struct _STATSDATA {
    char Model[41];
    UCHAR Options;
    USHORT Flags;
    USHORT Port;
    USHORT AltPort;
    USHORT IRQ;
    ULONG Temperature;
    ULONG ReallocatedBlocks;
    PID Pid;
    ULONG TotalReadOperations;
    ULONG TotalWriteOperations;
    ULONG TotalErrors;
    ULONG TotalSectorsRead;
    ULONG TotalSectorsWritten;
    ULONG CurrentReadOps;
    ULONG CurrentWriteOps;
    ULONG CurrentErrors;
    ULONG CurrentKBsRead;
    ULONG CurrentKBsWrite;
} STATSDATA;

extern STATSDATA sd[MAX_UNITS];
/* 40 characters and the terminator: a 40-character model fits whole */
extern char Model[MAX_UNITS][41];
extern LONG NumUnits;

/* the valid-unit rule: present and not a packet-interface device */
#define UNIT_VALID(u) ((sd[u].Options & UNIT_PRESENT) && !(sd[u].Flags & 0x0001))
#define UNIT_CHANNEL(u) ((u) / 2)
#define UNIT_LETTER(u) (((u) & 1) ? 's' : 'm')
#define UNIT_LETTERS(u) (((u) & 1) ? "s" : "m")

/* ------------------------------------------------------------------ */
/* Disk access: the driver interface                                   */
/* ------------------------------------------------------------------ */

#define DRIVER_DEVICE "\\DEV\\IBMS506$"

#define DSKSP_CAT_GENERIC 0x90
#define DSKSP_GEN_GET_COUNTERS 0x40
#define DSKSP_GEN_GET_UNIT_INFO 0x41
#define DSKSP_GEN_GET_IDENTIFY 0x42
#define DSKSP_CAT_SMART 0x80
#define DSKSP_SMART_GETSTATUS 0x23

#define DRV_NO_DEVICE 0xFF02
#define DRV_NOT_SUPPORTED 0xFF03
/* the disk would answer, but this user may not ask it */
#define DRV_NO_RIGHT 0xFF10

#pragma pack(push, 1)
typedef struct _DSKSP_CommandParameters {
    BYTE byPhysicalUnit;
} DSKSP_CommandParameters;

typedef struct _IDENTIFYDATA {
    BYTE Reserved0[54];
    BYTE ModelNum[40];
    BYTE Reserved1[512 - 94];
} IDENTIFYDATA;

typedef struct _UnitInformationData {
    USHORT wRevisionNumber;
    union {
        struct {
            USHORT wTFBase;
            USHORT wDevCtl;
        } rev0;
        ULONG dTFBase;
    };
    USHORT wIRQ;
    USHORT wFlags;
    BYTE byPIO_Mode;
    BYTE byDMA_Mode;
    ULONG UnitFlags1;
    USHORT UnitFlags2;
} UnitInformationData;

typedef struct _DeviceCountersData {
    USHORT wRevisionNumber;
    ULONG TotalReadOperations;
    ULONG TotalWriteOperations;
    ULONG TotalWriteErrors;
    ULONG TotalReadErrors;
    ULONG TotalSeekErrors;
    ULONG TotalSectorsRead;
    ULONG TotalSectorsWritten;
    ULONG TotalBMReadOperations;
    ULONG TotalBMWriteOperations;
    ULONG ByteMisalignedBuffers;
    ULONG TransfersAcross64K;
    USHORT TotalBMStatus;
    USHORT TotalBMErrors;
    ULONG TotalIRQsLost;
    USHORT TotalDRQsLost;
    USHORT TotalBusyErrors;
    USHORT TotalBMStatus2;
    USHORT TotalChipStatus;
    USHORT ReadErrors[4];
    USHORT WriteErrors[2];
    USHORT SeekErrors[2];
} DeviceCountersData;
#pragma pack(pop)

static_assert(sizeof(IDENTIFYDATA) == 512, "identify block");
static_assert(sizeof(UnitInformationData) == 18, "unit information record");
static_assert(sizeof(DeviceCountersData) == 78, "counters record");

extern HFILE hDevice;
extern DSKSP_CommandParameters Parms;
extern ULONG PLen;
extern IDENTIFYDATA Id;
extern ULONG IDLen;
extern UnitInformationData UnitInfo;
extern ULONG UnitInfoLen;

void GetValidUnits(void);
void GetUnitStats(void);
void PrimeUnitStats(void);
extern LONG SmartCheckCounter;

/* ------------------------------------------------------------------ */
/* Application core                                                    */
/* ------------------------------------------------------------------ */

extern HAB hab;
extern HMQ hmq;
extern LONG resetini;
extern LONG logdiscovery;
extern char SearchResult[260];
extern BOOL SmartmonFound;

/* the program's main body (app/main.cpp); the executable's main calls it */
int VantrelMain(int argc, char* argv[]);
/* every global to its start value (globals.cpp), before VantrelMain */
void InitGlobals(void);

void Logit(const char* text);

#define OPT_SMARTCHECK 0x01
#define OPT_ONTOP 0x02
#define OPT_TITLEBAR 0x04
#define OPT_SMARTLOG 0x08
#define OPT_TEMPCHECK 0x10

#define APP_NAME "Vantrel"

extern LONG options;
extern ULONG update;
extern ULONG TempCheckTime;
extern BOOL TempInC;
/* temperature checking went off for a failure the user did not cause:
   the profile keeps it on, so the next start tries again */
extern BOOL TempCheckKept;

/* profile restore at window start, save at close */
void RestoreSettings(HWND hwnd);
void SaveSettings(HWND hwnd);

/* ------------------------------------------------------------------ */
/* Monitor window                                                      */
/* ------------------------------------------------------------------ */

#define IDD_MAIN 1
#define IDD_SETUP 2
#define IDD_ABOUT 3
#define ID_POPUPMENU 4
#define ID_ACCELTABLE 1
#define ID_ICON 1

#define IDM_ONTOP 1
#define IDM_TITLEBAR 2
#define IDM_SETUP 3
#define IDM_ABOUT 4
#define IDM_EXIT 5

#define ID_GROUPBOX 200
#define ID_VAL_DEVICE 201
#define ID_VAL_READS 202
#define ID_VAL_WRITES 203
#define ID_VAL_KBREAD 204
#define ID_VAL_KBWRITE 205
#define ID_VAL_ERRORS 206
#define ID_VAL_SMART 207
#define ID_VAL_TEMP 208
#define ID_LBL_DEVICE 301
#define ID_LBL_READS 302
#define ID_LBL_WRITES 303
#define ID_LBL_KBREAD 304
#define ID_LBL_KBWRITE 305
#define ID_LBL_ERRORS 306
#define ID_LBL_SMART 307
#define ID_LBL_TEMP 308

#define ID_VERSION 298

#define ID_SMART_YES 250
#define ID_SMART_NO 251
#define ID_REFRESH 252
#define ID_SMARTLOG 254
#define ID_TEMPCHECK 255
#define ID_TEMPTIME 256
#define ID_TEMPMINS 257
#define ID_TEMPGROUP 258
#define ID_DISPLAYIN 259
#define ID_CELSIUS 260
#define ID_FAHRENHEIT 261

#define ID_UPDATETIMER 1
#define ID_FLOATTIMER 500
#define WM_TEMPOFF (WM_USER + 1)
/* WM_TEMPOFF's mp1: why monitoring stopped; mp2 a result code where one
   tells more */
#define TEMPOFF_UNSUPPORTED 0 /* no disk reports, or a tool failed (SmartmonError) */
#define TEMPOFF_PIPE 1        /* reading the pipe failed */
#define TEMPOFF_QUEUE 2       /* the tools' ends could not be watched */
#define TEMPOFF_ENDED 3       /* every tool ended by itself */
#define TEMPOFF_NOPIPE 4      /* the pipe could not be created */

extern HWND mainwin;
extern HWND hpopup;
extern HACCEL haccel;
extern LONG CharWidth;
extern LONG CharHeight;

MRESULT EXPENTRY ClientWndProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT InitWindow(HWND hwnd);
void ResizeWindow(HWND hwnd);
void ShowTitleBar(HWND hwnd, ULONG show, ULONG resize);

extern LONG first;
extern LONG SMARTfail;
extern LONG oldSMARTfail;
extern RGB2 rgb2;
void UpdateDisplay(HWND hwnd);

void UpdateTempRow(HWND hwnd);
/* one cell of a row: column k of msg, size bytes in all */
void PutCell(char* msg, size_t size, int k, const char* field, size_t len);
void PutRateCell(char* msg, size_t size, int k, ULONG value);
void PutDeviceCell(char* msg, size_t size, int k, int u);
void PutTempCell(char* msg, size_t size, int k, BOOL known, LONG t, BOOL inC);

/* WM_TEMPOFF handled, counted so a Setup dialog open meanwhile sees it */
extern LONG TempOffCount;
void Setup(HWND hwnd);
MRESULT EXPENTRY SetupDlgProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT EXPENTRY AboutProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

extern std::atomic<LONG> FloatWindowRunning;
extern LONG idlecount;
extern std::atomic<HWND> hwndPopUp;
void FloatWindow(void* arg);
void EndFloatWindow(void);
MRESULT EXPENTRY fnFloatHelp(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

/* ------------------------------------------------------------------ */
/* Temperature monitoring                                              */
/* ------------------------------------------------------------------ */

#define SMARTMON_PIPE "\\PIPE\\IBMHDD"
#define SMARTMON_QUEUE "\\QUEUES\\SMTHREAD"
#define SMARTMON_EXE "smartmon.exe"

extern HPIPE hPipe;
extern HQUEUE hqueue;
extern std::atomic<LONG> NumSmartmon;
extern std::atomic<BOOL> SmartmonError;
extern std::atomic<LONG> NumUnitsNotReportingTemp;

void StartSMThread(void);
void StopSMThread(void);
void SmartMonitor(void* arg);
void ProcessMessage(char* Message, ULONG NumBytes);
void QueueReader(void* arg);
/* unit u's reading as the row shows it: FALSE when it has none, or when its
   tool has not reported for three of its intervals */
BOOL UnitTemperature(int u, LONG* value);

#endif /* VANTREL_H */
