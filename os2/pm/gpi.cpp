// Presentation spaces over the drawing module: WinGetPS/WinBeginPaint give
// a space that draws on the top-level window's surface at the window's
// place, clipped to it, in the window's font and colour.
#include <algorithm>
#include <cstring>
#include <unordered_map>

#include "os2/pm/handle.h"
#include "os2/pm/input.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/paint.h"
#include "os2/pm/presparam.h"
#include "os2/pm/window.h"

namespace draw = os2::draw;

namespace os2::pm {

namespace {

// Spaces are kept when released and handed out again, handle and canvas
// with them, as PM's cached spaces are: a paint allocates nothing.
struct PresSpace {
    // Given once, when the space is first made, and kept through every later use.
    HPS h = 0;
    bool inUse = false;
    HWND hwnd = 0;
    bool paint = false;
    std::unique_ptr<draw::Canvas> canvas;  // kept between uses
    // False for a hidden window or an empty clip. The space is still valid then: colour, position
    // and text measuring work, but nothing is drawn.
    bool drawing = false;                  // canvas targets the window's surface now
    draw::FontRef font;
    uint32_t defaultColour = 0;
    uint32_t colour = 0;
    POINTL pos{0, 0};
    std::vector<RECTL> parts;  // of a paint, on the surface; kept for its capacity

    // Drawing calls test this instead of canvas, because the canvas object outlives its use and
    // may still be there from an earlier one.
    draw::Canvas* Canvas() const { return drawing ? canvas.get() : nullptr; }
};

// The spaces are held by pointer, so a PresSpace stays at its address when the vector grows.
auto& g_ps = *new std::vector<std::unique_ptr<PresSpace>>;  // never destroyed

static_assert(sizeof(FONTMETRICS) == 228, "FONTMETRICS is the system's 228-byte record");

// The handle of a released space counts as unknown until the space is handed out again. The lock
// must be held, also for as long as the result is used.
PresSpace* FindPS(HPS hps) {
    for (auto& ps : g_ps)
        if (ps->h == hps) return ps->inUse ? ps.get() : nullptr;
    return nullptr;
}

// Under the lock: a space for w clipped to clip (surface coordinates) that
// draws only in the parts (w's coordinates) within the clip, and shows
// them; all of the clip when there are none.
HPS MakePS(Window* w, RECTL clip, bool paint, const std::vector<RECTL>* parts = nullptr) {
    // The first free space is taken; a new one is made only if all are in use, so the list grows
    // to the largest number held at once.
    PresSpace* ps = nullptr;
    for (auto& p : g_ps)
        if (!p->inUse) {
            ps = p.get();
            break;
        }
    if (!ps) {
        g_ps.push_back(std::make_unique<PresSpace>());
        ps = g_ps.back().get();
        ps->h = NewHandle(HType::PS);
    }
    ps->inUse = true;
    // Set before the checks below, so that a window that cannot be drawn on still gets a usable
    // handle, without a canvas.
    ps->drawing = false;
    ps->hwnd = w->h;
    ps->paint = paint;
    // Font and colour are taken as they are now; a later change to the window does not reach a
    // space already handed out.
    ps->font = FontLocked(w);
    ps->defaultColour = ForegroundLocked(w);
    ps->colour = ps->defaultColour;
    ps->pos = POINTL{0, 0};
    Window* top = TopLevel(w);
    if (top && IsTopLevel(top) && EffectivelyVisible(w)) {
        EnsureHostLocked(top);
        if (top->surface && clip.xLeft < clip.xRight && clip.yBottom < clip.yTop) {
            DisplayBackend().Settle(*top->surface);
            const POINTL o = HostOrigin(w);
            const bool parted = parts && !parts->empty();
            ps->parts.clear();
            if (parted) {
                for (const RECTL& p : *parts) {
                    // Moves the part from the window's coordinates to the surface's. With the
                    // window at (10, 20), a part (0, 0, 30, 15) becomes (10, 20, 40, 35).
                    // Intersect then trims it in place, and a part outside the clip is dropped.
                    RECTL s{p.xLeft + o.x, p.yBottom + o.y, p.xRight + o.x, p.yTop + o.y};
                    if (Intersect(s, clip)) ps->parts.push_back(s);
                }
                // in order, the canvas and the present find them apart at a look
                if (!std::is_sorted(ps->parts.begin(), ps->parts.end(), InDeviceOrder))
                    std::sort(ps->parts.begin(), ps->parts.end(), InDeviceOrder);
            }
            // Building the canvas is needed only once for a space; Retarget then points it at this
            // window, both for a new canvas and for a kept one.
            if (!ps->canvas) ps->canvas = std::make_unique<draw::Canvas>(*top->surface, o, clip);
            if (parted) ps->canvas->Retarget(*top->surface, o, clip, ps->parts.data(), ps->parts.size());
            else ps->canvas->Retarget(*top->surface, o, clip);
            ps->drawing = true;
            // The same rectangles are noted for presenting, so only what this space may have drawn
            // on has to reach the screen.
            if (parted) AddParts(top->presentParts, ps->parts.data(), ps->parts.size());
            else AddParts(top->presentParts, &clip, 1);
            top->present = true;
            Signal(top->q);
        }
    }
    return ps->h;
}


}  // namespace

// After this every handle given out before fails in FindPS. The canvases are freed too.
void ForgetPresSpacesLocked() { g_ps.clear(); }

bool BeginCtlPaint(HWND hwnd, PaintCtx& ctx) {
    RECTL r;
    // Called before the lock is taken, because WinBeginPaint takes the same non-recursive mutex.
    ctx.hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
    if (!ctx.hps) return false;
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    PresSpace* ps = FindPS(ctx.hps);
    // ctx.hps stays set on a false result, so EndCtlPaint has to follow in every case.
    if (!w || !ps) return false;
    ctx.canvas = ps->Canvas();
    // The whole window and not just the invalid part: controls lay themselves out in full and the
    // clip limits what is drawn.
    ctx.rect = RECTL{0, 0, w->cx, w->cy};
    ctx.font = ps->font;
    ctx.fg = ps->defaultColour;  // the window's foreground, as MakePS found it
    ctx.bg = BackgroundLocked(w);
    ctx.enabled = w->Enabled();  // a control greys by its own state, not its frame's behind a modal dialog
    ctx.focused = Input().focus == hwnd;
    ctx.text.assign(w->text);
    ctx.style = w->style;
    return ctx.canvas != nullptr;
}

std::string& PaintText() {
    // There is one string for each thread, so the next user on the same thread overwrites what an
    // earlier one put there.
    thread_local std::string text;  // keeps its capacity from paint to paint
    return text;
}

void EndCtlPaint(PaintCtx& ctx) {
    ctx.canvas = nullptr;
    if (ctx.hps) WinEndPaint(ctx.hps);
    // Cleared so that a second call does nothing.
    ctx.hps = 0;
}

}  // namespace os2::pm

