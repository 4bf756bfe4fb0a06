/*
 * Drives the headless display back end from both sides: the headless:: calls play the user and
 * look at the screen, while the Backend calls act as the window system's client. The input tests
 * queue events, drain them and compare order, target host, modifiers and time. The picture test
 * paints hosts and reads single desktop pixels or saved PNGs. Coordinates run from the lower left.
 * Environment settings and the manual clock are shared by the whole process, so a test that
 * changes them affects those after it unless they are set back.
 */
#include "os2/pm/headless/headless.h"

#include <cairo.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "os2/dos/clock.h"
#include "os2/pm/display.h"
#include "os2/pm/draw.h"
#include "tests/support/files.h"

using namespace os2;
using display::HostKind;
using display::InputEvent;
using Kind = InputEvent::Kind;

namespace {

// With no size given the variable is cleared, so a size set by an earlier test cannot leak in and
// the screen is the default 1024 by 768. A failed Open is reported but the back end is still
// returned.
std::unique_ptr<display::Backend> OpenHeadless(const char* screen = nullptr) {
    if (screen) setenv("OS2_PM_SCREEN", screen, 1);
    else unsetenv("OS2_PM_SCREEN");
    auto b = display::CreateHeadlessBackend();
    std::string error;
    EXPECT_TRUE(b->Open(error)) << error;
    return b;
}

// Presents a host painted in one colour.
void Paint(display::Backend& b, display::HostId host, int cx, int cy, uint32_t rgb) {
    // The surface has the host's size, and the whole of it is passed as dirty, so each pixel of
    // the host is replaced.
    draw::Surface s(cx, cy);
    {
        draw::Canvas c(s, POINTL{0, 0}, RECTL{0, 0, cx, cy});
        c.FillRect(RECTL{0, 0, cx, cy}, rgb);
    }
    b.Present(host, s, RECTL{0, 0, cx, cy});
}

// Takes what is queued without waiting: time-out 0 makes WaitInput return false once the queue is
// empty. Tests also use it to discard events they do not care about before the next step.
std::vector<InputEvent> Drain(display::Backend& b) {
    std::vector<InputEvent> out;
    InputEvent ev;
    while (b.WaitInput(ev, 0)) out.push_back(ev);
    return out;
}

// One event as it should come out. Host 0 means that no host takes it. The time is left out
// because it depends on the clock at run time and is compared separately.
struct Expected {
    Kind kind;
    display::HostId host;
    int x, y, button;
    ULONG fs;
    uint8_t ch;
    USHORT vk;
};

}  // namespace

