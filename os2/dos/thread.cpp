// The runtime's thread start: a detached POSIX thread with the stack size
// the caller asks for.
#include "os2/dos/thread.h"

#include <atomic>
#include <condition_variable>
#include <limits.h>
#include <mutex>
#include <pthread.h>
#include <unistd.h>

#include "os2.h"

namespace {

struct Start {
    void (*start)(void*);
    void* arg;
};

// Threads started and not yet returned. Never destroyed: threads may still
// end while the process exits.
struct Running {
    std::mutex m;
    std::condition_variable ended;
    int count = 0;
};
Running& R() {
    static Running* const r = new Running;
    return *r;
}

void* Trampoline(void* p) {
    Start s = *static_cast<Start*>(p);
    delete static_cast<Start*>(p);
    s.start(s.arg);
    Running& r = R();
    std::lock_guard<std::mutex> g(r.m);
    --r.count;
    r.ended.notify_all();
    return nullptr;
}

size_t StackSize(unsigned asked) {
    size_t size = asked;
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // Instrumented frames are several times larger than the plain ones
    // the size was chosen for.
    size *= 4;
#endif
    // glibc keeps the thread's static TLS at the top of its stack.
    size += 16 * 1024;
    long min = sysconf(_SC_THREAD_STACK_MIN);
    if (min > 0 && size < (size_t)min) size = (size_t)min;
    long page = sysconf(_SC_PAGESIZE);
    if (page > 0) size = (size + page - 1) / page * page;
    return size;
}

std::atomic<unsigned> nextId{2};  // 1 is the process's first thread

}  // namespace

extern "C" int _beginthread(void (*start)(void*), void* stack, unsigned stack_size, void* arg) {
    (void)stack;  // the system places the stack itself
    if (!start) return -1;
    pthread_attr_t attr;
    if (pthread_attr_init(&attr) != 0) return -1;
    pthread_attr_setdetachstate(&attr, PTHREAD_CREATE_DETACHED);
    pthread_attr_setstacksize(&attr, StackSize(stack_size));
    auto* s = new Start{start, arg};
    {
        std::lock_guard<std::mutex> g(R().m);
        ++R().count;
    }
    pthread_t t;
    int rc = pthread_create(&t, &attr, Trampoline, s);
    pthread_attr_destroy(&attr);
    if (rc != 0) {
        delete s;
        std::lock_guard<std::mutex> g(R().m);
        --R().count;
        return -1;
    }
    return nextId.fetch_add(1) & 0x7FFFFFFF;
}

bool os2::WaitForThreads(std::chrono::milliseconds limit) {
    Running& r = R();
    std::unique_lock<std::mutex> lk(r.m);
    return r.ended.wait_for(lk, limit, [&] { return r.count == 0; });
}
