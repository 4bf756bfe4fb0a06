/*
 * log.cpp - Logit: the diagnostic log "vantrel.log" in the current
 * directory. Each entry is one open, append and close, so the file may be
 * read, moved or deleted while the program runs; entries that cannot be
 * written are dropped without a word.
 */
#include <mutex>
#include <stdio.h>
#include <time.h>

#include "vantrel.h"

/* every thread logs; one entry at a time keeps entries whole */
static std::mutex LogLock;

void Logit(const char* text)
{
    std::lock_guard<std::mutex> hold(LogLock);
    char dest[20];
    time_t ltime;
    struct tm* newtime;
    FILE* fp;

    time(&ltime);
    newtime = localtime(&ltime);
    if (newtime == NULL || strftime(dest, sizeof dest, "%Y-%m-%d %H:%M:%S", newtime) == 0)
        dest[0] = '\0';

    fp = fopen("vantrel.log", "ab");
    if (fp == NULL)
        return;
    fputs(dest, fp);
    fputc(' ', fp);
    /* stored as text: each line feed as carriage return and line feed */
    for (const char* p = text ? text : ""; *p; p++) {
        if (*p == '\n')
            fputc('\r', fp);
        fputc(*p, fp);
    }
    fclose(fp);
}
