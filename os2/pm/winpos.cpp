// WinStoreWindowPos / WinRestoreWindowPos over the user profile: position,
// size and the window's own presentation parameters (font, colours). A
// restored parameter arrives as WM_PRESPARAMCHANGED, like a dropped one.
#include <algorithm>
#include <cstring>

#include "frame.h"
#include "handle.h"
#include "window.h"

namespace {

constexpr char kMagic[4] = {'W', 'P', '0', '1'};
constexpr ULONG kMaxEntry = 8192;

void Put(std::vector<uint8_t>& out, const void* p, size_t n) {
    const auto* b = static_cast<const uint8_t*>(p);
    out.insert(out.end(), b, b + n);
}

void PutL(std::vector<uint8_t>& out, ULONG v) { Put(out, &v, 4); }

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

BOOL APIENTRY WinStoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd) {
    if (!pszAppName || !pszKeyName) return FALSE;
    std::vector<uint8_t> data;
    {
        Lock lk(Mx());
        Window* w = Win(hwnd);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return FALSE;
        Put(data, kMagic, 4);
        PutL(data, ULONG(w->x));
        PutL(data, ULONG(w->y));
        PutL(data, ULONG(w->cx));
        PutL(data, ULONG(w->cy));
        PutL(data, 0);  // flags, none yet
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
    return PrfWriteProfileData(HINI_USERPROFILE, pszAppName, pszKeyName, data.data(), ULONG(data.size()));
}

BOOL APIENTRY WinRestoreWindowPos(PCSZ pszAppName, PCSZ pszKeyName, HWND hwnd) {
    if (!pszAppName || !pszKeyName || !WinIsWindow(0, hwnd)) return FALSE;
    std::vector<uint8_t> buf(kMaxEntry);
    ULONG len = ULONG(buf.size());
    if (!PrfQueryProfileData(HINI_USERPROFILE, pszAppName, pszKeyName, buf.data(), &len)) return FALSE;
    if (len > buf.size()) return FALSE;
    Reader r{buf.data(), len};
    char magic[4];
    ULONG x, y, cx, cy, flags, count;
    if (!r.Get(magic, 4) || std::memcmp(magic, kMagic, 4) != 0) return FALSE;
    if (!r.GetL(x) || !r.GetL(y) || !r.GetL(cx) || !r.GetL(cy) || !r.GetL(flags) || !r.GetL(count)) return FALSE;
    if (LONG(cx) < 0 || LONG(cy) < 0 || count > 16) return FALSE;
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
        Lock lk(Mx());
        Window* w = Win(hwnd);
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
    for (auto& [id, v] : pps)
        if (!v.empty()) WinSetPresParam(hwnd, id, ULONG(v.size()), v.data());
    return TRUE;
}
