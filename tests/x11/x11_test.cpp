// Drives the x11 back-end against an Xvfb server of its own.
#include <gtest/gtest.h>

#include "os2/base/fatal.h"
#include "os2/pm/display.h"
#include "os2/pm/draw.h"
#include "tests/x11/xserver.h"

// Xlib's macros (None, Expose, KeyPress...) clash with the event kinds' names.
namespace kinds {
using K = os2::display::InputEvent::Kind;
constexpr K kExpose = K::Expose, kButtonDown = K::ButtonDown, kButtonUp = K::ButtonUp, kKey = K::Key,
            kFocusIn = K::FocusIn, kDisplayLost = K::DisplayLost, kMoved = K::Moved;
}  // namespace kinds

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/record.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

namespace {

using os2::display::Backend;
using os2::display::HostKind;
using os2::display::InputEvent;
using xtest::FindProgram;
using xtest::RunProgram;
using xtest::Xvfb;

// Waits up to a few seconds for an event that pred accepts.
bool WaitFor(Backend& b, const std::function<bool(const InputEvent&)>& pred, InputEvent* out = nullptr) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    InputEvent ev;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now()).count();
        if (left <= 0) break;
        if (!b.WaitInput(ev, int(left))) continue;
        if (pred(ev)) {
            if (out) *out = ev;
            return true;
        }
    }
    return false;
}

#define START_XVFB(x)                           \
    Xvfb x;                                     \
    {                                           \
        std::string why;                        \
        if (!x.Start(why)) GTEST_SKIP() << why; \
    }

}  // namespace

TEST(X11, MissingOrUnreachableDisplayFailsOpenWithAMessage) {
    unsetenv("DISPLAY");
    std::string error;
    EXPECT_FALSE(os2::display::CreateX11Backend()->Open(error));
    EXPECT_NE(error.find("DISPLAY"), std::string::npos) << error;

    setenv("DISPLAY", ":4711", 1);  // no server there
    error.clear();
    EXPECT_FALSE(os2::display::CreateX11Backend()->Open(error));
    EXPECT_NE(error.find(":4711"), std::string::npos) << error;
}

TEST(X11, ADisplayThatNeverAnswersFailsOpenInTime) {
    // A listener that takes the connection but never speaks X.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(fd, 0);
    int number = -1;
    for (int n = 50; n < 100 && number < 0; ++n) {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(uint16_t(6000 + n));
        if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) number = n;
    }
    if (number < 0) GTEST_SKIP() << "no free port for a silent display";
    ASSERT_EQ(listen(fd, 4), 0);
    const std::string display = "127.0.0.1:" + std::to_string(number);
    setenv("DISPLAY", display.c_str(), 1);
    std::string error;
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_FALSE(os2::display::CreateX11Backend()->Open(error));
    EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
    EXPECT_NE(error.find(display), std::string::npos) << error;
    // Left open: closing it would end the given-up connection's wait, and the
    // thread still in XOpenDisplay would go on through Xlib while the process
    // ends. Silent, it stays blocked until then.
    (void)fd;
}

