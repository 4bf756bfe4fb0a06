// A window's drawing log laid out on character cells through its cell
// map, and cells written to the terminal (cells.h).
#include "os2/pm/tty/cells.h"

#include "os2/base/cp850.h"
#include "os2/base/palette.h"
#include "os2/base/utf8.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>

namespace os2::tty {

using draw::DrawOp;
using Kind = draw::DrawOp::Kind;

namespace {

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// Code page 850 bytes as characters; control bytes take a blank's room.
char32_t Cp850Char(uint8_t b) {
    const char32_t c = cp850::ToUnicode(b);
    return (c < 0x20 || c == 0x7F) ? U' ' : c;
}

// ---------------------------------------------------------------- texts in boxes

bool SameRect(const RECTL& a, const RECTL& b) {
    return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
}

// The lines one TextBox drew: scene[first, first + count).
struct Run {
    size_t first = 0, count = 0;
    bool Paragraph(const std::vector<DrawOp>& scene) const {
        return count > 1 || scene[first].line > 0 || scene[first].wraps || scene[first].breaks;
    }
};

std::vector<Run> Runs(const std::vector<DrawOp>& scene) {
    std::vector<Run> out;
    for (size_t i = 0; i < scene.size(); ++i) {
        if (scene[i].kind != Kind::Text || scene[i].text.empty()) continue;
        if (!out.empty()) {
            Run& last = out.back();
            const DrawOp& prev = scene[last.first + last.count - 1];
            if (last.first + last.count == i && SameRect(prev.clip, scene[i].clip) && scene[i].line == prev.line + 1) {
                ++last.count;
                continue;
            }
        }
        out.push_back(Run{i, 1});
    }
    return out;
}

struct Line {
    std::string text;
    int mnemonic = -1;
};

// A box's paragraphs broken again at width cells: every character takes
// a cell, so lines measured in a proportional face are longer here.
std::vector<Line> Rebreak(const std::vector<DrawOp>& scene, const Run& run, int width) {
    std::vector<Line> paras;
    for (size_t k = run.first; k < run.first + run.count; ++k) {
        const DrawOp& op = scene[k];
        if (paras.empty() || !op.wraps) {
            paras.push_back(Line{op.text, op.mnemonic});
            continue;
        }
        Line& p = paras.back();
        if (op.mnemonic >= 0 && p.mnemonic < 0) p.mnemonic = int(p.text.size()) + 1 + op.mnemonic;
        p.text += ' ' + op.text;
    }
    const size_t w = size_t(std::max(1, width));
    std::vector<Line> out;
    for (const Line& p : paras) {
        const std::string& all = p.text;
        if (all.empty()) out.push_back(Line{});
        for (size_t at = 0; at < all.size();) {
            size_t end = std::min(all.size(), at + w);
            if (end < all.size()) {
                const size_t blank = all.rfind(' ', end);
                if (blank != std::string::npos && blank > at) end = blank;  // else a word longer than the box is cut
            }
            Line line{all.substr(at, end - at), -1};
            if (p.mnemonic >= int(at) && p.mnemonic < int(end)) line.mnemonic = p.mnemonic - int(at);
            out.push_back(std::move(line));
            at = end;
            while (at < all.size() && all[at] == ' ') ++at;
        }
    }
    return out;
}

// Where a box's text starts and how many cells its lines may take.
struct Place {
    int b0 = 0, b1 = 0;  // the box's cells
    int start = 0;       // of a left-aligned text
};
Place InBox(const DrawOp& op, const Axis& x) {
    Place p;
    p.b0 = x.CellOf(op.clip.xLeft);
    p.b1 = std::max(p.b0, x.CellOf(op.clip.xRight - 1));
    p.start = std::clamp(x.CellOf(op.r.xLeft), p.b0, p.b1);
    return p;
}
int Width(const DrawOp& op, const Place& p) { return (op.align & (DT_CENTER | DT_RIGHT)) ? p.b1 - p.b0 + 1 : p.b1 - p.start + 1; }

// ---------------------------------------------------------------- building an axis

struct Seg {
    int a, b, n;
    int lo = a, hi = b;  // its own pixels
};
struct Need {
    int a, b, k;  // cells from the pixel a to the pixel b at least k
};

// A fixed segment's edges on the nearest lines of the grid of g (snapped),
// within the axis; edges apart in pixels stay apart in cells. False when
// nothing of it is left.
bool SnapFixed(const Seg& f, int size, double g, bool snap, Seg& out) {
    int a = f.a, b = f.b;
    if (snap) {  // a one-cell edge to the cell of its middle, a wider one from the grid line nearest its start
        // (never past its own end: the cell after it is the next thing's)
        a = f.n == 1 ? int(std::floor((f.a + f.b) / 2 / g) * g) : int(std::lround(a / g) * g);
        b = f.n == 1 ? int(std::lround((a + g) / g) * g) : std::max(a + int(g), int(std::floor(b / g) * g));
    }
    a = std::clamp(a, 0, size), b = std::clamp(b, 0, size);
    if (a >= size) a = std::max(0, int(std::ceil(size / g) - 1) * int(g));
    b = std::min(b, size);
    if (b <= a) return false;
    out = Seg{a, b, f.n};
    out.lo = std::clamp(f.a, a, b - 1), out.hi = std::clamp(f.b, a + 1, b);
    return true;
}

// The fixed segments snapped, in order, those that overlap made one.
std::vector<Seg> MergeFixed(const std::vector<Seg>& fixed, int size, double g, bool snap) {
    std::vector<std::array<int, 5>> edges;  // snapped a, b, cells, its own pixels
    for (const Seg& f : fixed)
        if (Seg s{0, 0, 0}; SnapFixed(f, size, g, snap, s)) edges.push_back({s.a, s.b, s.n, s.lo, s.hi});
    std::sort(edges.begin(), edges.end());
    std::vector<Seg> merged;
    for (const auto& [a, b, n, lo, hi] : edges) {
        if (!merged.empty() && a < merged.back().b) {
            Seg& m = merged.back();
            m.n = lo >= m.hi ? m.n + n : std::max(m.n, n);
            m.b = std::max(m.b, b);
            m.lo = std::min(m.lo, lo), m.hi = std::max(m.hi, hi);
        } else {
            Seg s{a, b, n};
            s.lo = lo, s.hi = hi;
            merged.push_back(s);
        }
    }
    return merged;
}

// An axis being built: its segments in order, the plain ones (pixels
// between fixed segments) marked, and the axis they make.
struct AxisBuild {
    int size;
    double g;
    bool snap;
    std::vector<Seg> segs;
    std::vector<bool> plain;
    Axis ax;

