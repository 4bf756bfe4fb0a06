// Text and font metrics through presentation spaces, and painting.
#include <cstring>

#include "draw.h"
#include "harness.h"
#include "headless.h"
#include "testing.h"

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
