// Event semaphores, private to the process: a thread waits on one (on the
// stand-in's clock) until another posts it. A posted semaphore stays
// posted, so a post that comes before the wait is not lost.
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "os2/dos/clock.h"
#include "os2.h"

namespace {

struct EventSem {
    std::mutex m;
    std::condition_variable cv;
    ULONG posts = 0;
};

// Never destroyed: a waiter may still hold a semaphore at exit. Handle
// numbers are not reused.
struct Table {
    std::mutex m;
    std::map<HEV, std::shared_ptr<EventSem>> sems;
    HEV next = 1;
};
Table& T() {
    static Table* const t = new Table;
    return *t;
}

std::shared_ptr<EventSem> Find(HEV hev) {
    Table& t = T();
    std::lock_guard<std::mutex> g(t.m);
    auto it = t.sems.find(hev);
    return it == t.sems.end() ? nullptr : it->second;
}

}  // namespace

extern "C" APIRET APIENTRY DosCreateEventSem(PCSZ pszName, PHEV phev, ULONG flAttr, BOOL fState) {
    (void)flAttr;  // one process: shared or private is the same
    if (!phev) return ERROR_INVALID_PARAMETER;
    if (pszName && *pszName) return ERROR_INVALID_NAME;  // only unnamed ones are offered
    auto sem = std::make_shared<EventSem>();
    sem->posts = fState ? 1 : 0;
    Table& t = T();
    std::lock_guard<std::mutex> g(t.m);
    *phev = t.next++;
    t.sems[*phev] = std::move(sem);
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosPostEventSem(HEV hev) {
    auto sem = Find(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(sem->m);
    if (sem->posts++ > 0) return ERROR_ALREADY_POSTED;
    sem->cv.notify_all();
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosWaitEventSem(HEV hev, ULONG msec) {
    auto sem = Find(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::unique_lock<std::mutex> lk(sem->m);
    if (sem->posts > 0) return NO_ERROR;
    if (msec == SEM_IMMEDIATE_RETURN) return ERROR_TIMEOUT;
    const uint64_t deadline = msec == SEM_INDEFINITE_WAIT ? os2::clock::kForever : os2::clock::NowMs() + msec;
    return os2::clock::WaitUntil(lk, sem->cv, deadline, [&] { return sem->posts > 0; }) ? NO_ERROR : ERROR_TIMEOUT;
}

extern "C" APIRET APIENTRY DosCloseEventSem(HEV hev) {
    Table& t = T();
    std::lock_guard<std::mutex> g(t.m);
    return t.sems.erase(hev) ? NO_ERROR : ERROR_INVALID_HANDLE;
}

extern "C" APIRET APIENTRY DosResetEventSem(HEV hev, PULONG pulPostCt) {
    auto sem = Find(hev);
    if (!sem) return ERROR_INVALID_HANDLE;
    std::lock_guard<std::mutex> g(sem->m);
    ULONG posts = sem->posts;
    sem->posts = 0;
    if (pulPostCt) *pulPostCt = posts;
    return posts ? NO_ERROR : ERROR_ALREADY_RESET;
}
