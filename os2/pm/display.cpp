// Chooses the display back-end from OS2_PM and opens it on first use.
#include "os2/pm/display.h"
#include "os2/pm/draw.h"
#include "os2/base/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <unistd.h>

namespace os2::display {

namespace {

std::unique_ptr<Backend> Choose() {
    const char* env = std::getenv("OS2_PM");
    const std::string name = env ? env : "";
    std::unique_ptr<Backend> backend;
    const char* display = std::getenv("DISPLAY");
    const bool terminal = !env && !(display && *display) && isatty(1);
    if (name == "tty" || terminal) backend = CreateTtyBackend();
    else if (name.empty() || name == "x11") backend = CreateX11Backend();
    else if (name == "headless") backend = CreateHeadlessBackend();
    else Fatal("OS2_PM=\"" + name + "\" is not a display back-end: use \"x11\", \"headless\" or \"tty\"");
    std::string error;
    // An error that names a setting of its own (OS2_PM_SCALE, OS2_PM_SCREEN) is about that setting.
    if (!backend->Open(error))
        Fatal(error.rfind("OS2_", 0) == 0 ? error
                                         : std::string("cannot open the ") + backend->Name() + " display (OS2_PM): " + error);
    draw::RecordDrawing(backend->WantsDrawingLog());
    return backend;
}

// Never destroyed at exit: the input thread may still be waiting in it.
std::mutex& g_lock = *new std::mutex;
std::atomic<Backend*> g_current{nullptr};

}  // namespace

Backend& Current() {
    if (Backend* b = g_current.load(std::memory_order_acquire)) return *b;
    std::lock_guard<std::mutex> g(g_lock);
    if (!g_current) g_current.store(Choose().release(), std::memory_order_release);
    return *g_current;
}

void Close() {
    std::lock_guard<std::mutex> g(g_lock);
    delete g_current.exchange(nullptr);
}

}  // namespace os2::display