    // The pixels from a to b, one cell per g.
    void Gap(int a, int b) {
        if (b <= a) return;
        const int n = snap ? int(std::lround(b / g)) - int(std::lround(a / g)) : int((b - a) / g + 1e-9);
        segs.push_back(Seg{a, b, std::max(0, n)});
        plain.push_back(true);
    }

    void Rebuild() {
        ax.at.assign(1, 0);
        ax.cell.assign(1, 0);
        ax.lo.clear(), ax.hi.clear();
        for (const Seg& s : segs) {
            ax.at.push_back(s.b), ax.cell.push_back(ax.cell.back() + s.n);
            ax.lo.push_back(s.lo), ax.hi.push_back(s.hi);
        }
    }

    // The widest stretch of plain pixels inside [a, b) that can take a
    // cell more (-1: none), and its pixels lo to hi.
    int WidestStretch(int a, int b, int& lo, int& hi) const {
        int best = -1, bestLen = 0;
        for (size_t i = 0; i < segs.size(); ++i) {
            if (!plain[i]) continue;
            int l = std::max(segs[i].a, a), h = std::min(segs[i].b, b);
            if (snap && l > segs[i].a) l = std::min(h, int(std::ceil(l / g) * g));
            if (snap && h < segs[i].b) h = std::max(l, int(std::floor(h / g) * g));
            const int len = h - l;
            const int cells = segs[i].n * len / std::max(1, segs[i].b - segs[i].a);
            if (len > bestLen && 2 * (cells + 1) - 1 <= len) best = int(i), bestLen = len, lo = l, hi = h;
        }
        return best;
    }

