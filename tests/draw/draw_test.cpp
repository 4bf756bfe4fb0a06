#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "os2/pm/draw.h"
#include "tests/support/files.h"

using namespace os2::draw;

namespace {

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

struct Ink {
    int left = INT_MAX, right = INT_MIN, bottom = INT_MAX, top = INT_MIN;  // inclusive, PM rows
    bool any() const { return right >= left; }
};

// Where anything other than the background colour is, inside [x0,x1) x [y0,y1).
Ink FindInk(const Surface& s, uint32_t background, int x0 = 0, int y0 = 0, int x1 = INT_MAX, int y1 = INT_MAX) {
    Ink ink;
    for (int y = std::max(0, y0); y < std::min(s.Height(), y1); ++y)
        for (int x = std::max(0, x0); x < std::min(s.Width(), x1); ++x)
            if (s.Pixel(x, y) != background) {
                ink.left = std::min(ink.left, x), ink.right = std::max(ink.right, x);
                ink.bottom = std::min(ink.bottom, y), ink.top = std::max(ink.top, y);
            }
    return ink;
}

void Clear(Surface& s, uint32_t rgb = kWhite) {
    Canvas c(s, POINTL{0, 0}, RECTL{0, 0, s.Width(), s.Height()});
    c.FillRect(RECTL{0, 0, s.Width(), s.Height()}, rgb);
}

std::string TempPath(const std::string& name) { return support::OwnFile(name); }

}  // namespace

TEST(Fonts, SystemVioIsAFixedSixByFifteenCell) {
    FontRef f = OpenFont("5.System VIO");
    ASSERT_TRUE(f);
    const FontInfo m = Metrics(*f);
    EXPECT_TRUE(m.fixed);
    EXPECT_EQ(m.family, "DejaVu Sans Mono");
    EXPECT_EQ(m.aveCharWidth, 6);
    EXPECT_EQ(m.maxBaselineExt, 15);
    EXPECT_EQ(m.maxBaselineExt, m.ascent + m.descent);
    EXPECT_EQ(m.maxCharInc, m.aveCharWidth);
    EXPECT_EQ(FontName(*f), "5.System VIO");

    // Every printable character of the code page advances by the same whole cell.
    std::string all;
    for (int b = 0x20; b < 0x100; ++b)
        if (b != 0x7F) all += char(b);
    const std::vector<int> pos = CharPositions(*f, all);
    for (size_t i = 0; i + 1 < pos.size(); ++i) ASSERT_EQ(pos[i + 1] - pos[i], 6) << "byte " << int(uint8_t(all[i]));
}

TEST(Fonts, HelvIsProportionalAndSizesScale) {
    FontRef helv = OpenFont("8.Helv");
    ASSERT_TRUE(helv);
    const FontInfo m = Metrics(*helv);
    EXPECT_FALSE(m.fixed);
    EXPECT_EQ(m.family, "Liberation Sans");
    EXPECT_LT(TextWidth(*helv, "iiii"), TextWidth(*helv, "WWWW"));
    EXPECT_GE(m.maxBaselineExt, 10);
    EXPECT_LE(m.maxBaselineExt, 16);

    FontRef big = OpenFont("10.System VIO");
    ASSERT_TRUE(big);
    EXPECT_TRUE(Metrics(*big).fixed);
    EXPECT_GT(Metrics(*big).aveCharWidth, 6);
    EXPECT_GT(Metrics(*big).maxBaselineExt, 15);

    // The same name gives the same font; the default is a real font.
    EXPECT_EQ(OpenFont("8.Helv"), helv);
    ASSERT_TRUE(DefaultFont());
    EXPECT_GT(Metrics(*DefaultFont()).maxBaselineExt, 0);

    // Attributes pick another face of the family.
    FontRef bold = OpenFont("8.Helv.Bold");
    ASSERT_TRUE(bold);
    EXPECT_NE(Metrics(*bold).face, m.face);
}

