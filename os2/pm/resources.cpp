// Resource lookups over the program's Os2Resources table, and the icons the
// stand-in draws itself.
#include "resources.h"

#include <cmath>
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

// The message box's error sign: a red disc with a white cross.
const ICONIMAGE& ErrorIconImage() {
    static const std::string& pixels = *new std::string([] {
        std::string s;
        for (int y = 0; y < 32; ++y) {
            for (int x = 0; x < 32; ++x) {
                const double dx = x - 15.5, dy = y - 15.5;
                const double d = std::sqrt(dx * dx + dy * dy);
                char c = '.';
                if (d <= 14.5) c = '4';
                if (d <= 13.5) c = 'C';
                if (d <= 9.0 && (std::abs(dx - dy) < 2.2 || std::abs(dx + dy) < 2.2)) c = 'F';
                s += c;
            }
        }
        return s;
    }());
    static const ICONIMAGE image{32, 32, pixels.c_str()};
    return image;
}

}  // namespace os2::pm