    // Splits the plain segment best so that its pixels lo to hi are a
    // segment of their own; returns that one's index.
    size_t Split(int best, int lo, int hi) {
        Seg s = segs[size_t(best)];
        std::vector<Seg> parts;
        const int len = s.b - s.a;
        auto share = [&](int from, int to) { return int(int64_t(s.n) * (to - from) / len); };
        if (lo > s.a) parts.push_back(Seg{s.a, lo, share(s.a, lo)});
        parts.push_back(Seg{lo, hi, share(lo, hi)});
        if (hi < s.b) parts.push_back(Seg{hi, s.b, 0});
        int given = 0;
        for (const Seg& p : parts) given += p.n;
        parts.back().n += s.n - given;  // what rounding left over
        segs.erase(segs.begin() + best);
        plain.erase(plain.begin() + best);
        segs.insert(segs.begin() + best, parts.begin(), parts.end());
        plain.insert(plain.begin() + best, parts.size(), true);
        return size_t(best) + (lo > s.a ? 1 : 0);
    }

    // Cells put into the widest stretches within the need until it has
    // enough, or no stretch can take more.
    void Meet(const Need& need) {
        const int a = std::clamp(need.a, 0, size), b = std::clamp(need.b, 0, size);
        if (b <= a) return;
        auto have = [&] { return (b >= size ? ax.Cells() : ax.CellOf(b)) - ax.CellOf(a); };
        for (int lack = need.k - have(); lack > 0; lack = need.k - have()) {
            int lo = 0, hi = 0;
            const int best = WidestStretch(a, b, lo, hi);
            if (best < 0) break;
            const size_t inner = Split(best, lo, hi);
            const int room = (segs[inner].b - segs[inner].a + 1) / 2 - segs[inner].n;
            segs[inner].n += std::max(1, std::min(lack, room));
            Rebuild();
        }
    }
};

// An axis of size pixels: the fixed segments take exactly their cells,
// the pixels between them one cell per g (snapped: whole cells of the
// grid of g across; floored: only whole cells down), then cells are put
// into the widest stretch within each need that has too few.
Axis MakeAxis(int size, std::vector<Seg> fixed, double g, bool snap, const std::vector<Need>& needs, int step) {
    AxisBuild build{size, g, snap, {}, {}, Axis{}};
    build.ax.step = step;
    if (size <= 0) return build.ax;
    int cursor = 0;
    for (const Seg& f : MergeFixed(fixed, size, g, snap)) {
        build.Gap(cursor, f.a);
        build.segs.push_back(f);
        build.plain.push_back(false);
        cursor = f.b;
    }
    build.Gap(cursor, size);
    build.Rebuild();
    if (build.ax.Cells() == 0) {  // a window has a cell at least
        build.segs.back().n = 1;
        build.Rebuild();
    }
    std::vector<Need> order = needs;
    std::sort(order.begin(), order.end(), [](const Need& l, const Need& r) { return l.b < r.b; });
    for (const Need& need : order) build.Meet(need);
    return build.ax;
}

}  // namespace

int Axis::CellOf(int px) const {
    const int size = Pixels();
    if (px < 0) return FloorDiv(px, step);
    if (px >= size) return Cells() + (px - size) / step;
    const size_t i = size_t(std::upper_bound(at.begin(), at.end(), px) - at.begin()) - 1;
    const int n = cell[i + 1] - cell[i], len = hi[i] - lo[i];
    const int c = n <= 0 ? cell[i] : cell[i] + int(int64_t(std::clamp(px, lo[i], hi[i] - 1) - lo[i]) * n / len);
    return std::min(c, Cells() - 1);
}

int Axis::PixelOf(int c) const {
    if (c < 0) return c * step + step / 2;
    if (c >= Cells()) return Pixels() + (c - Cells()) * step + step / 2;
    const size_t i = size_t(std::upper_bound(cell.begin(), cell.end(), c) - cell.begin()) - 1;
    const int n = cell[i + 1] - cell[i], len = hi[i] - lo[i];
    return lo[i] + int((int64_t(2 * (c - cell[i]) + 1) * len) / (2 * n));
}

void CellMap::ToCell(POINTL p, int& col, int& row) const {
    col = x.CellOf(p.x);
    row = y.CellOf(height - 1 - p.y);
}

POINTL CellMap::ToPixel(int col, int row) const {
    for (const Spot& s : spots)
        if (s.col == col && s.row == row) return s.at;
    return POINTL{x.PixelOf(col), height - 1 - y.PixelOf(row)};
}

namespace {

int Len(const std::string& s) { return int(s.size()); }

// A spin field's up arrow's cell (the down arrow's is the next): the first whose pixels are the arrows'.
int ArrowCell(const Axis& x, const DrawOp& op) {
    int c = x.CellOf(op.a);
    while (x.PixelOf(c) < op.a && c < x.CellOf(op.r.xRight - 1)) ++c;
    return c;
}

Axis MapX(const std::vector<DrawOp>& scene, int width, double s) {
    std::vector<Seg> fixed;
    std::vector<Need> needs;
    for (const DrawOp& op : scene) {
        const RECTL& r = op.r;
        const int n = Len(op.text);
        switch (op.kind) {
        case Kind::Frame:
            if (op.wide) fixed.push_back({r.xLeft, r.xLeft + op.a, 1}), fixed.push_back({r.xRight - op.a, r.xRight, 1});
            break;
        case Kind::Group:
            fixed.push_back({r.xLeft, r.xLeft + 2, 1}), fixed.push_back({r.xRight - 2, r.xRight, 1});
            needs.push_back({r.xLeft, r.xRight, n + 4});
            break;
        case Kind::Menu: fixed.push_back({r.xLeft, r.xLeft + 2, 1}), fixed.push_back({r.xRight - 2, r.xRight, 1}); break;
        case Kind::Spin:
            if (op.a) fixed.push_back({op.a, r.xRight, 2});
            needs.push_back({r.xLeft, op.a ? op.a : r.xRight, n + 2});
            break;
        case Kind::Button: needs.push_back({r.xLeft, r.xRight, n + 4}); break;
        case Kind::Check: needs.push_back({r.xLeft, r.xRight, n + 5}); break;
        case Kind::TitleBar: needs.push_back({r.xLeft, r.xRight, n + 2}); break;
        case Kind::FrameButton: needs.push_back({r.xLeft, r.xRight, 1}); break;
        case Kind::MenuItem:
            needs.push_back({op.a, op.b ? op.b : r.xRight, n + 1});
            if (op.b) needs.push_back({op.b, r.xRight, Len(op.key) + 1});
            break;
        default: break;
        }
    }
    for (const Run& run : Runs(scene)) {
        const DrawOp& op = scene[run.first];
        if (run.Paragraph(scene) || op.fixed) continue;  // paragraphs are broken again; fixed pitch is cells already
        const int n = Len(op.text);
        if (op.align & (DT_CENTER | DT_RIGHT)) needs.push_back({op.clip.xLeft, op.clip.xRight, n + 1});
        else needs.push_back({op.r.xLeft, std::max(op.clip.xRight, op.r.xLeft + 1), n + 1});
    }
    return MakeAxis(width, fixed, kCellW / s, true, needs, kCellW);
}

Axis MapY(const std::vector<DrawOp>& scene, const Axis& x, int height, double s) {
    struct Band {
        int a, b, n;
        int Middle() const { return (a + b) / 2; }
    };
    std::vector<Band> items;
    auto top = [&](LONG y) { return height - int(y); };
    for (const DrawOp& op : scene) {
        const RECTL& r = op.r;
        const int t = top(r.yTop), b = top(r.yBottom);
        switch (op.kind) {
        case Kind::Frame:
            if (op.wide) items.push_back({t, t + op.a, 1}), items.push_back({b - op.a, b, 1});
            break;
        case Kind::Menu: items.push_back({t, t + 2, 1}), items.push_back({b - 2, b, 1}); break;
        case Kind::Group: items.push_back({t, t + op.ascent + op.descent, 1}), items.push_back({b - 2, b, 1}); break;
        case Kind::TitleBar:
        case Kind::FrameButton:
        case Kind::Button:
        case Kind::Check:
        case Kind::Spin:
        case Kind::MenuItem:
        case Kind::Separator: items.push_back({t, b, 1}); break;
        default: break;
        }
    }
    for (const Run& run : Runs(scene)) {
        const DrawOp& first = scene[run.first];
        const DrawOp& last = scene[run.first + run.count - 1];
        int n = 1;
        if (run.Paragraph(scene)) {
            const Place p = InBox(first, x);
            n = std::max(int(run.count), int(Rebreak(scene, run, Width(first, p)).size()));
        }
        items.push_back({top(first.r.yBottom + first.ascent), top(last.r.yBottom - last.descent), n});
    }
    // Items whose middles lie within half a row of each other share their rows.
    std::sort(items.begin(), items.end(), [](const Band& l, const Band& r) { return l.Middle() < r.Middle(); });
    std::vector<Band> bands;
    int firstMiddle = 0;
    for (const Band& it : items) {
        if (it.b <= it.a) continue;
        if (!bands.empty() && it.Middle() - firstMiddle <= kCellH / 2 && it.a < bands.back().b - 1) {
            Band& b = bands.back();
            b.a = std::min(b.a, it.a), b.b = std::max(b.b, it.b), b.n = std::max(b.n, it.n);
            continue;
        }
        bands.push_back(it);
        firstMiddle = it.Middle();
    }
    for (size_t i = 1; i < bands.size(); ++i) {
        Band &p = bands[i - 1], &c = bands[i];
        if (p.b > c.a) {
            const int cut = std::clamp((p.b + c.a) / 2, p.a + 1, std::max(p.a + 1, c.b - 1));
            p.b = cut, c.a = std::max(cut, c.a > cut ? c.a : cut);
        }
    }
    std::vector<Seg> fixed;
    for (const Band& b : bands)
        if (b.b > b.a) fixed.push_back({b.a, b.b, b.n});
    return MakeAxis(height, fixed, kCellH / s, false, {}, kCellH);
}

}  // namespace

CellMap MapCells(const std::vector<DrawOp>& scene, int width, int height, int maxCols, int maxRows) {
    CellMap m;
    m.height = height;
    // Fixed-pitch text is in character columns already: a window of it keeps them, and the terminal cuts it.
    const bool columns = std::any_of(scene.begin(), scene.end(),
                                     [](const DrawOp& op) { return op.kind == Kind::Text && op.fixed; });
    double s = 1;
    for (int i = 0; i < 8; ++i) {
        m.x = MapX(scene, width, s);
        if (m.Cols() <= maxCols || s < 0.25 || columns) break;
        s *= std::max(0.5, double(maxCols) / m.Cols());
        m.fitted = true;
    }
    s = 1;
    for (int i = 0; i < 8; ++i) {
        m.y = MapY(scene, m.x, height, s);
        if (m.Rows() <= maxRows || s < 0.05 || columns) break;
        s *= std::max(0.3, double(maxRows) / m.Rows());
        m.fitted = true;
    }
    for (const DrawOp& op : scene) {
        if (op.kind != Kind::Spin || !op.a) continue;
        const LONG mid = (op.r.yBottom + op.r.yTop) / 2;
        int col, row;
        m.ToCell(POINTL{op.a, mid}, col, row);
        col = ArrowCell(m.x, op);
        m.spots.push_back({col, row, POINTL{m.x.PixelOf(col), (mid + op.r.yTop) / 2}});
        m.spots.push_back({col + 1, row, POINTL{m.x.PixelOf(col + 1), (op.r.yBottom + mid) / 2}});
        // the cell after the arrows may hold the field's last pixels: it stands for the pixel after it
        if (op.r.xRight < width && m.x.CellOf(op.r.xRight) == col + 2)
            m.spots.push_back({col + 2, row, POINTL{op.r.xRight, mid}});
    }
    return m;
}

namespace {

// Lines in black on a light ground, in white on a dark one.
uint32_t LineInk(uint32_t bg) {
    const int light = int((bg >> 16) & 0xFF) * 3 + int((bg >> 8) & 0xFF) * 6 + int(bg & 0xFF);
    return light >= 128 * 10 ? 0x000000 : 0xFFFFFF;
}

struct Painter {
    Grid& g;
    const CellMap& m;
    const std::vector<DrawOp>& scene;