// The faces matched at one start are taken at the next from the user's
// cache only while it holds (same fontconfig set-up, same font file), and
// the check after the first faces puts fontconfig's answer back.
TEST(Fonts, MatchesOfEarlierStartsAreTakenWhileTheyHold) {
    struct Case {
        const char* what;
        int points;
        void (*doctor)(std::string& stampLine, std::vector<std::string>& entry);
        const char* family;  // of the face the next start opens
    };
    const Case cases[] = {
        {"kept", 21, [](std::string&, std::vector<std::string>& e) { e[3] = "Elsewhere Sans"; }, "Elsewhere Sans"},
        {"another set-up", 22, [](std::string& st, std::vector<std::string>& e) { st += "|1"; e[3] = "Elsewhere Sans"; },
         "Liberation Sans"},
        {"the file changed", 23, [](std::string&, std::vector<std::string>& e) { e[3] = "Elsewhere Sans"; e[6] += "1"; },
         "Liberation Sans"},
        // a file that is no face, with its own stamp: as if replaced in place
        {"the file is no face", 24,
         [](std::string&, std::vector<std::string>& e) {
             struct stat st;
             ASSERT_EQ(stat("/proc/self/exe", &st), 0);
             e[1] = "/proc/self/exe";
             e[3] = "Elsewhere Sans";
             e[6] = std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" +
                    std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
         },
         "Liberation Sans"},
    };
    const char* old = std::getenv("XDG_CACHE_HOME");
    const std::string saved = old ? old : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string dir = TempPath(std::string("cache") + std::to_string(c.points));
        setenv("XDG_CACHE_HOME", dir.c_str(), 1);
        const std::string file = dir + "/os2/fontmatch";
        // a first start: fontconfig's match, kept
        FontRef first = OpenFont(std::to_string(c.points) + ".Helv");
        ASSERT_TRUE(first);
        EXPECT_EQ(Metrics(*first).family, "Liberation Sans");
        std::vector<std::string> lines;
        {
            std::ifstream in(file);
            for (std::string l; std::getline(in, l);) lines.push_back(l);
        }
        ASSERT_EQ(lines.size(), 2u) << "the set-up's stamp and one face";
        std::vector<std::string> entry;
        {
            std::istringstream f(lines[1]);
            for (std::string x; std::getline(f, x, '\t');) entry.push_back(x);
        }
        ASSERT_EQ(entry.size(), 7u);
        EXPECT_EQ(entry[3], "Liberation Sans");
        c.doctor(lines[0], entry);
        {
            std::ofstream out(file + ".new");
            out << lines[0] << "\n";
            for (size_t i = 0; i < entry.size(); ++i) out << entry[i] << (i + 1 < entry.size() ? "\t" : "\n");
        }
        ASSERT_EQ(std::rename((file + ".new").c_str(), file.c_str()), 0);
        // the next start (another spelling: not the font this process has)
        FontRef next = OpenFont(std::to_string(c.points) + ".helv");
        ASSERT_TRUE(next);
        EXPECT_NE(next, first);
        EXPECT_EQ(Metrics(*next).family, c.family);
        VerifyFontMatches();
        std::ifstream in(file);
        std::string line, kept;
        while (std::getline(in, line))
            if (line.compare(0, entry[0].size() + 1, entry[0] + "\t") == 0) kept = line;
        EXPECT_NE(kept.find("\tLiberation Sans\t"), std::string::npos) << kept;
        std::remove(file.c_str());
        rmdir((dir + "/os2").c_str());
        rmdir(dir.c_str());
    }
    if (old) setenv("XDG_CACHE_HOME", saved.c_str(), 1);
    else unsetenv("XDG_CACHE_HOME");
}

TEST(Fonts, NamesThatAreNotPointsDotFaceFail) {
    for (const char* bad : {"", "Helv", ".Helv", "x.Helv", "0.Helv", "5.", "5. ", "1000.Helv", "-5.Helv", "5,Helv"})
        EXPECT_FALSE(OpenFont(bad)) << '"' << bad << '"';
    // An unknown face is still matched to some real face.
    FontRef other = OpenFont("9.No Such Face At All");
    ASSERT_TRUE(other);
    EXPECT_FALSE(Metrics(*other).family.empty());
}

TEST(Fonts, CharPositionsAddUpTheAdvances) {
    for (const char* name : {"5.System VIO", "8.Helv"}) {
        FontRef f = OpenFont(name);
        ASSERT_TRUE(f);
        const std::string text = "Zentro ZD800A-01 41\xF8" "C";
        const std::vector<int> pos = CharPositions(*f, text);
        ASSERT_EQ(pos.size(), text.size() + 1);
        EXPECT_EQ(pos[0], 0);
        EXPECT_EQ(pos.back(), TextWidth(*f, text));
        for (size_t i = 0; i < text.size(); ++i)
            EXPECT_EQ(pos[i + 1] - pos[i], TextWidth(*f, text.substr(i, 1))) << name << " at " << i;
        EXPECT_EQ(CharPositions(*f, "").size(), 1u);
    }
}

TEST(Canvas, TextSitsOnItsBaselineWithinItsAdvance) {
    FontRef f = OpenFont("5.System VIO");
    ASSERT_TRUE(f);
    const FontInfo m = Metrics(*f);
    Surface s(80, 40);
    Clear(s);
    Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 80, 40});
    EXPECT_EQ(c.Text(*f, 10, 20, "H", kBlack), 16);
    const Ink h = FindInk(s, kWhite);
    ASSERT_TRUE(h.any());
    EXPECT_GE(h.left, 10);
    EXPECT_LT(h.right, 16);
    EXPECT_EQ(h.bottom, 20);  // the baseline row is the lowest row of a capital
    EXPECT_LE(h.top, 20 + m.ascent);
    EXPECT_GE(h.top, 20 + m.xHeight);

    // A descender goes below the baseline; the degree sign sits high.
    c.Text(*f, 30, 20, "g", kBlack);
    EXPECT_LT(FindInk(s, kWhite, 30, 0, 36, 40).bottom, 20);
    c.Text(*f, 50, 20, "41\xF8" "C", kBlack);
    const Ink degree = FindInk(s, kWhite, 62, 0, 68, 40);  // the third cell
    ASSERT_TRUE(degree.any());
    EXPECT_GT(degree.bottom, 20 + m.xHeight / 2);
}

