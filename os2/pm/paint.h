// Painting: invalid regions, the paint cycle of a queue, and the paint
// helpers of the built-in controls. Under PmMutex() where the name ends in Locked.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "os2/pm/draw.h"
#include "os2.h"

namespace os2::pm {

struct Queue;
struct Window;

void InvalidateLocked(Window* w, const RECTL* r);  // r in w's coordinates, null: all
void InvalidatePartsLocked(Window* w, const RECTL* parts, size_t n);  // in w's coordinates
// Adds r to a list of changed parts: merged with one of the last parts
// added that it shares a whole edge with (or holds, or lies in), so a list
// holds no more area than its parts; a list grown long becomes its union.
void AddPart(std::vector<RECTL>& parts, RECTL r);
// Adds the n parts of one paint at once, merged into the list by
// InDeviceOrder: parts in that order keep a list in it. Parts a part of the
// list holds are dropped (a window painted over another's parts adds none),
// and where the two interleave, parts that meet on a row are joined. Parts
// out of order are all kept too, in some order; empty ones are none; a list
// grown long becomes its union.
void AddParts(std::vector<RECTL>& parts, const RECTL* add, size_t n);
// Rows from the top, each left to right: the order device boxes are made apart in.
inline bool InDeviceOrder(const RECTL& a, const RECTL& b) {
    return a.yTop != b.yTop ? a.yTop > b.yTop : a.xLeft < b.xLeft;
}
void InvalidateAllLocked(Window* w);

// The paint cycle (paint.cpp): the next window of q to get WM_PAINT, whether
// q has one, and handing what q's windows drew to the display.
Window* NextInvalidLocked(Queue* q);
bool HasInvalidLocked(Queue* q);
void PresentLocked(Queue* q);

// Painting helpers for built-in controls (gpi.cpp).
std::string& PaintText();  // the calling thread's buffer for a control's text

struct PaintCtx {
    draw::Canvas* canvas = nullptr;  // the space's, until EndCtlPaint
    RECTL rect{};  // the window's rectangle (window coordinates)
    draw::FontRef font;
    uint32_t fg = 0, bg = 0;
    bool enabled = true;
    bool focused = false;
    std::string& text = PaintText();  // a copy, made without allocating once warm
    ULONG style = 0;
    HPS hps = 0;
};
bool BeginCtlPaint(HWND hwnd, PaintCtx& ctx);  // WinBeginPaint with the window's colours and font
void EndCtlPaint(PaintCtx& ctx);
void ForgetPresSpacesLocked();  // every space of every window

}  // namespace os2::pm