TEST(X11, HostShowsPresentedPixelsAndReportsClicksAndKeys) {
    START_XVFB(server);
    auto b = os2::display::CreateX11Backend();
    std::string error;
    ASSERT_TRUE(b->Open(error)) << error;
    EXPECT_EQ(b->ScreenWidth(), 800);
    EXPECT_EQ(b->ScreenHeight(), 600);

    // PM's lower-left (100, 200) is X's (100, 600 - 240) for a 60 x 40 window.
    const auto host = b->CreateHost(HostKind::Frame, 100, 200, 60, 40);
    ASSERT_NE(host, 0u);
    b->SetTitle(host, "41\u00B0C Vantrel");
    b->SetIcon(host, {os2::display::IconImage{2, 1, {0xFFAA0000u, 0x00000000u}}});
    b->ShowHost(host, true);
    ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kExpose && e.host == host; }));

    os2::draw::Surface s(60, 40);
    {
        os2::draw::Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 60, 40});
        c.FillRect(RECTL{0, 0, 60, 40}, 0xFF0000);
        c.FillRect(RECTL{0, 0, 1, 1}, 0x00FF00);  // PM's lower-left pixel
    }
    b->Present(host, s, RECTL{0, 0, 60, 40});

    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(dpy);
    XSync(dpy, False);
    XImage* img = XGetImage(dpy, DefaultRootWindow(dpy), 100, 360, 60, 40, AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    EXPECT_EQ(XGetPixel(img, 30, 20) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(XGetPixel(img, 0, 39) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(XGetPixel(img, 0, 0) & 0xFFFFFF, 0xFF0000u);
    XDestroyImage(img);

    // Hidden and shown again, the window asks for its pixels: the core
    // answers the Expose with a Present (the back-end keeps no copy).
    b->ShowHost(host, false);
    b->ShowHost(host, true);
    ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kExpose && e.host == host; }));
    b->Present(host, s, RECTL{0, 0, 60, 40});
    XSync(dpy, False);
    img = XGetImage(dpy, DefaultRootWindow(dpy), 100, 360, 60, 40, AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    EXPECT_EQ(XGetPixel(img, 30, 20) & 0xFFFFFF, 0xFF0000u);
    EXPECT_EQ(XGetPixel(img, 0, 39) & 0xFFFFFF, 0x00FF00u);
    XDestroyImage(img);

    // The task-list title, in UTF-8.
    Window win = 0;
    {
        Window root, parent, *children = nullptr;
        unsigned n = 0;
        XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
        if (n) win = children[n - 1];
        if (children) XFree(children);
    }
    ASSERT_NE(win, 0u);
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    ASSERT_EQ(XGetWindowProperty(dpy, win, XInternAtom(dpy, "_NET_WM_NAME", False), 0, 100, False,
                                 XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after, &data),
              Success);
    ASSERT_TRUE(data);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(data), count), "41\u00B0C Vantrel");
    XFree(data);
    data = nullptr;
    // The window icon: width, height, then the pixels (format 32 is an array of long).
    ASSERT_EQ(XGetWindowProperty(dpy, win, XInternAtom(dpy, "_NET_WM_ICON", False), 0, 100, False, XA_CARDINAL,
                                 &type, &format, &count, &after, &data),
              Success);
    ASSERT_TRUE(data);
    ASSERT_EQ(count, 4u);
    const long* icon = reinterpret_cast<const long*>(data);
    EXPECT_EQ(icon[0], 2);
    EXPECT_EQ(icon[1], 1);
    EXPECT_EQ(static_cast<unsigned long>(icon[2]) & 0xFFFFFFFFul, 0xFFAA0000ul);  // Xlib widens 32-bit items with their sign
    XFree(data);
    XCloseDisplay(dpy);

    const std::string xdotool = FindProgram("xdotool");
    if (xdotool.empty()) GTEST_SKIP() << "xdotool is not installed";
    ASSERT_EQ(RunProgram({xdotool, "mousemove", "110", "370", "click", "1"}), 0);
    InputEvent down;
    ASSERT_TRUE(WaitFor(*b, [](const InputEvent& e) { return e.kind == kinds::kButtonDown; }, &down));
    EXPECT_EQ(down.host, host);
    EXPECT_EQ(down.button, 1);
    EXPECT_EQ(down.x, 110);
    EXPECT_EQ(down.y, 600 - 1 - 370);
    EXPECT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kButtonUp && e.host == host; }));
    EXPECT_EQ(b->PointerPos().x, 110);
    EXPECT_EQ(b->PointerPos().y, 229);
    // the right button is PM's button 2 (the pop-up menu's), the middle one 3
    ASSERT_EQ(RunProgram({xdotool, "click", "3", "click", "2"}), 0);
    InputEvent right, middle;
    ASSERT_TRUE(WaitFor(*b, [](const InputEvent& e) { return e.kind == kinds::kButtonDown; }, &right));
    EXPECT_EQ(right.button, 2);
    ASSERT_TRUE(WaitFor(*b, [](const InputEvent& e) { return e.kind == kinds::kButtonDown; }, &middle));
    EXPECT_EQ(middle.button, 3);

    b->ActivateHost(host);
    ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kFocusIn; }));
    ASSERT_EQ(RunProgram({xdotool, "key", "F3", "ctrl+a"}), 0);
    InputEvent f3, ctrlA;
    ASSERT_TRUE(WaitFor(*b, [](const InputEvent& e) { return e.kind == kinds::kKey && e.vk != 0; }, &f3));
    EXPECT_EQ(f3.vk, VK_F3);
    EXPECT_EQ(f3.fs, ULONG(KC_VIRTUALKEY));
    ASSERT_TRUE(WaitFor(
        *b, [](const InputEvent& e) { return e.kind == kinds::kKey && e.ch && !(e.fs & KC_KEYUP); }, &ctrlA));
    EXPECT_EQ(ctrlA.ch, 'a');
    EXPECT_EQ(ctrlA.fs, ULONG(KC_CHAR | KC_CTRL));

    b->DestroyHost(host);
}

