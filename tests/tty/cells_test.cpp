// The terminal back-end's pieces without a terminal: the drawing log laid
// out on cells, the bytes written for a change, colours, and the parsing
// of what a terminal types.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "os2/pm/tty/cells.h"
#include "os2/pm/draw.h"
#include "os2/pm/tty/keys.h"

using namespace os2;
using os2::tty::Grid;

namespace {

// What a window of w by h pixels drew, as its back-end gets it.
struct Scene {
    draw::Surface surface;
    draw::Canvas canvas;
    // The comma expression turns recording on before the surface is constructed, and the body
    // turns it off again, so that surfaces made elsewhere do not record. surface must stay
    // declared before canvas, which is built on it.
    Scene(int w, int h)
        : surface((draw::RecordDrawing(true), w), h), canvas(surface, POINTL{0, 0}, RECTL{0, 0, w, h}) {
        draw::RecordDrawing(false);
    }
    // TakeOps hands the log over, so each test calls this once per scene and keeps the result.
    std::vector<draw::DrawOp> Ops() { return surface.TakeOps(); }
};

const draw::Font& Helv() {
    static const draw::FontRef f = draw::OpenFont("8.Helv");
    return *f;
}
const draw::Font& Vio() {
    static const draw::FontRef f = draw::OpenFont("5.System VIO");
    return *f;
}

// A frame as the core paints one: ground, border, title bar and its buttons; the client's rectangle.
RECTL Frame(draw::Canvas& c, int w, int h, const char* title, int border, bool minimize) {
    c.FillRect(RECTL{0, 0, w, h}, 0xCCCCCC);
    draw::FrameBorder(c, RECTL{0, 0, w, h}, border);
    // y grows upwards and the title bar is 18 pixels high. For the monitor window, 156 high with a
    // border of 5, top is 151 and bar 133, and the client rectangle returned is 5, 5, 181, 133.
    const LONG top = h - border, bar = top - 18;
    draw::FrameButton(c, RECTL{border, bar, border + 18, top}, true, nullptr);
    const LONG right = minimize ? w - border - 18 : w - border;
    if (minimize) draw::FrameButton(c, RECTL{right, bar, w - border, top}, false, nullptr);
    draw::TitleBar(c, draw::DefaultFont() ? *draw::DefaultFont() : Helv(), RECTL{border + 18, bar, right, top}, title,
                   true, 0x000080);
    c.FillRect(RECTL{border, border, w - border, bar}, 0xCCCCCC);
    return RECTL{border, border, w - border, bar};
}

// Used both to draw the message and to search for it. It needs single spaces between words,
// because the paragraph test squeezes runs of spaces before it compares.
constexpr const char* kLongText =
    "The ends of smartmon could not be watched so monitoring has been turned off. See vantrel.log";

void Monitor(draw::Canvas& c) {
    const RECTL in = Frame(c, 186, 156, "Vantrel", 5, true);
    draw::GroupBox(c, Vio(), RECTL{in.xLeft + 1, in.yBottom + 1, in.xRight - 1, in.yTop}, "Disks", true, 0x0000FF,
                   0xCCCCCC);
    // The columns are lined up with spaces, which works because Vio is a fixed-pitch font.
    const char* rows[] = {"Device          0m      0s", "Reads           20       6", "SMART           OK  FAILED"};
    for (int i = 0; i < 3; ++i)
        c.TextBox(Vio(), RECTL{in.xLeft + 5, in.yTop - 30 - 15 * i, in.xRight - 5, in.yTop - 15 - 15 * i}, rows[i],
                  DT_LEFT, 0x0000FF);
}

void Menu(draw::Canvas& c) {
    draw::MenuGround(c, RECTL{0, 0, 137, 95});
    const char* items[][2] = {{"~Always on top", "Ctrl+A"}, {"~Titlebar", "Ctrl+B"}, {"~Setup...", ""}};
    // top is the upper edge of the next item. Three items of 19 pixels take it from 93 to 36 and
    // the separator to 30, so Exit fills 11 to 30.
    LONG top = 93;
    for (int i = 0; i < 3; ++i, top -= 19)
        draw::MenuItem(c, Helv(), RECTL{2, top - 19, 135, top}, 20, 95, items[i][0], items[i][1], i == 1, false, i == 0);
    draw::MenuSeparator(c, RECTL{2, top - 6, 135, top});
    top -= 6;
    draw::MenuItem(c, Helv(), RECTL{2, top - 19, 135, top}, 20, 95, "E~xit", "F3", false, false, false);
}

void Tip(draw::Canvas& c) {
    c.FillRect(RECTL{0, 0, 80, 15}, 0xCCCCCC);
    draw::FrameBorder(c, RECTL{0, 0, 80, 15}, 1);
    c.FillRect(RECTL{1, 1, 79, 14}, 0xFFFFFF);
    c.Text(Helv(), 2, 4, "Zentro ZD800A-01", 0x000000);
}

// The groups hang from the client's top t, here 137, while the buttons stand on the bottom edge.
// ControlsDrawByTheirOwnRules relies on two details: the spin field showing 5 has the focus, and
// the one degree sign belongs to a disabled control.
void SetupDialog(draw::Canvas& c) {
    const RECTL in = Frame(c, 266, 160, "Setup", 5, false);
    const LONG t = in.yTop;
    draw::GroupBox(c, Helv(), RECTL{10, t - 60, 100, t - 4}, "Refresh interval", true, 0, 0xCCCCCC);
    draw::SpinField(c, Helv(), RECTL{16, t - 40, 46, t - 28}, "5", DT_RIGHT, 12, true, true, 0, 0xCCCCCC);
    c.TextBox(Helv(), RECTL{48, t - 40, 92, t - 28}, "seconds", DT_LEFT | DT_VCENTER, 0);
    draw::GroupBox(c, Helv(), RECTL{104, t - 60, 256, t - 4}, "Temperature", false, 0, 0xCCCCCC);
    draw::CheckBox(c, Helv(), RECTL{110, t - 30, 170, t - 18}, "Check every", false, 0, false, false, 0, 0xCCCCCC);
    draw::SpinField(c, Helv(), RECTL{172, t - 30, 200, t - 18}, "15", DT_RIGHT, 12, false, false, 0, 0xCCCCCC);
    draw::CheckBox(c, Helv(), RECTL{110, t - 50, 150, t - 38}, "\xF8" "C", true, 1, false, false, 0, 0xCCCCCC);
    draw::GroupBox(c, Helv(), RECTL{10, t - 110, 256, t - 64}, "S.M.A.R.T.", true, 0, 0xCCCCCC);
    draw::CheckBox(c, Helv(), RECTL{16, t - 84, 60, t - 72}, "~Yes", true, 1, true, false, 0, 0xCCCCCC);
    draw::CheckBox(c, Helv(), RECTL{64, t - 84, 100, t - 72}, "~No", true, 0, true, false, 0, 0xCCCCCC);
    c.TextBox(Helv(), RECTL{16, t - 100, 250, t - 88}, "Warning: Checking SMART wakes disks from sleep",
              DT_LEFT | DT_VCENTER, 0xFF0000);
    draw::PushButton(c, Helv(), RECTL{70, 8, 124, 28}, "~Ok", false, true, true, false, 0);
    draw::PushButton(c, Helv(), RECTL{140, 8, 194, 28}, "~Cancel", false, false, true, false, 0);
}

void AboutDialog(draw::Canvas& c) {
    const RECTL in = Frame(c, 226, 150, "About", 5, false);
    draw::GroupBox(c, Helv(), RECTL{10, 40, 216, in.yTop - 4}, "", true, 0, 0xCCCCCC);
    c.TextBox(Helv(), RECTL{60, 90, 200, 102}, "By the Vantrel developers", DT_LEFT, 0);
    c.TextBox(Helv(), RECTL{16, 46, 210, 80}, "Temperatures by smartmon. Thanks to all testers.",
              DT_LEFT | DT_TOP | DT_WORDBREAK, 0);
    draw::PushButton(c, Helv(), RECTL{85, 10, 139, 30}, "~Ok", false, true, true, true, 0);
}

void LongMessage(draw::Canvas& c) {
    const RECTL in = Frame(c, 446, 126, "Temperature", 5, false);
    c.TextBox(Helv(), RECTL{61, 53, 437, in.yTop - 12}, kLongText, DT_LEFT | DT_TOP | DT_WORDBREAK, 0);
    draw::PushButton(c, Helv(), RECTL{191, 17, 255, 41}, "~OK", false, true, true, true, 0);
}

// One kind of window: its size in pixels, the terminal size it has to fit, and the function that
// draws it.
struct Kind {
    const char* name;
    int w, h, maxCols, maxRows;
    void (*draw)(draw::Canvas&);
    std::vector<std::string> whole;  // texts that must show whole, each on one row
};

const std::vector<Kind>& Kinds() {
    // The menu texts also check alignment: each shortcut starts at the 15th character, after
    // "Always on top" and one space or "Titlebar" and six. The message box lists short pieces,
    // since its paragraph is broken over rows, and appears twice to be fitted to 80 by 24 and to
    // 40 by 12.
    static const std::vector<Kind> kinds = {
        {"monitor", 186, 156, 80, 24, Monitor, {"Vantrel", " Disks ", "Reads           20       6", "FAILED"}},
        {"menu", 137, 95, 80, 24, Menu, {"Always on top Ctrl+A", "Titlebar      Ctrl+B", "Setup...", "Exit          F3"}},
        {"tip", 80, 15, 80, 24, Tip, {"Zentro ZD800A-01"}},
        {"setup", 266, 160, 80, 24, SetupDialog,
         {" Refresh interval ", "5 \u25B2\u25BC seconds", "[ ] Check every", "(\u2022) \u00B0C", "(\u2022) Yes",
          "( ) No", "Warning: Checking SMART wakes disks from sleep", "[ Ok ]", "[ Cancel ]"}},
        {"about", 226, 150, 80, 24, AboutDialog, {"By the Vantrel developers", "[ Ok ]"}},
        {"message box 80x24", 446, 126, 80, 24, LongMessage, {"Temperature", "[ OK ]", "vantrel.log"}},
        {"message box 40x12", 446, 126, 40, 12, LongMessage, {"[ OK ]", "vantrel.log"}},
    };
    return kinds;
}

// Every kind of window: within its bounds, every cell mapped to a pixel
// and back to itself, the map monotone, edges on the outer cells, texts whole.
TEST(TtyCellMap, EveryKindOfWindowMapsBothWaysAndShowsItsTextsWhole) {
    for (const Kind& k : Kinds()) {
        SCOPED_TRACE(k.name);
        Scene s(k.w, k.h);
        k.draw(s.canvas);
        const std::vector<draw::DrawOp> ops = s.Ops();
        const tty::CellMap m = tty::MapCells(ops, k.w, k.h, k.maxCols, k.maxRows);
        EXPECT_GT(m.Cols(), 0);
        EXPECT_LE(m.Cols(), k.maxCols);
        EXPECT_LE(m.Rows(), k.maxRows);
        for (int r = 0; r < m.Rows(); ++r)
            for (int c = 0; c < m.Cols(); ++c) {
                // The pixel given for a cell has to lie inside the window and lead back to the
                // same cell, or a click there would reach another one.
                const POINTL p = m.ToPixel(c, r);
                ASSERT_TRUE(p.x >= 0 && p.x < k.w && p.y >= 0 && p.y < k.h) << c << "," << r;
                int c2, r2;
                m.ToCell(p, c2, r2);
                ASSERT_EQ(c2, c) << "row " << r;
                ASSERT_EQ(r2, r) << "column " << c;
            }
        int last = 0;
        // Walks each pixel column from left to right: the cell column may stay or grow but not
        // step back.
        for (int x = 0; x < k.w; ++x) {
            int c, r;
            m.ToCell(POINTL{x, 0}, c, r);
            ASSERT_GE(c, last) << x;
            last = c;
        }
        Grid g;
        tty::Paint(g, ops, m);
        const std::string text = g.Text();
        for (const std::string& w : k.whole) EXPECT_NE(text.find(w), std::string::npos) << w << "\n" << text;
        if (std::string(k.name) != "tip") {  // a thin border shows by its colour alone
            // Each corner is one character but three bytes in UTF-8, hence the 3 in the offsets
            // below. Text ends its last row with a newline too, so the last corner starts four
            // bytes before the end.
            const std::vector<std::string> corners = {"\u250C", "\u2510", "\u2514", "\u2518"};
            EXPECT_EQ(text.rfind(corners[0], 0), 0u) << text;
            EXPECT_EQ(text.substr(text.find('\n') - 3, 3), corners[1]) << text;
            EXPECT_NE(text.rfind("\n" + corners[2]), std::string::npos) << text;
            EXPECT_EQ(text.substr(text.size() - 4, 3), corners[3]) << text;
        }
    }
}

// The long message at 80 by 24 is broken again within its box: every word
// shows, no line runs past the right border.
TEST(TtyCellMap, AParagraphIsBrokenAgainWithinItsBox) {
    for (int cols : {80, 40}) {
        Scene s(446, 126);
        LongMessage(s.canvas);
        const std::vector<draw::DrawOp> ops = s.Ops();
        const tty::CellMap m = tty::MapCells(ops, 446, 126, cols, 24);
        Grid g;
        tty::Paint(g, ops, m);
        std::string words;
        for (int r = 0; r < g.rows; ++r) {
            // The right-hand column must hold nothing but the border; a text line that ran too far
            // would overwrite it.
            EXPECT_EQ(g.At(g.cols - 1, r).ch, r == 0 ? U'\u2510' : r == g.rows - 1 ? U'\u2518' : U'\u2502') << g.Text();
            std::string line;
            for (int c = 1; c < g.cols - 1; ++c) line += char(g.At(c, r).ch < 128 ? g.At(c, r).ch : '?');
            // The space stands for the line break, so a word cut in two by the breaking would no
            // longer match kLongText.
            words += line + " ";
        }
        std::string flat;
        // Squeezes each run of spaces, such as the rest of a short row, into one.
        for (char ch : words)
            if (ch != ' ' || (!flat.empty() && flat.back() != ' ')) flat += ch;
        EXPECT_NE(flat.find(kLongText), std::string::npos) << g.Text();
    }
}

// A window of fixed-pitch text keeps a cell for each character's pixels
// even past the terminal's width; one of a proportional face is fitted.
TEST(TtyCellMap, FixedPitchColumnsAreKeptAndOtherWindowsFitted) {
    Scene wide(600, 30);
    wide.canvas.FillRect(RECTL{0, 0, 600, 30}, 0xCCCCCC);
    std::string row;
    for (int i = 0; i < 100; ++i) row += char('0' + i % 10);
    wide.canvas.Text(Vio(), 0, 10, row, 0x0000FF);
    const std::vector<draw::DrawOp> ops = wide.Ops();
    const tty::CellMap m = tty::MapCells(ops, 600, 30, 80, 24);
    // 100 characters on 600 pixels are 6 pixels a column, so the map keeps 100 columns although
    // the limit passed in is 80.
    EXPECT_EQ(m.Cols(), 100);
    EXPECT_FALSE(m.fitted);
    Grid g;
    tty::Paint(g, ops, m);
    EXPECT_NE(g.Text().find(row), std::string::npos) << g.Text();

    // The message is in a proportional font, so its 446 pixels are squeezed into the 40 columns
    // allowed.
    Scene box(446, 126);
    LongMessage(box.canvas);
    const tty::CellMap fitted = tty::MapCells(box.Ops(), 446, 126, 40, 12);
    EXPECT_TRUE(fitted.fitted);
    EXPECT_LE(fitted.Cols(), 40);
}

// Each control by its own rule: labels centred in "[ ]", marks, the focus
// on the text row only, disabled cells dim, lines standing out.
TEST(TtyCellMap, ControlsDrawByTheirOwnRules) {
    Scene s(266, 160);
    SetupDialog(s.canvas);
    const std::vector<draw::DrawOp> ops = s.Ops();
    const tty::CellMap m = tty::MapCells(ops, 266, 160, 80, 24);
    Grid g;
    tty::Paint(g, ops, m);
    const std::string text = g.Text();
    std::vector<std::string> rows;
    // Splits the text into rows. This relies on each row ending in a newline, which at then steps
    // over.
    for (size_t at = 0; at < text.size();) {
        const size_t end = text.find('\n', at);
        rows.push_back(text.substr(at, end - at));
        at = end + 1;
    }
    int focusRow = -1, focused = 0, dim = 0, undimmed = 0;
    for (int r = 0; r < g.rows; ++r)
        for (int c = 0; c < g.cols; ++c) {
            const tty::Cell& cell = g.At(c, r);
            // The focus must cover one cell, the digit 5, and not spill onto a neighbouring row of
            // the spin field.
            if (cell.reverse) {
                EXPECT_TRUE(focusRow < 0 || focusRow == r) << "focus on rows " << focusRow << " and " << r;
                focusRow = r, ++focused;
                EXPECT_EQ(cell.ch, U'5');
            }
            if (cell.line) {
                EXPECT_NE(cell.fg, cell.bg);
            }
            if (cell.ch == U'\u00B0') ++(cell.dim ? dim : undimmed);  // the disabled radio button's "°C"
        }
    EXPECT_EQ(focused, 1) << text;
    EXPECT_EQ(dim, 1);
    EXPECT_EQ(undimmed, 0);
    // the spin's up and down cells stand for its upper and lower arrow
    for (const tty::CellMap::Spot& spot : m.spots) EXPECT_GE(spot.at.x, 46 - 12);
    // Stops the test before the two elements below are read.
    ASSERT_GE(m.spots.size(), 2u);
    // The first spot is the up arrow: its pixel is higher, and y grows upwards. In pixels the
    // arrows lie one above the other, in cells side by side, so the second spot is one column to
    // the right.
    EXPECT_GT(m.spots[0].at.y, m.spots[1].at.y);
    EXPECT_EQ(m.spots[1].col, m.spots[0].col + 1);
    // The Ok button's label is centred in its cells
    for (const std::string& row : rows) {
        const size_t ok = row.find("[ Ok ]");
        if (ok == std::string::npos) continue;
        EXPECT_EQ(row.find("[ Cancel ]") - ok > 6, true) << row;
    }
}

TEST(TtyCells, DisabledCellsAreDimInEveryColourDepth) {
    // Each sequence resets, sets dim (2), then gives both colours. Black text comes out as grey
    // 128 on ground 204 (0xCC). In the 256-colour grey ramp, where entry n is 8 + 10 * (n - 232),
    // 244 is 128 and 252 is 208, close to 204. With eight colours the text turns blue (34) on
    // white (47).
    struct Case {
        tty::ColourMode mode;
        const char* sgr;
    } const cases[] = {
        {tty::ColourMode::Truecolor, "\x1b[0;2;38;2;128;128;128;48;2;204;204;204m"},
        {tty::ColourMode::Palette256, "\x1b[0;2;38;5;244;48;5;252m"},
        {tty::ColourMode::Basic8, "\x1b[0;2;34;47m"},
    };
    for (const Case& c : cases) {
        Grid now, shown;
        now.Resize(1, 1);
        now.At(0, 0) = tty::Cell{U'x', 0x000000, 0xCCCCCC};
        now.At(0, 0).dim = true;
        // shown has no size yet, so the cell counts as changed and is written.
        const std::string out = tty::Render(now, shown, c.mode);
        EXPECT_NE(out.find(c.sgr), std::string::npos) << testing::PrintToString(out);
    }
}

TEST(TtyCells, RenderWritesOnlyWhatChanged) {
    Grid now, shown;
    now.Resize(3, 2);
    // Render also brings shown up to date with now, which is why the same call straight after it
    // returns nothing.
    std::string first = tty::Render(now, shown, tty::ColourMode::Basic8);
    EXPECT_NE(first.find("\x1b[1;1H"), std::string::npos);
    EXPECT_EQ(tty::Render(now, shown, tty::ColourMode::Basic8), "");  // nothing changed: nothing written
    now.At(2, 1).ch = U'°';
    now.At(2, 1).fg = 0xFF0000;
    const std::string second = tty::Render(now, shown, tty::ColourMode::Basic8);
    // Cell column 2, row 1 counts from 0, while the terminal's cursor address counts from 1 with
    // the row first: 2;3. Red is 31, 46 is the cell's untouched default ground, C2 B0 is the
    // degree sign in UTF-8, and the last sequence resets the colours.
    EXPECT_EQ(second, "\x1b[2;3H\x1b[0;31;46m\xC2\xB0\x1b[0m");
}

TEST(TtyCells, ColoursFollowTheTerminal) {
    // COLORTERM decides first: "24bit" gives true colour even with a plain xterm. Without it,
    // 256color in TERM gives the palette and anything else here eight colours. nullptr stands for
    // a variable that is not set.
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
        // false asks for the foreground code, true for the background. Pure red in the palette's
        // colour cube is 16 + 36 * 5 = 196.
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
    // With eight colours, white on 0xCCCCCC would be 37 on 47, the same white twice, so black (30)
    // is expected; near-black on black turns white (37) likewise. The palette tells the first pair
    // apart, 231 from 252, and keeps it. Equal colours stay equal, as in the last pair.
    for (const Pair& p : pairs) {
        Grid now, shown;
        now.Resize(1, 1);
        now.At(0, 0) = tty::Cell{U'x', p.fg, p.bg};
        const std::string out = tty::Render(now, shown, p.mode);
        // The + 1 and substr(1) leave the escape character out of the failure message, so a
        // terminal prints the codes instead of obeying them.
        EXPECT_NE(out.find(p.sgr), std::string::npos) << p.sgr + 1 << " in " << out.substr(1);
    }
}

struct Key {
    ULONG fs;
    uint8_t ch;
    USHORT vk;
};

// A lone escape byte may be the start of a longer sequence, so the parser holds it back; Flush
// says that no more is coming and turns it into the Esc key. Events other than keys are dropped.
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
    // Control bytes count from the letter: 0x02 is Ctrl with the second letter, b. After a
    // semicolon comes 1 plus the modifiers, so 2 is Shift and 5 is Ctrl. An escape before a plain
    // letter means Alt. F3 has three rows because terminals send it in three ways.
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
        // One sequence must give one key; leftover bytes read as plain characters would raise the
        // count.
        ASSERT_EQ(keys.size(), 1u) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].fs, c.key.fs) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].ch, c.key.ch) << testing::PrintToString(std::string(c.bytes));
        EXPECT_EQ(keys[0].vk, c.key.vk) << testing::PrintToString(std::string(c.bytes));
    }
}