TEST(Canvas, OriginAndClipPlaceDrawingOnTheSurface) {
    Surface s(60, 50);
    Clear(s);
    {
        // A window whose lower-left corner is at (10, 5), of which only (15..30, 5..20) may be touched.
        Canvas c(s, POINTL{10, 5}, RECTL{15, 5, 30, 20});
        c.FillRect(RECTL{-100, -100, 100, 100}, 0xFF0000);
    }
    const Ink red = FindInk(s, kWhite);
    EXPECT_EQ(red.left, 15);
    EXPECT_EQ(red.right, 29);
    EXPECT_EQ(red.bottom, 5);
    EXPECT_EQ(red.top, 19);

    Clear(s);
    {
        Canvas c(s, POINTL{10, 5}, RECTL{0, 0, 60, 50});
        c.FillRect(RECTL{0, 0, 4, 3}, 0x00FF00);
        c.FrameRect(RECTL{20, 20, 30, 30}, 0x0000FF);
        c.Line(0, 40, 9, 40, 0xFF00FF);
        c.Bevel(RECTL{40, 0, 48, 8}, 0xFFFFFF - 1, 0x808080);
    }
    EXPECT_EQ(s.Pixel(10, 5), 0x00FF00u);
    EXPECT_EQ(s.Pixel(13, 7), 0x00FF00u);
    EXPECT_EQ(s.Pixel(14, 7), kWhite);
    EXPECT_EQ(s.Pixel(13, 8), kWhite);
    EXPECT_EQ(s.Pixel(30, 25), 0x0000FFu);  // frame's left edge
    EXPECT_EQ(s.Pixel(39, 34), 0x0000FFu);  // its top-right corner
    EXPECT_EQ(s.Pixel(35, 30), kWhite);     // inside stays
    EXPECT_EQ(s.Pixel(40, 35), kWhite);     // the right edge is exclusive
    EXPECT_EQ(s.Pixel(10, 45), 0xFF00FFu);  // both ends of a line are drawn
    EXPECT_EQ(s.Pixel(19, 45), 0xFF00FFu);
    EXPECT_EQ(s.Pixel(20, 45), kWhite);
    EXPECT_EQ(s.Pixel(50, 12), 0xFFFFFEu);  // bevel: light top and left
    EXPECT_EQ(s.Pixel(50, 8), 0xFFFFFEu);
    EXPECT_EQ(s.Pixel(53, 5), 0x808080u);  // dark bottom and right
    EXPECT_EQ(s.Pixel(57, 9), 0x808080u);
    EXPECT_EQ(s.Pixel(54, 9), kWhite);
}

TEST(Canvas, TextBoxAlignsAndClipsOverLongText) {
    FontRef f = OpenFont("5.System VIO");
    ASSERT_TRUE(f);
    const FontInfo m = Metrics(*f);
    Surface s(200, 60);

    // Centred both ways: the ink's middle is the box's middle.
    Clear(s);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 200, 60});
        c.TextBox(*f, RECTL{20, 10, 120, 50}, "HHHH", DT_CENTER | DT_VCENTER, kBlack);
    }
    Ink ink = FindInk(s, kWhite);
    EXPECT_NEAR((ink.left + ink.right + 1) / 2.0, 70, 1.0);
    EXPECT_NEAR((ink.bottom + ink.top + 1) / 2.0, 30, 3.0);

    // Right-aligned at the bottom.
    Clear(s);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 200, 60});
        c.TextBox(*f, RECTL{20, 10, 120, 50}, "HH", DT_RIGHT | DT_BOTTOM, kBlack);
    }
    ink = FindInk(s, kWhite);
    EXPECT_LE(ink.right, 119);
    EXPECT_GE(ink.right, 119 - 2);
    EXPECT_EQ(ink.bottom, 10 + m.descent);

    // Text far wider than its box stays inside the box.
    Clear(s);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 200, 60});
        c.TextBox(*f, RECTL{30, 20, 60, 35}, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", DT_LEFT | DT_VCENTER, kBlack);
        c.TextBox(*f, RECTL{100, 20, 130, 35}, "WWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWWW", DT_CENTER | DT_VCENTER, kBlack);
    }
    ink = FindInk(s, kWhite);
    EXPECT_GE(ink.left, 30);
    EXPECT_LE(ink.right, 129);
    EXPECT_GE(ink.bottom, 20);
    EXPECT_LE(ink.top, 34);
    EXPECT_TRUE(FindInk(s, kWhite, 55, 20, 60, 35).any());  // drawn up to the edge
    EXPECT_FALSE(FindInk(s, kWhite, 60, 0, 100, 60).any());

    // A box shorter than a line, or empty, clips too.
    Clear(s);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 200, 60});
        c.TextBox(*f, RECTL{10, 10, 100, 14}, "Hgjy", DT_VCENTER, kBlack);
        c.TextBox(*f, RECTL{10, 30, 10, 50}, "Hgjy", 0, kBlack);
    }
    ink = FindInk(s, kWhite);
    EXPECT_GE(ink.bottom, 10);
    EXPECT_LE(ink.top, 13);
}

