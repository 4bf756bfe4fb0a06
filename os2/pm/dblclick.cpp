// Double-click detection: a second press of the same button on the same
// window within 500 ms and 4 pixels of the first.
#include <cstdlib>

#include "os2/pm/input.h"

namespace os2::pm {

namespace {

struct LastDown {
    int button = 0;
    uint64_t time = 0;
    int x = 0, y = 0;
    HWND target = 0;
} g_lastDown;

}  // namespace

void ForgetDoubleClick() { g_lastDown = LastDown{}; }

bool IsDoubleClick(int button, HWND target, uint64_t timeMs, int x, int y) {
    const bool dbl = g_lastDown.button == button && g_lastDown.target == target && timeMs - g_lastDown.time <= 500 &&
                     std::abs(x - g_lastDown.x) <= 4 && std::abs(y - g_lastDown.y) <= 4;
    if (dbl) g_lastDown = LastDown{};
    else g_lastDown = LastDown{button, timeMs, x, y, target};
    return dbl;
}

}  // namespace os2::pm
