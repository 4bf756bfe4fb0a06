// A window's position: WinSetWindowPos and WinQueryWindowPos; and
// WinStoreWindowPos / WinRestoreWindowPos over the user profile: position,
// size and the window's own presentation parameters (font, colours). A
// restored parameter arrives as WM_PRESPARAMCHANGED, like a dropped one.
#include <algorithm>
#include <cstring>

#include "os2/pm/display.h"
#include "os2/pm/dump.h"
#include "os2/pm/frame.h"
#include "os2/pm/handle.h"
#include "os2/pm/input.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/paint.h"
#include "os2/pm/window.h"

namespace {

// An entry is these four bytes, then x, y, cx, cy, flags and a parameter count, then an id, a
// length and the bytes for each parameter, the numbers taking 4 bytes each. Without parameters
// that makes 4 + 6 * 4 = 28 bytes. WinRestoreWindowPos refuses an entry with another mark, so a
// changed layout needs a changed mark.
constexpr char kMagic[4] = {'W', 'P', '0', '1'};
constexpr ULONG kMaxEntry = 8192;

void Put(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

// The number goes out in the machine's own byte order; Reader::GetL takes it back the same way.
void PutL(std::vector<uint8_t>& out, ULONG v) { Put(out, &v, 4); }

// Walks over bytes it does not own, so the buffer must outlive it. at never passes n, so n - at
// cannot wrap, and comparing k with that remainder avoids the overflow at + k could have. A failed
// Get moves nothing and leaves dst as it was.
struct Reader {
    const uint8_t* p;
    size_t n, at = 0;
    bool Get(void* dst, size_t k) {
        if (k > n - at) return false;
        std::memcpy(dst, p + at, k);
        at += k;
        return true;
    }
    bool GetL(ULONG& v) { return Get(&v, 4); }
};

}  // namespace

using namespace os2::pm;

// ---------------------------------------------------------------- positions

BOOL APIENTRY WinSetWindowPos(HWND hwnd, HWND hwndInsertBehind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl) {
    // What the locked part finds out is kept here for the messages, which go out after the lock's
    // scope has ended.
    bool sized = false, shownChange = false, nowShown = false, minimize = false;
    LONG oldcx = 0, oldcy = 0;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return FALSE;
        const bool top = IsTopLevel(w);
        const bool wasVisible = w->Visible();
        const RECTL oldR{w->x, w->y, w->x + w->cx, w->y + w->cy};
        oldcx = w->cx;
        oldcy = w->cy;
        // A negative size counts as 0 before the comparison below, so cx = -5 on a window already
        // 0 wide is no change and sends no WM_SIZE.
        cx = std::max<LONG>(cx, 0);
        cy = std::max<LONG>(cy, 0);
        sized = (fl & SWP_SIZE) && (cx != w->cx || cy != w->cy);
        const bool moved = (fl & SWP_MOVE) && (x != w->x || y != w->y);
        bool zchanged = false;
        // The parent has to repaint what the window uncovers, hence the rectangle from before the
        // change. A hidden window covered nothing, and a top-level one has a host window instead.
        if ((sized || moved) && !top && wasVisible) InvalidateLocked(w->parent, &oldR);
        if (sized) {
            w->cx = cx;
            w->cy = cy;
        }
        if (moved) {
            w->x = x;
            w->y = y;
        }
        if ((fl & SWP_ZORDER) && w->parent) {
            auto& sib = w->parent->children;
            Window* after = hwndInsertBehind == HWND_TOP || hwndInsertBehind == HWND_BOTTOM ? nullptr
                                                                                             : Win(hwndInsertBehind);
            // An unknown handle, a window of another parent or w itself leaves the order alone
            // without failing the call. Checking before the erase also ensures that after is still
            // in the list when it is searched for below.
            if (hwndInsertBehind == HWND_TOP || hwndInsertBehind == HWND_BOTTOM ||
                (after && after->parent == w->parent && after != w)) {
                // Taken out first, so that w is never listed twice. With A, B, C from the top,
                // putting A behind B leaves B, C and then gives B, A, C.
                sib.erase(std::find(sib.begin(), sib.end(), w));
                if (hwndInsertBehind == HWND_TOP && top) {
                    sib.insert(sib.begin(), w);
                    RaiseLocked(w);
                } else if (hwndInsertBehind == HWND_TOP) sib.insert(sib.begin(), w);
                else if (hwndInsertBehind == HWND_BOTTOM) sib.push_back(w);
                else sib.insert(std::find(sib.begin(), sib.end(), after) + 1, w);
                zchanged = true;
            }
        }
        if (fl & SWP_SHOW) w->style |= WS_VISIBLE;
        // Hide is applied last, so it wins when both flags are given.
        if (fl & SWP_HIDE) w->style &= ~WS_VISIBLE;
        if (w->kind == Kind::Frame && w->ctl) {
            auto* fd = static_cast<FrameData*>(w->ctl.get());
            if (fl & SWP_MINIMIZE) {
                fd->minimized = true;
                minimize = true;
            }
            if (fl & SWP_RESTORE) fd->minimized = false;
        }
        nowShown = w->Visible();
        shownChange = nowShown != wasVisible;
        if (w->kind == Kind::Frame && sized) FormatFrameLocked(w);
        if (top) {
            // A window may be 0 wide or high, but its host and surface get at least 1; w->cx and
            // w->cy keep the 0.
            if ((sized || moved) && w->host) DisplayBackend().MoveHost(w->host, w->x, w->y, std::max<LONG>(w->cx, 1),
                                                             std::max<LONG>(w->cy, 1));
            if (sized && w->surface) w->surface->Resize(std::max<LONG>(w->cx, 1), std::max<LONG>(w->cy, 1));
            SyncHostLocked(w);
            if (sized) InvalidateAllLocked(w);
        } else {
            // A hide without a move or resize has not been reported to the parent yet.
            if (shownChange && !nowShown) InvalidateLocked(w->parent, &oldR);
            if (nowShown && (sized || moved || shownChange || zchanged)) InvalidateAllLocked(w);
        }
        if (minimize && w->host) DisplayBackend().IconifyHost(w->host);
        if (sized || moved || shownChange) DumpChanged();
        NoteActivity();
    }
    // The old size goes in the first parameter, the new one in the second. From here on only the
    // handle is used, because w may be relied on only under the lock.
    if (sized) Send(hwnd, WM_SIZE, MPFROM2SHORT(oldcx, oldcy), MPFROM2SHORT(cx, cy));
    if (shownChange) Send(hwnd, WM_SHOW, MPFROMSHORT(nowShown), MPVOID);
    if ((fl & SWP_ACTIVATE) && nowShown) ActivateInternal(hwnd, true);
    return TRUE;
}

