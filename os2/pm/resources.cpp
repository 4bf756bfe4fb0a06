// Resource lookups over the program's Os2Resources table, and the icons the
// stand-in draws itself.
#include "os2/pm/resources.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <mutex>
#include <string>


namespace os2::pm {

const RESOURCETABLE& Resources() { return Os2Resources; }

const ICONRES* FindIcon(ULONG id) {
    const RESOURCETABLE& r = Resources();
    for (ULONG i = 0; i < r.cIcons; ++i)
        if (r.icons && r.icons[i] && r.icons[i]->id == id) return r.icons[i];
    return nullptr;
}

const ICONIMAGE* BestIconImage(ULONG id, int size) {
    const ICONRES* icon = FindIcon(id);
    if (!icon || !icon->images) return nullptr;
    const ICONIMAGE* best = nullptr;
    for (ULONG i = 0; i < icon->cImages; ++i) {
        const ICONIMAGE& im = icon->images[i];
        if (!im.pixels || im.cx == 0 || im.cy == 0) continue;
        if (!best || std::abs(int(im.cx) - size) < std::abs(int(best->cx) - size)) best = &im;
    }
    return best;
}

// The message box's error sign: a red disc with a white cross, drawn at
// the size asked for (32 logical pixels times the device scale), so a
// larger device gets it sharp rather than enlarged.
const ICONIMAGE& ErrorIconImage(int size) {
    size = std::clamp(size, 16, 256);
    // never destroyed: a box may still be painted while the process ends
    static std::mutex& m = *new std::mutex;
    static auto& made = *new std::map<int, std::pair<std::string, ICONIMAGE>>;
    std::lock_guard<std::mutex> lk(m);
    auto it = made.find(size);
    if (it != made.end()) return it->second.second;
    const double f = size / 32.0, mid = size / 2.0 - 0.5;
    std::string s;
    for (int y = 0; y < size; ++y) {
        for (int x = 0; x < size; ++x) {
            const double dx = (x - mid) / f, dy = (y - mid) / f;
            const double d = std::sqrt(dx * dx + dy * dy);
            char c = '.';
            if (d <= 14.5) c = '4';
            if (d <= 13.5) c = 'C';
            if (d <= 9.0 && (std::abs(dx - dy) < 2.2 || std::abs(dx + dy) < 2.2)) c = 'F';
            s += c;
        }
    }
    auto& entry = made[size];
    entry.first = std::move(s);
    entry.second = ICONIMAGE{ULONG(size), ULONG(size), entry.first.c_str()};
    return entry.second;
}

}  // namespace os2::pm