    int Top(LONG y) const { return m.height - int(y); }
    int Col(LONG x) const { return m.x.CellOf(int(x)); }
    // The row of a control: the one its middle is on.
    int Row(const RECTL& r) const { return m.y.CellOf(Top((r.yTop + r.yBottom) / 2) - 1 + 0); }
    // A control's cells: those whose pixels lie in it.
    void Cols(const RECTL& r, int& c0, int& c1) const {
        c0 = Col(r.xLeft), c1 = Col(r.xRight - 1);
        if (m.x.PixelOf(c0) < r.xLeft && c0 < c1) ++c0;
        if (m.x.PixelOf(c1) >= r.xRight && c1 > c0) --c1;
    }
    void Rows(const RECTL& r, int& r0, int& r1) const {
        r0 = m.y.CellOf(Top(r.yTop)), r1 = m.y.CellOf(Top(r.yBottom) - 1);
        if (m.y.PixelOf(r0) < Top(r.yTop) && r0 < r1) ++r0;
        if (m.y.PixelOf(r1) >= Top(r.yBottom) && r1 > r0) --r1;
    }

    Cell* At(int c, int r) { return g.In(c, r) ? &g.At(c, r) : nullptr; }
    void Put(int c, int r, char32_t ch, uint32_t fg, bool dim = false) {
        if (Cell* cell = At(c, r)) {
            cell->ch = ch, cell->fg = fg, cell->dim = dim, cell->line = false;
            cell->underline = cell->reverse = cell->bold = false;
        }
    }
    void Ground(int c0, int c1, int r, uint32_t bg) {
        for (int c = c0; c <= c1; ++c)
            if (Cell* cell = At(c, r)) *cell = Cell{}, cell->bg = bg;
    }
    void LineAt(int c, int r, char32_t ch) {
        if (Cell* cell = At(c, r)) {
            cell->ch = ch, cell->fg = LineInk(cell->bg), cell->line = true;
            cell->underline = cell->reverse = cell->dim = cell->bold = false;
        }
    }
    // A box of lines on the cells c0..c1, r0..r1.
    void Box(int c0, int c1, int r0, int r1) {
        if (c1 <= c0 || r1 <= r0) return;
        for (int c = c0 + 1; c < c1; ++c) LineAt(c, r0, U'\u2500'), LineAt(c, r1, U'\u2500');
        for (int r = r0 + 1; r < r1; ++r) LineAt(c0, r, U'\u2502'), LineAt(c1, r, U'\u2502');
        LineAt(c0, r0, U'\u250C'), LineAt(c1, r0, U'\u2510'), LineAt(c0, r1, U'\u2514'), LineAt(c1, r1, U'\u2518');
    }
    // Text from cell c0, no further than cell last.
    void Write(int c0, int last, int r, const std::string& text, int mnemonic, uint32_t fg, bool dim) {
        for (int i = 0; i < int(text.size()) && c0 + i <= last; ++i) {
            Put(c0 + i, r, Cp850Char(uint8_t(text[size_t(i)])), fg, dim);
            if (i == mnemonic)
                if (Cell* cell = At(c0 + i, r)) cell->underline = true;
        }
    }
    void Reverse(int c0, int c1, int r) {
        for (int c = c0; c <= c1; ++c)
            if (Cell* cell = At(c, r)) cell->reverse = true;
    }
    // The start of n cells aligned in the cells b0..b1.
    static int Align(ULONG align, int b0, int b1, int n) {
        if (align & DT_RIGHT) return b1 - n + 1;
        if (align & DT_CENTER) return b0 + (b1 - b0 + 1 - n) / 2;
        return b0;
    }

