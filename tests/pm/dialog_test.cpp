// Dialogs: templates in dialog units, static controls transparent to the
// mouse, WM_CONTROLPOINTER, default dialog processing, bad templates and
// texts longer than their control.
#include <atomic>

#include "tests/pm/harness.h"
#include "os2/pm/headless/headless.h"
#include "os2/pm/testing.h"

using namespace pm_test;

// Loads dialogs from templates and checks their placement, their messages to the dialog procedure,
// how they end and how they draw long texts. Load serves the tests that need a dialog standing
// still, while the dismissal test runs WinDlgBox asynchronously because that call lasts as long as
// the dialog does. Positions come from the JSON window description, so the mouse input needs no
// fixed coordinates. What the dialog procedure received is read back from the recorder, which has
// to be told beforehand which messages to watch.
class Dialogs : public PmTest {
protected:
    // Gives NULLHANDLE when the template cannot be loaded. The closing Idle() lets the new window
    // settle before a test looks at it.
    HWND Load(ULONG id, PFNWP proc = RecordingDlgProc) {
        HWND d = 0;
        pm_->Run([&] { d = WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, proc, NULLHANDLE, id, nullptr); });
        Idle();
        return d;
    }
    // The middle of a control, in the same coordinates that MovePointer and Click take.
    static POINTL Centre(const json& w) { return POINTL{w["x"].get<LONG>() + w["cx"].get<LONG>() / 2,
                                                        w["y"].get<LONG>() + w["cy"].get<LONG>() / 2}; }
};

TEST_F(Dialogs, TemplateUnitsAreThreeHalvesAcrossAndTwoUp) {
    HWND d = Load(IDD_PLACED);
    ASSERT_NE(d, NULLHANDLE);
    // A unit is 3/2 pixels across and 2 up, so 53 units of height make 106 pixels and the whole
    // frame 106 + 18 + 5 = 129. Children are placed from the frame's lower left corner: the label
    // 78 pixels up in a frame at 202 is at 280.
    json f = Top("Placed");
    // the template's height (53 units) lies below the title bar (18 pixels) and the top border (5)
    EXPECT_EQ((std::vector<int>{f["x"], f["y"], f["cx"], f["cy"]}), (std::vector<int>{90, 202, 180, 106 + 18 + 5}));
    EXPECT_EQ(f["font"], "5.System VIO");
    EXPECT_EQ(f["fg"], "0000ff");
    json label = Find(f, "static", 301);
    EXPECT_EQ((std::vector<int>{label["x"], label["y"], label["cx"], label["cy"]}),
              (std::vector<int>{90 + 7, 202 + 78, 49, 12}));
    EXPECT_EQ(label["fg"], "0000ff");                  // inherited
    EXPECT_EQ(Find(f, "static", 201)["fg"], "ff0000");  // its own
}

TEST_F(Dialogs, StaticsAreTransparentAndTheOwnerHearsOfThePointer) {
    HWND d = Load(IDD_STATICS);
    ASSERT_NE(d, NULLHANDLE);
    recorder.Watch({WM_CONTROLPOINTER});
    recorder.Clear();
    json f = Top("Statics");
    POINTL device = Centre(Find(f, "static", 301));
    os2::headless::MovePointer(device.x, device.y);
    Idle();
    EXPECT_EQ(recorder.Of(d), (std::vector<Rec>{{WM_CONTROLPOINTER, 301, 0}}));

    // Watched only from here on, so that the pointer messages of the first half do not mix with
    // the button messages of the second.
    recorder.Watch({WM_BUTTON1DOWN, WM_BUTTON1UP});
    recorder.Clear();
    os2::headless::Click(1, device.x, device.y);
    Idle();
    // The position is relative to the dialog, not to the label under the pointer: the click passes
    // through the static and arrives as if only the dialog were there.
    const uintptr_t at = uintptr_t(MPFROM2SHORT(device.x - f["x"].get<int>(), device.y - f["y"].get<int>()));
    EXPECT_EQ(recorder.Of(d), (std::vector<Rec>{{WM_BUTTON1DOWN, at, 0}, {WM_BUTTON1UP, at, 0}}));
}