// The fixed-pitch face's glyphs on the ground a row was just filled with
// come from a cache of finished glyphs; they must be the pixels the glyphs
// composited on that ground give. A line drawn outside the clip makes the
// second canvas forget its plain ground, so it composites every glyph.
TEST(Canvas, CachedGlyphsAreThePixelsOfCompositedOnes) {
    FontRef vio = OpenFont("5.System VIO");
    ASSERT_TRUE(vio);
    // the figures of a refresh: glyphs that do not meet (the cache's case)
    const std::string text = "     0m      1s  Waiting      OK  FAILED 0123456789 Reads KB/s Write Errors 41\xF8" "C N/A";
    const struct {
        uint32_t ground, ink;
    } cases[] = {{0xCCCCCC, 0x0000FF}, {0xCCCCCC, 0xFF0000}, {0x102030, 0xFFFFFF}, {0xFFFFFF, 0x336699}};
    for (const auto& k : cases) {
        Surface cached(1400, 20), composited(1400, 20);
        Canvas a(cached, POINTL{0, 0}, RECTL{0, 0, 1400, 20});
        Canvas b(composited, POINTL{0, 0}, RECTL{0, 0, 1400, 20});
        for (int pass = 0; pass < 2; ++pass) {  // the second pass finds every glyph made
            a.FillRect(RECTL{0, 0, 1400, 20}, k.ground);
            a.Text(*vio, 2, 6, text, k.ink);
            b.FillRect(RECTL{0, 0, 1400, 20}, k.ground);
            b.Line(-40, -40, -30, -35, k.ink);
            b.Text(*vio, 2, 6, text, k.ink);
            ASSERT_EQ(std::memcmp(cached.Data(), composited.Data(), size_t(cached.Stride()) * 20), 0)
                << std::hex << "ink " << k.ink << " on " << k.ground << ", pass " << pass;
        }
    }
}

TEST(Canvas, TextBoxWrapsWordsAndUnderlinesMnemonics) {
    FontRef f = OpenFont("5.System VIO");
    ASSERT_TRUE(f);
    const FontInfo m = Metrics(*f);
    Surface s(200, 100);

    Clear(s);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 200, 100});
        // 60 pixels hold 10 cells: three lines.
        c.TextBox(*f, RECTL{10, 0, 70, 100}, "Temperature monitoring has stopped", DT_WORDBREAK, kBlack);
    }
    Ink ink = FindInk(s, kWhite);
    EXPECT_GE(ink.left, 10);
    EXPECT_LE(ink.right, 69);
    EXPECT_GT(ink.top, 100 - m.maxBaselineExt);  // the first line is at the top
    EXPECT_LE(ink.bottom, 100 - 3 * m.maxBaselineExt + m.descent);
    EXPECT_GT(ink.bottom, 100 - 4 * m.maxBaselineExt);
    // Without DT_WORDBREAK only one line is drawn, up to a line end.
    Clear(s);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 200, 100});
        c.TextBox(*f, RECTL{10, 0, 190, 100}, "First\nSecond", DT_TOP, kBlack);
    }
    ink = FindInk(s, kWhite);
    EXPECT_GT(ink.bottom, 100 - m.maxBaselineExt);
    EXPECT_LE(ink.right, 10 + 5 * 6);

    // "E~xit": the tilde is not drawn and the x is underlined.
    Clear(s);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 200, 100});
        c.TextBox(*f, RECTL{10, 10, 190, 10 + m.maxBaselineExt}, "E~xit", DT_MNEMONIC, kBlack);
    }
    Surface plain(200, 100);
    Clear(plain);
    {
        Canvas c(plain, POINTL{0, 0}, RECTL{0, 0, 200, 100});
        c.TextBox(*f, RECTL{10, 10, 190, 10 + m.maxBaselineExt}, "Exit", 0, kBlack);
    }
    const Ink withMnemonic = FindInk(s, kWhite), without = FindInk(plain, kWhite);
    EXPECT_EQ(withMnemonic.right, without.right);
    EXPECT_LT(withMnemonic.bottom, without.bottom);
    // The underline is a full row under the second cell only.
    const int baseline = 10 + m.maxBaselineExt - m.ascent;
    int underlineRow = -1;
    for (int y = baseline - 1; y > baseline - m.descent - 1 && underlineRow < 0; --y) {
        bool full = true;
        for (int x = 16; x < 22; ++x) full &= s.Pixel(x, y) != kWhite;
        if (full) underlineRow = y;
    }
    ASSERT_GE(underlineRow, 0);
    for (int x = 10; x < 16; ++x) EXPECT_EQ(s.Pixel(x, underlineRow), kWhite) << x;
    for (int x = 22; x < 34; ++x) EXPECT_EQ(s.Pixel(x, underlineRow), kWhite) << x;
    // Without DT_MNEMONIC the tilde is text.
    Clear(s);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 200, 100});
        c.TextBox(*f, RECTL{10, 10, 190, 30}, "E~xit", 0, kBlack);
    }
    EXPECT_EQ(FindInk(s, kWhite).right > without.right, true);
}

