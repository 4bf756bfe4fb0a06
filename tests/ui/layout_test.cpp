// The monitor window's size and every control's place, for 1, 2 and 16
// disks, with and without the title bar; and the font rule.
#include <cstring>

#include "draw.h"
#include "harness.h"
#include "headless.h"
#include "vantrel.h"

namespace ui_test {
namespace {

LONG Sys(LONG id) { return WinQuerySysValue(HWND_DESKTOP, id); }
LONG Margin() { return Sys(SV_CYBORDER) + Sys(SV_CYDLGFRAME); }
LONG TitleHeight() { return std::max(Sys(SV_CYTITLEBAR), Sys(SV_CYMINMAXBUTTON)); }

std::vector<Disk> Disks(int n) {
    std::vector<Disk> disks;
    for (int u = 0; u < n; u++) disks.push_back(Disk{u, "Zentro ZD" + std::to_string(800 + u)});
    return disks;
}

// label, value, grid line without the temperature row
const struct {
    long label, value;
    int line;
} kRows[] = {{301, 201, 6}, {302, 202, 5}, {303, 203, 4}, {304, 204, 3}, {305, 205, 2}, {306, 206, 1}, {307, 207, 0}};

class Layout : public Vantrel {
protected:
    // Every place the layout gives, for N units and cell W x H.
    void ExpectLayout(int n, LONG w, LONG h, bool titlebar) {
        json frame = MainFrame();
        ASSERT_FALSE(frame.is_null());
        LONG e = Margin();
        int cx = 8 * w * n + 12 * w + 2 * e + 8;
        int cy = 2 * e + 8 * h + 8 + (titlebar ? TitleHeight() : 0);
        EXPECT_EQ(frame["cx"].get<int>(), cx);
        EXPECT_EQ(frame["cy"].get<int>(), cy);
        EXPECT_EQ(PlaceIn(Child(frame, 200), frame), (Place{4, int(e), cx - 8, int(8 * h + 4)}));
        for (const auto& r : kRows) {
            int y = r.line * h + h / 2;
            EXPECT_EQ(PlaceIn(Child(frame, r.label), frame), (Place{int(e + 4), y, int(12 * w), int(h)}))
                << "label " << r.label;
            EXPECT_EQ(PlaceIn(Child(frame, r.value), frame),
                      (Place{int(12 * w + e / 2 + 4), y, int(8 * w * n), int(h)}))
                << "value " << r.value;
            EXPECT_TRUE(Child(frame, r.label)["visible"].get<bool>());
            EXPECT_TRUE(Child(frame, r.value)["visible"].get<bool>());
        }
        EXPECT_FALSE(Child(frame, 308)["visible"].get<bool>()) << "no temperature row";
        EXPECT_FALSE(Child(frame, 208)["visible"].get<bool>());
        for (long fid : {FID_TITLEBAR, FID_SYSMENU, FID_MINMAX}) {
            json fc = Child(frame, fid);
            ASSERT_FALSE(fc.is_null()) << fid;
            EXPECT_EQ(fc["visible"].get<bool>(), titlebar) << fid;
        }
    }
};

class DiskCount : public Layout, public ::testing::WithParamInterface<int> {};

TEST_P(DiskCount, WindowAndControlsWithAndWithoutTitleBar) {
    int n = GetParam();
    UseDisks(Disks(n));
    Start();
    ExpectLayout(n, 6, 15, true);
    json before = MainFrame();

    os2::headless::Char('b', KC_CTRL);
    Idle();
    ExpectLayout(n, 6, 15, false);
    json after = MainFrame();
    EXPECT_EQ(after["x"], before["x"]) << "the lower-left corner stays";
    EXPECT_EQ(after["y"], before["y"]);
    EXPECT_EQ(before["cy"].get<int>() - after["cy"].get<int>(), TitleHeight());
    EXPECT_EQ(CloseWithF3(), 2);
}

INSTANTIATE_TEST_SUITE_P(Disks, DiskCount, ::testing::Values(1, 2, 16));

TEST_F(Layout, WorkedExampleForTwoDisks) {
    UseDisks(Disks(2));
    Start();
    json frame = MainFrame();
    LONG e = Margin();
    EXPECT_EQ(frame["cx"].get<int>(), 176 + 2 * e);
    EXPECT_EQ(frame["cy"].get<int>(), 128 + 2 * e + TitleHeight());
    EXPECT_EQ(Child(frame, 201)["cx"].get<int>(), 96);
    EXPECT_EQ(PlaceIn(Child(frame, 201), frame).y, 97);
    EXPECT_EQ(PlaceIn(Child(frame, 301), frame).y, 97);
}

TEST_F(Layout, IconIsGivenToTheWindowManager) {
    Start();
    bool found = false;
    for (const auto& h : os2::headless::Hosts())
        if (h.title == "Vantrel" && !h.popup) {
            found = true;
            EXPECT_EQ(h.icons, 3) << "32, 16 and 40 pixels";
        }
    EXPECT_TRUE(found);
}

// Sets a font on the monitor window from this thread, as a drop would.
void SetFont(HWND hwnd, const char* font) {
    WinSetPresParam(hwnd, PP_FONTNAMESIZE, ULONG(strlen(font) + 1), (PVOID)font);
}

TEST_F(Layout, FixedPitchFontRescalesAndProportionalDoesNot) {
    UseDisks(Disks(2));
    Start();
    HWND hwnd = MainFrame()["hwnd"].get<HWND>();
    auto big = os2::draw::OpenFont("10.System VIO");
    ASSERT_TRUE(big);
    os2::draw::FontInfo fi = os2::draw::Metrics(*big);
    ASSERT_TRUE(fi.fixed);
    ASSERT_NE(fi.aveCharWidth, 6);

    SetFont(hwnd, "10.System VIO");
    Idle();
    EXPECT_EQ(CharWidth, fi.aveCharWidth);
    EXPECT_EQ(CharHeight, fi.maxBaselineExt);
    ExpectLayout(2, fi.aveCharWidth, fi.maxBaselineExt, true);
    json fixed = MainFrame();

    SetFont(hwnd, "12.Helv");
    Idle();
    EXPECT_EQ(CharWidth, fi.aveCharWidth) << "a proportional font keeps the cell";
    EXPECT_EQ(CharHeight, fi.maxBaselineExt);
    json prop = MainFrame();
    EXPECT_EQ(PlaceIn(prop, prop), PlaceIn(fixed, fixed));
    EXPECT_EQ(prop["cx"], fixed["cx"]);
    EXPECT_EQ(prop["cy"], fixed["cy"]);
    EXPECT_EQ(CloseWithF3(), 2);
}

}  // namespace
}  // namespace ui_test