using namespace os2::pm;

HPS APIENTRY WinGetPS(HWND hwnd) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return NULLHANDLE;
    return MakePS(w, HostClip(w), false);
}

BOOL APIENTRY WinReleasePS(HPS hps) {
    Lock lk(PmMutex());
    PresSpace* ps = FindPS(hps);
    if (!ps) return FALSE;
    // From here FindPS no longer finds the handle, so releasing it twice returns FALSE.
    ps->inUse = false;
    if (ps->drawing) ps->canvas->Release();
    ps->drawing = false;
    // An idle space must not keep the font alive.
    ps->font.reset();
    return TRUE;
}

HPS APIENTRY WinBeginPaint(HWND hwnd, HPS, PRECTL prclPaint) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return NULLHANDLE;
    RECTL clip = HostClip(w);
    RECTL local{0, 0, w->cx, w->cy};
    // A reference, so it has to be read before the window's rectangle is reset further down. If it
    // is empty, the paint covers the whole window.
    const RECTL& pr = w->paintRect;
    if (pr.xLeft < pr.xRight && pr.yBottom < pr.yTop) {
        local = pr;
        POINTL o = HostOrigin(w);
        RECTL hr{pr.xLeft + o.x, pr.yBottom + o.y, pr.xRight + o.x, pr.yTop + o.y};
        // Without an overlap the clip is made empty, and MakePS then gives a space that draws
        // nothing.
        if (!Intersect(clip, hr)) clip = RECTL{0, 0, 0, 0};
    }
    // The window counts as valid from the start of the paint, not the end, so anything invalidated
    // while it is being painted leads to another paint.
    w->invalid = false;
    w->paintRect = RECTL{0, 0, 0, 0};
    ++w->paints;
    if (prclPaint) *prclPaint = local;
    const HPS hps = MakePS(w, clip, true, &w->paintParts);
    // Cleared only after MakePS has copied the parts, which it receives by pointer.
    w->paintParts.clear();
    return hps;
}

BOOL APIENTRY WinEndPaint(HPS hps) { return WinReleasePS(hps); }

BOOL APIENTRY WinFillRect(HPS hps, const RECTL* prcl, LONG lColor) {
    Lock lk(PmMutex());
    PresSpace* ps = FindPS(hps);
    if (!ps || !prcl) return FALSE;
    // Returns TRUE even if nothing can be drawn, so a program need not treat a hidden window
    // differently.
    if (ps->Canvas()) ps->canvas->FillRect(*prcl, lColor == CLR_DEFAULT ? ps->defaultColour : SysColour(lColor));
    return TRUE;
}

BOOL APIENTRY GpiSetColor(HPS hps, LONG lColor) {
    Lock lk(PmMutex());
    PresSpace* ps = FindPS(hps);
    if (!ps) return FALSE;
    ps->colour = lColor == CLR_DEFAULT ? ps->defaultColour : SysColour(lColor);
    return TRUE;
}

