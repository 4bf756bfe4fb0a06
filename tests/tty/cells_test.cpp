// The terminal back-end's pieces without a terminal: the drawing log laid
// out on cells, the bytes written for a change, colours, and the parsing
// of what a terminal types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cells.h"
#include "draw.h"
#include "keys.h"

using namespace os2;
using os2::tty::Grid;

namespace {

// Draws on a recording surface of cols x rows cells and lays the log out.
struct Cells {
    draw::Surface surface;
    Grid grid;
    Cells(int cols, int rows) : surface((draw::RecordDrawing(true), cols * 6), rows * 15) {
        draw::RecordDrawing(false);
        grid.Resize(cols, rows);
    }
    std::string Lay() {
        tty::Paint(grid, surface.TakeOps(), surface.Width(), surface.Height());
        return grid.Text();
    }
    draw::Canvas Canvas() { return draw::Canvas(surface, POINTL{0, 0}, RECTL{0, 0, surface.Width(), surface.Height()}); }
};

TEST(TtyCells, FramesLinesAndFixedTextLandOnTheirCells) {
    Cells s(12, 5);
    {
        draw::Canvas c = s.Canvas();
        c.FillRect(RECTL{0, 0, 72, 75}, 0xCCCCCC);
        c.FrameRect(RECTL{0, 0, 72, 75}, 0x000000);     // the whole surface
        c.Line(0, 37, 71, 37, 0x808080);                 // a separator through row 2
        const draw::FontRef vio = draw::OpenFont("5.System VIO");
        ASSERT_TRUE(vio);
        c.Text(*vio, 7, 75 - 15 - 12, "ab\xF8" "C", 0x0000FF);  // row 1, from column 1 (degree sign)
    }
    EXPECT_EQ(s.Lay(),
              "┌──────────┐\n"
              "│ab°C      │\n"
              "├──────────┤\n"
              "│          │\n"
              "└──────────┘\n");
    EXPECT_EQ(s.grid.At(1, 1).fg, 0x0000FFu);
    EXPECT_EQ(s.grid.At(1, 1).bg, 0xCCCCCCu);
}

TEST(TtyCells, AFillTakesOnlyCellsItMostlyCovers) {
    Cells s(4, 2);
    const draw::FontRef vio = draw::OpenFont("5.System VIO");
    {
        draw::Canvas c = s.Canvas();
        c.Text(*vio, 0, 15 + 3, "WXYZ", 0);  // row 0
        // Three pixels into column 0 and all of column 1; two thirds down row 0.
        c.FillRect(RECTL{3, 20, 12, 30}, 0xFF0000);
        // Half of row 1 only.
        c.FillRect(RECTL{0, 0, 24, 8}, 0x00FF00);
    }
    EXPECT_EQ(s.Lay(), "W YZ\n    \n");
    EXPECT_EQ(s.grid.At(1, 0).bg, 0xFF0000u);
    EXPECT_NE(s.grid.At(0, 0).bg, 0xFF0000u);
    EXPECT_NE(s.grid.At(0, 1).bg, 0x00FF00u);
}

TEST(TtyCells, MarksFocusAndProportionalTextInTheirBoxes) {
    Cells s(20, 3);
    {
        draw::Canvas c = s.Canvas();
        c.FillRect(RECTL{0, 0, 120, 45}, 0xCCCCCC);
        c.Mark(RECTL{0, 15, 12, 30}, "[x]", 0);
        // Centred in a box 10 cells wide starting at column 6: "OK" in its middle.
        c.TextBox(*draw::DefaultFont(), RECTL{36, 15, 96, 30}, "~OK", DT_CENTER | DT_VCENTER | DT_MNEMONIC, 0);
        c.Focus(RECTL{36, 15, 96, 30});
    }
    const std::string text = s.Lay();
    EXPECT_EQ(text.substr(21, 20), "[x]       OK        ") << text;
    EXPECT_TRUE(s.grid.At(10, 1).underline);  // the mnemonic
    EXPECT_TRUE(s.grid.At(6, 1).reverse);
    EXPECT_FALSE(s.grid.At(5, 1).reverse);
    {
        draw::Canvas c = s.Canvas();  // painted again without the focus
        c.FillRect(RECTL{36, 15, 96, 30}, 0xCCCCCC);
    }
    s.Lay();
    EXPECT_FALSE(s.grid.At(6, 1).reverse);
}

// A paragraph the pixels broke into lines is broken again at its box's
// width in cells, where it is wider: no word is lost at the edge, and a
// line end of the text still starts a line.
TEST(TtyCells, AParagraphIsBrokenAgainToFitItsBoxInCells) {
    Cells s(40, 6);
    const std::string words = "Temperatures by smartmon. Thanks to all testers of it.";
    {
        draw::Canvas c = s.Canvas();
        c.FillRect(RECTL{0, 0, 240, 90}, 0xCCCCCC);
        c.TextBox(*draw::DefaultFont(), RECTL{0, 0, 150, 90}, words + "\nNext", DT_LEFT | DT_TOP | DT_WORDBREAK, 0);
    }
    s.Lay();
    std::string read;
    std::vector<std::string> rows;
    for (int r = 0; r < s.grid.rows; ++r) {
        std::string row;
        for (int c = 0; c < s.grid.cols; ++c) {
            const char32_t ch = s.grid.At(c, r).Glyph();
            row += ch < 0x80 ? char(ch) : '?';
            if (c >= 25) {
                EXPECT_FALSE(s.grid.At(c, r).text) << "past the box at " << c << "," << r;
            }
        }
        row.erase(row.find_last_not_of(' ') + 1);
        if (!row.empty()) rows.push_back(row);
    }
    ASSERT_GE(rows.size(), 3u);
    EXPECT_EQ(rows.back(), "Next");
    for (size_t i = 0; i + 1 < rows.size(); ++i) read += (i ? " " : "") + rows[i];
    EXPECT_EQ(read, words);
}

TEST(TtyCells, EdgesOfAWindowFindTheirOwnCells) {
    // A part-cell at the far edge is a cell when a 5-pixel border fits in it.
    EXPECT_EQ(tty::CellsFor(158, tty::kCellH), 11);  // the monitor window
    EXPECT_EQ(tty::CellsFor(140, tty::kCellH), 10);  // the same without its title bar
    EXPECT_EQ(tty::CellsFor(284, tty::kCellW), 47);  // two pixels over: the border shares the last column
    EXPECT_EQ(tty::CellsFor(5, tty::kCellW), 1);
    // A frame whose bottom edge lies just under a row of text takes the next row.
    Cells s(10, 4);
    {
        draw::Canvas c = s.Canvas();
        c.Mark(RECTL{6, 15, 12, 30}, "x", 0);          // row 2
        c.FrameRect(RECTL{0, 60 - 44, 60, 60}, 0);     // bottom edge 13 pixels into row 2
    }
    EXPECT_EQ(s.Lay(),
              "┌────────┐\n"
              "│        │\n"
              "│x       │\n"
              "└────────┘\n");
}

TEST(TtyCells, RenderWritesOnlyWhatChanged) {
    Grid now, shown;
    now.Resize(3, 2);
    std::string first = tty::Render(now, shown, tty::ColourMode::Basic8);
    EXPECT_NE(first.find("\x1b[1;1H"), std::string::npos);
    EXPECT_EQ(tty::Render(now, shown, tty::ColourMode::Basic8), "");  // nothing changed: nothing written
    now.At(2, 1).ch = U'°';
    now.At(2, 1).text = true;
    now.At(2, 1).fg = 0xFF0000;
    const std::string second = tty::Render(now, shown, tty::ColourMode::Basic8);
    EXPECT_EQ(second, "\x1b[2;3H\x1b[0;31;46m\xC2\xB0\x1b[0m");
}

TEST(TtyCells, ColoursFollowTheTerminal) {
    struct Case {
        const char* colorterm;
        const char* term;
        tty::ColourMode mode;
        const char* red;  // the SMART row's red as a foreground
    } const cases[] = {
        {"truecolor", "xterm-256color", tty::ColourMode::Truecolor, "38;2;255;0;0"},
        {"24bit", "xterm", tty::ColourMode::Truecolor, "38;2;255;0;0"},
        {nullptr, "tmux-256color", tty::ColourMode::Palette256, "38;5;196"},
        {nullptr, "xterm", tty::ColourMode::Basic8, "31"},
        {nullptr, nullptr, tty::ColourMode::Basic8, "31"},
    };
    for (const Case& c : cases) {
        const tty::ColourMode mode = tty::ModeFromEnvironment(c.colorterm, c.term);
        EXPECT_EQ(mode, c.mode) << (c.term ? c.term : "(no TERM)");
        EXPECT_EQ(tty::SgrColour(0xFF0000, false, mode), c.red);
    }
    EXPECT_EQ(tty::SgrColour(0x808080, true, tty::ColourMode::Palette256), "48;5;244");
    EXPECT_EQ(tty::SgrColour(0x000080, true, tty::ColourMode::Basic8), "44");

    // A line or text whose colour the terminal cannot tell from its ground
    // is drawn in black or white instead; one in the ground's own colour
    // stays as it is.
    struct Pair {
        uint32_t fg, bg;
        tty::ColourMode mode;
        const char* sgr;
    } const pairs[] = {
        {0xFFFFFF, 0xCCCCCC, tty::ColourMode::Basic8, "\x1b[0;30;47m"},   // white lines on a dialog
        {0x202020, 0x000000, tty::ColourMode::Basic8, "\x1b[0;37;40m"},   // near-black on black
        {0xFFFFFF, 0xCCCCCC, tty::ColourMode::Palette256, "\x1b[0;38;5;231;48;5;252m"},
        {0xCCCCCC, 0xCCCCCC, tty::ColourMode::Basic8, "\x1b[0;37;47m"},
    };
    for (const Pair& p : pairs) {
        Grid now, shown;
        now.Resize(1, 1);
        now.At(0, 0) = tty::Cell{U'x', p.fg, p.bg};
        const std::string out = tty::Render(now, shown, p.mode);
        EXPECT_NE(out.find(p.sgr), std::string::npos) << p.sgr + 1 << " in " << out.substr(1);
    }
}

struct Key {
    ULONG fs;
    uint8_t ch;
    USHORT vk;
};

std::vector<Key> Keys(const std::string& bytes, bool flush = true) {
    tty::InputParser p;
    p.Feed(bytes.data(), bytes.size());
    if (flush) p.Flush();
    std::vector<Key> out;
    tty::TermEvent ev;
    while (p.Next(ev))
        if (ev.type == tty::TermEvent::Type::Key) out.push_back(Key{ev.fs, ev.ch, ev.vk});
    return out;
}

TEST(TtyKeys, SequencesBecomePmKeys) {
    const USHORT F = VK_F1 - 1;  // F + n is Fn
    struct Case {
        const char* bytes;
        Key key;
    } const cases[] = {
        {"a", {KC_CHAR, 'a', 0}},
        {"\x02", {KC_CHAR | KC_CTRL, 'b', 0}},
        {"\x01", {KC_CHAR | KC_CTRL, 'a', 0}},
        {"\r", {KC_VIRTUALKEY | KC_CHAR, '\r', VK_NEWLINE}},
        {"\t", {KC_VIRTUALKEY | KC_CHAR, '\t', VK_TAB}},
        {"\x1b[Z", {KC_VIRTUALKEY | KC_SHIFT, 0, VK_BACKTAB}},
        {"\x7f", {KC_VIRTUALKEY | KC_CHAR, 8, VK_BACKSPACE}},
        {" ", {KC_VIRTUALKEY | KC_CHAR, ' ', VK_SPACE}},
        {"\x1b", {KC_VIRTUALKEY | KC_CHAR, 27, VK_ESC}},
        {"\x1b[A", {KC_VIRTUALKEY, 0, VK_UP}},
        {"\x1bOB", {KC_VIRTUALKEY, 0, VK_DOWN}},
        {"\x1b[1;5C", {KC_VIRTUALKEY | KC_CTRL, 0, VK_RIGHT}},
        {"\x1bOR", {KC_VIRTUALKEY, 0, VK_F3}},
        {"\x1b[13~", {KC_VIRTUALKEY, 0, VK_F3}},
        {"\x1b[[C", {KC_VIRTUALKEY, 0, VK_F3}},
        {"\x1b[15~", {KC_VIRTUALKEY, 0, USHORT(F + 5)}},
        {"\x1b[24~", {KC_VIRTUALKEY, 0, USHORT(F + 12)}},
        {"\x1b[21;2~", {KC_VIRTUALKEY | KC_SHIFT, 0, VK_F10}},
        {"\x1b[29~", {KC_VIRTUALKEY, 0, tty::kMenuKey}},
        {"\x1bs", {KC_CHAR | KC_ALT, 's', 0}},
        {"\xC3\xA9", {KC_CHAR, 0x82, 0}},  // é in code page 850
    };
    for (const Case& c : cases) {
        const std::vector<Key> keys = Keys(c.bytes);
        ASSERT_EQ(keys.size(), 1u) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].fs, c.key.fs) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].ch, c.key.ch) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].vk, c.key.vk) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(TtyKeys, ASequenceSplitAcrossReadsWaitsForItsEnd) {
    tty::InputParser p;
    p.Feed("\x1b[2", 3);
    tty::TermEvent ev;
    EXPECT_FALSE(p.Next(ev));
    EXPECT_TRUE(p.Pending());
    p.Feed("1;2~x", 5);
    ASSERT_TRUE(p.Next(ev));
    EXPECT_EQ(ev.vk, VK_F10);
    ASSERT_TRUE(p.Next(ev));
    EXPECT_EQ(ev.ch, 'x');
    EXPECT_FALSE(p.Pending());
}