TEST(Canvas, IconsAreScaledInTheirPaletteColoursAndStayTransparent) {
    const ICONIMAGE img{2, 2, "4." "9F"};

    Surface s(20, 20);
    Clear(s, 0x123456);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 20, 20});
        c.Icon(img, RECTL{2, 2, 10, 10});  // each icon pixel becomes 4 x 4
    }
    EXPECT_EQ(s.Pixel(2, 9), 0xAA0000u);   // top left
    EXPECT_EQ(s.Pixel(5, 6), 0xAA0000u);
    EXPECT_EQ(s.Pixel(6, 9), 0x123456u);   // transparent top right
    EXPECT_EQ(s.Pixel(2, 2), 0x5555FFu);   // bottom left
    EXPECT_EQ(s.Pixel(9, 2), 0xFFFFFFu);
    EXPECT_EQ(s.Pixel(10, 2), 0x123456u);
}

TEST(Surface, SavesWhatItHoldsAsPng) {
    Surface s(30, 20);
    Clear(s, 0x102030);
    {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 30, 20});
        c.FillRect(RECTL{0, 0, 1, 1}, 0xFF8000);  // bottom-left pixel
    }
    EXPECT_EQ(s.Pixel(0, 0), 0xFF8000u);
    const std::string path = TempPath("s.png");
    ASSERT_TRUE(s.SavePng(path));
    cairo_surface_t* png = cairo_image_surface_create_from_png(path.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 30);
    EXPECT_EQ(cairo_image_surface_get_height(png), 20);
    const uint8_t* data = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    auto at = [&](int x, int row) { return *reinterpret_cast<const uint32_t*>(data + row * stride + x * 4) & 0xFFFFFF; };
    EXPECT_EQ(at(0, 19), 0xFF8000u);  // PNG rows run from the top
    EXPECT_EQ(at(5, 5), 0x102030u);
    cairo_surface_destroy(png);
    std::remove(path.c_str());

    EXPECT_FALSE(s.SavePng("/nonexistent-dir/x.png"));
    s.Resize(0, 0);
    EXPECT_EQ(s.Width(), 0);
    EXPECT_FALSE(s.SavePng(path));
    EXPECT_EQ(s.Pixel(0, 0), 0u);
    // A size no image can have leaves an empty surface that drawing does not break.
    Surface huge(1 << 20, 1 << 20);
    EXPECT_EQ(huge.Width(), 0);
    Canvas c(huge, POINTL{0, 0}, RECTL{0, 0, 10, 10});
    c.FillRect(RECTL{0, 0, 10, 10}, 0xFF0000);
    EXPECT_EQ(huge.Pixel(0, 0), 0u);
}

// At a device scale the same logical drawing lands on scale times as many
// pixels: fills cover exactly their scaled rectangles, logical pixels read
// the same, and text is drawn at the larger size (an enlarged picture of
// the small text would be made of uniform 2 x 2 blocks; sharp text is not).
TEST(Surface, DeviceScaleDrawsTheSameLayoutLargerAndTextSharp) {
    FontRef helv = OpenFont("8.Helv");
    ASSERT_TRUE(helv);
    auto draw = [&](Surface& s) {
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 80, 20});
        c.FillRect(RECTL{0, 0, 80, 20}, 0xFFFFFF);
        c.FillRect(RECTL{3, 2, 7, 5}, 0x0000FF);
        c.Text(*helv, 10, 6, "Vantrel Yes", 0x000000);
    };
    Surface one(80, 20), two(80, 20, 2.0), odd(80, 20, 1.25);
    draw(one), draw(two), draw(odd);
    EXPECT_EQ(two.Width(), 80);
    EXPECT_EQ(two.DeviceWidth(), 160);
    EXPECT_EQ(two.DeviceHeight(), 40);
    EXPECT_EQ(odd.DeviceWidth(), 100);
    for (const Surface* s : {&two, &odd}) {
        for (int y = 0; y < 20; ++y)
            for (int x = 0; x < 10; ++x)  // left of the text: the fills, logical pixel for pixel
                EXPECT_EQ(s->Pixel(x, y), one.Pixel(x, y)) << s->Scale() << " at " << x << "," << y;
    }
    // the blue rectangle covers exactly device columns 6..13 and rows 40-10..40-4 at scale 2
    const uint8_t* d = two.Data();
    auto dev = [&](int x, int row) {
        uint32_t p;
        std::memcpy(&p, d + size_t(row) * two.Stride() + 4 * x, 4);
        return p & 0xFFFFFF;
    };
    EXPECT_EQ(dev(6, 30), 0x0000FFu);
    EXPECT_EQ(dev(13, 39 - 4), 0x0000FFu);
    EXPECT_EQ(dev(5, 30), 0xFFFFFFu);
    EXPECT_EQ(dev(14, 30), 0xFFFFFFu);
    int mixed = 0, inked = 0;
    for (int row = 0; row < 40; row += 2)
        for (int x = 20; x < 160; x += 2) {
            const uint32_t a = dev(x, row), b = dev(x + 1, row), c = dev(x, row + 1), e = dev(x + 1, row + 1);
            if (a != 0xFFFFFF || b != 0xFFFFFF || c != 0xFFFFFF || e != 0xFFFFFF) ++inked;
            if (a != b || a != c || a != e) ++mixed;
        }
    EXPECT_GT(inked, 40);
    EXPECT_GT(mixed, inked / 2) << "the text looks like the small one enlarged";
}