TEST(HeadlessInput, InjectedInputComesOutInOrderWithModifiers) {
    // With the clock standing still the time stamps can be compared exactly.
    clock::SetManual(true);
    auto b = OpenHeadless();
    const auto host = b->CreateHost(HostKind::Frame, 100, 100, 200, 100);
    b->ShowHost(host, true);
    b->ActivateHost(host);
    // Takes the focus event out of the queue, so that the list below starts with the pointer move.
    EXPECT_EQ(Drain(*b).size(), 1u);  // FocusIn

    const uint64_t t0 = clock::NowMs();
    headless::MovePointer(150, 120);
    // Only the first move is injected before this step, so it carries t0 and the rest carry t0 +
    // 7.
    clock::Advance(7);
    // Inside the host, which covers x 100 to 299 and y 100 to 199. One click gives three events:
    // move, down and up.
    headless::Click(1, 110, 190);
    headless::Key(VK_F3);
    headless::Char('a', KC_CTRL);
    // The expected events carry KC_SHIFT without 0x8000. Tab has both a character and a virtual
    // key, so both flags are set, unlike F3, which has no character.
    headless::Key(VK_TAB, KC_SHIFT | 0x8000);  // only the three modifier flags pass
    // The line feed is expected as the Enter key: character '\r' with VK_NEWLINE.
    headless::Type("x\n");
    // Expected as one move and two plain down and up pairs, with no event kind of its own for the
    // double click.
    headless::DoubleClick(2, 5, 5);  // over the desktop

    const std::vector<Expected> want = {
        {Kind::PointerMove, host, 150, 120, 0, 0, 0, 0},
        {Kind::PointerMove, host, 110, 190, 0, 0, 0, 0},
        {Kind::ButtonDown, host, 110, 190, 1, 0, 0, 0},
        {Kind::ButtonUp, host, 110, 190, 1, 0, 0, 0},
        {Kind::Key, host, 0, 0, 0, KC_VIRTUALKEY, 0, VK_F3},
        {Kind::Key, host, 0, 0, 0, KC_VIRTUALKEY | KC_KEYUP, 0, VK_F3},
        {Kind::Key, host, 0, 0, 0, KC_CHAR | KC_CTRL, 'a', 0},
        {Kind::Key, host, 0, 0, 0, KC_CHAR | KC_CTRL | KC_KEYUP, 'a', 0},
        {Kind::Key, host, 0, 0, 0, KC_VIRTUALKEY | KC_CHAR | KC_SHIFT, '\t', VK_TAB},
        {Kind::Key, host, 0, 0, 0, KC_VIRTUALKEY | KC_CHAR | KC_SHIFT | KC_KEYUP, '\t', VK_TAB},
        {Kind::Key, host, 0, 0, 0, KC_CHAR, 'x', 0},
        {Kind::Key, host, 0, 0, 0, KC_CHAR | KC_KEYUP, 'x', 0},
        {Kind::Key, host, 0, 0, 0, KC_VIRTUALKEY | KC_CHAR, '\r', VK_NEWLINE},
        {Kind::Key, host, 0, 0, 0, KC_VIRTUALKEY | KC_CHAR | KC_KEYUP, '\r', VK_NEWLINE},
        {Kind::PointerMove, 0, 5, 5, 0, 0, 0, 0},
        {Kind::ButtonDown, 0, 5, 5, 2, 0, 0, 0},
        {Kind::ButtonUp, 0, 5, 5, 2, 0, 0, 0},
        {Kind::ButtonDown, 0, 5, 5, 2, 0, 0, 0},
        {Kind::ButtonUp, 0, 5, 5, 2, 0, 0, 0},
    };
    const std::vector<InputEvent> got = Drain(*b);
    // Must stop the test on a mismatch, since the loop indexes both lists by the same number.
    ASSERT_EQ(got.size(), want.size());
    for (size_t i = 0; i < want.size(); ++i) {
        SCOPED_TRACE("event " + std::to_string(i));
        EXPECT_EQ(got[i].kind, want[i].kind);
        EXPECT_EQ(got[i].host, want[i].host);
        EXPECT_EQ(got[i].x, want[i].x);
        EXPECT_EQ(got[i].y, want[i].y);
        EXPECT_EQ(got[i].button, want[i].button);
        EXPECT_EQ(got[i].fs, want[i].fs);
        EXPECT_EQ(got[i].ch, want[i].ch);
        EXPECT_EQ(got[i].vk, want[i].vk);
        EXPECT_EQ(got[i].timeMs, i == 0 ? t0 : t0 + 7);  // stamped by the stand-in's clock
    }
    EXPECT_EQ(headless::PointerPos().x, 5);
    EXPECT_EQ(b->PointerPos().y, 5);

    // The pointer stays on the screen.
    headless::MovePointer(-50, 5000);
    // Each axis is clamped by itself: x from -50 to 0, and y from 5000 to 767, the last row of the
    // default 768.
    EXPECT_EQ(headless::PointerPos().x, 0);
    EXPECT_EQ(headless::PointerPos().y, 767);
    clock::SetManual(false);
}

