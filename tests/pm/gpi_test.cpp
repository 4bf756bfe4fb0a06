// Text and font metrics through presentation spaces, and painting.
#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "os2/pm/draw.h"
#include "tests/pm/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/paint.h"
#include "os2/pm/testing.h"

using namespace pm_test;

namespace {

std::string paintText = "A\xF8" "C";

MRESULT EXPENTRY TextProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg == WM_PAINT) {
        RECTL r;
        HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &r);
        WinQueryWindowRect(hwnd, &r);
        WinFillRect(hps, &r, SYSCLR_WINDOW);
        POINTL p{2, 4};
        GpiMove(hps, &p);
        GpiCharString(hps, LONG(paintText.size()), paintText.data());
        WinEndPaint(hps);
        return nullptr;
    }
    return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

class Gpi : public PmTest {
protected:
    void SetUp() override {
        PmTest::SetUp();
        pm_->Run([&] {
            WinRegisterClass(0, "Text", TextProc, 0, 0);
            ULONG fcf = FCF_BORDER;
            frame_ = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Text", "", 0, NULLHANDLE, 1, &client_);
            WinSetWindowPos(frame_, HWND_TOP, 50, 50, 102, 42, SWP_SIZE | SWP_MOVE | SWP_SHOW);
        });
        Idle();
    }
    FONTMETRICS Metrics(const char* font) {
        FONTMETRICS fm{};
        pm_->Run([&] {
            WinSetPresParam(client_, PP_FONTNAMESIZE, ULONG(std::strlen(font) + 1), (PVOID)font);
            HPS hps = WinGetPS(client_);
            EXPECT_TRUE(GpiQueryFontMetrics(hps, sizeof fm, &fm));
            WinReleasePS(hps);
        });
        return fm;
    }
    HWND frame_ = 0, client_ = 0;
};

TEST_F(Gpi, FontMetricsAreThoseOfTheFaceDrawn) {
    EXPECT_EQ(sizeof(FONTMETRICS), 228u);
    struct Case {
        const char* font;
        bool fixed;
    };
    for (const Case& c : {Case{"5.System VIO", true}, Case{"8.Helv", false}}) {
        SCOPED_TRACE(c.font);
        FONTMETRICS fm = Metrics(c.font);
        const os2::draw::FontInfo fi = os2::draw::Metrics(*os2::draw::OpenFont(c.font));
        EXPECT_EQ(bool(fm.fsType & FM_TYPE_FIXED), c.fixed);
        EXPECT_EQ(fm.lAveCharWidth, fi.aveCharWidth);
        EXPECT_EQ(fm.lMaxBaselineExt, fi.maxBaselineExt);
        EXPECT_STREQ(fm.szFamilyname, fi.family.c_str());
    }
    FONTMETRICS vio = Metrics("5.System VIO");
    EXPECT_EQ(vio.lAveCharWidth, 6);
    EXPECT_EQ(vio.lMaxBaselineExt, 15);
}

TEST_F(Gpi, CharStringPositionsAreWhereTheTextIsDrawn) {
    Metrics("8.Helv");
    const char text[] = "Zentro ZD800A-01";
    const LONG n = LONG(sizeof text - 1);
    std::vector<POINTL> pos(size_t(n) + 1);
    pm_->Run([&] {
        HPS hps = WinGetPS(client_);
        EXPECT_TRUE(GpiQueryCharStringPos(hps, 0, n, (PCH)text, nullptr, pos.data()));
        WinReleasePS(hps);
    });
    const auto expected = os2::draw::CharPositions(*os2::draw::OpenFont("8.Helv"), text);
    ASSERT_EQ(expected.size(), pos.size());
    for (size_t i = 0; i < pos.size(); ++i) EXPECT_EQ(pos[i].x, expected[i]) << i;
    EXPECT_EQ(pos.back().x, os2::draw::TextWidth(*os2::draw::OpenFont("8.Helv"), text));
}

TEST_F(Gpi, PaintingFillsWithSystemColoursAndDrawsCodePage850) {
    Metrics("5.System VIO");
    Idle();
    // The client lies inside a 1-pixel border: white around the text.
    EXPECT_EQ(os2::headless::DesktopPixel(50 + 1 + 90, 50 + 1 + 30), 0xFFFFFFu);
    EXPECT_EQ(os2::headless::DesktopPixel(50, 50), 0x000000u);  // the border
    // Some ink in each of the three character cells, the degree sign included.
    for (int cell = 0; cell < 3; ++cell) {
        int ink = 0;
        for (int x = 0; x < 6; ++x)
            for (int y = 0; y < 15; ++y)
                if (os2::headless::DesktopPixel(50 + 1 + 2 + cell * 6 + x, 50 + 1 + 4 - 3 + y) != 0xFFFFFFu) ++ink;
        EXPECT_GT(ink, 2) << cell;
    }
}