namespace {

// The root's children that carry a _NET_WM_NAME, bottom to top, by that name.
std::vector<std::pair<std::string, Window>> NamedWindows(Display* dpy) {
    std::vector<std::pair<std::string, Window>> out;
    Window root, parent, *children = nullptr;
    unsigned n = 0;
    XQueryTree(dpy, DefaultRootWindow(dpy), &root, &parent, &children, &n);
    for (unsigned i = 0; i < n; ++i) {
        Atom type;
        int format;
        unsigned long count, after;
        unsigned char* data = nullptr;
        if (XGetWindowProperty(dpy, children[i], XInternAtom(dpy, "_NET_WM_NAME", False), 0, 100, False,
                               XInternAtom(dpy, "UTF8_STRING", False), &type, &format, &count, &after,
                               &data) == Success &&
            data)
            out.emplace_back(std::string(reinterpret_cast<char*>(data), count), children[i]);
        if (data) XFree(data);
    }
    if (children) XFree(children);
    return out;
}

Window WindowNamed(Display* dpy, const std::string& name) {
    for (const auto& [text, w] : NamedWindows(dpy))
        if (text == name) return w;
    return 0;
}

std::string AtomProperty(Display* dpy, Window w, const char* name) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    std::string out;
    if (XGetWindowProperty(dpy, w, XInternAtom(dpy, name, False), 0, 1, False, XA_ATOM, &type, &format, &count,
                           &after, &data) == Success &&
        data && count == 1) {
        char* n = XGetAtomName(dpy, Atom(*reinterpret_cast<const long*>(data)));
        out = n;
        XFree(n);
    }
    if (data) XFree(data);
    return out;
}

}  // namespace

// Roles become window types, a dialog is transient for its owner's window,
// and the core's stacking is the X server's.
TEST(X11, HostRolesTransientsAndStacking) {
    START_XVFB(server);
    auto b = os2::display::CreateX11Backend();
    std::string error;
    ASSERT_TRUE(b->Open(error)) << error;
    using os2::display::HostRole;
    const auto frame = b->CreateHost(HostKind::Frame, 100, 100, 200, 150);
    const auto dialog = b->CreateHost(HostKind::Frame, 150, 120, 100, 80);
    const auto tip = b->CreateHost(HostKind::Popup, 160, 130, 60, 20);
    b->SetHostRole(frame, HostRole::Normal, 0);
    b->SetHostRole(dialog, HostRole::Dialog, frame);
    b->SetHostRole(tip, HostRole::Tooltip, 0);
    b->SetTitle(frame, "frame");
    b->SetTitle(dialog, "dialog");
    b->SetTitle(tip, "tip");
    for (auto h : {frame, dialog, tip}) b->ShowHost(h, true);
    b->RaiseHost(frame);  // the frame alone over the others, as "always on top" did
    b->StackHosts({frame, dialog, tip});

    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(dpy);
    XSync(dpy, False);
    std::vector<std::string> order;
    std::map<std::string, Window> byName;
    for (const auto& [name, w] : NamedWindows(dpy)) order.push_back(name), byName[name] = w;
    EXPECT_EQ(order, (std::vector<std::string>{"frame", "dialog", "tip"}));
    EXPECT_EQ(AtomProperty(dpy, byName["frame"], "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_NORMAL");
    EXPECT_EQ(AtomProperty(dpy, byName["dialog"], "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_DIALOG");
    EXPECT_EQ(AtomProperty(dpy, byName["tip"], "_NET_WM_WINDOW_TYPE"), "_NET_WM_WINDOW_TYPE_TOOLTIP");
    Window owner = 0;
    EXPECT_TRUE(XGetTransientForHint(dpy, byName["dialog"], &owner));
    EXPECT_EQ(owner, byName["frame"]);
    EXPECT_FALSE(XGetTransientForHint(dpy, byName["frame"], &owner));
    XCloseDisplay(dpy);
}

// A window manager that wraps the window in a frame of its own and then
// moves the frame tells the window with a ConfigureNotify of its own
// making, whose place some give within their frame: the place reported is
// where the window is on the screen.
TEST(X11, AMoveIsWhereTheWindowIsOnTheScreen) {
    START_XVFB(server);
    auto b = os2::display::CreateX11Backend();
    std::string error;
    ASSERT_TRUE(b->Open(error)) << error;
    const auto host = b->CreateHost(HostKind::Frame, 100, 200, 60, 40);
    b->SetTitle(host, "moved");
    b->ShowHost(host, true);
    ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kExpose && e.host == host; }));

    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(dpy);
    XSync(dpy, False);
    const Window win = WindowNamed(dpy, "moved");
    ASSERT_NE(win, 0u);
    const Window frame = XCreateSimpleWindow(dpy, DefaultRootWindow(dpy), 50, 50, 124, 104, 0, 0, 0);
    XReparentWindow(dpy, win, frame, 32, 32);
    XMapWindow(dpy, frame);
    XMoveWindow(dpy, frame, 200, 100);
    XEvent ce{};
    ce.xconfigure.type = ConfigureNotify;
    ce.xconfigure.event = ce.xconfigure.window = win;
    ce.xconfigure.x = 32, ce.xconfigure.y = 32;  // within the frame, not on the root
    ce.xconfigure.width = 60, ce.xconfigure.height = 40;
    XSendEvent(dpy, win, False, StructureNotifyMask, &ce);
    XSync(dpy, False);
    InputEvent moved;
    ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kMoved && e.host == host; }, &moved));
    EXPECT_EQ(moved.x, 232);
    EXPECT_EQ(moved.y, 600 - (100 + 32) - 40);
    XCloseDisplay(dpy);
}

