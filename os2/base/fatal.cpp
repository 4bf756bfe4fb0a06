#include "os2/base/fatal.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>

namespace os2 {

namespace {

std::atomic<void (*)()> g_hook{nullptr};

}  // namespace

void SetFatalHook(void (*hook)()) { g_hook = hook; }

void RunFatalHook() {
    if (auto hook = g_hook.load()) hook();
}

void Fatal(const std::string& message) {
    // The terminal first, so the message is not lost with its screen.
    RunFatalHook();
    std::fprintf(stderr, "%s\n", message.c_str());
    std::fflush(stderr);
    std::_Exit(1);
}

}  // namespace os2