TEST(TtyKeys, SgrMouseReports) {
    struct Case {
        const char* bytes;
        int button;
        bool press, release;
        int col, row;
    } const cases[] = {
        {"\x1b[<2;10;5M", 2, true, false, 9, 4},    // right button: PM's button 2
        {"\x1b[<0;3;4M", 1, true, false, 2, 3},
        {"\x1b[<0;3;4m", 1, false, true, 2, 3},
        {"\x1b[<32;7;4M", 0, false, false, 6, 3},   // moved with the left button held
        {"\x1b[<35;1;1M", 0, false, false, 0, 0},   // moved with none
        {"\x1b[<1;5;5M", 3, true, false, 4, 4},
    };
    for (const Case& c : cases) {
        tty::InputParser p;
        p.Feed(c.bytes, std::string(c.bytes).size());
        tty::TermEvent ev;
        ASSERT_TRUE(p.Next(ev)) << c.bytes + 1;
        EXPECT_EQ(ev.type, tty::TermEvent::Type::Mouse);
        EXPECT_EQ(ev.button, c.button) << c.bytes + 1;
        EXPECT_EQ(ev.press, c.press) << c.bytes + 1;
        EXPECT_EQ(ev.release, c.release) << c.bytes + 1;
        EXPECT_EQ(ev.col, c.col);
        EXPECT_EQ(ev.row, c.row);
    }
    tty::InputParser wheel;
    wheel.Feed("\x1b[<64;1;1M", 10);
    tty::TermEvent ev;
    EXPECT_FALSE(wheel.Next(ev));
}

}  // namespace