// ---------------------------------------------------------------- changed parts

TEST(ChangedParts, APartJoinsOnlyPartsItSharesAWholeEdgeWith) {
    struct Case {
        const char* what;
        std::vector<RECTL> add, want;
    };
    const Case cases[] = {
        {"cells side by side in a row become the row", {{0, 0, 6, 15}, {6, 0, 12, 15}}, {{0, 0, 12, 15}}},
        {"cells one above the other become the column", {{0, 0, 6, 15}, {0, 15, 6, 30}}, {{0, 0, 6, 30}}},
        {"cells apart stay apart", {{0, 0, 6, 15}, {18, 0, 24, 15}}, {{0, 0, 6, 15}, {18, 0, 24, 15}}},
        {"corners that meet are not joined", {{0, 0, 6, 15}, {6, 15, 12, 30}}, {{0, 0, 6, 15}, {6, 15, 12, 30}}},
        {"rows of other heights are not joined", {{0, 0, 6, 15}, {6, 0, 12, 10}}, {{0, 0, 6, 15}, {6, 0, 12, 10}}},
        {"a part inside another adds nothing", {{0, 0, 12, 15}, {2, 2, 4, 4}}, {{0, 0, 12, 15}}},
        {"a part takes the place of those it holds",
         {{2, 2, 4, 4}, {30, 0, 36, 15}, {0, 0, 12, 15}},
         {{30, 0, 36, 15}, {0, 0, 12, 15}}},
        {"a join that makes a part meet another joins that one too",
         {{0, 0, 6, 15}, {12, 0, 18, 15}, {6, 0, 12, 15}},
         {{0, 0, 18, 15}}},
        {"an empty part is none", {{5, 5, 5, 9}, {5, 5, 9, 5}}, {}},
    };
    auto same = [](const RECTL& a, const RECTL& b) {
        return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
    };
    for (const Case& c : cases) {
        std::vector<RECTL> parts;
        for (const RECTL& r : c.add) os2::pm::AddPart(parts, r);
        ASSERT_EQ(parts.size(), c.want.size()) << c.what;
        for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(same(parts[i], c.want[i])) << c.what << " part " << i;
    }
    // Very many parts become their union: the list stays short and holds all.
    std::vector<RECTL> parts;
    std::vector<RECTL> added;
    for (LONG i = 0; i < 300; ++i) {
        added.push_back(RECTL{i * 10, i % 2 * 20, i * 10 + 5, i % 2 * 20 + 15});
        os2::pm::AddPart(parts, added.back());
        ASSERT_LE(parts.size(), 128u);
    }
    EXPECT_LT(parts.size(), 300u);
    for (const RECTL& r : added)
        EXPECT_TRUE(std::any_of(parts.begin(), parts.end(), [&](const RECTL& p) {
            return p.xLeft <= r.xLeft && p.yBottom <= r.yBottom && p.xRight >= r.xRight && p.yTop >= r.yTop;
        })) << r.xLeft;
}

namespace {

bool Same(const RECTL& a, const RECTL& b) {
    return a.xLeft == b.xLeft && a.yBottom == b.yBottom && a.xRight == b.xRight && a.yTop == b.yTop;
}

bool Covers(const std::vector<RECTL>& parts, LONG x, LONG y) {
    return std::any_of(parts.begin(), parts.end(), [&](const RECTL& p) {
        return x >= p.xLeft && x < p.xRight && y >= p.yBottom && y < p.yTop;
    });
}

}  // namespace