TEST(HeadlessInput, WaitInputWaitsOnTheStandInClockAndWakes) {
    clock::SetManual(true);
    auto b = OpenHeadless();
    InputEvent ev;
    // With nothing queued, a time-out of 0 returns at once, even though the manual clock does not
    // move.
    EXPECT_FALSE(b->WaitInput(ev, 0));

    // With the clock standing still a time-out ends when time reaches it,
    // not at the step before.
    const uint64_t start = clock::NowMs();
    // Written by the waiter and read here only after join, which orders the two accesses, so it
    // need not be atomic.
    uint64_t returnedAt = 0;
    std::thread waiter([&] {
        InputEvent e;
        EXPECT_FALSE(b->WaitInput(e, 1000));
        returnedAt = clock::NowMs();
    });
    // Time may not be advanced before the other thread is really waiting. Otherwise its deadline
    // would be counted from a later start, and the difference checked below would not be 1000.
    if (!clock::WaitForWaiters(1, std::chrono::seconds(60))) {
        // The join must come before FAIL, which returns from the test: destroying a thread that is
        // still joinable ends the process.
        waiter.join();  // its wait is a second long at most on any clock
        clock::SetManual(false);
        FAIL() << "the wait did not wait on the stand-in's clock";
    }
    clock::Advance(999);
    // Every waiter has looked at that step: one still waiting is one whose
    // deadline lies ahead.
    EXPECT_TRUE(clock::WaitForSettled(std::chrono::seconds(60)));
    EXPECT_TRUE(clock::WaitForWaiters(1, std::chrono::milliseconds(0))) << "woke before its deadline";
    // Completes 999 + 1 = 1000 ms, exactly the deadline.
    clock::Advance(1);
    waiter.join();
    EXPECT_EQ(returnedAt - start, 1000u);

    // Input from another thread ends an unlimited wait; so does Wake, without an event.
    std::thread injector([] { headless::Click(3, 10, 10); });
    ASSERT_TRUE(b->WaitInput(ev, -1));
    EXPECT_EQ(ev.kind, Kind::PointerMove);
    // The click queues three events and the wait took one. Joining first makes sure the other two
    // are queued before the drain; one left behind would end the next wait with true instead of
    // letting it report the wake.
    injector.join();
    Drain(*b);
    std::thread waker([&] { b->Wake(); });
    // An unlimited wait cannot time out, so false here can only mean the wake.
    EXPECT_FALSE(b->WaitInput(ev, -1));
    waker.join();
    clock::SetManual(false);
}

// A woken wait hands out what was queued before it reports the wake, and a
// look (time-out 0) leaves the wake for the next wait.
TEST(HeadlessInput, AWakeComesAfterTheQueuedInputAndOutlivesALook) {
    auto b = OpenHeadless();
    headless::Click(1, 10, 10);  // move, down, up
    b->Wake();
    InputEvent ev;
    // The wake is already pending, yet these unlimited waits must still return events.
    for (Kind k : {Kind::PointerMove, Kind::ButtonDown}) {
        ASSERT_TRUE(b->WaitInput(ev, -1));
        EXPECT_EQ(ev.kind, k);
    }
    ASSERT_TRUE(b->WaitInput(ev, 0));
    EXPECT_EQ(ev.kind, Kind::ButtonUp);
    // The queue is empty now, and this look must not use up the wake.
    EXPECT_FALSE(b->WaitInput(ev, 0));
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(b->WaitInput(ev, 60000));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "the wake was lost";
}

TEST(HeadlessInput, PressesAndGrabsHoldThePointerForTheirHost) {
    auto b = OpenHeadless();
    // This host covers x and y 0 to 99; the pop-up covers x 200 to 249 and y 0 to 49, so the two
    // do not overlap.
    const auto a = b->CreateHost(HostKind::Frame, 0, 0, 100, 100);
    const auto menu = b->CreateHost(HostKind::Popup, 200, 0, 50, 50);
    b->ShowHost(a, true);
    b->ShowHost(menu, true);

    // A press in a holds the pointer for a until the last button is up.
    headless::MovePointer(50, 50);
    headless::ButtonDown(1);
    // Over the pop-up, but button 1 went down in a, so a still gets the move.
    headless::MovePointer(220, 20);
    headless::ButtonDown(2);
    // Button 2 is still down, so the hold goes on until the next line.
    headless::ButtonUp(1);
    headless::ButtonUp(2);
    headless::MovePointer(221, 20);
    std::vector<display::HostId> hosts;
    for (const InputEvent& e : Drain(*b)) hosts.push_back(e.host);
    // Seven events: the first six, up to the release of button 2, belong to a; the last move finds
    // the pop-up under the pointer.
    EXPECT_EQ(hosts, (std::vector<display::HostId>{a, a, a, a, a, a, menu}));

    // A grab sends everything to the grabbing host; its coordinates stay the desktop's.
    b->GrabPointer(menu, true);
    // The point lies in a, so without the grab these events would go there.
    headless::Click(1, 50, 50);
    for (const InputEvent& e : Drain(*b)) {
        EXPECT_EQ(e.host, menu);
        EXPECT_EQ(e.x, 50);
    }
    b->GrabPointer(menu, false);
    headless::MovePointer(60, 50);
    EXPECT_EQ(Drain(*b).at(0).host, a);

    // Hidden or destroyed hosts take no input; out-of-range buttons are ignored.
    b->ShowHost(a, false);
    headless::Click(1, 50, 50);
    headless::ButtonDown(7);
    const std::vector<InputEvent> events = Drain(*b);
    // Three for the click's move, down and up; button 7 adds none.
    ASSERT_EQ(events.size(), 3u);
    for (const InputEvent& e : events) EXPECT_EQ(e.host, 0u);
}