    void Fill(const DrawOp& op) {
        const RECTL r{std::max(op.r.xLeft, op.clip.xLeft), std::max(op.r.yBottom, op.clip.yBottom),
                      std::min(op.r.xRight, op.clip.xRight), std::min(op.r.yTop, op.clip.yTop)};
        if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
        // the cells whose pixels (the ones they stand for) it covers
        const int c0 = Col(r.xLeft), c1 = Col(r.xRight - 1);
        const int r0 = m.y.CellOf(Top(r.yTop)), r1 = m.y.CellOf(Top(r.yBottom) - 1);
        for (int row = r0; row <= r1; ++row) {
            const int py = m.height - 1 - m.y.PixelOf(row);
            if (py < r.yBottom || py >= r.yTop) continue;
            for (int c = c0; c <= c1; ++c) {
                const int px = m.x.PixelOf(c);
                if (px >= r.xLeft && px < r.xRight)
                    if (Cell* cell = At(c, row)) *cell = Cell{}, cell->bg = op.rgb;
            }
        }
    }

    void Text(const Run& run) {
        const DrawOp& first = scene[run.first];
        const Place p = InBox(first, m.x);
        const int row0 = m.y.CellOf(Top(first.r.yBottom + (first.ascent - first.descent) / 2));
        if (first.fixed && !run.Paragraph(scene)) {  // each character on the cell of its middle
            for (size_t i = 0; i < first.text.size() && i + 1 < first.pos.size(); ++i) {
                const int c = Col(first.r.xLeft + (first.pos[i] + first.pos[i + 1]) / 2);
                if (c < p.b0 || c > p.b1) continue;
                Put(c, row0, Cp850Char(uint8_t(first.text[i])), first.rgb, !first.enabled);
                if (int(i) == first.mnemonic)
                    if (Cell* cell = At(c, row0)) cell->underline = true;
            }
            return;
        }
        std::vector<Line> lines;
        if (run.Paragraph(scene)) lines = Rebreak(scene, run, Width(first, p));
        else lines.push_back(Line{first.text, first.mnemonic});
        for (size_t j = 0; j < lines.size(); ++j) {
            const int n = Len(lines[j].text);
            const int c0 = (first.align & (DT_CENTER | DT_RIGHT)) ? std::max(p.b0, Align(first.align, p.b0, p.b1, n))
                                                                   : p.start;
            Write(c0, p.b1, row0 + int(j), lines[j].text, lines[j].mnemonic, first.rgb, !first.enabled);
        }
    }