// A canvas given parts draws in them exactly what it draws there without
// them, and leaves every other pixel as it was: fills, glyphs from masks
// (on a filled ground, on another, and glyphs that meet), cairo's text and
// icons, at device scales 1 and 2; parts that overlap are drawn once, and a
// canvas given no parts within its clip draws nothing. A slanted line
// (cairo's stroke, which any clip that cuts it shades a little otherwise)
// too stays inside the parts.
TEST(Canvas, PartsAloneAreDrawnAsAWholePaintDrawsThem) {
    constexpr uint32_t kPlanted = 0xFF00FF;
    constexpr int W = 120, H = 40;
    const ICONIMAGE icon{2, 2, "4." "9F"};
    const std::vector<RECTL> twoCells{{31, 0, 43, 40}, {67, 10, 80, 40}};
    const std::vector<RECTL> overlapping{{10, 5, 40, 30}, {30, 10, 60, 35}, {35, 0, 45, 40}, {12, 6, 20, 12},
                                         {35, 0, 45, 40}};
    const std::vector<RECTL> outside{{200, 0, 220, 10}};
    const std::vector<RECTL> one{{67, 10, 80, 40}};
    const struct Case {
        const char* font;
        double scale;
        const std::vector<RECTL>* parts;
        bool slanted = false;  // with a slanted line: the parts are then not compared
    } cases[] = {{"5.System VIO", 1, &twoCells}, {"5.System VIO", 1, &overlapping}, {"5.System VIO", 2, &twoCells},
                 {"8.Helv", 1, &twoCells},       {"5.System VIO", 1, &outside}, {"5.System VIO", 1, &one},
                 {"5.System VIO", 1, &twoCells, true}, {"5.System VIO", 2, &overlapping, true}};
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.font) + " at " + std::to_string(k.scale) + ", " + std::to_string(k.parts->size()) +
                     " parts");
        FontRef f = OpenFont(k.font);
        ASSERT_TRUE(f);
        auto paint = [&](Canvas& c) {
            c.FillRect(RECTL{0, 0, W, H}, 0xCCCCCC);
            c.TextBox(*f, RECTL{0, 20, W, 40}, "WmWm.ij Reads 41\xF8" "C mmWW", DT_LEFT | DT_VCENTER, 0x000080);
            if (k.slanted) c.Line(0, 0, W, 20, 0x00AA00);  // through cairo
            c.Text(*f, 3, 5, "WWmm 0123456789 KB/s", 0x800000);  // not on the plain ground of a fill
            c.Icon(icon, RECTL{36, 2, 44, 10});
            c.FrameRect(RECTL{60, 8, 90, 18}, 0x0000FF);
        };
        Surface whole(W, H, k.scale), parted(W, H, k.scale);
        const RECTL clip{0, 0, W, H};
        {
            Canvas c(whole, POINTL{0, 0}, clip);
            paint(c);
        }
        Clear(parted, kPlanted);
        {
            Canvas c(parted, POINTL{0, 0}, clip);
            c.Retarget(parted, POINTL{0, 0}, clip, k.parts->data(), k.parts->size());
            paint(c);
            paint(c);  // again on itself: a part drawn twice still shows one drawing
        }
        // device pixels, row 0 at the top
        auto in = [&](int dx, int dy) {
            for (const RECTL& p : *k.parts)
                if (dx >= std::lround(p.xLeft * k.scale) && dx < std::lround(p.xRight * k.scale) &&
                    dy >= whole.DeviceHeight() - std::lround(p.yTop * k.scale) &&
                    dy < whole.DeviceHeight() - std::lround(p.yBottom * k.scale))
                    return true;
            return false;
        };
        int wrong = 0, drawn = 0, kept = 0;
        for (int dy = 0; dy < whole.DeviceHeight(); ++dy)
            for (int dx = 0; dx < whole.DeviceWidth(); ++dx) {
                uint32_t a, b;
                std::memcpy(&a, whole.Data() + size_t(dy) * size_t(whole.Stride()) + size_t(dx) * 4, 4);
                std::memcpy(&b, parted.Data() + size_t(dy) * size_t(parted.Stride()) + size_t(dx) * 4, 4);
                const bool inside = in(dx, dy);
                (inside ? drawn : kept) += 1;
                if (inside ? !k.slanted && b != a : b != (0xFF000000u | kPlanted)) {
                    if (wrong++ < 5)
                        ADD_FAILURE() << "device pixel " << dx << "," << dy << (inside ? " in" : " outside")
                                      << " the parts: " << std::hex << b << " where a whole paint has " << a;
                }
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(kept, 0);
        if (k.parts != &outside) {
            EXPECT_GT(drawn, 0);
        }
    }
}

