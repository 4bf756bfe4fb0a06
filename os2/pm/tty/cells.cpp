// Laying the drawing log out on character cells, and writing cells to the
// terminal (cells.h).
#include "cells.h"

#include "cp850.h"
#include "palette.h"
#include "utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace os2::tty {

namespace {

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Code page 850 bytes as characters; control bytes take a blank's room.
char32_t Cp850Char(uint8_t b) {
    const char32_t c = cp850::ToUnicode(b);
    return (c < 0x20 || c == 0x7F) ? U' ' : c;
}

// A surface being painted: its grid, its size in pixels, rows counted from the top.
struct Painter {
    Grid& g;
    int cx, cy;

    bool InGrid(int c, int r) const { return c >= 0 && r >= 0 && c < g.cols && r < g.rows; }
    // The cell of a line's pixel: the part of a cell less than half wide
    // at the far edges has no cell of its own, its lines go to the last one.
    // Lines within a border's width (5 pixels) of the surface's edge are
    // the window's border: they keep to the edge cells.
    int Col(int x) const {
        if (x < kBorder) return 0;
        return x >= cx - kBorder ? g.cols - 1 : std::min(FloorDiv(x, kCellW), g.cols - 1);
    }
    int Row(int y) const {
        if (y < kBorder) return 0;
        return y >= cy - kBorder ? g.rows - 1 : std::min(FloorDiv(y, kCellH), g.rows - 1);
    }
    static constexpr int kBorder = 5;
    // The last text drawn: a box's next line goes at least a row below it.
    RECTL lastClip{};
    int lastRow = -1;
    // PM rectangle to top-origin pixel rows [y0, y1) and columns [x0, x1).
    void Flip(const RECTL& r, int& x0, int& y0, int& x1, int& y1) const {
        x0 = r.xLeft, x1 = r.xRight, y0 = cy - r.yTop, y1 = cy - r.yBottom;
    }

    // A horizontal line on pixel row y from x0 to x1 (both included), clipped.
    void HLine(int y, int x0, int x1, const RECTL& clip) {
        const int top = cy - clip.yTop, bottom = cy - clip.yBottom;
        if (y < top || y >= bottom) return;
        x0 = std::max<int>(x0, clip.xLeft), x1 = std::min<int>(x1, clip.xRight - 1);
        if (x1 < x0) return;
        const int r = Row(y), ca = Col(x0), cb = Col(x1);
        if (ca == cb) return;  // shorter than a cell: nothing a character can show
        for (int c = ca; c <= cb; ++c)
            if (InGrid(c, r)) g.At(c, r).arms |= (c > ca ? kLeft : 0) | (c < cb ? kRight : 0);
    }
    void VLine(int x, int y0, int y1, const RECTL& clip) {
        if (x < clip.xLeft || x >= clip.xRight) return;
        y0 = std::max<int>(y0, cy - clip.yTop), y1 = std::min<int>(y1, cy - clip.yBottom - 1);
        if (y1 < y0) return;
        const int c = Col(x), ra = Row(y0), rb = Row(y1);
        if (ra == rb) return;
        for (int r = ra; r <= rb; ++r)
            if (InGrid(c, r)) g.At(c, r).arms |= (r > ra ? kUp : 0) | (r < rb ? kDown : 0);
    }

    // Whether a rectangle (top-origin pixels) covers most of a cell: two
    // thirds of its height, five sixths of its width (a neighbour's few
    // pixels leave its text alone).
    bool Takes(int x0, int y0, int x1, int y1, int c, int r, int& ox, int& oy, int& cw, int& chh) const {
        const int cl = c * kCellW, ct = r * kCellH;
        cw = std::min(kCellW, cx - cl), chh = std::min(kCellH, cy - ct);
        ox = std::min(x1, cl + cw) - std::max(x0, cl), oy = std::min(y1, ct + chh) - std::max(y0, ct);
        return 3 * oy >= 2 * chh && 6 * ox >= 5 * cw;
    }

    bool HoldsMiddle(int x0, int y0, int x1, int y1, int c, int r) const {
        const int mx = c * kCellW + kCellW / 2, my = r * kCellH + kCellH / 2;
        return mx >= x0 && mx < x1 && my >= y0 && my < y1;
    }