    // "[ Ok ]" in the middle of the button's cells.
    void Button(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        const int r = Row(op.r);
        Ground(c0, c1, r, op.bg);
        const int n = Len(op.text);
        const int start = std::max(c0 + 2, Align(DT_CENTER, c0, c1, n));
        const int open = start - 2, close = std::min(c1, start + n + 1);
        Put(open, r, U'[', 0x000000, !op.enabled), Put(close, r, U']', 0x000000, !op.enabled);
        if (op.isDefault)
            for (int c : {open, close})
                if (Cell* cell = At(c, r)) cell->bold = true;
        Write(start, close - 2, r, op.text, op.mnemonic, op.rgb, !op.enabled);
        if (op.pressed) Reverse(open + 1, close - 1, r);
        else if (op.focused) Reverse(start, std::min(close - 2, start + n - 1), r);
    }

    void Check(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        const int r = Row(op.r);
        Ground(c0, c1, r, op.bg);
        const bool dim = !op.enabled;
        const char32_t mark = !op.check ? U' ' : op.radio ? U'\u2022' : op.check == 2 ? U'-' : U'x';
        Put(c0, r, op.radio ? U'(' : U'[', 0x000000, dim);
        Put(c0 + 1, r, mark, 0x000000, dim);
        Put(c0 + 2, r, op.radio ? U')' : U']', 0x000000, dim);
        Write(c0 + 4, c1, r, op.text, op.mnemonic, op.rgb, dim);
        if (op.focused) Reverse(c0 + 4, std::min(c1, c0 + 4 + Len(op.text) - 1), r);
    }