// In the drawing log a fill over the whole surface hides what was drawn
// before it, but not when the canvas draws only in parts that leave some of
// the surface as it was.
TEST(Canvas, AFillInPartsHidesInTheLogOnlyWhatThePartsCover) {
    RecordDrawing(true);
    FontRef f = OpenFont("5.System VIO");
    ASSERT_TRUE(f);
    const struct {
        std::vector<RECTL> parts;  // none: the whole clip
        bool textKept;
    } cases[] = {{{}, false}, {{{0, 0, 20, 20}}, true}, {{{0, 0, 20, 20}, {20, 0, 40, 20}}, false}};
    for (const auto& k : cases) {
        SCOPED_TRACE(k.parts.size());
        Surface s(40, 20);
        Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 40, 20});
        c.Text(*f, 2, 5, "41", 0x000000);
        if (!k.parts.empty()) c.Retarget(s, POINTL{0, 0}, RECTL{0, 0, 40, 20}, k.parts.data(), k.parts.size());
        c.FillRect(RECTL{0, 0, 40, 20}, 0xCCCCCC);
        const std::vector<DrawOp> ops = s.TakeOps();
        const bool text = std::any_of(ops.begin(), ops.end(), [](const DrawOp& op) { return op.kind == DrawOp::Kind::Text; });
        EXPECT_EQ(text, k.textKept);
        ASSERT_FALSE(ops.empty());
        EXPECT_EQ(ops.back().kind, DrawOp::Kind::Fill);
    }
    RecordDrawing(false);
}