TEST(X11, ALostDisplayIsReported) {
    START_XVFB(server);
    auto b = os2::display::CreateX11Backend();
    std::string error;
    ASSERT_TRUE(b->Open(error)) << error;
    const auto host = b->CreateHost(HostKind::Popup, 0, 0, 10, 10);
    b->ShowHost(host, true);
    server.Stop();
    InputEvent ev;
    EXPECT_TRUE(WaitFor(*b, [](const InputEvent& e) { return e.kind == kinds::kDisplayLost; }, &ev));
    // Afterwards the back-end answers safely without touching the connection.
    b->ShowHost(host, false);
    b->Bell(0);
    EXPECT_EQ(b->CreateHost(HostKind::Frame, 0, 0, 10, 10), 0u);
}

// The core ends the program when it reads the loss; should nobody read
// it, the back-end still ends the process in a few seconds, through the
// stand-in's one fatal end (its hook first, as for every fatal error).
TEST(X11, ALostDisplayNobodyReadsEndsTheProcessThroughTheFatalEnd) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    if (FindProgram("Xvfb").empty()) GTEST_SKIP() << "Xvfb is not installed";
    EXPECT_EXIT(
        {
            Xvfb server;
            std::string error;
            if (!server.Start(error)) std::_Exit(3);
            auto b = os2::display::CreateX11Backend();
            if (!b->Open(error)) std::_Exit(4);
            os2::SetFatalHook([] { (void)!write(2, "fatal hook ran; ", 16); });
            b->ShowHost(b->CreateHost(HostKind::Popup, 0, 0, 10, 10), true);
            server.Stop();
            if (!WaitFor(*b, [](const InputEvent& e) { return e.kind == kinds::kDisplayLost; })) std::_Exit(5);
            for (;;) pause();  // the loss read and left: only the back-end can end it now
        },
        ::testing::ExitedWithCode(1), "fatal hook ran; the X display connection was lost");
}

