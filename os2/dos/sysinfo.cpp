// DosQuerySysInfo: the millisecond count, on the stand-in's clock so a test
// in manual mode sees the time it has stepped.
#include "os2/dos/clock.h"
#include "os2.h"

extern "C" APIRET APIENTRY DosQuerySysInfo(ULONG iStart, ULONG iLast, PVOID pBuf, ULONG cbBuf) {
    if (iStart != QSV_MS_COUNT || iLast != QSV_MS_COUNT) return ERROR_INVALID_PARAMETER;
    if (!pBuf || cbBuf < sizeof(ULONG)) return ERROR_BUFFER_OVERFLOW;
    *static_cast<ULONG*>(pBuf) = (ULONG)os2::clock::NowMs();
    return NO_ERROR;
}