TEST(HeadlessInput, FocusFollowsActivationAndKeysGoToIt) {
    auto b = OpenHeadless();
    const auto a = b->CreateHost(HostKind::Frame, 0, 0, 100, 100);
    const auto c = b->CreateHost(HostKind::Frame, 200, 0, 100, 100);
    b->ShowHost(a, true);
    b->ShowHost(c, true);
    b->ActivateHost(a);
    b->ActivateHost(a);  // no change, no event
    b->ActivateHost(c);
    headless::Key(VK_ESC);
    b->ShowHost(c, false);
    headless::Char('q');
    const std::vector<InputEvent> ev = Drain(*b);
    // FocusIn a, FocusOut a and FocusIn c, then Esc down and up, FocusOut c from hiding it, and q
    // down and up. The repeated activation of a would make it nine.
    ASSERT_EQ(ev.size(), 8u);
    EXPECT_EQ(ev[0].kind, Kind::FocusIn); EXPECT_EQ(ev[0].host, a);
    EXPECT_EQ(ev[1].kind, Kind::FocusOut); EXPECT_EQ(ev[1].host, a);
    EXPECT_EQ(ev[2].kind, Kind::FocusIn); EXPECT_EQ(ev[2].host, c);
    EXPECT_EQ(ev[3].host, c); EXPECT_EQ(ev[3].ch, 27); EXPECT_EQ(ev[3].vk, VK_ESC);
    EXPECT_EQ(ev[5].kind, Kind::FocusOut); EXPECT_EQ(ev[5].host, c);
    EXPECT_EQ(ev[6].host, 0u);  // nothing has the focus now

    b->SetTitle(a, "41\u00B0C");
    // The pixel list must match the size: 16 x 16 = 256.
    b->SetIcon(a, {display::IconImage{16, 16, std::vector<uint32_t>(256)}});
    b->IconifyHost(a);
    const std::vector<headless::HostInfo> info = headless::Hosts();
    // Hiding c does not take it off the list, and a, created first, is entry 0.
    ASSERT_EQ(info.size(), 2u);
    EXPECT_EQ(info[0].title, "41\u00B0C");
    EXPECT_EQ(info[0].icons, 1);
    EXPECT_TRUE(info[0].iconified);

    b->Bell(WA_ERROR);
    b->Bell(WA_NOTE);
    EXPECT_EQ(headless::Bells(), (std::vector<ULONG>{WA_ERROR, WA_NOTE}));
}

TEST(HeadlessScreen, SizeComesFromOs2PmScreen) {
    struct Case {
        const char* value;
        int w, h;  // 0: refused
    };
    // The edges: 1 and 8192 are accepted, 0 and 8193 refused. A capital X is accepted, while a
    // leading blank, a sign, trailing text or a number too large for an int is refused rather than
    // partly read.
    const Case cases[] = {
        {"800x600", 800, 600}, {"1024X768", 1024, 768}, {"1x1", 1, 1}, {"8192x8192", 8192, 8192},
        {"", 1024, 768},  // empty is as unset
        {"abc", 0, 0}, {"800x", 0, 0}, {"x600", 0, 0}, {"0x600", 0, 0}, {"800x600x", 0, 0},
        {"-800x600", 0, 0}, {"8193x600", 0, 0}, {"99999999999x2", 0, 0}, {" 800x600", 0, 0}, {"800*600", 0, 0},
    };
    for (const Case& c : cases) {
        setenv("OS2_PM_SCREEN", c.value, 1);
        auto b = display::CreateHeadlessBackend();
        std::string error;
        const bool ok = b->Open(error);
        EXPECT_EQ(ok, c.w != 0) << '"' << c.value << '"';
        if (ok) {
            EXPECT_EQ(b->ScreenWidth(), c.w) << c.value;
            EXPECT_EQ(b->ScreenHeight(), c.h) << c.value;
        } else {
            EXPECT_NE(error.find("OS2_PM_SCREEN"), std::string::npos) << error;
            // The message must quote the value as given, so that even a leading blank can be seen.
            EXPECT_NE(error.find(std::string("\"") + c.value + "\""), std::string::npos) << error;
        }
    }
    // Really unset this time; the table's empty string is a variable that exists without a value.
    unsetenv("OS2_PM_SCREEN");
    auto b = display::CreateHeadlessBackend();
    std::string error;
    ASSERT_TRUE(b->Open(error));
    EXPECT_EQ(b->ScreenWidth(), 1024);
    EXPECT_EQ(b->ScreenHeight(), 768);
}