// A device scale: the desktop and every coordinate stay logical, the X
// window and its pixels are scale times as large, text is drawn at the
// larger size; the scale comes from OS2_PM_SCALE, else Xft.dpi / 96.
TEST(X11, DeviceScaleFromTheSettingOrTheServersDpi) {
    START_XVFB(server);
    struct Unset {
        ~Unset() { unsetenv("OS2_PM_SCALE"); }
    } unset;
    std::string error;
    for (const char* bad : {"0", "-1", "two", "1.5x", "9", ""}) {
        setenv("OS2_PM_SCALE", bad, 1);
        auto b = os2::display::CreateX11Backend();
        EXPECT_FALSE(b->Open(error)) << bad;
        EXPECT_NE(error.find("OS2_PM_SCALE"), std::string::npos) << error;
    }

    setenv("OS2_PM_SCALE", "2", 1);
    auto b = os2::display::CreateX11Backend();
    ASSERT_TRUE(b->Open(error)) << error;
    EXPECT_EQ(b->Scale(), 2.0);
    EXPECT_EQ(b->ScreenWidth(), 400);
    EXPECT_EQ(b->ScreenHeight(), 300);
    const auto host = b->CreateHost(HostKind::Frame, 10, 20, 60, 40);
    b->SetTitle(host, "scaled");
    b->ShowHost(host, true);
    ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kExpose && e.host == host; }));
    os2::draw::Surface s(60, 40, b->Scale());
    EXPECT_EQ(s.DeviceWidth(), 120);
    {
        os2::draw::Canvas c(s, POINTL{0, 0}, RECTL{0, 0, 60, 40});
        c.FillRect(RECTL{0, 0, 60, 40}, 0xFF0000);
        c.FillRect(RECTL{0, 0, 1, 1}, 0x00FF00);  // PM's lower-left logical pixel: 2 x 2 device pixels
    }
    b->Present(host, s, RECTL{0, 0, 60, 40});
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(dpy);
    XSync(dpy, False);
    const Window win = WindowNamed(dpy, "scaled");
    ASSERT_NE(win, 0u);
    XWindowAttributes wa;
    ASSERT_TRUE(XGetWindowAttributes(dpy, win, &wa));
    EXPECT_EQ(wa.width, 120);
    EXPECT_EQ(wa.height, 80);
    EXPECT_EQ(wa.x, 20);
    EXPECT_EQ(wa.y, 600 - 2 * (20 + 40));
    XImage* img = XGetImage(dpy, win, 0, 0, 120, 80, AllPlanes, ZPixmap);
    ASSERT_TRUE(img);
    EXPECT_EQ(XGetPixel(img, 0, 79) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(XGetPixel(img, 1, 78) & 0xFFFFFF, 0x00FF00u);
    EXPECT_EQ(XGetPixel(img, 2, 77) & 0xFFFFFF, 0xFF0000u);
    XDestroyImage(img);

    // Pointer positions come back logical.
    const std::string xdotool = FindProgram("xdotool");
    if (!xdotool.empty()) {
        ASSERT_EQ(RunProgram({xdotool, "mousemove", "41", "500", "click", "1"}), 0);
        InputEvent down;
        ASSERT_TRUE(WaitFor(*b, [](const InputEvent& e) { return e.kind == kinds::kButtonDown; }, &down));
        EXPECT_EQ(down.host, host);
        EXPECT_EQ(down.x, 20);
        EXPECT_EQ(down.y, 300 - 1 - 250);
    }
    b->DestroyHost(host);
    b.reset();

    // Without the setting, the server's Xft.dpi decides: 144 dpi is 1.5.
    unsetenv("OS2_PM_SCALE");
    const char res[] = "Xft.antialias:\t1\nXft.dpi:\t144\n";
    XChangeProperty(dpy, DefaultRootWindow(dpy), XA_RESOURCE_MANAGER, XA_STRING, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(res), int(sizeof res - 1));
    XSync(dpy, False);
    auto c = os2::display::CreateX11Backend();
    ASSERT_TRUE(c->Open(error)) << error;
    EXPECT_EQ(c->Scale(), 1.5);
    EXPECT_EQ(c->ScreenWidth(), 533);
    XCloseDisplay(dpy);
}

namespace {

// Sets an environment variable for the scope, and puts back what was there.
struct ScopedEnv {
    ScopedEnv(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name)) old_ = old, had_ = true;
        if (value) setenv(name, value, 1);
        else unsetenv(name);
    }
    ~ScopedEnv() {
        if (had_) setenv(name_, old_.c_str(), 1);
        else unsetenv(name_);
    }
    const char* name_;
    std::string old_;
    bool had_ = false;
};

// The whole surface in one colour.
void FillSurface(os2::draw::Surface& s, uint32_t rgb) {
    const RECTL all{0, 0, s.Width(), s.Height()};
    os2::draw::Canvas c(s, POINTL{0, 0}, all);
    c.FillRect(all, rgb);
}