// A text written on its ground leaves the pixels and the log that a fill of
// the ground and then the text leave, whichever way it is drawn: one line
// of the fixed-pitch face as its glyphs' cells (parts cutting cells, blank
// glyphs, lines taller or shorter than the box, every placement, a canvas
// away from the surface's corner), and the cases drawn as a fill and the
// text (ink leaving its cell, another scale or face, mnemonics, dimmed or
// wrapped text, no text). Under it all lies a fill of another colour.
TEST(Canvas, ATextWrittenOnItsGroundIsTheFillAndTheTextOverIt) {
    constexpr int W = 120, H = 40;
    constexpr uint32_t kPlanted = 0xFF00FF;
    const std::vector<RECTL> none;  // a whole paint
    const std::vector<RECTL> twoCells{{31, 0, 43, 40}, {67, 10, 80, 40}};
    const std::vector<RECTL> overlapping{{10, 5, 40, 30}, {30, 10, 60, 35}, {35, 0, 45, 40}};
    const std::vector<RECTL> rowsOfTheLine{{0, 14, 50, 19}, {61, 0, 62, 40}};
    const RECTL box{0, 8, W, 30}, low{4, 8, 100, 18}, tall{10, 2, 110, 38}, narrow{20, 8, 50, 30};
    const char* const figures = "  Reads 41\xF8" "C 0123456789";
    const struct Case {
        const char* font;
        double scale;
        const std::vector<RECTL>* parts;
        const char* text;
        ULONG dt;
        RECTL r;
        bool cells;        // written as cells, each pixel once
        bool dim = false;
        POINTL origin{0, 0};
    } cases[] = {
        {"5.System VIO", 1, &none, figures, DT_LEFT | DT_VCENTER, box, true},
        {"5.System VIO", 1, &twoCells, figures, DT_LEFT | DT_VCENTER, box, true},
        {"5.System VIO", 1, &rowsOfTheLine, figures, DT_LEFT | DT_VCENTER, box, true},
        {"5.System VIO", 1, &twoCells, "   1    23      4 ", DT_LEFT, box, true},  // blanks
        {"5.System VIO", 1, &none, figures, DT_LEFT | DT_VCENTER, low, true},       // the box is lower than the line
        {"5.System VIO", 1, &twoCells, "KB/s 17", DT_RIGHT | DT_BOTTOM, tall, true},
        {"5.System VIO", 1, &none, "Errors 0123456789 Waiting", DT_CENTER | DT_TOP, narrow, true},  // cut both sides
        {"5.System VIO", 1, &overlapping, "Reads 41", DT_RIGHT | DT_VCENTER, narrow, true, false, POINTL{7, -3}},
        {"5.System VIO", 1, &overlapping, "WmWm.ij\xDB\xDB\xB0 mmWW", DT_LEFT, box, false},  // ink leaves its cell
        {"5.System VIO", 1, &none, "Disk__1", DT_LEFT | DT_VCENTER, box, false},             // right of its cell
        {"12.Courier.Bold", 1, &twoCells, "Reads 41 gjpqy_|[", DT_LEFT | DT_VCENTER, tall, true},  // wider cells
        {"12.Courier.Bold", 1, &twoCells, "Disk \xB3 1", DT_LEFT | DT_VCENTER, tall, false},    // above the line
        {"16.Courier", 1, &twoCells, "Disk \xC9 1", DT_LEFT | DT_VCENTER, tall, false},         // below the line
        {"5.System VIO", 2, &twoCells, "  Reads 41 KB/s", DT_LEFT | DT_VCENTER, box, false},
        {"8.Helv", 1, &none, "WmWm.ij Reads", DT_LEFT | DT_VCENTER, box, false},
        {"5.System VIO", 1, &none, "", DT_LEFT, box, false},
        {"5.System VIO", 1, &twoCells, "~Setup and more", DT_LEFT | DT_MNEMONIC, box, false},
        {"5.System VIO", 1, &none, figures, DT_LEFT | DT_VCENTER, box, false, true},
        {"5.System VIO", 1, &none, "Reads and writes of every disk", DT_LEFT | DT_WORDBREAK, box, false},
    };
    RecordDrawing(true);
    for (const Case& k : cases) {
        SCOPED_TRACE(std::string(k.font) + " at " + std::to_string(k.scale) + ", " + std::to_string(k.parts->size()) +
                     " parts, \"" + k.text + "\"");
        FontRef f = OpenFont(k.font);
        ASSERT_TRUE(f);
        Surface filled(W, H, k.scale), grounded(W, H, k.scale);
        const RECTL clip{2, 1, W - 3, H};
        std::vector<DrawOp> ops[2];
        for (int pass = 0; pass < 2; ++pass)  // the second finds the glyphs made
            for (Surface* s : {&filled, &grounded}) {
                Clear(*s, kPlanted);
                Canvas c(*s, k.origin, clip);
                c.FillRect(RECTL{-10, -10, W, H}, 0x00FF00);
                if (!k.parts->empty()) c.Retarget(*s, k.origin, clip, k.parts->data(), k.parts->size());
                s->TakeOps();
                c.Dim(k.dim);
                if (s == &filled) {
                    c.FillRect(k.r, 0xCCCCCC);
                    c.TextBox(*f, k.r, k.text, k.dt, 0x000080);
                } else {
                    EXPECT_EQ(c.TextOnGround(*f, k.r, k.text, k.dt, 0x000080, 0xCCCCCC), k.cells);
                }
                c.Dim(false);
                ops[s == &grounded] = s->TakeOps();
            }
        int wrong = 0, grey = 0;
        for (int dy = 0; dy < filled.DeviceHeight(); ++dy)
            for (int dx = 0; dx < filled.DeviceWidth(); ++dx) {
                uint32_t a, b;
                std::memcpy(&a, filled.Data() + size_t(dy) * size_t(filled.Stride()) + size_t(dx) * 4, 4);
                std::memcpy(&b, grounded.Data() + size_t(dy) * size_t(grounded.Stride()) + size_t(dx) * 4, 4);
                grey += b == 0xFFCCCCCCu;
                if (a != b && wrong++ < 5)
                    ADD_FAILURE() << "device pixel " << dx << "," << dy << ": " << std::hex << b << " where a fill gives "
                                  << a;
            }
        EXPECT_EQ(wrong, 0);
        EXPECT_GT(grey, 0) << "the ground was drawn";
        ASSERT_EQ(ops[0].size(), ops[1].size());
        for (size_t i = 0; i < ops[0].size(); ++i) {
            const DrawOp &a = ops[0][i], &b = ops[1][i];
            EXPECT_EQ(int(a.kind), int(b.kind));
            EXPECT_EQ(std::vector<LONG>({a.r.xLeft, a.r.yBottom, a.r.xRight, a.r.yTop, a.clip.xLeft, a.clip.yBottom,
                                         a.clip.xRight, a.clip.yTop}),
                      std::vector<LONG>({b.r.xLeft, b.r.yBottom, b.r.xRight, b.r.yTop, b.clip.xLeft, b.clip.yBottom,
                                         b.clip.xRight, b.clip.yTop}));
            EXPECT_EQ(a.rgb, b.rgb);
            EXPECT_EQ(a.text, b.text);
            EXPECT_EQ(a.pos, b.pos);
            EXPECT_EQ(a.align, b.align);
            EXPECT_EQ(a.mnemonic, b.mnemonic);
            EXPECT_EQ(a.line, b.line);
            EXPECT_EQ(a.enabled, b.enabled);
        }
    }
    RecordDrawing(false);
}