BOOL APIENTRY GpiMove(HPS hps, PPOINTL pptlPoint) {
    Lock lk(PmMutex());
    PresSpace* ps = FindPS(hps);
    if (!ps || !pptlPoint) return FALSE;
    ps->pos = *pptlPoint;
    return TRUE;
}

LONG APIENTRY GpiCharString(HPS hps, LONG lCount, PCH pchString) {
    Lock lk(PmMutex());
    PresSpace* ps = FindPS(hps);
    if (!ps || lCount < 0 || (lCount > 0 && !pchString)) return 0;
    // The length comes from lCount, so the text need not end in a zero byte.
    std::string_view s(pchString ? pchString : "", size_t(lCount));
    // The current position moves past the text whether or not it is drawn, so strings written one
    // after another line up either way.
    if (ps->Canvas()) ps->pos.x = ps->canvas->Text(*ps->font, ps->pos.x, ps->pos.y, s, ps->colour);
    else ps->pos.x += draw::TextWidth(*ps->font, s);
    return 1;
}

BOOL APIENTRY GpiQueryCharStringPos(HPS hps, ULONG, LONG lCount, PCH pchString, PLONG, PPOINTL aptlPositions) {
    Lock lk(PmMutex());
    PresSpace* ps = FindPS(hps);
    if (!ps || lCount < 0 || lCount > 65535 || !aptlPositions || (lCount > 0 && !pchString)) return FALSE;
    std::vector<int> pos = draw::CharPositions(*ps->font, std::string_view(pchString ? pchString : "", size_t(lCount)));
    // Writes up to lCount + 1 points, the last one behind the final character, and the caller's
    // array needs room for them. Three characters 7 wide from x = 10 give 10, 17, 24 and 31.
    for (LONG i = 0; i <= lCount && size_t(i) < pos.size(); ++i)
        aptlPositions[i] = POINTL{ps->pos.x + pos[size_t(i)], ps->pos.y};
    return TRUE;
}

BOOL APIENTRY GpiQueryFontMetrics(HPS hps, LONG lMetricsLength, PFONTMETRICS pfmMetrics) {
    Lock lk(PmMutex());
    PresSpace* ps = FindPS(hps);
    if (!ps || !pfmMetrics || lMetricsLength <= 0 || !ps->font) return FALSE;
    const draw::FontInfo fi = draw::Metrics(*ps->font);
    // Starts out all zero, so the names stay terminated after at most FACESIZE - 1 characters are
    // copied.
    FONTMETRICS fm{};
    std::strncpy(fm.szFamilyname, fi.family.c_str(), FACESIZE - 1);
    std::strncpy(fm.szFacename, fi.face.empty() ? fi.family.c_str() : fi.face.c_str(), FACESIZE - 1);
    fm.usCodePage = 850;
    fm.lEmHeight = fi.emHeight;
    fm.lXHeight = fi.xHeight;
    fm.lMaxAscender = fi.ascent;
    fm.lMaxDescender = fi.descent;
    fm.lLowerCaseAscent = fi.ascent;
    fm.lLowerCaseDescent = fi.descent;
    fm.lInternalLeading = fi.internalLeading;
    fm.lExternalLeading = fi.externalLeading;
    fm.lAveCharWidth = fi.aveCharWidth;
    fm.lMaxCharInc = fi.maxCharInc;
    fm.lEmInc = fi.maxCharInc;
    fm.lMaxBaselineExt = fi.maxBaselineExt;
    fm.usWeightClass = 5;
    fm.usWidthClass = 5;
    fm.sXDeviceRes = 96;
    fm.sYDeviceRes = 96;
    fm.sFirstChar = 1;
    fm.sLastChar = 254;
    // This and the break character are counted from sFirstChar, which is 1: '?' has code 63 and is
    // stored as 62.
    fm.sDefaultChar = '?' - 1;
    fm.sBreakChar = ' ' - 1;
    // In tenths of a point, so a 10 point font gives 100. The minimum and maximum are the same, as
    // the font has one size.
    fm.sNominalPointSize = SHORT(fi.pointSize * 10);
    fm.sMinimumPointSize = fm.sNominalPointSize;
    fm.sMaximumPointSize = fm.sNominalPointSize;
    fm.fsType = fi.fixed ? FM_TYPE_FIXED : 0;
    fm.lUnderscoreSize = 1;
    fm.lUnderscorePosition = 1;
    fm.lStrikeoutSize = 1;
    fm.lStrikeoutPosition = fi.xHeight / 2;
    // A shorter length gets only the first bytes of the record, and a longer one leaves the rest
    // of the caller's buffer untouched.
    std::memcpy(pfmMetrics, &fm, std::min<size_t>(size_t(lMetricsLength), sizeof fm));
    return TRUE;
}