// Until the server has taken every put so far: the completion read, and a
// round trip on each of the back-end's connections and on dpy.
void SettlePuts(os2::display::Backend& b, const os2::draw::Surface& s, Display* dpy) {
    b.Settle(s);
    (void)b.PointerPos();
    XSync(dpy, False);
}

uint32_t PixelAt(Display* dpy, Window w, int x, int y) {
    XImage* img = XGetImage(dpy, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!img) return 0xFFFFFFFFu;
    const uint32_t p = uint32_t(XGetPixel(img, 0, 0) & 0xFFFFFF);
    XDestroyImage(img);
    return p;
}

}  // namespace

// On a local server with the extension the surfaces live in shared memory
// unless OS2_PM_SHM=off; a value not understood stops the back-end with a
// message naming the setting.
TEST(X11, SharedMemoryUnlessTheSettingSaysOff) {
    START_XVFB(server);
    struct Case {
        const char* value;
        bool opens, shared;
    };
    for (const Case& c : {Case{nullptr, true, true}, Case{"on", true, true}, Case{"off", true, false},
                          Case{"yes", false, false}, Case{"", false, false}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        ScopedEnv env("OS2_PM_SHM", c.value);
        auto b = os2::display::CreateX11Backend();
        std::string error;
        ASSERT_EQ(b->Open(error), c.opens) << error;
        if (!c.opens) {
            EXPECT_NE(error.find("OS2_PM_SHM"), std::string::npos) << error;
            continue;
        }
        EXPECT_EQ(b->Pixels() != nullptr, c.shared);
        if (c.shared) {
            uint8_t* mem = b->Pixels()->Take(4096);
            ASSERT_NE(mem, nullptr);
            b->Pixels()->Give(mem);
        }
    }
}

// Only the parts presented reach the window, from shared memory or through
// the socket alike; drawing again after Settle shows the new pixels.
TEST(X11, PresentedPartsReachTheWindowAndARedrawAfterSettleShows) {
    START_XVFB(server);
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(dpy);
    for (const char* shm : {"on", "off"}) {
        SCOPED_TRACE(shm);
        ScopedEnv env("OS2_PM_SHM", shm);
        auto b = os2::display::CreateX11Backend();
        std::string error;
        ASSERT_TRUE(b->Open(error)) << error;
        const auto host = b->CreateHost(HostKind::Frame, 100, 200, 60, 40);
        b->SetTitle(host, std::string("parts ") + shm);
        b->ShowHost(host, true);
        ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kExpose && e.host == host; }));
        os2::draw::Surface s(60, 40, 1.0, b->Pixels());
        FillSurface(s, 0xFF0000);
        // Two squares (PM's lower left), not what lies between them.
        const RECTL parts[] = {{0, 0, 10, 10}, {50, 0, 60, 10}};
        b->PresentParts(host, s, parts, 2);
        // the server has taken the puts of the back-end's own connections
        // (a round trip on each), not only this one's requests
        SettlePuts(*b, s, dpy);
        const Window win = WindowNamed(dpy, std::string("parts ") + shm);
        ASSERT_NE(win, 0u);
        EXPECT_EQ(PixelAt(dpy, win, 5, 35), 0xFF0000u);
        EXPECT_EQ(PixelAt(dpy, win, 55, 35), 0xFF0000u);
        EXPECT_EQ(PixelAt(dpy, win, 30, 35), 0xCCCCCCu);  // the window's own ground
        EXPECT_EQ(PixelAt(dpy, win, 5, 5), 0xCCCCCCu);

        b->Settle(s);
        FillSurface(s, 0x0000FF);
        b->Present(host, s, RECTL{0, 0, 60, 40});
        SettlePuts(*b, s, dpy);
        EXPECT_EQ(PixelAt(dpy, win, 30, 20), 0x0000FFu);
        EXPECT_EQ(PixelAt(dpy, win, 5, 35), 0x0000FFu);
        b->DestroyHost(host);
    }
    XCloseDisplay(dpy);
}