    void Fill(const draw::DrawOp& op) {
        const RECTL seen{std::max(op.r.xLeft, op.clip.xLeft), std::max(op.r.yBottom, op.clip.yBottom),
                         std::min(op.r.xRight, op.clip.xRight), std::min(op.r.yTop, op.clip.yTop)};
        int x0, y0, x1, y1;
        Flip(seen, x0, y0, x1, y1);
        const int w = x1 - x0, h = y1 - y0;
        if (w <= 0 || h <= 0) return;
        // Thinner than half a cell: a line when it is two cells long, else a
        // stroke of a small picture (a Mark says what that shows).
        if (2 * h < kCellH) {
            if (w >= 2 * kCellW) HLine(y0 + (h - 1) / 2, x0, x1 - 1, op.clip);
            return;
        }
        if (2 * w < kCellW) {
            if (h >= 2 * kCellH) VLine(x0 + (w - 1) / 2, y0, y1 - 1, op.clip);
            return;
        }
        for (int r = FloorDiv(y0, kCellH); r <= FloorDiv(y1 - 1, kCellH); ++r) {
            for (int c = FloorDiv(x0, kCellW); c <= FloorDiv(x1 - 1, kCellW); ++c) {
                if (!InGrid(c, r)) continue;
                int ox, oy, cw, chh;
                if (!Takes(x0, y0, x1, y1, c, r, ox, oy, cw, chh)) {
                    if (HoldsMiddle(x0, y0, x1, y1, c, r)) g.At(c, r).reverse = false;
                    continue;
                }
                Cell& cell = g.At(c, r);
                cell.bg = op.rgb;
                cell.ch = U' ';
                cell.text = cell.underline = cell.reverse = false;
                if (ox >= cw && oy >= chh) cell.arms = 0;
            }
        }
    }

    void Box(const draw::DrawOp& op) {
        int x0, y0, x1, y1;
        Flip(op.r, x0, y0, x1, y1);
        if (x1 <= x0 || y1 <= y0) return;
        const int rt = Row(y0), rb = Row(y1 - 1);
        const int cl = Col(x0), cr = Col(x1 - 1);
        // A drawn frame takes lines with a row inside it, a 3-D edge (a
        // button, a field, a title bar) only with two rows: lower ones show
        // by their colour alone.
        if (rb - rt >= (op.bevel ? 3 : 2) && cr - cl >= 2) {
            // A bottom edge in the lowest third of a row that holds text
            // inside the box lies under that text: it takes the next row (a
            // group box just under its last line).
            int yb = y1 - 1, rbLine = rb;
            RECTL clip = op.clip;
            bool textAbove = false;
            for (int c = cl + 1; c < cr && rb < g.rows; ++c) textAbove |= InGrid(c, rb) && g.At(c, rb).text;
            if (textAbove && yb - rb * kCellH >= 2 * kCellH / 3 && rb + 1 < g.rows) {
                rbLine = rb + 1;
                yb = rbLine * kCellH;
                clip.yBottom = std::min<LONG>(clip.yBottom, cy - 1 - yb);
            }
            HLine(y0, x0, x1 - 1, op.clip);
            HLine(yb, x0, x1 - 1, clip);
            VLine(x0, y0, yb, clip);
            VLine(x1 - 1, y0, yb, clip);
            Colour(cl, cr, rt, rbLine, op.rgb);
            return;
        }
    }

    // The cells whose middles lie in the rectangle show reversed, until a
    // fill over their middles.
    void Focus(const draw::DrawOp& op) {
        const RECTL seen{std::max(op.r.xLeft, op.clip.xLeft), std::max(op.r.yBottom, op.clip.yBottom),
                         std::min(op.r.xRight, op.clip.xRight), std::min(op.r.yTop, op.clip.yTop)};
        int x0, y0, x1, y1;
        Flip(seen, x0, y0, x1, y1);
        if (x1 <= x0 || y1 <= y0) return;
        for (int r = FloorDiv(y0, kCellH); r <= FloorDiv(y1 - 1, kCellH); ++r) {
            for (int c = FloorDiv(x0, kCellW); c <= FloorDiv(x1 - 1, kCellW); ++c) {
                if (InGrid(c, r) && HoldsMiddle(x0, y0, x1, y1, c, r)) g.At(c, r).reverse = true;
            }
        }
    }
    // The line colour of the cells a box's edges pass through.
    void Colour(int cl, int cr, int rt, int rb, uint32_t rgb) {
        for (int r = rt; r <= rb; ++r)
            for (int c = cl; c <= cr; ++c)
                if (InGrid(c, r) && (r == rt || r == rb || c == cl || c == cr) && !g.At(c, r).text)
                    g.At(c, r).fg = rgb;
    }

