// Queues "\QUEUES\name" inside the process, and the memory their elements
// travel in (DosAllocMem/DosFreeMem).
#include <condition_variable>
#include <cstdlib>
#include <cctype>
#include <cstring>
#include <strings.h>
#include <deque>
#include <map>
#include <mutex>
#include <unistd.h>
#include <unordered_set>

#include "os2/dos/queue.h"

namespace os2 {

// Passes elements between threads of one process through named queues. Creating or opening a queue
// yields a handle number, which a locked registry maps to a shared queue object; reads and writes
// copy that pointer and then work under the queue's own lock alone. An element carries a pointer,
// not a copy of its data, so the reader gets the very block the writer passed. Closing marks the
// queue, wakes the readers and frees what is left through DosFreeMem, which accepts only blocks
// recorded by DosAllocMem.
class Queue {
public:
    struct Element {
        REQUESTDATA request;
        ULONG cb;
        void* data;
        BYTE priority;
    };

    explicit Queue(ULONG order) : order(order) {}

    std::mutex m;
    std::condition_variable cv;
    std::deque<Element> elements;
    ULONG order;  // QUE_FIFO, QUE_LIFO or QUE_PRIORITY
    // Guarded by m and never set back to false. Threads that still hold the queue after its
    // handles are gone learn of the close from this flag.
    bool closed = false;
};

namespace {

struct Registry {
    std::mutex m;
    std::map<std::string, std::shared_ptr<Queue>> byName;  // open queues
    struct Handle {
        std::shared_ptr<Queue> queue;
        std::string name;
        bool owner;  // the creator's handle; closing it closes the queue
    };
    std::map<ULONG, Handle> handles;
    ULONG next = 0x40000100;  // never reused; apart from file handles
};

// Never destroyed: threads may still use queues while the process exits.
Registry& registry() {
    static Registry* r = new Registry;
    return *r;
}

struct Memory {
    std::mutex m;
    std::unordered_set<void*> blocks;
};

Memory& memory() {
    static Memory* mem = new Memory;
    return *mem;
}

// "\QUEUES\name" -> "NAME"; empty when the name is not a queue name.
std::string Key(const char* name) {
    static const char prefix[] = "\\QUEUES\\";
    if (!name || strncasecmp(name, prefix, sizeof prefix - 1) != 0) return {};
    // The prefix array counts its terminating zero, so 9 - 1 = 8 characters are skipped.
    // "\queues\Term" and "\QUEUES\TERM" both give "TERM".
    std::string key = name + sizeof prefix - 1;
    if (key.empty() || key.size() > 255) return {};
    for (char& c : key) c = (char)toupper((unsigned char)c);
    return key;
}

// The returned pointer keeps the queue alive even if its handle is closed meanwhile. The registry
// lock ends here, so a reader that blocks later does not hold up other handles.
std::shared_ptr<Queue> FromHandle(HQUEUE hq) {
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.handles.find(hq);
    return it == r.handles.end() ? nullptr : it->second.queue;
}

void FreeElements(std::deque<Queue::Element>& elements) {
    // DosFreeMem refuses a pointer that is not in its set, null included, so such data is left
    // alone and the element is merely dropped.
    for (auto& e : elements) DosFreeMem(e.data);
    elements.clear();
}

// Wakes its readers with the news and frees what was left in it.
void CloseQueue(const std::shared_ptr<Queue>& q) {
    std::deque<Queue::Element> left;
    {
        std::lock_guard<std::mutex> g(q->m);
        q->closed = true;
        // Emptying the queue under the same lock that sets closed means no write can slip in
        // between. The blocks are then freed with the lock released.
        left.swap(q->elements);
        q->cv.notify_all();
    }
    FreeElements(left);
}

}  // namespace

std::shared_ptr<Queue> FindQueue(const char* name) {
    std::string key = Key(name);
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.byName.find(key);
    // An invalid name gives an empty key, which DosCreateQueue never registers, so it ends as
    // nullptr too.
    return it == r.byName.end() ? nullptr : it->second;
}

APIRET WriteQueue(const std::shared_ptr<Queue>& q, PID writer, ULONG request, ULONG cbData, void* data,
                  ULONG priority) {
    if (!q) return ERROR_QUE_INVALID_HANDLE;
    if (priority > 15) priority = 15;
    std::lock_guard<std::mutex> g(q->m);
    // On any error the data still belongs to the caller, who has to free it.
    if (q->closed) return ERROR_QUE_INVALID_HANDLE;
    Queue::Element e{{writer, request}, cbData, data, (BYTE)priority};
    switch (q->order) {
        case QUE_LIFO:
            q->elements.push_front(e);
            break;
        case QUE_PRIORITY: {
            // Higher priority first; equal priorities keep their order.
            auto it = q->elements.begin();
            while (it != q->elements.end() && it->priority >= e.priority) ++it;
            // With priorities 9, 5, 5, 2 queued, a new 5 passes the 9 and both 5s and goes in
            // before the 2.
            q->elements.insert(it, e);
            break;
        }
        default:
            q->elements.push_back(e);
    }
    q->cv.notify_one();
    return NO_ERROR;
}

}  // namespace os2

using namespace os2;

