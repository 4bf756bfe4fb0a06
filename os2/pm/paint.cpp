// The paint cycle of a queue: which of its windows gets WM_PAINT next
// (parents before children, only where updating is on), and presenting
// what its top-level windows drew.
#include "os2/pm/paint.h"

#include "os2/pm/msgqueue.h"
#include "os2/pm/window.h"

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

void AddPart(std::vector<RECTL>& parts, RECTL r) {
    constexpr size_t kMaxParts = 128;
    constexpr size_t kLooked = 8;  // parts come mostly in order: a neighbour is among the last few
    if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
    if (parts.capacity() < 16) parts.reserve(16);  // room for a row of cells once: refreshes allocate nothing
    // A row's parts come left to right: the next one joins the last or
    // goes after it.
    if (!parts.empty() && parts.size() < kMaxParts) {
        RECTL& last = parts.back();
        if (last.yBottom == r.yBottom && last.yTop == r.yTop && r.xLeft > last.xLeft) {
            if (r.xLeft <= last.xRight) last.xRight = std::max(last.xRight, r.xRight);
            else parts.push_back(r);
            return;
        }
    }
    auto holds = [](const RECTL& a, const RECTL& b) {
        return a.xLeft <= b.xLeft && a.yBottom <= b.yBottom && a.xRight >= b.xRight && a.yTop >= b.yTop;
    };
    for (size_t i = parts.size(); i > 0 && parts.size() - i < kLooked;) {
        --i;
        const RECTL& p = parts[i];
        if (holds(p, r)) return;
        const bool row = p.yBottom == r.yBottom && p.yTop == r.yTop && p.xLeft <= r.xRight && r.xLeft <= p.xRight;
        const bool column = p.xLeft == r.xLeft && p.xRight == r.xRight && p.yBottom <= r.yTop && r.yBottom <= p.yTop;
        if (row || column || holds(r, p)) {
            r = RECTL{std::min(r.xLeft, p.xLeft), std::min(r.yBottom, p.yBottom), std::max(r.xRight, p.xRight),
                      std::max(r.yTop, p.yTop)};
            parts.erase(parts.begin() + std::ptrdiff_t(i));
            i = parts.size();  // the larger part may now meet one passed over
        }
    }
    parts.push_back(r);
    if (parts.size() > kMaxParts) {
        RECTL u = parts[0];
        for (const RECTL& p : parts)
            u = RECTL{std::min(u.xLeft, p.xLeft), std::min(u.yBottom, p.yBottom), std::max(u.xRight, p.xRight),
                      std::max(u.yTop, p.yTop)};
        parts.assign(1, u);
    }
}

void PresentLocked(Queue* q) {
    for (Window* top : Desktop()->children) {
        if (top->q != q || !top->present) continue;
        top->present = false;
        if (top->host && top->surface && top->hostShown)
            DisplayBackend().PresentParts(top->host, *top->surface, top->presentParts.data(), top->presentParts.size());
        top->presentParts.clear();  // keeps its capacity
    }
}

}  // namespace os2::pm