TEST(TtyKeys, ASequenceSplitAcrossReadsWaitsForItsEnd) {
    tty::InputParser p;
    // Just escape, [ and 2 have arrived, which could still become several different keys. No event
    // may come out yet, and Pending tells the caller that a sequence is open.
    p.Feed("\x1b[2", 3);
    tty::TermEvent ev;
    EXPECT_FALSE(p.Next(ev));
    EXPECT_TRUE(p.Pending());
    // Completes 21;2~, F10 with Shift, and adds a plain x, which must come out as a key of its
    // own.
    p.Feed("1;2~x", 5);
    ASSERT_TRUE(p.Next(ev));
    EXPECT_EQ(ev.vk, VK_F10);
    ASSERT_TRUE(p.Next(ev));
    EXPECT_EQ(ev.ch, 'x');
    EXPECT_FALSE(p.Pending());
}

TEST(TtyKeys, SgrMouseReports) {
    // A report holds button, column and row, and ends in M for a press or m for a release.
    // Positions count from 1 there and from 0 in the event, so 10;5 becomes 9, 4. Buttons 0, 1 and
    // 2 (left, middle, right) become PM's 1, 3 and 2. Adding 32 marks movement, which is neither
    // press nor release and has button 0.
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
    // Button 64 is the wheel turned up. The report is read to its end but yields no event.
    tty::InputParser wheel;
    wheel.Feed("\x1b[<64;1;1M", 10);
    tty::TermEvent ev;
    EXPECT_FALSE(wheel.Next(ev));
}

}  // namespace
