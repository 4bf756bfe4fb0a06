// The core's lock and the handle table.
#include "os2/pm/handle.h"

#include <unordered_map>

namespace os2::pm {

namespace {

// Never destroyed: the input and dump threads may still use them at exit.
std::mutex& g_mx = *new std::mutex;

struct HandleTable {
    ULONG next = 10;  // 1 to 4 are HWND_DESKTOP, HWND_OBJECT, HWND_TOP, HWND_BOTTOM
    std::unordered_map<ULONG, HType> types;
};
HandleTable& g_handles = *new HandleTable;

}  // namespace

std::mutex& PmMutex() { return g_mx; }

ULONG NewHandle(HType type) {
    ULONG h = g_handles.next++;
    g_handles.types[h] = type;
    return h;
}

bool HandleIs(ULONG h, HType type) {
    auto it = g_handles.types.find(h);
    return it != g_handles.types.end() && it->second == type;
}

void DropHandle(ULONG h) { g_handles.types.erase(h); }

void ForgetHandlesLocked() { g_handles.types.clear(); }

}  // namespace os2::pm