// A put to a window another client destroyed brings an error, not a
// completion: Settle still returns.
TEST(X11, SettleReturnsWhenAPutFails) {
    START_XVFB(server);
    ScopedEnv env("OS2_PM_SHM", "on");
    auto b = os2::display::CreateX11Backend();
    std::string error;
    ASSERT_TRUE(b->Open(error)) << error;
    ASSERT_TRUE(b->Pixels());
    const auto host = b->CreateHost(HostKind::Frame, 10, 10, 30, 20);
    b->SetTitle(host, "doomed");
    b->ShowHost(host, true);
    ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kExpose && e.host == host; }));
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(dpy);
    const Window win = WindowNamed(dpy, "doomed");
    ASSERT_NE(win, 0u);
    XDestroyWindow(dpy, win);  // any client may
    XSync(dpy, False);
    os2::draw::Surface s(30, 20, 1.0, b->Pixels());
    b->Present(host, s, RECTL{0, 0, 30, 20});
    b->Settle(s);
    b->Present(host, s, RECTL{0, 0, 30, 20});
    b->Settle(s);
    XCloseDisplay(dpy);
}

namespace {

// Counts the image requests (PutImage, and the shared-memory extension's
// ShmPutImage) the server gets from every client between Start and Stop,
// through the record extension: what the server was sent, not what a
// client says it sent.
class PutCounter {
    // the requests' numbers (the protocol headers that name them clash with os2.h's BOOL)
    static constexpr uint8_t X_PutImage = 72, X_ShmPutImage = 3;

public:
    ~PutCounter() { Stop(); }
    bool Start(const std::string& display, std::string& why) {
        ctl_ = XOpenDisplay(display.c_str());
        data_ = XOpenDisplay(display.c_str());
        int major = 0, minor = 0, event = 0, error = 0;
        if (!ctl_ || !data_ || !XRecordQueryVersion(ctl_, &major, &minor)) return why = "no record extension", false;
        if (!XQueryExtension(ctl_, "MIT-SHM", &shmOpcode_, &event, &error)) shmOpcode_ = -1;
        XRecordRange* range = XRecordAllocRange();
        range->core_requests = XRecordRange8{X_PutImage, X_PutImage};
        if (shmOpcode_ > 0) {
            range->ext_requests.ext_major = XRecordRange8{uint8_t(shmOpcode_), uint8_t(shmOpcode_)};
            range->ext_requests.ext_minor = XRecordRange16{X_ShmPutImage, X_ShmPutImage};
        }
        XRecordClientSpec clients = XRecordAllClients;
        ctx_ = XRecordCreateContext(ctl_, 0, &clients, 1, &range, 1);
        XFree(range);
        XSync(ctl_, False);
        if (!ctx_) return why = "no record context", false;
        thread_ = std::thread([this] { XRecordEnableContext(data_, ctx_, &PutCounter::Got, reinterpret_cast<XPointer>(this)); });
        std::unique_lock<std::mutex> lk(m_);
        if (!cv_.wait_for(lk, std::chrono::seconds(10), [&] { return started_; })) return why = "recording did not start", false;
        return true;
    }
    // Ends the recording once the server has handled every request so far.
    void Stop() {
        if (!ctl_) return;
        if (thread_.joinable()) {
            XRecordDisableContext(ctl_, ctx_);
            XSync(ctl_, False);
            thread_.join();
        }
        if (ctx_) XRecordFreeContext(ctl_, ctx_);
        XCloseDisplay(ctl_);
        if (data_) XCloseDisplay(data_);
        ctl_ = data_ = nullptr;
    }
    int corePuts = 0, shmPuts = 0;

private:
    static void Got(XPointer self, XRecordInterceptData* d) {
        auto* c = reinterpret_cast<PutCounter*>(self);
        if (d->category == XRecordStartOfData) {
            std::lock_guard<std::mutex> lk(c->m_);
            c->started_ = true;
            c->cv_.notify_all();
        } else if (d->category == XRecordFromClient && d->data_len > 0) {
            const uint8_t major = d->data[0], minor = d->data[1];
            if (major == X_PutImage) ++c->corePuts;
            else if (int(major) == c->shmOpcode_ && minor == X_ShmPutImage) ++c->shmPuts;
        }
        XRecordFreeData(d);
    }
    Display* ctl_ = nullptr;
    Display* data_ = nullptr;
    XRecordContext ctx_ = 0;
    int shmOpcode_ = -1;
    std::thread thread_;
    std::mutex m_;
    std::condition_variable cv_;
    bool started_ = false;
};

}  // namespace