TEST(HeadlessScreen, BadSettingsStopTheProgramNamingThem) {
    // In this style gtest runs the test binary again for each statement, so the child starts
    // without a display already chosen, and its setenv calls do not reach this process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            setenv("OS2_PM", "wayland", 1);
            display::Current();
        },
        testing::ExitedWithCode(1), "OS2_PM=\"wayland\"");
    // The back end's name is valid here, so the exit must come from the screen size.
    EXPECT_EXIT(
        {
            setenv("OS2_PM", "headless", 1);
            setenv("OS2_PM_SCREEN", "big", 1);
            display::Current();
        },
        testing::ExitedWithCode(1), "OS2_PM_SCREEN=\"big\"");
    EXPECT_EXIT(
        {
            setenv("OS2_PM", "x11", 1);
            unsetenv("DISPLAY");
            display::Current();
        },
        testing::ExitedWithCode(1), "DISPLAY is not set");
}

TEST(HeadlessScreen, CurrentIsTheHeadlessBackEndWhenAskedFor) {
    setenv("OS2_PM", "headless", 1);
    setenv("OS2_PM_SCREEN", "640x480", 1);
    display::Close();  // chosen anew from these settings, whatever ran before
    display::Backend& b = display::Current();
    EXPECT_STREQ(b.Name(), "headless");
    // Repeated calls must give the same object, or hosts made through one reference would be
    // unknown to the next.
    EXPECT_EQ(&b, &display::Current());
    EXPECT_EQ(b.ScreenWidth(), 640);
    const auto host = b.CreateHost(HostKind::Frame, 10, 10, 20, 20);
    b.ShowHost(host, true);
    headless::Click(1, 15, 15);
    InputEvent ev;
    // The host was shown but not activated, so no focus event comes before the click's move.
    ASSERT_TRUE(b.WaitInput(ev, 0));
    EXPECT_EQ(ev.host, host);
    // Leaves no 640x480 back end behind for a later call of Current.
    display::Close();
    unsetenv("OS2_PM_SCREEN");
}