    void Group(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        int r0, r1;
        Rows(op.r, r0, r1);
        Box(c0, c1, r0, r1);
        if (op.text.empty()) return;
        const int n = Len(op.text);
        Put(c0 + 1, r0, U' ', 0x000000);
        Write(c0 + 2, c1 - 2, r0, op.text, op.mnemonic, op.rgb, !op.enabled);
        if (c0 + 2 + n <= c1 - 1) Put(c0 + 2 + n, r0, U' ', 0x000000);
    }

    void Spin(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        const int r = Row(op.r);
        const int ca = op.a ? ArrowCell(m.x, op) : c1 + 1;  // the up arrow's cell, the down arrow's after it
        Ground(c0, ca - 1, r, op.bg);
        const int n = Len(op.text);
        const int end = ca - 1 - (ca - 1 - c0 >= n ? 1 : 0);  // a blank before the arrows where it fits
        const int start = std::max(c0, Align(op.align, c0, end, n));
        Write(start, end, r, op.text, -1, op.rgb, !op.enabled);
        if (op.focused && n) Reverse(start, std::min(end, start + n - 1), r);
        if (!op.a) return;
        Ground(ca, c1, r, 0xCCCCCC);
        Put(ca, r, U'\u25B2', 0x000000, !op.enabled);
        Put(ca + 1, r, U'\u25BC', 0x000000, !op.enabled);
    }

    void Menu(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        int r0, r1;
        Rows(op.r, r0, r1);
        for (int r = r0; r <= r1; ++r) Ground(c0, c1, r, 0xDDDDDD);
        Box(c0, c1, r0, r1);
    }

    void MenuItem(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        const int r = Row(op.r);
        Ground(c0, c1, r, op.bg);
        const bool dim = !op.enabled;
        if (op.check) Put(Col(op.r.xLeft + 8), r, U'\u2713', op.rgb, dim);
        const int keyAt = op.b ? Col(op.b) : c1 + 1;
        Write(Col(op.a), keyAt - 1, r, op.text, op.mnemonic, op.rgb, dim);
        if (op.b) Write(keyAt, c1, r, op.key, -1, op.rgb, dim);
    }