    void Line(const draw::DrawOp& op) {
        const int xa = op.r.xLeft, ya = op.r.yBottom, xb = op.r.xRight, yb = op.r.yTop;  // PM points
        if (ya == yb) {
            if (std::abs(xb - xa) + 1 < 2 * kCellW) return;  // a stroke of a small picture
            HLine(cy - 1 - ya, std::min(xa, xb), std::max(xa, xb), op.clip);
            ColourLine(op);
        } else if (xa == xb) {
            if (std::abs(yb - ya) + 1 < 2 * kCellH) return;
            VLine(xa, cy - 1 - std::max(ya, yb), cy - 1 - std::min(ya, yb), op.clip);
            ColourLine(op);
        } else if ((xb - xa > 0) == (yb - ya > 0)) {  // rising: the long stroke of a check mark
            const int mx = (xa + xb) / 2, my = (ya + yb) / 2;
            if (mx < op.clip.xLeft || mx >= op.clip.xRight || my < op.clip.yBottom || my >= op.clip.yTop) return;
            const int c = FloorDiv(mx, kCellW), r = FloorDiv(cy - 1 - my, kCellH);
            if (!InGrid(c, r) || g.At(c, r).text) return;
            Cell& cell = g.At(c, r);
            cell.ch = U'\u2713';
            cell.fg = op.rgb;
            cell.text = true;
        }
    }
    void ColourLine(const draw::DrawOp& op) {
        const int c0 = FloorDiv(std::min(op.r.xLeft, op.r.xRight), kCellW);
        const int c1 = FloorDiv(std::max(op.r.xLeft, op.r.xRight), kCellW);
        const int r0 = FloorDiv(cy - 1 - std::max(op.r.yBottom, op.r.yTop), kCellH);
        const int r1 = FloorDiv(cy - 1 - std::min(op.r.yBottom, op.r.yTop), kCellH);
        for (int r = r0; r <= r1; ++r)
            for (int c = c0; c <= c1; ++c)
                if (InGrid(c, r) && !g.At(c, r).text) g.At(c, r).fg = op.rgb;
    }

    // A small picture's characters on its cells.
    void Mark(const draw::DrawOp& op) {
        std::u32string chars;
        for (size_t at = 0; at < op.text.size();) {
            char32_t c;
            const size_t len = utf8::Decode(op.text, at, c);
            if (len == 0) break;
            chars += c;
            at += len;
        }
        const int n = int(chars.size());
        const int mx = (op.r.xLeft + op.r.xRight) / 2, my = (op.r.yBottom + op.r.yTop) / 2;
        if (n == 0 || mx < op.clip.xLeft || mx >= op.clip.xRight || my < op.clip.yBottom || my >= op.clip.yTop) return;
        const int r = FloorDiv(cy - 1 - my, kCellH);
        // Centred when they fit the picture, else from its first cell on.
        const int c0 = n * kCellW > op.r.xRight - op.r.xLeft ? FloorDiv(op.r.xLeft, kCellW)
                                                              : FloorDiv(mx - n * kCellW / 2 + kCellW / 2, kCellW);
        for (int i = 0; i < n; ++i) {
            if (!InGrid(c0 + i, r)) continue;
            Cell& cell = g.At(c0 + i, r);
            cell.ch = chars[size_t(i)];
            cell.fg = op.rgb;
            cell.text = true;
            cell.underline = false;
        }
    }

