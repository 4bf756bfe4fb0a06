// The monitor window's size and every control's place, for 1, 2 and 16
// disks, with and without the title bar; and the font rule.
#include <cstring>

#include "os2/pm/draw.h"
#include "tests/ui/harness.h"
#include "os2/pm/headless/headless.h"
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

// The label column reaches a few pixels into the value column: what is
// drawn there is the value's first character ("Waiting", not "Vaiting").
TEST_F(Layout, LabelsNeverCoverTheValueCells) {
    UseDisks(Disks(2));
    Start();
    json frame = MainFrame();
    const LONG e = Margin(), w = 6;
    const int overlap = int((e + 4 + 12 * w) - (12 * w + e / 2 + 4));
    ASSERT_GT(overlap, 0) << "the layout numbers make the cells overlap";
    json value = Child(frame, ID_VAL_SMART);
    ASSERT_EQ(value.value("text", ""), "Waiting Waiting ");
    ASSERT_EQ(value.value("fg", ""), "0000ff");
    const int x0 = value["x"], y0 = value["y"], cy = value["cy"];
    // the blue of the W's left strokes (anti-aliased), where the label was
    int inked = 0;
    for (int x = x0; x < x0 + overlap; x++)
        for (int y = y0; y < y0 + cy; y++) {
            uint32_t p = os2::headless::DesktopPixel(x, y);
            inked += int(p & 0xFF) - int(p >> 16) > 64;
        }
    EXPECT_GT(inked, 3) << "the value's first character is painted over";
    EXPECT_EQ(CloseWithF3(), 2);
}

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

namespace ui_test {
namespace {

// A column of a window's pixels (desktop x) from bottom to top: is any
// pixel other than the background?
bool InkInColumn(int x, int y0, int y1, uint32_t background) {
    for (int y = y0; y < y1; ++y)
        if (os2::headless::DesktopPixel(x, y) != background) return true;
    return false;
}

// Every label of the Setup dialog's radio buttons and check boxes ends
// inside its control with room to spare: the last two columns are bare.
TEST_F(Layout, SetupLabelsFitTheirButtons) {
    Start();
    POINTL at{MainFrame()["x"].get<int>() + 10, MainFrame()["y"].get<int>() + 10};
    os2::headless::MovePointer(at.x, at.y);
    os2::headless::ButtonDown(2);
    os2::headless::ButtonUp(2);
    Idle();
    os2::headless::Char('s');  // ~Setup...
    Idle();
    json setup = TopLevel("Setup");
    ASSERT_FALSE(setup.is_null());
    for (long id : {ID_SMART_YES, ID_SMART_NO, ID_CELSIUS, ID_FAHRENHEIT, ID_TEMPCHECK, ID_SMARTLOG}) {
        json b = Child(setup, id);
        ASSERT_FALSE(b.is_null()) << id;
        const int x = b["x"], y = b["y"], cx = b["cx"], cy = b["cy"];
        const uint32_t bg = os2::headless::DesktopPixel(x + cx - 1, y);
        bool ink = false;
        for (int col = x + cx / 2; col < x + cx - 2; ++col) ink |= InkInColumn(col, y, y + cy, bg);
        EXPECT_TRUE(ink) << b["text"] << ": no text drawn";
        for (int col : {x + cx - 2, x + cx - 1})
            EXPECT_FALSE(InkInColumn(col, y, y + cy, bg)) << b["text"] << " reaches the edge (column " << col - x << ")";
    }
    if (const char* png = std::getenv("VANTREL_TEST_PICTURES")) os2::headless::SaveDesktopPng(std::string(png) + "/setup.png");
    os2::headless::Key(VK_ESC);
    Idle();
    EXPECT_EQ(CloseWithF3(), 2);
}

// The About box's icon lies clear of its group box's top line.
TEST_F(Layout, AboutIconClearsTheGroupBoxLine) {
    Start();
    POINTL at{MainFrame()["x"].get<int>() + 10, MainFrame()["y"].get<int>() + 10};
    os2::headless::MovePointer(at.x, at.y);
    os2::headless::ButtonDown(2);
    os2::headless::ButtonUp(2);
    Idle();
    os2::headless::Key(VK_UP);
    os2::headless::Key(VK_UP);
    os2::headless::Key(VK_ENTER);  // About...
    Idle();
    json about = TopLevel("About");
    ASSERT_FALSE(about.is_null());
    json group, icon;
    for (const json& c : about["children"]) {
        if (c["class"] == "static" && c["text"] == "" && group.is_null()) group = c;
        if (c["class"] == "static" && c["text"] == "#1") icon = c;
    }
    ASSERT_FALSE(group.is_null());
    ASSERT_FALSE(icon.is_null());
    // The group box's dark top line: the first row from the top of the box
    // with grey at the box's left edge.
    const int gx = group["x"], gtop = group["y"].get<int>() + group["cy"].get<int>() - 1;
    int line = -1;
    for (int y = gtop; y > gtop - 20 && line < 0; --y)
        if (os2::headless::DesktopPixel(gx, y) == 0x808080) line = y;
    ASSERT_GE(line, 0);
    // The icon's own pixels all lie below that line, and the line runs unbroken over the icon.
    const int ix = icon["x"], iy = icon["y"];
    const uint32_t bg = os2::headless::DesktopPixel(gx + 2, line - 3);
    bool below = false;
    for (int y = iy; y < line - 1; ++y)
        for (int x = ix; x < ix + 32; ++x) below |= os2::headless::DesktopPixel(x, y) != bg;
    EXPECT_TRUE(below) << "no icon drawn under the line";
    for (int x = ix; x < ix + 32; ++x) EXPECT_EQ(os2::headless::DesktopPixel(x, line), 0x808080u) << x - ix;
    if (const char* png = std::getenv("VANTREL_TEST_PICTURES")) os2::headless::SaveDesktopPng(std::string(png) + "/about.png");
    DismissBox("About");
    EXPECT_EQ(CloseWithF3(), 2);
}

}  // namespace
}  // namespace ui_test