    void Separator(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        const int r = Row(op.r);
        for (int c = c0; c <= c1; ++c) LineAt(c, r, U'\u2500');
        // joined to the menu's border when it is beside it
        if (Cell* left = At(c0 - 1, r); left && left->line) LineAt(c0 - 1, r, U'\u251C');
        if (Cell* right = At(c1 + 1, r); right && right->line) LineAt(c1 + 1, r, U'\u2524');
    }

    void Frame(const DrawOp& op) {
        if (!op.wide) return;
        int c0, c1;
        Cols(op.r, c0, c1);
        int r0, r1;
        Rows(op.r, r0, r1);
        Box(c0, c1, r0, r1);
    }

    void TitleBar(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        const int r = Row(op.r);
        Ground(c0, c1, r, op.bg);
        const int n = Len(op.text);
        Write(std::max(c0, Align(DT_CENTER, c0, c1, n)), c1, r, op.text, -1, op.rgb, false);
    }

    void FrameButton(const DrawOp& op) {
        int c0, c1;
        Cols(op.r, c0, c1);
        const int r = Row(op.r);
        Ground(c0, c1, r, op.bg);
        Put((c0 + c1) / 2, r, op.text == "sysmenu" ? U'\u2261' : U'_', op.rgb);
    }
};

}  // namespace

void Paint(Grid& grid, const std::vector<DrawOp>& scene, const CellMap& map) {
    Cell unpainted;
    unpainted.bg = 0xCCCCCC;
    grid.Resize(map.Cols(), map.Rows(), unpainted);
    Painter p{grid, map, scene};
    const std::vector<Run> runs = Runs(scene);
    size_t next = 0;
    for (size_t i = 0; i < scene.size(); ++i) {
        const DrawOp& op = scene[i];
        switch (op.kind) {
        case Kind::Fill: p.Fill(op); break;
        case Kind::Text:
            while (next < runs.size() && runs[next].first < i) ++next;
            if (next < runs.size() && runs[next].first == i) p.Text(runs[next]);
            break;
        case Kind::Frame: p.Frame(op); break;
        case Kind::TitleBar: p.TitleBar(op); break;
        case Kind::FrameButton: p.FrameButton(op); break;
        case Kind::Button: p.Button(op); break;
        case Kind::Check: p.Check(op); break;
        case Kind::Group: p.Group(op); break;
        case Kind::Spin: p.Spin(op); break;
        case Kind::Menu: p.Menu(op); break;
        case Kind::MenuItem: p.MenuItem(op); break;
        case Kind::Separator: p.Separator(op); break;
        }
    }
}

void Grid::Resize(int c, int r, const Cell& fill) {
    cols = std::max(0, c), rows = std::max(0, r);
    cells.assign(size_t(cols) * rows, fill);
}

std::string Grid::Text() const {
    std::string out;
    for (int r = 0; r < rows; ++r) {
        for (int c = 0; c < cols; ++c) utf8::Append(out, At(c, r).ch);
        out += '\n';
    }
    return out;
}

namespace {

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

constexpr uint32_t kDimGrey = 0x808080, kDimBasic = 0x0000AA;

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
            if (!whole && cell == old) continue;
            old = cell;
            if (curR != r || curC != c) out += "\x1b[" + std::to_string(r + 1) + ";" + std::to_string(c + 1) + "H";
            if (!pen || pen->fg != cell.fg || pen->bg != cell.bg || pen->underline != cell.underline ||
                pen->reverse != cell.reverse || pen->dim != cell.dim || pen->bold != cell.bold) {
                out += "\x1b[0;";
                if (cell.bold) out += "1;";
                if (cell.dim) out += "2;";
                if (cell.underline) out += "4;";
                if (cell.reverse) out += "7;";
                // disabled: the palette's grey, and with 8 colours (where faint may not show) blue
                const uint32_t fg = !cell.dim ? cell.fg : mode == ColourMode::Basic8 ? kDimBasic : kDimGrey;
                out += SgrPair(fg, cell.bg, mode) + "m";
                pen = &cell;
            }
            utf8::Append(out, cell.ch);
            curR = r;
            curC = c + 1 < now.cols ? c + 1 : -1;  // no wrap at the last column: where the cursor is is unsure
        }
    }
    if (!out.empty()) out += "\x1b[0m";
    return out;
}

}  // namespace os2::tty
