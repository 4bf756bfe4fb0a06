// Character cells: what the terminal back-end makes of the drawing module's
// log. One cell is one cell of the "System VIO" face, 6 by 15 pixels; a
// host window's cells are its pixels cut into that grid from its top-left
// corner, and the screen is those grids laid over the desktop.
//
// From the log: a fill takes the cells it covers for the most part (their
// colour, and it blanks their text); fills and lines thinner than half a
// cell and two cells long, drawn frames with a row inside, and 3-D edges
// with two rows inside become box lines, smaller ones are strokes of
// pictures that Marks name in characters ("[x]", "(o)"); texts land one
// character per cell, fixed-pitch ones each on the cell under its own
// middle, proportional ones side by side from where their box aligns them;
// a rising diagonal stroke is a check mark; Focus reverses its cells.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "draw.h"

namespace os2::tty {

constexpr int kCellW = 6, kCellH = 15;

enum Arm : uint8_t { kLeft = 1, kRight = 2, kUp = 4, kDown = 8 };

struct Cell {
    char32_t ch = ' ';
    uint32_t fg = 0x000000, bg = 0x008080;
    uint8_t arms = 0;       // box lines through the cell
    bool text = false;      // ch was written by a text (it wins over lines)
    bool underline = false;
    bool reverse = false;   // the keyboard focus
    bool operator==(const Cell& o) const {
        return ch == o.ch && fg == o.fg && bg == o.bg && arms == o.arms && text == o.text && underline == o.underline &&
               reverse == o.reverse;
    }
    bool SameLook(const Cell& o) const {
        return Glyph() == o.Glyph() && fg == o.fg && bg == o.bg && underline == o.underline && reverse == o.reverse;
    }
    // What the terminal shows in the cell.
    char32_t Glyph() const;
};

struct Grid {
    int cols = 0, rows = 0;
    std::vector<Cell> cells;
    void Resize(int c, int r, const Cell& fill = Cell{});
    Cell& At(int c, int r) { return cells[size_t(r) * cols + c]; }
    const Cell& At(int c, int r) const { return cells[size_t(r) * cols + c]; }
    // Rows as UTF-8 text, one line each (for tests and notes).
    std::string Text() const;
};

// Cells across (cell kCellW) or down (kCellH) so many pixels: a part of a
// cell at the far edge is one when a frame's border fits in it, a third of
// a row or half a column; a narrower part's lines go to the cell before.
int CellsFor(int pixels, int cell);

// Applies a surface's log to its grid (a surface of width by height pixels).
void Paint(Grid& grid, const std::vector<draw::DrawOp>& ops, int width, int height);

// Box-drawing character for a set of arms (0: a blank).
char32_t BoxChar(uint8_t arms);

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
