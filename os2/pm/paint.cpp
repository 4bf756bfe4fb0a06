// The paint cycle of a queue: which of its windows gets WM_PAINT next
// (parents before children, only where updating is on), and presenting
// what its top-level windows drew.
#include "paint.h"

#include "msgqueue.h"
#include "window.h"

namespace os2::pm {

namespace {

bool UpdateAllowed(const Window* w) {
    for (; w; w = w->parent)
        if (w->updateOff) return false;
    return true;
}

}  // namespace

Window* NextInvalidLocked(Queue* q) {
    Window* next = nullptr;
    for (Window* top : Desktop()->children) {
        if (InPaintOrder(top, [&](Window* w) {
                if (!w->invalid || w->q != q) return false;
                if (!EffectivelyVisible(w)) {
                    w->invalid = false;
                    return false;
                }
                if (!UpdateAllowed(w)) return false;
                next = w;
                return true;
            }))
            break;
    }
    return next;
}

bool HasInvalidLocked(Queue* q) {
    for (Window* top : Desktop()->children)
        if (InPaintOrder(top, [&](Window* w) {
                return w->invalid && w->q == q && EffectivelyVisible(w) && UpdateAllowed(w);
            }))
            return true;
    return false;
}

void PresentLocked(Queue* q) {
    for (Window* top : Desktop()->children) {
        if (top->q != q || !top->present) continue;
        top->present = false;
        if (top->host && top->surface && top->hostShown) Disp().Present(top->host, *top->surface, top->presentRect);
    }
}

}  // namespace os2::pm
