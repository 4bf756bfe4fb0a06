// Character cells: a window's drawing log laid out on a grid of cells
// through the window's cell map, and the grid written to a terminal. The
// rules are described in the README's terminal section.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os2/pm/draw.h"

namespace os2::tty {

constexpr int kCellW = 6, kCellH = 15;  // a cell of the "System VIO" face

struct Cell {
    char32_t ch = ' ';
    uint32_t fg = 0x000000, bg = 0x008080;
    bool underline = false;
    bool reverse = false;  // the keyboard focus, a pressed button
    bool dim = false;      // a disabled control
    bool bold = false;     // the default button's brackets
    bool line = false;     // a frame or group line: drawn to stand out from its ground
    bool operator==(const Cell& o) const {
        return ch == o.ch && fg == o.fg && bg == o.bg && underline == o.underline && reverse == o.reverse &&
               dim == o.dim && bold == o.bold && line == o.line;
    }
    bool operator!=(const Cell& o) const { return !(*this == o); }
};

struct Grid {
    int cols = 0, rows = 0;
    std::vector<Cell> cells;
    void Resize(int c, int r, const Cell& fill = Cell{});
    Cell& At(int c, int r) { return cells[size_t(r) * cols + c]; }
    const Cell& At(int c, int r) const { return cells[size_t(r) * cols + c]; }
    bool In(int c, int r) const { return c >= 0 && r >= 0 && c < cols && r < rows; }
    // Rows as UTF-8 text, one line each (for tests and notes).
    std::string Text() const;
};

// One axis of a cell map: the pixels [at[i], at[i + 1]) stand for the
// cells [cell[i], cell[i + 1]), spread evenly. Monotone; past either end
// a cell is a cell's worth of pixels.
struct Axis {
    std::vector<int> at{0}, cell{0};
    std::vector<int> lo, hi;  // per segment: the pixels its cells are spread over (an edge's own, within it)
    int step = kCellW;  // pixels per cell past the ends
    int Cells() const { return cell.back(); }
    int Pixels() const { return at.back(); }
    int CellOf(int px) const;
    int PixelOf(int c) const;  // the middle of the pixels cell c stands for
};

// A window's pixels to cells and back. y counts pixels from the window's top.
struct CellMap {
    Axis x, y;
    int height = 0;  // of the window in pixels
    bool fitted = false;  // made smaller than its pixels' cells to fit the terminal
    // Cells that stand for a pixel of their own: a spin field's up and down arrows.
    struct Spot {
        int col, row;
        POINTL at;  // window coordinates, PM's origin at the lower left
    };
    std::vector<Spot> spots;
    int Cols() const { return x.Cells(); }
    int Rows() const { return y.Cells(); }
    // A pixel of the window (PM coordinates) to its cell, and back.
    void ToCell(POINTL p, int& col, int& row) const;
    POINTL ToPixel(int col, int row) const;
};

// The map of a window of width by height pixels whose whole picture is
// scene, at most maxCols by maxRows cells (unless it holds fixed-pitch text).
CellMap MapCells(const std::vector<draw::DrawOp>& scene, int width, int height, int maxCols, int maxRows);

// Lays the scene out on grid (resized to the map's cells).
void Paint(Grid& grid, const std::vector<draw::DrawOp>& scene, const CellMap& map);

enum class ColourMode { Truecolor, Palette256, Basic8 };
// From COLORTERM and TERM.
ColourMode ModeFromEnvironment(const char* colorterm, const char* term);
// SGR parameters for a foreground or background colour, e.g. "38;2;255;0;0", "31".
std::string SgrColour(uint32_t rgb, bool background, ColourMode mode);

// The bytes that turn what the terminal shows (shown) into now: cursor
// moves and changed cells only; shown becomes now. Whole repaints when
// shown has another size.
std::string Render(const Grid& now, Grid& shown, ColourMode mode);

}  // namespace os2::tty