    void Text(const draw::DrawOp& op) {
        const int n = int(op.text.size());
        if (n == 0 || int(op.pos.size()) != n + 1) return;
        const int x = op.r.xLeft, base = op.r.yBottom;
        const int middle = base + (op.ascent - op.descent) / 2;  // PM y of the line's middle
        // Shown when any of it is: a text a little taller than its box still reads.
        if (base + op.ascent <= op.clip.yBottom || base - op.descent >= op.clip.yTop) return;
        int r = FloorDiv(cy - 1 - middle, kCellH);
        // Lines of a proportional face are lower than a row: a box's lines
        // go on rows of their own.
        const bool sameBox = op.line > 0 && lastRow >= 0 && op.clip.xLeft == lastClip.xLeft &&
                             op.clip.xRight == lastClip.xRight && op.clip.yTop == lastClip.yTop &&
                             op.clip.yBottom == lastClip.yBottom;
        if (sameBox && r <= lastRow) r = lastRow + 1;
        lastClip = op.clip, lastRow = r;
        if (r < 0 || r >= g.rows) return;
        const int w = op.pos[n];
        int c0 = 0;
        if (!op.fixed) {
            if (op.align & DT_RIGHT) c0 = int(std::lround((x + w) / double(kCellW))) - n;
            else if (op.align & DT_CENTER) c0 = int(std::lround((x + w / 2.0) / kCellW - n / 2.0));
            else c0 = int(std::lround(x / double(kCellW)));
            // A cell back when rounding alone put the end past the box (its
            // cells are those whose middles lie in it).
            const int first = FloorDiv(op.clip.xLeft + kCellW - 1 - kCellW / 2, kCellW);
            const int last = FloorDiv(op.clip.xRight - 1 - kCellW / 2, kCellW);
            if (c0 + n - 1 == last + 1 && c0 - 1 >= first && c0 - 1 < g.cols && r < g.rows &&
                (c0 - 1 < 0 || !g.At(c0 - 1, r).text))
                --c0;
        }
        bool overflowBlocked = op.pos[n] > op.clip.xRight - op.clip.xLeft;  // cut off in pixels too
        for (int i = 0; i < n; ++i) {
            int c, px;
            if (op.fixed) {
                px = x + (op.pos[i] + op.pos[i + 1]) / 2;
                c = FloorDiv(px, kCellW);
            } else {
                c = c0 + i;
                px = c * kCellW + kCellW / 2;
            }
            if (c < 0 || c >= g.cols || px < op.clip.xLeft) continue;
            // Cells are wider than most proportional characters: what the
            // pixels show whole runs on past the box over blank cells and
            // straight runs of a line (a group box's caption), up to a text,
            // a corner or upright line, or the window's last column.
            const uint8_t arms = g.At(c, r).arms;
            if (px >= op.clip.xRight && (op.fixed || overflowBlocked || g.At(c, r).text ||
                                         (arms && arms != (kLeft | kRight)) || c == g.cols - 1)) {
                overflowBlocked = true;
                continue;
            }
            Cell& cell = g.At(c, r);
            cell.ch = Cp850Char(uint8_t(op.text[i]));
            cell.fg = op.rgb;
            cell.text = true;
            cell.underline = i == op.mnemonic;
        }
    }
};

// The 8 colours every terminal has, by SGR number: the palette's first 8,
// whose numbers have red and blue the other way round.
uint32_t Basic(int sgr) { return palette::Colour((sgr & 1) << 2 | (sgr & 2) | (sgr & 4) >> 2); }

int Distance(uint32_t a, uint32_t b) {
    const int dr = int((a >> 16) & 0xFF) - int((b >> 16) & 0xFF);
    const int dg = int((a >> 8) & 0xFF) - int((b >> 8) & 0xFF);
    const int db = int(a & 0xFF) - int(b & 0xFF);
    return dr * dr + dg * dg + db * db;
}

int Palette256(uint32_t rgb) {
    static constexpr int kLevel[6] = {0, 95, 135, 175, 215, 255};
    auto nearest = [](int v) {
        int best = 0;
        for (int i = 1; i < 6; ++i)
            if (std::abs(kLevel[i] - v) < std::abs(kLevel[best] - v)) best = i;
        return best;
    };
    const int r = nearest(int((rgb >> 16) & 0xFF)), g = nearest(int((rgb >> 8) & 0xFF)), b = nearest(int(rgb & 0xFF));
    const uint32_t cube = uint32_t(kLevel[r]) << 16 | uint32_t(kLevel[g]) << 8 | uint32_t(kLevel[b]);
    const int avg = int(((rgb >> 16) & 0xFF) + ((rgb >> 8) & 0xFF) + (rgb & 0xFF)) / 3;
    const int k = std::clamp((avg - 8 + 5) / 10, 0, 23);
    const uint32_t grey = uint32_t(8 + 10 * k) * 0x010101u;
    return Distance(rgb, grey) < Distance(rgb, cube) ? 232 + k : 16 + 36 * r + 6 * g + b;
}

// The terminal's colour for rgb: a palette number, or the rgb itself.
uint32_t TermColour(uint32_t rgb, ColourMode mode) {
    switch (mode) {
    case ColourMode::Truecolor: return rgb;
    case ColourMode::Palette256: return uint32_t(Palette256(rgb));
    case ColourMode::Basic8: break;
    }
    int best = 0;
    for (int i = 1; i < 8; ++i)
        if (Distance(rgb, Basic(i)) < Distance(rgb, Basic(best))) best = i;
    return uint32_t(best);
}

}  // namespace