// The parts of one paint join the list in one pass: in order (rows from
// the top, left to right) the list stays so, with the parts a part of it
// holds dropped, and whatever their order every pixel of theirs stays in it
// and no other.
TEST(ChangedParts, APaintsPartsJoinTheListInOrderWithoutRepeats) {
    using V = std::vector<RECTL>;
    struct Case {
        const char* what;
        V list, add;
        V want;  // empty: only the pixels are checked
    };
    const V row{{0, 20, 6, 35}, {12, 20, 18, 35}, {24, 20, 30, 35}};
    const Case cases[] = {
        {"into none", {}, row, row},
        {"after the list", {{0, 40, 6, 55}}, row, {{0, 40, 6, 55}, {0, 20, 6, 35}, {12, 20, 18, 35}, {24, 20, 30, 35}}},
        {"before the list", {{0, 0, 6, 15}}, row, {{0, 20, 6, 35}, {12, 20, 18, 35}, {24, 20, 30, 35}, {0, 0, 6, 15}}},
        {"the same parts again add nothing", row, row, row},
        {"some of the list's parts again add nothing",
         {{0, 40, 6, 55}, {0, 20, 6, 35}, {12, 20, 18, 35}, {24, 20, 30, 35}},
         row,
         {{0, 40, 6, 55}, {0, 20, 6, 35}, {12, 20, 18, 35}, {24, 20, 30, 35}}},
        {"parts the list holds add nothing", {{0, 20, 30, 35}}, row, {{0, 20, 30, 35}}},
        {"interleaved on a row",
         {{6, 20, 8, 35}, {18, 20, 20, 35}},
         row,
         {{0, 20, 8, 35}, {12, 20, 20, 35}, {24, 20, 30, 35}}},
        {"interleaved rows",
         {{0, 40, 6, 55}, {0, 0, 6, 15}},
         row,
         {{0, 40, 6, 55}, {0, 20, 6, 35}, {12, 20, 18, 35}, {24, 20, 30, 35}, {0, 0, 6, 15}}},
        {"a part that holds one of the list takes its place",
         {{0, 40, 6, 55}, {2, 22, 4, 30}, {0, 0, 6, 15}},
         {{0, 20, 6, 35}},
         {{0, 40, 6, 55}, {0, 20, 6, 35}, {0, 0, 6, 15}}},
        {"empty parts are none", {{0, 40, 6, 55}}, {{3, 3, 3, 9}, {3, 3, 9, 3}}, {{0, 40, 6, 55}}},
        {"out of order, all kept", {{12, 20, 18, 35}}, {{0, 0, 6, 15}, {0, 40, 6, 55}, {5, 10, 20, 30}}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        V parts = c.list;
        os2::pm::AddParts(parts, c.add.data(), c.add.size());
        if (!c.want.empty()) {
            ASSERT_EQ(parts.size(), c.want.size());
            for (size_t i = 0; i < parts.size(); ++i) EXPECT_TRUE(Same(parts[i], c.want[i])) << "part " << i;
        }
        V all = c.list;
        all.insert(all.end(), c.add.begin(), c.add.end());
        int wrong = 0;
        for (LONG y = -1; y < 60; ++y)
            for (LONG x = -1; x < 40; ++x) wrong += Covers(parts, x, y) != Covers(all, x, y);
        EXPECT_EQ(wrong, 0) << "pixels in the list and not in what was added, or the other way round";
    }
    // A long list becomes its union: it stays short and holds all.
    V parts, added;
    for (LONG i = 0; i < 200; ++i) {
        added.push_back(RECTL{i * 10, 0, i * 10 + 5, 15});
        os2::pm::AddParts(parts, &added.back(), 1);
        ASSERT_LE(parts.size(), 128u);
    }
    EXPECT_LT(parts.size(), added.size());
    for (const RECTL& r : added) EXPECT_TRUE(Covers(parts, r.xLeft, r.yBottom) && Covers(parts, r.xRight - 1, r.yTop - 1));
}

// Boxes in order and apart are taken as they are at one look; any that
// meet, repeat, hold one another or come out of order are made apart and
// ordered, covering the same pixels.
TEST(ChangedParts, BoxesAreMadeApartUnlessTheyAreInOrderAndApartAlready) {
    using os2::draw::Box;
    struct Case {
        const char* what;
        std::vector<Box> boxes;
        bool asTheyAre;
    };
    const Case cases[] = {
        {"a row", {{0, 0, 6, 15}, {12, 0, 18, 15}}, true},
        {"a row touching", {{0, 0, 6, 15}, {6, 0, 12, 15}}, true},
        {"rows one below the other", {{0, 0, 6, 15}, {12, 0, 18, 15}, {0, 15, 6, 30}}, true},
        {"a tall box, then a row beside it", {{0, 0, 6, 30}, {12, 10, 18, 20}}, false},
        {"meeting on a row", {{0, 0, 8, 15}, {6, 0, 12, 15}}, false},
        {"a repeat", {{0, 0, 6, 15}, {0, 0, 6, 15}}, false},
        {"one held", {{0, 0, 12, 15}, {2, 2, 4, 4}}, false},
        {"rows out of order", {{0, 15, 6, 30}, {0, 0, 6, 15}}, false},
        {"a row out of order", {{12, 0, 18, 15}, {0, 0, 6, 15}}, false},
        {"an empty box", {{0, 0, 6, 15}, {7, 0, 7, 15}}, false},
        {"a lower row reaching up", {{0, 0, 6, 15}, {3, 10, 9, 25}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(os2::draw::InRowsApart(c.boxes.data(), c.boxes.size()), c.asTheyAre);
        std::vector<Box> apart = c.boxes;
        os2::draw::MakeApart(apart);
        if (c.asTheyAre) {
            ASSERT_EQ(apart.size(), c.boxes.size());
            for (size_t i = 0; i < apart.size(); ++i)
                EXPECT_TRUE(apart[i].x0 == c.boxes[i].x0 && apart[i].y0 == c.boxes[i].y0 &&
                            apart[i].x1 == c.boxes[i].x1 && apart[i].y1 == c.boxes[i].y1);
        }
        // each pixel of the boxes in exactly one of them, and no other pixel
        int wrong = 0;
        for (int y = 0; y < 32; ++y)
            for (int x = 0; x < 20; ++x) {
                auto count = [&](const std::vector<Box>& v) {
                    return std::count_if(v.begin(), v.end(),
                                         [&](const Box& b) { return x >= b.x0 && x < b.x1 && y >= b.y0 && y < b.y1; });
                };
                wrong += count(apart) != (count(c.boxes) > 0 ? 1 : 0);
            }
        EXPECT_EQ(wrong, 0);
    }
}

// A one-line static text in a fixed-pitch face draws and shows only the
// characters its new text changes: the parts presented are those runs, and
// what the screen then shows is what a whole repaint shows.
TEST_F(Gpi, AStaticTextPresentsOnlyTheCharactersThatChanged) {
    const int cw = os2::draw::Metrics(*os2::draw::OpenFont("5.System VIO")).maxCharInc;
    ASSERT_GT(cw, 0);
    const LONG ox = 1 + 4, oy = 1 + 10, cx = 90, cy = 15;  // the static in the frame: border, then its place
    struct Case {
        const char* before;
        const char* after;
        ULONG align;
        std::vector<std::pair<int, int>> runs;  // changed characters [first, end); none: the whole control
    };
    const Case cases[] = {
        {"     40      3", "     41      3", DT_LEFT, {{6, 7}}},
        {"     40      3", "     51      5", DT_LEFT, {{5, 7}, {13, 14}}},
        {"     40", "     40      7", DT_LEFT, {{7, 14}}},
        {"  123456", "  12", DT_LEFT, {{4, 8}}},
        {"12345678 0", "12345678 1", DT_LEFT, {{9, 10}}},  // past a whole word of unchanged characters
        {"1234567890", "12345678 0", DT_LEFT, {{8, 9}}},
        {"0", "1", DT_LEFT, {{0, 1}}},  // the margin left of the first character lies outside the control
        {"12345678 40    3", "12345678 41    3", DT_LEFT, {{10, 11}}},  // in the second word
        {"a1b2c", "x1y2z", DT_LEFT, {{0, 5}}},  // one run over single unchanged characters
        {"     40", "     41", DT_CENTER, {}},
    };
    const uint64_t host = os2::pm::testing::HostOf(frame_);
    auto pixels = [] {
        std::vector<uint32_t> out;
        for (int y = 50; y < 50 + 42; ++y)
            for (int x = 50; x < 50 + 102; ++x) out.push_back(os2::headless::DesktopPixel(x, y));
        return out;
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.before) + " -> " + c.after);
        HWND st = 0;
        pm_->Run([&] {
            st = WinCreateWindow(client_, "#5", c.before, WS_VISIBLE | SS_TEXT | c.align, 4, 10, cx, cy, client_,
                                 HWND_TOP, 201, nullptr, nullptr);
            const char font[] = "5.System VIO";
            WinSetPresParam(st, PP_FONTNAMESIZE, sizeof font, (PVOID)font);
        });
        Idle();
        os2::headless::TakePresented(host);
        pm_->Run([&] { WinSetWindowText(st, c.after); });
        Idle();
        const std::vector<RECTL> parts = os2::headless::TakePresented(host);
        std::vector<RECTL> want;
        if (c.runs.empty()) want.push_back(RECTL{ox, oy, ox + cx, oy + cy});
        for (auto [i, j] : c.runs)
            want.push_back(RECTL{std::max<LONG>(ox, ox + i * cw - 1), oy, ox + j * cw + 1, oy + cy});
        ASSERT_EQ(parts.size(), want.size());
        for (size_t k = 0; k < parts.size(); ++k) {
            EXPECT_EQ(parts[k].xLeft, want[k].xLeft) << k;
            EXPECT_EQ(parts[k].xRight, want[k].xRight) << k;
            EXPECT_EQ(parts[k].yBottom, want[k].yBottom) << k;
            EXPECT_EQ(parts[k].yTop, want[k].yTop) << k;
        }
        const std::vector<uint32_t> shown = pixels();
        pm_->Run([&] { WinInvalidateRect(frame_, nullptr, TRUE); });
        Idle();
        EXPECT_EQ(shown, pixels()) << "the parts shown left a change out";
        pm_->Run([&] { WinDestroyWindow(st); });
        Idle();
    }
}

// A window painted over a static text's changed runs (a group box around
// it) paints those parts too, yet each reaches the display once, in order.
TEST_F(Gpi, PartsPaintedAgainByAWindowAboveArePresentedOnce) {
    const int cw = os2::draw::Metrics(*os2::draw::OpenFont("5.System VIO")).maxCharInc;
    ASSERT_GT(cw, 0);
    constexpr int kRuns = 12;  // more than a present looks back over one part at a time
    std::string before, after;
    for (int i = 0; i < kRuns; ++i) before += "0  ", after += "1  ";
    const LONG cx = LONG(before.size()) * cw, cy = 15;
    const LONG ox = 1 + 8, oy = 1 + 10;  // the static in the frame: border, then its place
    HWND st = 0, box = 0;
    pm_->Run([&] {
        WinSetWindowPos(frame_, HWND_TOP, 50, 50, cx + 20, 50, SWP_SIZE | SWP_MOVE);
        st = WinCreateWindow(client_, "#5", before.c_str(), WS_VISIBLE | SS_TEXT, 8, 10, cx, cy, client_, HWND_TOP,
                             201, nullptr, nullptr);
        const char font[] = "5.System VIO";
        WinSetPresParam(st, PP_FONTNAMESIZE, sizeof font, (PVOID)font);
        box = WinCreateWindow(client_, "#5", "", WS_VISIBLE | SS_GROUPBOX, 2, 2, cx + 12, 40, client_, HWND_TOP, 202,
                              nullptr, nullptr);
    });
    Idle();
    const uint64_t host = os2::pm::testing::HostOf(frame_);
    os2::headless::TakePresented(host);
    const uint64_t boxPaints = os2::pm::testing::PaintCount(box);
    pm_->Run([&] { WinSetWindowText(st, after.c_str()); });
    Idle();
    ASSERT_GT(os2::pm::testing::PaintCount(box), boxPaints) << "the group box was not painted over the runs";
    const std::vector<RECTL> parts = os2::headless::TakePresented(host);
    ASSERT_EQ(parts.size(), size_t(kRuns));
    for (int k = 0; k < kRuns; ++k) {
        const RECTL want{std::max<LONG>(ox, ox + 3 * k * cw - 1), oy, ox + (3 * k + 1) * cw + 1, oy + cy};
        EXPECT_TRUE(Same(parts[size_t(k)], want)) << "part " << k << " is " << parts[size_t(k)].xLeft << ".."
                                                  << parts[size_t(k)].xRight;
    }
}

// A static text whose new text changes two runs of characters paints only
// those runs: a colour put between them stays on the window's surface (a
// space got and let go presents the surface as it is), while the runs show
// what a whole repaint shows there.
TEST_F(Gpi, AStaticTextPaintsOnlyTheRunsThatChanged) {
    const int cw = os2::draw::Metrics(*os2::draw::OpenFont("5.System VIO")).maxCharInc;
    ASSERT_GT(cw, 0);
    const LONG ox = 50 + 1 + 4, oy = 50 + 1 + 10, cx = 90, cy = 15;  // the static on the desktop
    HWND st = 0;
    pm_->Run([&] {
        st = WinCreateWindow(client_, "#5", "     40      3", WS_VISIBLE | SS_TEXT, 4, 10, cx, cy, client_, HWND_TOP, 201,
                             nullptr, nullptr);
        const char font[] = "5.System VIO";
        WinSetPresParam(st, PP_FONTNAMESIZE, sizeof font, (PVOID)font);
    });
    Idle();
    const RECTL gap{7 * cw + 1, 0, 13 * cw - 1, cy};  // between the runs [5, 7) and [13, 14), with their margins
    pm_->Run([&] {
        HPS hps = WinGetPS(st);
        WinFillRect(hps, &gap, CLR_PINK);
        WinReleasePS(hps);
    });
    Idle();
    const uint32_t pink = os2::headless::DesktopPixel(int(ox + gap.xLeft), int(oy));
    ASSERT_NE(pink, os2::headless::DesktopPixel(int(ox + gap.xLeft - 1), int(oy)));
    pm_->Run([&] { WinSetWindowText(st, "     51      5"); });
    Idle();
    pm_->Run([&] { WinReleasePS(WinGetPS(st)); });
    Idle();
    auto row = [&](LONG x0, LONG x1) {
        std::vector<uint32_t> out;
        for (LONG y = oy; y < oy + cy; ++y)
            for (LONG x = x0; x < x1; ++x) out.push_back(os2::headless::DesktopPixel(int(x), int(y)));
        return out;
    };
    for (LONG x = ox + gap.xLeft; x < ox + gap.xRight; ++x)
        for (LONG y = oy; y < oy + cy; ++y)
            ASSERT_EQ(os2::headless::DesktopPixel(int(x), int(y)), pink) << "at " << x << "," << y;
    const std::vector<uint32_t> first = row(ox + 5 * cw - 1, ox + 7 * cw + 1), second = row(ox + 13 * cw - 1, ox + 14 * cw + 1);
    pm_->Run([&] { WinInvalidateRect(st, nullptr, TRUE); });
    Idle();
    EXPECT_EQ(first, row(ox + 5 * cw - 1, ox + 7 * cw + 1));
    EXPECT_EQ(second, row(ox + 13 * cw - 1, ox + 14 * cw + 1));
    EXPECT_NE(os2::headless::DesktopPixel(int(ox + gap.xLeft), int(oy + 1)), pink);  // a whole repaint covers it
}

// An invalid area is painted again in the window it was given to and in
// every window painted after it that it meets: the window's descendants and
// the siblings above it (theirs too), never one below it, a hidden one or
// one it misses.
TEST_F(Gpi, AnInvalidAreaRepaintsTheWindowsPaintedOverItThatItMeets) {
    struct Child {
        const char* name;
        int parent;  // index of an earlier child; -1: the client
        LONG x, y, cx, cy;
        bool visible;
    };
    // made in this order, each above the ones before it
    const Child kids[] = {
        {"below", -1, 0, 0, 20, 20, true}, {"target", -1, 0, 0, 60, 30, true}, {"inner", 1, 2, 2, 10, 10, true},
        {"over", -1, 40, 0, 30, 30, true}, {"overkid", 3, 0, 0, 5, 5, true},   {"away", -1, 80, 0, 10, 10, true},
        {"hidden", -1, 0, 0, 60, 30, false},
    };
    struct Case {
        RECTL area;  // in the target's coordinates
        std::vector<const char*> painted;
    };
    const Case cases[] = {
        {{0, 0, 30, 30}, {"target", "inner"}},
        {{35, 0, 50, 10}, {"target", "over", "overkid"}},
        {{50, 20, 60, 30}, {"target", "over"}},
        {{20, 20, 30, 30}, {"target"}},
    };
    std::vector<HWND> h;
    pm_->Run([&] {
        for (const Child& k : kids)
            h.push_back(WinCreateWindow(k.parent < 0 ? client_ : h[size_t(k.parent)], "#5", "",
                                        (k.visible ? WS_VISIBLE : 0) | SS_BKGNDRECT, k.x, k.y, k.cx, k.cy, client_,
                                        HWND_TOP, ULONG(300 + h.size()), nullptr, nullptr));
    });
    Idle();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.area.xLeft);
        std::vector<uint64_t> before;
        for (HWND w : h) before.push_back(os2::pm::testing::PaintCount(w));
        pm_->Run([&] { WinInvalidateRect(h[1], &c.area, FALSE); });
        Idle();
        for (size_t i = 0; i < h.size(); ++i) {
            const bool want = std::count_if(c.painted.begin(), c.painted.end(),
                                            [&](const char* n) { return std::strcmp(n, kids[i].name) == 0; }) > 0;
            EXPECT_EQ(os2::pm::testing::PaintCount(h[i]) > before[i], want) << kids[i].name;
        }
    }
}
