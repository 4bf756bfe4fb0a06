// The paint cycle of a queue: which of its windows gets WM_PAINT next
// (parents before children, only where updating is on), and presenting
// what its top-level windows drew.
#include "os2/pm/paint.h"

#include <algorithm>
#include <cstring>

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

namespace {

constexpr size_t kMaxParts = 128;

bool Holds(const RECTL& a, const RECTL& b) {
    return a.xLeft <= b.xLeft && a.yBottom <= b.yBottom && a.xRight >= b.xRight && a.yTop >= b.yTop;
}

// A long list becomes its union.
void Bound(std::vector<RECTL>& parts) {
    if (parts.size() <= kMaxParts) return;
    RECTL u = parts[0];
    for (const RECTL& p : parts)
        u = RECTL{std::min(u.xLeft, p.xLeft), std::min(u.yBottom, p.yBottom), std::max(u.xRight, p.xRight),
                  std::max(u.yTop, p.yTop)};
    parts.assign(1, u);
}

}  // namespace

void AddParts(std::vector<RECTL>& parts, const RECTL* add, size_t n) {
    if (parts.capacity() < 16) parts.reserve(16);  // room for a row of cells once: refreshes allocate nothing
    if (n == 0) return;
    const size_t have = parts.size();
    // The list's parts again (a window painted over all that changed) add nothing.
    if (n == have && std::memcmp(add, parts.data(), n * sizeof *add) == 0) return;
    // Parts that all go before the list or after it, the common case, go
    // there as they are.
    auto kept = [](const RECTL& r) { return r.xLeft < r.xRight && r.yBottom < r.yTop; };
    if (std::all_of(add, add + n, kept) && std::is_sorted(add, add + n, InDeviceOrder)) {
        if (have == 0 || InDeviceOrder(parts.back(), add[0])) {
            parts.insert(parts.end(), add, add + n);
            Bound(parts);
            return;
        }
        if (InDeviceOrder(add[n - 1], parts.front())) {
            parts.insert(parts.begin(), add, add + n);
            Bound(parts);
            return;
        }
    }
    thread_local std::vector<RECTL> fresh, merged;  // keep their capacity
    // The parts but the empty ones and those a part of the list holds, as a
    // walk of both in order finds them: a window painted over another's
    // parts adds none.
    fresh.resize(n);
    RECTL* f = fresh.data();
    size_t m = 0;
    const RECTL* p = parts.data();
    for (size_t i = 0, j = 0; j < n; ++j) {
        const RECTL& r = add[j];
        if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) continue;
        while (i < have && InDeviceOrder(p[i], r)) ++i;
        if ((i < have && Holds(p[i], r)) || (i > 0 && Holds(p[i - 1], r))) continue;
        f[m++] = r;
    }
    if (m == 0) return;
    if (have == 0 || InDeviceOrder(parts.back(), f[0])) {
        parts.insert(parts.end(), f, f + m);
    } else if (InDeviceOrder(f[m - 1], parts.front())) {
        parts.insert(parts.begin(), f, f + m);
    } else {
        // Interleaved: merged in order, each joined with the one before it
        // where they meet on a row.
        merged.resize(have + m);
        RECTL* out = merged.data();
        size_t k = 0;
        auto put = [&](const RECTL& r) {
            if (k > 0) {
                RECTL& last = out[k - 1];
                if (Holds(last, r)) return;
                if (r.yBottom == last.yBottom && r.yTop == last.yTop && r.xLeft >= last.xLeft &&
                    r.xLeft <= last.xRight) {
                    last.xRight = r.xRight;
                    return;
                }
                if (Holds(r, last)) {
                    last = r;
                    return;
                }
            }
            out[k++] = r;
        };
        size_t i = 0, j = 0;
        while (i < have || j < m)
            if (j == m || (i < have && !InDeviceOrder(f[j], p[i]))) put(p[i++]);
            else put(f[j++]);
        merged.resize(k);
        parts.swap(merged);
    }
    Bound(parts);
}

void AddPart(std::vector<RECTL>& parts, RECTL r) {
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
    for (size_t i = parts.size(); i > 0 && parts.size() - i < kLooked;) {
        --i;
        const RECTL& p = parts[i];
        if (Holds(p, r)) return;
        const bool row = p.yBottom == r.yBottom && p.yTop == r.yTop && p.xLeft <= r.xRight && r.xLeft <= p.xRight;
        const bool column = p.xLeft == r.xLeft && p.xRight == r.xRight && p.yBottom <= r.yTop && r.yBottom <= p.yTop;
        if (row || column || Holds(r, p)) {
            r = RECTL{std::min(r.xLeft, p.xLeft), std::min(r.yBottom, p.yBottom), std::max(r.xRight, p.xRight),
                      std::max(r.yTop, p.yTop)};
            parts.erase(parts.begin() + std::ptrdiff_t(i));
            i = parts.size();  // the larger part may now meet one passed over
        }
    }
    parts.push_back(r);
    Bound(parts);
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