char32_t Cell::Glyph() const {
    if (!text && arms) return BoxChar(arms);
    return ch;
}

void Grid::Resize(int c, int r, const Cell& fill) {
    cols = std::max(0, c), rows = std::max(0, r);
    cells.assign(size_t(cols) * rows, fill);
}

std::string Grid::Text() const {
    std::string out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) utf8::Append(out, At(c, r).Glyph());
        out += '\n';
    }
    return out;
}

int CellsFor(int pixels, int cell) {
    // A frame's border (5 pixels) fits in a third of a row, or half a column.
    const int least = cell == kCellH ? kCellH / 3 : kCellW / 2;
    return pixels <= 0 ? 0 : std::max(1, (pixels + cell - least) / cell);
}

namespace {

bool SameRect(const RECTL& a, const RECTL& b) {
    return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
}

// A paragraph of a proportional face, broken into lines to fit its box in
// pixels, is wider in cells, where every character takes a whole one: its
// lines [from, to) broken again at the box's width in cells, so that no
// word is lost at the box's edge. Lines past the pixels' last go on the
// rows below it.
std::vector<draw::DrawOp> Rewrapped(const std::vector<draw::DrawOp>& ops, size_t from, size_t to) {
    const draw::DrawOp& head = ops[from];
    const RECTL& box = head.clip;
    const int first = FloorDiv(box.xLeft + kCellW - 1 - kCellW / 2, kCellW);
    const int last = FloorDiv(box.xRight - 1 - kCellW / 2, kCellW);
    const bool left = !(head.align & (DT_CENTER | DT_RIGHT));
    const int start = left ? std::max(first, int(std::lround(head.r.xLeft / double(kCellW)))) : first;
    const size_t width = size_t(std::max(1, last - start + 1));
    bool fits = true;
    for (size_t k = from; k < to; ++k) fits = fits && ops[k].text.size() <= width;
    if (fits) return std::vector<draw::DrawOp>(ops.begin() + long(from), ops.begin() + long(to));

    std::string all;
    int mnemonic = -1;
    for (size_t k = from; k < to; ++k) {
        if (!all.empty()) all += ' ';
        if (ops[k].mnemonic >= 0 && mnemonic < 0) mnemonic = int(all.size()) + ops[k].mnemonic;
        all += ops[k].text;
    }
    std::vector<draw::DrawOp> out;
    for (size_t at = 0; at < all.size();) {
        size_t end = std::min(all.size(), at + width);
        if (end < all.size()) {
            const size_t blank = all.rfind(' ', end);
            if (blank != std::string::npos && blank > at) end = blank;  // else a word longer than the box is cut
        }
        draw::DrawOp line = ops[std::min(from + out.size(), to - 1)];
        line.text = all.substr(at, end - at);
        const int n = int(line.text.size());
        line.pos.resize(size_t(n) + 1);
        for (int j = 0; j <= n; ++j) line.pos[size_t(j)] = j * kCellW;
        line.mnemonic = mnemonic >= int(at) && mnemonic < int(end) ? mnemonic - int(at) : -1;
        line.line = head.line + int(out.size());
        line.wraps = !out.empty();
        if (left) line.r.xLeft = head.r.xLeft;
        else if (head.align & DT_RIGHT) line.r.xLeft = box.xRight - n * kCellW;
        else line.r.xLeft = (box.xLeft + box.xRight) / 2 - n * kCellW / 2;
        line.r.xRight = line.r.xLeft + n * kCellW;
        out.push_back(std::move(line));
        at = end;
        while (at < all.size() && all[at] == ' ') ++at;
    }
    return out;
}

}  // namespace

void Paint(Grid& grid, const std::vector<draw::DrawOp>& ops, int width, int height) {
    Painter p{grid, width, height};
    for (size_t i = 0; i < ops.size(); ++i) {
        const draw::DrawOp& op = ops[i];
        if (op.kind == draw::DrawOp::Kind::Text && !op.fixed) {
            size_t end = i + 1;
            while (end < ops.size() && ops[end].kind == draw::DrawOp::Kind::Text && ops[end].wraps &&
                   SameRect(ops[end].clip, op.clip))
                ++end;
            if (end - i > 1) {
                for (const draw::DrawOp& line : Rewrapped(ops, i, end)) p.Text(line);
                i = end - 1;
                continue;
            }
        }
        switch (op.kind) {
        case draw::DrawOp::Kind::Fill: p.Fill(op); break;
        case draw::DrawOp::Kind::Box: p.Box(op); break;
        case draw::DrawOp::Kind::Line: p.Line(op); break;
        case draw::DrawOp::Kind::Text: p.Text(op); break;
        case draw::DrawOp::Kind::Mark: p.Mark(op); break;
        case draw::DrawOp::Kind::Focus: p.Focus(op); break;
        }
    }
}