// Many parts go to the server as one shared-memory put clipped to them, or
// through the socket as one put each; either way the window shows the
// parts and nothing between them, and the next put is not held to the
// last one's parts. So for parts in any order, some meeting, and for
// parts in rows from the top, apart, as a paint's mostly are.
TEST(X11, ManyPartsAreOnePutFromSharedMemoryAndOneEachThroughTheSocket) {
    START_XVFB(server);
    Display* dpy = XOpenDisplay(server.display().c_str());
    ASSERT_TRUE(dpy);
    // PM's lower left; two of them overlap, two share an edge, one comes twice and one lies in another
    const std::vector<RECTL> mixed{{0, 0, 10, 10}, {50, 0, 60, 10}, {20, 20, 32, 30}, {26, 24, 40, 36},
                                   {0, 30, 8, 40}, {8, 30, 14, 40}, {50, 0, 60, 10}, {2, 2, 6, 6}};
    const std::vector<RECTL> inRows{{0, 30, 8, 40}, {20, 30, 32, 40}, {32, 30, 36, 40}, {50, 30, 60, 40},
                                    {4, 15, 10, 25}, {40, 15, 58, 25}, {0, 0, 60, 5}};
    struct Case {
        const char* shm;
        const std::vector<RECTL>* parts;
        int shmPuts, corePuts;
    };
    for (const Case& c : {Case{"on", &mixed, 1, 0}, Case{"off", &mixed, 0, int(mixed.size())},
                          Case{"on", &inRows, 1, 0}, Case{"off", &inRows, 0, int(inRows.size())}}) {
        SCOPED_TRACE(std::string(c.shm) + (c.parts == &mixed ? ", mixed" : ", in rows"));
        const RECTL* parts = c.parts->data();
        const size_t n = c.parts->size();
        auto inParts = [&](int x, int yDown) {
            const int y = 40 - 1 - yDown;
            for (const RECTL& p : *c.parts)
                if (x >= p.xLeft && x < p.xRight && y >= p.yBottom && y < p.yTop) return true;
            return false;
        };
        ScopedEnv env("OS2_PM_SHM", c.shm);
        auto b = os2::display::CreateX11Backend();
        std::string error;
        ASSERT_TRUE(b->Open(error)) << error;
        const auto host = b->CreateHost(HostKind::Frame, 100, 200, 60, 40);
        const std::string title = std::string("many parts ") + c.shm + (c.parts == &mixed ? "" : " in rows");
        b->SetTitle(host, title);
        b->ShowHost(host, true);
        ASSERT_TRUE(WaitFor(*b, [&](const InputEvent& e) { return e.kind == kinds::kExpose && e.host == host; }));
        const Window win = WindowNamed(dpy, title);
        ASSERT_NE(win, 0u);
        os2::draw::Surface s(60, 40, 1.0, b->Pixels());
        FillSurface(s, 0xFF0000);
        PutCounter counter;
        std::string why;
        ASSERT_TRUE(counter.Start(server.display(), why)) << why;
        b->PresentParts(host, s, parts, n);
        // the server has done the puts: the completion read, and a round trip on each connection
        b->Settle(s);
        (void)b->PointerPos();
        counter.Stop();
        EXPECT_EQ(counter.shmPuts, c.shmPuts);
        EXPECT_EQ(counter.corePuts, c.corePuts);
        XImage* img = XGetImage(dpy, win, 0, 0, 60, 40, AllPlanes, ZPixmap);
        ASSERT_TRUE(img);
        int wrong = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) {
                const uint32_t want = inParts(x, y) ? 0xFF0000u : 0xCCCCCCu;  // else the window's own ground
                if (uint32_t(XGetPixel(img, x, y) & 0xFFFFFF) != want && wrong++ < 5)
                    ADD_FAILURE() << "pixel " << x << "," << y << " is " << std::hex << XGetPixel(img, x, y);
            }
        XDestroyImage(img);
        EXPECT_EQ(wrong, 0);

        FillSurface(s, 0x0000FF);
        b->Present(host, s, RECTL{0, 0, 60, 40});
        SettlePuts(*b, s, dpy);
        img = XGetImage(dpy, win, 0, 0, 60, 40, AllPlanes, ZPixmap);
        ASSERT_TRUE(img);
        wrong = 0;
        for (int y = 0; y < 40; ++y)
            for (int x = 0; x < 60; ++x) wrong += (XGetPixel(img, x, y) & 0xFFFFFF) != 0x0000FF;
        XDestroyImage(img);
        EXPECT_EQ(wrong, 0) << "the whole window after a put of all of it";
        b->DestroyHost(host);
    }
    XCloseDisplay(dpy);
}