BOOL APIENTRY WinQueryWindowPos(HWND hwnd, PSWP pswp) {
    if (!pswp) return FALSE;
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return FALSE;
    SWP s{};
    // The desktop's size comes from the display, not from its window record.
    if (w->kind == Kind::Desktop) {
        s.cx = DisplayBackend().ScreenWidth();
        s.cy = DisplayBackend().ScreenHeight();
    } else {
        s.x = w->x;
        s.y = w->y;
        s.cx = w->cx;
        s.cy = w->cy;
        if (w->kind == Kind::Frame && w->ctl && static_cast<FrameData*>(w->ctl.get())->minimized)
            s.fl |= SWP_MINIMIZE;
        // Names the sibling directly above, or HWND_TOP for the first. For B in A, B, C that is A,
        // and setting B behind A again keeps the order.
        int i = IndexInParent(w);
        s.hwndInsertBehind = i <= 0 ? HWND_TOP : w->parent->children[i - 1]->h;
    }
    s.hwnd = hwnd;
    *pswp = s;
    return TRUE;
}

BOOL APIENTRY WinStoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd) {
    if (!pszAppName || !pszKeyName) return FALSE;
    std::vector<uint8_t> data;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return FALSE;
        Put(data, kMagic, 4);
        // The casts keep the bits of a negative place: -10 is stored as 4294967286 and becomes -10
        // again through LONG on restoring.
        PutL(data, ULONG(w->x));
        PutL(data, ULONG(w->y));
        PutL(data, ULONG(w->cx));
        PutL(data, ULONG(w->cy));
        PutL(data, 0);  // flags, none yet
        // The count precedes the parameters, so they are gone through twice. Both loops must pick
        // the same ids, and the lock held across them keeps the map unchanged.
        ULONG count = 0;
        for (const auto& [id, v] : w->pp)
            if (id == PP_FONTNAMESIZE || id == PP_FOREGROUNDCOLOR || id == PP_BACKGROUNDCOLOR) ++count;
        PutL(data, count);
        for (const auto& [id, v] : w->pp) {
            if (id != PP_FONTNAMESIZE && id != PP_FOREGROUNDCOLOR && id != PP_BACKGROUNDCOLOR) continue;
            PutL(data, id);
            PutL(data, ULONG(v.size()));
            Put(data, v.data(), v.size());
        }
    }
    // Written from the copy, with the lock already released.
    return PrfWriteProfileData(HINI_USERPROFILE, pszAppName, pszKeyName, data.data(), ULONG(data.size()));
}