extern "C" APIRET APIENTRY DosCreateQueue(PHQUEUE phq, ULONG priority, PCSZ pszName) {
    if (!phq) return ERROR_INVALID_PARAMETER;
    // The low two bits choose the order and bit 2 is accepted but ignored: 6 gives order 2, while
    // 3, 7 and anything from 8 up are refused.
    ULONG order = priority & 3;
    if (order == 3 || (priority & ~(ULONG)7)) return ERROR_INVALID_PARAMETER;
    std::string key = Key(pszName);
    if (key.empty()) return ERROR_INVALID_NAME;
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    if (r.byName.count(key)) return ERROR_QUE_DUPLICATE;
    auto q = std::make_shared<Queue>(order);
    r.byName[key] = q;
    ULONG h = r.next++;
    r.handles[h] = {q, key, true};
    *phq = h;
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosOpenQueue(PPID ppid, PHQUEUE phq, PCSZ pszName) {
    if (!phq) return ERROR_INVALID_PARAMETER;
    std::string key = Key(pszName);
    if (key.empty()) return ERROR_INVALID_NAME;
    auto& r = registry();
    std::lock_guard<std::mutex> g(r.m);
    auto it = r.byName.find(key);
    if (it == r.byName.end()) return ERROR_QUE_NAME_NOT_EXIST;
    ULONG h = r.next++;
    r.handles[h] = {it->second, key, false};
    *phq = h;
    if (ppid) *ppid = (PID)getpid();
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf,
                                        ULONG element, BOOL wait, PBYTE ppriority, HEV hsem) {
    if (!pRequest || !pcbData || !ppbuf) return ERROR_INVALID_PARAMETER;
    if (wait != DCWW_WAIT && wait != DCWW_NOWAIT) return ERROR_INVALID_PARAMETER;
    if (hsem != NULLHANDLE) return ERROR_INVALID_PARAMETER;  // no semaphores here
    if (element != 0) return ERROR_QUE_ELEMENT_NOT_EXIST;
    auto q = FromHandle(hq);
    if (!q) return ERROR_QUE_INVALID_HANDLE;
    std::unique_lock<std::mutex> lk(q->m);
    if (wait == DCWW_WAIT) {
        // Ends with an element, or with the queue's close.
        q->cv.wait(lk, [&] { return q->closed || !q->elements.empty(); });
    }
    // Tested before emptiness, because a close also empties the queue and would otherwise be
    // reported as ERROR_QUE_EMPTY.
    if (q->closed) return ERROR_QUE_INVALID_HANDLE;
    if (q->elements.empty()) return ERROR_QUE_EMPTY;
    Queue::Element e = q->elements.front();
    q->elements.pop_front();
    *pRequest = e.request;
    *pcbData = e.cb;
    *ppbuf = e.data;
    if (ppriority) *ppriority = e.priority;
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosWriteQueue(HQUEUE hq, ULONG request, ULONG cbData, PVOID pbData, ULONG priority) {
    auto q = FromHandle(hq);
    if (!q) return ERROR_QUE_INVALID_HANDLE;
    return WriteQueue(q, (PID)getpid(), request, cbData, pbData, priority);
}

extern "C" APIRET APIENTRY DosCloseQueue(HQUEUE hq) {
    std::shared_ptr<Queue> q;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        auto it = r.handles.find(hq);
        if (it == r.handles.end()) return ERROR_QUE_INVALID_HANDLE;
        bool owner = it->second.owner;
        // Copied, since erasing the handle below destroys the entry that holds the name.
        std::string key = it->second.name;
        q = it->second.queue;
        r.handles.erase(it);
        // Closing an opened handle drops just that number; the queue, its elements and its other
        // handles stay.
        if (!owner) return NO_ERROR;
        // The name is free again; handles others opened die with the queue.
        auto named = r.byName.find(key);
        if (named != r.byName.end() && named->second == q) r.byName.erase(named);
        for (auto h = r.handles.begin(); h != r.handles.end();)
            h = h->second.queue == q ? r.handles.erase(h) : std::next(h);
    }
    // Runs after the registry lock is released, so the queue and memory locks are never taken
    // inside it.
    CloseQueue(q);
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) {
    (void)flag;  // every block is committed, readable and writable
    if (!ppb || cb == 0) return ERROR_INVALID_PARAMETER;
    void* p = calloc(1, cb);
    if (!p) return ERROR_NOT_ENOUGH_MEMORY;
    auto& mem = memory();
    std::lock_guard<std::mutex> g(mem.m);
    mem.blocks.insert(p);
    *ppb = p;
    return NO_ERROR;
}

extern "C" APIRET APIENTRY DosFreeMem(PVOID pb) {
    auto& mem = memory();
    {
        std::lock_guard<std::mutex> g(mem.m);
        // The address leaves the set before free. In the other order, another thread could be
        // given the same address by calloc and have its new entry erased here. A second free of a
        // block finds no entry and returns ERROR_INVALID_ADDRESS.
        if (!mem.blocks.erase(pb)) return ERROR_INVALID_ADDRESS;
    }
    free(pb);
    return NO_ERROR;
}

namespace os2 {

void CloseAllQueues() {
    std::map<std::string, std::shared_ptr<Queue>> named;
    {
        auto& r = registry();
        std::lock_guard<std::mutex> g(r.m);
        named.swap(r.byName);
        // The handle counter is not reset, so numbers from before stay invalid instead of reaching
        // a newer queue.
        r.handles.clear();
    }
    for (auto& [key, q] : named) CloseQueue(q);
}

}  // namespace os2
