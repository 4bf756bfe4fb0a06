/*
 * log.cpp - Logit: the diagnostic log "vantrel.log" in the current
 * directory. Each entry is one open, append and close, so the file may be
 * read, moved or deleted while the program runs; entries that cannot be
 * written are dropped without a word. In a folder others may write to, the
 * system opens only a plain file of the user's own (never a planted link).
 */
#include <mutex>
#include <stdio.h>
#include <time.h>

#include "vantrel.h"

/* every thread logs; one entry at a time keeps entries whole */
static std::mutex LogLock;

/* bytes per write; what does not fit goes in the next */
#define LOG_BUFFER 4096

static void Put(HFILE hf, char* buf, ULONG* used, char c)
{
    ULONG written;

    if (*used == LOG_BUFFER) {
        DosWrite(hf, buf, *used, &written);
        *used = 0;
    }
    buf[(*used)++] = c;
}

void Logit(const char* text)
{
    std::lock_guard<std::mutex> hold(LogLock);
    char dest[20];
    char buf[LOG_BUFFER];
    ULONG used = 0, written, action, pos;
    time_t ltime;
    struct tm* newtime;
    HFILE hf;

    time(&ltime);
    newtime = localtime(&ltime);
    if (newtime == NULL || strftime(dest, sizeof dest, "%Y-%m-%d %H:%M:%S", newtime) == 0)
        dest[0] = '\0';

    if (DosOpen("vantrel.log", &hf, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS | OPEN_ACTION_CREATE_IF_NEW,
                OPEN_ACCESS_WRITEONLY | OPEN_SHARE_DENYNONE | OPEN_FLAGS_NOINHERIT, NULL) != NO_ERROR)
        return;
    DosSetFilePtr(hf, 0, FILE_END, &pos);
    for (const char* p = dest; *p; p++)
        Put(hf, buf, &used, *p);
    Put(hf, buf, &used, ' ');
    /* stored as text: each line feed as carriage return and line feed */
    for (const char* p = text ? text : ""; *p; p++) {
        if (*p == '\n')
            Put(hf, buf, &used, '\r');
        Put(hf, buf, &used, *p);
    }
    if (used)
        DosWrite(hf, buf, used, &written);
    DosClose(hf);
}