char32_t BoxChar(uint8_t arms) {
    switch (arms) {
    case 0: return U' ';
    case kLeft:
    case kRight:
    case kLeft | kRight: return U'\u2500';
    case kUp:
    case kDown:
    case kUp | kDown: return U'\u2502';
    case kRight | kDown: return U'\u250C';
    case kLeft | kDown: return U'\u2510';
    case kRight | kUp: return U'\u2514';
    case kLeft | kUp: return U'\u2518';
    case kUp | kDown | kRight: return U'\u251C';
    case kUp | kDown | kLeft: return U'\u2524';
    case kLeft | kRight | kDown: return U'\u252C';
    case kLeft | kRight | kUp: return U'\u2534';
    default: return U'\u253C';
    }
}

ColourMode ModeFromEnvironment(const char* colorterm, const char* term) {
    const std::string ct = colorterm ? colorterm : "", t = term ? term : "";
    if (ct == "truecolor" || ct == "24bit" || t.find("direct") != std::string::npos) return ColourMode::Truecolor;
    if (t.find("256color") != std::string::npos) return ColourMode::Palette256;
    return ColourMode::Basic8;
}

std::string SgrColour(uint32_t rgb, bool background, ColourMode mode) {
    const uint32_t r = (rgb >> 16) & 0xFF, g = (rgb >> 8) & 0xFF, b = rgb & 0xFF;
    switch (mode) {
    case ColourMode::Truecolor:
        return std::string(background ? "48" : "38") + ";2;" + std::to_string(r) + ";" + std::to_string(g) + ";" +
               std::to_string(b);
    case ColourMode::Palette256:
        return std::string(background ? "48" : "38") + ";5;" + std::to_string(TermColour(rgb, mode));
    case ColourMode::Basic8:
        break;
    }
    return std::to_string((background ? 40 : 30) + int(TermColour(rgb, mode)));
}

namespace {

// Foreground and background parameters. Two colours that differ but come
// out as one of the terminal's (white lines on light grey, in 8 colours)
// would hide the glyph: it is drawn in black or white then, whichever
// stands out from the ground.
std::string SgrPair(uint32_t fg, uint32_t bg, ColourMode mode) {
    if (fg != bg && TermColour(fg, mode) == TermColour(bg, mode)) {
        const int light = int((bg >> 16) & 0xFF) * 3 + int((bg >> 8) & 0xFF) * 6 + int(bg & 0xFF);
        fg = light >= 128 * 10 ? 0x000000 : 0xFFFFFF;
    }
    return SgrColour(fg, false, mode) + ";" + SgrColour(bg, true, mode);
}

}  // namespace

std::string Render(const Grid& now, Grid& shown, ColourMode mode) {
    std::string out;
    const bool whole = shown.cols != now.cols || shown.rows != now.rows;
    if (whole) shown = now;
    int curC = -1, curR = -1;
    const Cell* pen = nullptr;
    for (int r = 0; r < now.rows; ++r) {
        for (int c = 0; c < now.cols; ++c) {
            const Cell& cell = now.At(c, r);
            Cell& old = shown.At(c, r);
            if (!whole && cell.SameLook(old)) continue;
            old = cell;
            if (curR != r || curC != c) out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
            if (!pen || pen->fg != cell.fg || pen->bg != cell.bg || pen->underline != cell.underline ||
                pen->reverse != cell.reverse) {
                out += "\x1b[0;";
                if (cell.underline) out += "4;";
                if (cell.reverse) out += "7;";
                out += SgrPair(cell.fg, cell.bg, mode) + "m";
                pen = &cell;
            }
            utf8::Append(out, cell.Glyph());
            curR = r;
            curC = c + 1 < now.cols ? c + 1 : -1;  // no wrap at the last column: where the cursor is is unsure
        }
    }
    if (!out.empty()) out += "\x1b[0m";
    return out;
}

}  // namespace os2::tty