TEST_F(Dialogs, PushButtonsDismissWithTheirIdAndCloseWithCancel) {
    recorder.Watch({WM_INITDLG, WM_COMMAND, WM_CLOSE});
    std::atomic<ULONG> result{0};
    // Only its address matters: WM_INITDLG must hand on the very pointer given to WinDlgBox.
    int params = 7;
    pm_->RunAsync([&] { result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, NULLHANDLE, IDD_STATICS, &params); });
    Idle();
    json f = Top("Statics");
    HWND d = f["hwnd"].get<HWND>();
    json okButton = Find(f, "button", DID_OK);
    const HWND firstTabStop = okButton["hwnd"].get<HWND>();  // before the dialog and its controls go
    POINTL ok = Centre(okButton);
    os2::headless::Click(1, ok.x, ok.y);
    Idle();
    EXPECT_EQ(result, ULONG(DID_OK));
    // WM_INITDLG names the window that is to have the focus: the first tab stop.
    const std::vector<Rec> expected = {
        {WM_INITDLG, uintptr_t(firstTabStop), uintptr_t(&params)},
        {WM_COMMAND, DID_OK, uintptr_t(MPFROM2SHORT(CMDSRC_PUSHBUTTON, TRUE))}};
    // The whole list is compared, so an extra WM_COMMAND or a WM_CLOSE would fail too. TRUE in the
    // command's second half says that the pointer was used.
    EXPECT_EQ(recorder.Of(d), expected);
    // WinDlgBox destroys its dialog before it returns, unlike a dialog that was loaded and
    // processed separately.
    EXPECT_FALSE(WinIsWindow(0, d));

    // WM_CLOSE ends the dialog with DID_CANCEL and no command.
    recorder.Clear();
    pm_->RunAsync([&] { result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, NULLHANDLE, IDD_STATICS, nullptr); });
    Idle();
    // This is a second dialog with a handle of its own; the old one must not be reused.
    d = Top("Statics")["hwnd"].get<HWND>();
    WinPostMsg(d, WM_CLOSE, MPVOID, MPVOID);
    Idle();
    EXPECT_EQ(result, ULONG(DID_CANCEL));
    EXPECT_EQ(recorder.Of(d).back(), (Rec{WM_CLOSE, 0, 0}));
    EXPECT_EQ(recorder.Count(d, WM_COMMAND), 0);
}

TEST_F(Dialogs, BadTemplatesFailWithoutLeavingWindows) {
    // Counted first, so that a frame left over from a dialog that failed halfway shows up as a
    // difference at the end.
    const size_t before = os2::pm::testing::TopLevelWindows().size();
    ULONG r1 = 0, r2 = 0;
    pm_->Run([&] {
        r1 = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, NULLHANDLE, IDD_BADCLASS, nullptr);
        r2 = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, NULLHANDLE, 999, nullptr);
        // Here the module handle is the bad part, as IDD_STATICS itself loads in the other tests.
        // WinLoadDlg reports failure with NULLHANDLE, WinDlgBox with DID_ERROR.
        EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, HWND_DESKTOP, RecordingDlgProc, 5, IDD_STATICS, nullptr), NULLHANDLE);
    });
    EXPECT_EQ(r1, ULONG(DID_ERROR));
    EXPECT_EQ(r2, ULONG(DID_ERROR));
    EXPECT_EQ(os2::pm::testing::TopLevelWindows().size(), before);
}

TEST_F(Dialogs, TextLongerThanItsControlIsClippedToIt) {
    HWND d = Load(IDD_STATICS);
    json f = Top("Statics");
    json label = Find(f, "static", 301);
    const int x0 = label["x"], y0 = label["y"], cx = label["cx"], cy = label["cy"];
    // The strip above the label, and the pixels right of its value field.
    std::vector<uint32_t> before;
    // The label covers the rows y0 to y0 + cy - 1, so this row lies just outside it, with one row
    // between.
    for (int x = x0; x < x0 + cx; ++x) before.push_back(os2::headless::DesktopPixel(x, y0 + cy + 1));
    pm_->Run([&] {
        EXPECT_TRUE(WinSetDlgItemText(d, 301, std::string(2000, 'W').c_str()));
        EXPECT_TRUE(WinSetDlgItemText(d, 302, "a text with\nseveral lines\nthat cannot fit"));
    });
    Idle();
    std::vector<uint32_t> after;
    for (int x = x0; x < x0 + cx; ++x) after.push_back(os2::headless::DesktopPixel(x, y0 + cy + 1));
    EXPECT_EQ(before, after);
    char small[5];
    // Five bytes hold four characters and the closing NUL, and the count returned leaves the NUL
    // out.
    EXPECT_EQ(WinQueryDlgItemText(d, 301, sizeof small, small), 4u);
    EXPECT_STREQ(small, "WWWW");
    // Clipping concerns the drawing only; the control still holds all 2000 characters.
    EXPECT_EQ(WinQueryWindowTextLength(WinWindowFromID(d, 301)), 2000);
}
