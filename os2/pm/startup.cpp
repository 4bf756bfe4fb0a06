// Starts the PM core on first use: opens the display back-end (or ends the
// program with a message), registers the built-in classes, and starts the
// input thread and the dump writer.
#include "startup.h"

#include <mutex>

#include "dump.h"
#include "input.h"
#include "window.h"

namespace os2::pm {

void StartOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        Disp();  // chooses and opens the back-end, or ends the program with a message
        {
            Lock lk(Mx());
            RegisterBuiltinClasses();
        }
        StartInputThread();
        StartDumpWriter();
    });
}

}  // namespace os2::pm