BOOL APIENTRY WinRestoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd) {
    if (!pszAppName || !pszKeyName || !WinIsWindow(0, hwnd)) return FALSE;
    std::vector<uint8_t> buf(kMaxEntry);
    // In: the room in the buffer. Out: the length of the data, which bounds the Reader.
    ULONG len = ULONG(buf.size());
    if (!PrfQueryProfileData(HINI_USERPROFILE, pszAppName, pszKeyName, buf.data(), &len)) return FALSE;
    if (len > buf.size()) return FALSE;
    Reader r{buf.data(), len};
    char magic[4];
    ULONG x, y, cx, cy, flags, count;
    if (!r.Get(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return FALSE;
    if (!r.GetL(x) || !r.GetL(y) || !r.GetL(cx) || !r.GetL(cy) || !r.GetL(flags) || !r.GetL(count)) return FALSE;
    if (LONG(cx) < 0 || LONG(cy) < 0 || count > 16) return FALSE;
    // All parameters are read before the window is touched, so a damaged or cut-off entry fails
    // without a half-done restore.
    std::vector<std::pair<ULONG, std::vector<uint8_t>>> pps;
    for (ULONG i = 0; i < count; ++i) {
        ULONG id, n;
        if (!r.GetL(id) || !r.GetL(n) || n > 1024) return FALSE;
        std::vector<uint8_t> v(n);
        if (!r.Get(v.data(), n)) return FALSE;
        pps.emplace_back(id, std::move(v));
    }
    // A place stored for another screen (or cut short by one) must not put
    // the window out of reach: its top stays on this screen, the whole
    // width when it fits. A dialog being set up is kept there again with
    // the size its set-up gives it (KeepFirstPlaceOnScreen).
    LONG px = LONG(x), py = LONG(y);
    bool topLevel;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        // The window may have gone since the check at the top; topLevel is then false. A child's
        // place is relative to its parent, so it is not fitted to the screen.
        topLevel = w && w->parent && w->parent->kind == Kind::Desktop;
        if (topLevel && w->kind == Kind::Frame && w->ctl) static_cast<FrameData*>(w->ctl.get())->restored = true;
    }
    if (topLevel) {
        const POINTL at = OnScreen(px, py, LONG(cx), LONG(cy), false);
        px = at.x, py = at.y;
    }
    // Position first, so that whatever the new font makes the window do
    // starts from the restored place.
    if (!WinSetWindowPos(hwnd, 0, px, py, LONG(cx), LONG(cy), SWP_MOVE | SWP_SIZE)) return FALSE;
    // The position already stands, so a parameter that cannot be set does not make the restore
    // fail.
    for (auto& [id, v] : pps)
        if (!v.empty()) WinSetPresParam(hwnd, id, ULONG(v.size()), v.data());
    return TRUE;
}