TEST(HeadlessPicture, PresentedHostsComposeTheDesktop) {
    auto b = OpenHeadless("400x300");
    // The empty desktop's colour, read before any host exists, to compare with later.
    const uint32_t desktop = headless::DesktopPixel(0, 0);
    // The three overlap: a covers x 100 to 149 and y 100 to 139, tip x 120 to 169 and y 110 to
    // 149, c x 130 to 179 and y 90 to 129.
    const auto a = b->CreateHost(HostKind::Frame, 100, 100, 50, 40);
    const auto tip = b->CreateHost(HostKind::Popup, 120, 110, 50, 40);
    const auto c = b->CreateHost(HostKind::Frame, 130, 90, 50, 40);
    Paint(*b, a, 50, 40, 0xFF0000);
    Paint(*b, tip, 50, 40, 0x0000FF);
    Paint(*b, c, 50, 40, 0x00FF00);
    EXPECT_EQ(headless::DesktopPixel(110, 110), desktop);  // nothing shown yet
    b->ShowHost(a, true);
    b->ShowHost(tip, true);
    b->ShowHost(c, true);  // the later frame is over the earlier one, but under the pop-up

    EXPECT_EQ(headless::DesktopPixel(100, 100), 0xFF0000u);  // a's lower-left corner
    EXPECT_EQ(headless::DesktopPixel(100, 139), 0xFF0000u);  // its upper-left corner
    // One pixel past a's right edge and below tip, so c shows.
    EXPECT_EQ(headless::DesktopPixel(150, 100), 0x00FF00u);
    EXPECT_EQ(headless::DesktopPixel(125, 115), 0x0000FFu);
    EXPECT_EQ(headless::DesktopPixel(135, 95), 0x00FF00u);
    EXPECT_EQ(headless::DesktopPixel(99, 100), desktop);
    b->RaiseHost(a);
    // In both a and c but below tip's bottom edge at 110, so it shows which of the two frames is
    // on top.
    EXPECT_EQ(headless::DesktopPixel(135, 105), 0xFF0000u);
    EXPECT_EQ(headless::DesktopPixel(125, 115), 0x0000FFu);  // pop-ups stay on top

    // Only the dirty part of a later present changes; a moved host takes its pixels along.
    {
        draw::Surface s(50, 40);
        draw::Canvas cv(s, POINTL{0, 0}, RECTL{0, 0, 50, 40});
        cv.FillRect(RECTL{0, 0, 50, 40}, 0xFFFF00);
        // The surface is yellow all over, but only its lower-left 10 x 10 is dirty. So (105,105),
        // which is 5,5 in the host, turns yellow, and (115,105), which is 15,5, stays red.
        b->Present(a, s, RECTL{0, 0, 10, 10});
    }
    EXPECT_EQ(headless::DesktopPixel(105, 105), 0xFFFF00u);
    EXPECT_EQ(headless::DesktopPixel(115, 105), 0xFF0000u);
    b->MoveHost(a, 0, 0, 50, 40);
    EXPECT_EQ(headless::DesktopPixel(5, 5), 0xFFFF00u);
    // Where a was; neither tip nor c reaches this point, so the desktop shows again.
    EXPECT_EQ(headless::DesktopPixel(105, 105), desktop);
    // Grown past its presented pixels, a host shows its unpainted background there.
    b->MoveHost(a, 0, 0, 80, 40);
    EXPECT_NE(headless::DesktopPixel(70, 5), desktop);
    EXPECT_NE(headless::DesktopPixel(70, 5), 0xFF0000u);

    const std::string desk = support::OwnFile("headless_desktop.png");
    const std::string one = support::OwnFile("headless_host.png");
    ASSERT_TRUE(headless::SaveDesktopPng(desk));
    ASSERT_TRUE(headless::SaveHostPng(tip, one));
    // An id that no host has is refused.
    EXPECT_FALSE(headless::SaveHostPng(9999, one + "x"));
    cairo_surface_t* png = cairo_image_surface_create_from_png(desk.c_str());
    ASSERT_EQ(cairo_surface_status(png), CAIRO_STATUS_SUCCESS);
    EXPECT_EQ(cairo_image_surface_get_width(png), 400);
    EXPECT_EQ(cairo_image_surface_get_height(png), 300);
    const uint8_t* d = cairo_image_surface_get_data(png);
    const int stride = cairo_image_surface_get_stride(png);
    for (auto [x, y] : {std::pair{5, 5}, {125, 115}, {135, 95}, {300, 200}}) {
        // PNG rows run from the top and desktop rows from the bottom, so in a 300 high picture y =
        // 5 is row 294. A pixel takes four bytes; the mask drops the top one and leaves the RGB
        // that DesktopPixel returns.
        const uint32_t px = *reinterpret_cast<const uint32_t*>(d + (299 - y) * stride + x * 4) & 0xFFFFFF;
        EXPECT_EQ(px, headless::DesktopPixel(x, y)) << x << "," << y;
    }
    cairo_surface_destroy(png);
    png = cairo_image_surface_create_from_png(one.c_str());
    // The host's own width, not the desktop's 400.
    EXPECT_EQ(cairo_image_surface_get_width(png), 50);
    cairo_surface_destroy(png);
    std::remove(desk.c_str());
    std::remove(one.c_str());

    b->DestroyHost(tip);
    // This point was covered by tip alone, so destroying it must uncover the desktop.
    EXPECT_EQ(headless::DesktopPixel(165, 145), desktop);
    // A point off the screen reads as 0.
    EXPECT_EQ(headless::DesktopPixel(-1, 5), 0u);
}
