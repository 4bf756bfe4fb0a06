// The headless display: host windows kept in memory on a desktop of
// OS2_PM_SCREEN, input scripted through headless.h.
//
// Its hosts, stacking, focus, grab and press routing are the shared
// in-process window system (hosts.h), as the x11 back-end behaves on a
// server without a window manager; a host is exactly where the core puts
// it. Nothing is ever lost from a host's pixels, so there are no Expose
// events. WaitInput's time-out runs on the stand-in's clock,
// so with the clock in manual mode it ends when time is advanced.
#include "os2/pm/headless/headless.h"

#include <cairo.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "os2/dos/clock.h"
#include "os2/pm/display.h"
#include "os2/pm/draw.h"
#include "os2/pm/hosts.h"

namespace os2 {

namespace {

using display::HostId;
using display::HostKind;
using display::InputEvent;

constexpr uint32_t kDesktopColour = 0x008080;
constexpr uint32_t kUnpaintedColour = 0xCCCCCC;  // a host's area before it has been presented
constexpr int kMaxScreen = 8192;

// What a host shows: its presented pixels.
struct Picture {
    int pw = 0, ph = 0;             // size of the presented pixels
    std::vector<uint32_t> pixels;   // pw * ph, row 0 at the top, 0x??RRGGBB
};

struct State {
    // Guards all the fields below. The helpers here that take no lock themselves, such as HostAt
    // and PixelAt, expect it to be held.
    std::mutex m;
    std::condition_variable cv;
    int screenW = 1024, screenH = 768;
    display::HostTable t;
    // A host has no entry until its first present, and its pixels may be of another size than the
    // host after a resize.
    std::map<HostId, Picture> shown;
    std::map<HostId, std::vector<RECTL>> presented;  // the parts last put, for tests
    // Stays set until a wait uses it up, so a Wake that comes before the wait is not lost.
    bool wake = false;
    POINTL pointer{0, 0};
    std::vector<ULONG> bells;

    HostId HostAt(int x, int y) const {
        // Points are counted upwards from the bottom left. The right and top edges are outside, so
        // two hosts side by side never both claim a pixel.
        return display::TopmostAt(t, [&](HostId, const display::Host& h) {
            return x >= h.x && x < h.x + h.cx && y >= h.y && y < h.y + h.cy;
        });
    }
    uint32_t PixelAt(int x, int y) const {
        const HostId id = HostAt(x, y);
        if (!id) return kDesktopColour;
        const display::Host& h = t.hosts.at(id);
        // Turns the upward y into a row counted from the top. For a host at y = 100 that is 50
        // high, y = 149 is row 0 and y = 100 is row 49.
        const int hx = x - h.x, hrow = h.y + h.cy - 1 - y;  // row from the host's top
        auto it = shown.find(id);
        // After the host has grown and before it is presented again, the picture does not cover it
        // all; what lies beyond has the unpainted colour. The top byte of a pixel is masked off,
        // as its content is undefined.
        if (it != shown.end() && hx < it->second.pw && hrow < it->second.ph)
            return it->second.pixels[size_t(hrow) * it->second.pw + hx] & 0xFFFFFF;
        return kUnpaintedColour;
    }
};

State& S() {
    static State* const state = new State;  // outlives every thread that may still inject
    return *state;
}

bool SavePixels(const uint32_t* pixels, int w, int h, const std::string& path) {
    if (w <= 0 || h <= 0) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    // Cairo requires a flush before its pixels are written directly and mark_dirty afterwards, or
    // it may miss the change.
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    // Copied row by row, because cairo chooses its own stride, which may be longer than w * 4
    // bytes.
    for (int row = 0; row < h; ++row) std::memcpy(data + size_t(row) * stride, pixels + size_t(row) * w, size_t(w) * 4);
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// "WIDTHxHEIGHT", each a whole number from 1 to kMaxScreen.
bool ParseScreen(const std::string& text, int& w, int& h) {
    // Only the first x separates the numbers; a second one ends up in the height and is refused
    // there as a non-digit. "1024x" fails on the next line, as nothing follows the x.
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    auto number = [](const std::string& s, int& out) {
        // At most five digits, so the sum cannot overflow an int before the range is checked.
        // Leading zeros count towards the five.
        if (s.empty() || s.size() > 5) return false;
        out = 0;
        for (char c : s) {
            if (c < '0' || c > '9') return false;
            out = out * 10 + (c - '0');
        }
        return out >= 1 && out <= kMaxScreen;
    };
    return number(text.substr(0, x), w) && number(text.substr(x + 1), h);
}

class HeadlessBackend final : public display::Backend {
public:
    // A new back-end is a new screen: nothing of an earlier one shows or waits.
    HeadlessBackend() { Reset(); }
    ~HeadlessBackend() override { Reset(); }

    const char* Name() const override { return "headless"; }

    bool Open(std::string& error) override {
        const char* env = std::getenv("OS2_PM_SCREEN");
        int w = 1024, h = 768;
        // An unset or empty variable means 1024 x 768. A bad value fails before anything in the
        // state is changed.
        if (env && *env && !ParseScreen(env, w, h)) {
            error = std::string("OS2_PM_SCREEN=\"") + env + "\" is not WIDTHxHEIGHT (two whole numbers from 1 to " +
                    std::to_string(kMaxScreen) + ", e.g. 1024x768)";
            return false;
        }
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        s.screenW = w;
        s.screenH = h;
        // The pointer may be left from a larger screen, so it is brought inside the new one.
        s.pointer.x = std::min<LONG>(s.pointer.x, w - 1);
        s.pointer.y = std::min<LONG>(s.pointer.y, h - 1);
        return true;
    }
    int ScreenWidth() override {
        std::lock_guard<std::mutex> lk(S().m);
        return S().screenW;
    }
    int ScreenHeight() override {
        std::lock_guard<std::mutex> lk(S().m);
        return S().screenH;
    }

    // Each call changes the table under the lock and wakes a waiter for
    // the focus events it may have queued.
    template <class F>
    static auto Locked(F&& f) {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        // The destructor notifies after f has run, whether f returns a value or nothing. It is
        // declared after the lock and so runs before the lock is released.
        struct Notify {
            State& s;
            ~Notify() { s.cv.notify_all(); }
        } notify{s};
        return f(s);
    }

    HostId CreateHost(HostKind kind, int x, int y, int cx, int cy) override {
        return Locked([&](State& s) { return display::Create(s.t, kind, x, y, cx, cy); });
    }
    void DestroyHost(HostId id) override {
        Locked([&](State& s) {
            display::Destroy(s.t, id);
            // The pixels go with the host, so the maps do not grow as windows come and go.
            s.shown.erase(id);
            s.presented.erase(id);
        });
    }
    void ShowHost(HostId id, bool show) override {
        Locked([&](State& s) { display::Show(s.t, id, show); });
    }
    void MoveHost(HostId id, int x, int y, int cx, int cy) override {
        Locked([&](State& s) { display::Move(s.t, id, x, y, cx, cy); });
    }
    void RaiseHost(HostId id) override {
        Locked([&](State& s) { display::Raise(s.t, id); });
    }
    void SetHostRole(HostId id, display::HostRole role, HostId owner) override {
        Locked([&](State& s) {
            // An id that is not in the table is ignored, as it is in SetTitle and SetIcon.
            if (display::Host* h = display::Find(s.t, id)) h->role = role, h->owner = owner;
        });
    }
    void ActivateHost(HostId id) override {
        Locked([&](State& s) { display::Activate(s.t, id); });
    }
    bool HasFocus(HostId id) override {
        std::lock_guard<std::mutex> lk(S().m);
        return S().t.focus == id;
    }
    void IconifyHost(HostId id) override {
        Locked([&](State& s) { display::Iconify(s.t, id); });
    }
    void SetTitle(HostId id, const std::string& utf8) override {
        Locked([&](State& s) {
            if (display::Host* h = display::Find(s.t, id)) h->title = utf8;
        });
    }
    void SetIcon(HostId id, const std::vector<display::IconImage>& images) override {
        Locked([&](State& s) {
            // Only the number of images is kept, for Hosts to report; the images themselves are
            // never drawn here.
            if (display::Host* h = display::Find(s.t, id)) h->icons = int(images.size());
        });
    }
    void GrabPointer(HostId id, bool grab) override {
        Locked([&](State& s) { display::Grab(s.t, id, grab); });
    }

    // Each part on its own, as a display that puts the parts does: what
    // lies between them keeps the pixels presented before.
    void PresentParts(HostId id, const draw::Surface& surface, const RECTL* parts, size_t n) override {
        const uint8_t* data = surface.Data();
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        // Checked before the maps are indexed, since indexing would create entries for a host that
        // no longer exists.
        if (!display::Find(s.t, id)) return;
        // the latest parts, kept in room taken once (a refresh allocates nothing)
        constexpr size_t kKept = 256;
        std::vector<RECTL>& kept = s.presented[id];
        if (kept.capacity() < kKept) kept.reserve(kKept);
        // The list never holds more than 256 parts, so the room reserved once is enough. With 200
        // kept and 100 new, the old ones are dropped and 100 remain; 300 at once keep only the
        // last 256, starting at 44.
        if (kept.size() + n > kKept) kept.clear();  // nobody is looking
        const size_t from = n > kKept ? n - kKept : 0;
        kept.insert(kept.end(), parts + from, parts + n);
        Picture& h = s.shown[id];
        const Shape shape{surface.DeviceWidth(), surface.DeviceHeight(), size_t(surface.Stride())};
        // If the surface has changed size, the first Put copies all of it and the others copy
        // their parts once more.
        for (size_t i = 0; i < n; ++i) Put(h, shape, data, parts[i]);
    }

    void Present(HostId id, const draw::Surface& surface, const RECTL& dirty) override {
        const uint8_t* data = surface.Data();
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        if (!display::Find(s.t, id)) return;
        // Unlike PresentParts this notes nothing in presented, so TakePresented does not report
        // it.
        Put(s.shown[id], Shape{surface.DeviceWidth(), surface.DeviceHeight(), size_t(surface.Stride())}, data, dirty);
    }

    struct Shape {
        int w, hgt;  // its scale is 1
        size_t stride;
    };
    // The dirty part of a surface's pixels (data) into what the host shows;
    // all of them when the host's size changed. Under the lock.
    static void Put(Picture& h, const Shape& shape, const uint8_t* data, const RECTL& dirty) {
        const int w = shape.w, hgt = shape.hgt;
        const size_t stride = shape.stride;
        int left = 0, right = w, top = 0, bottom = hgt;  // rows from the top
        // The rectangle counts upwards and the rows count downwards, so its top and bottom are
        // turned round: in a surface 100 high, yTop 90 and yBottom 70 are rows 10 to 30. Clamping
        // keeps the copy inside both buffers even if the rectangle reaches beyond the surface.
        if (h.pw == w && h.ph == hgt) {
            left = std::clamp<int>(dirty.xLeft, 0, w);
            right = std::clamp<int>(dirty.xRight, 0, w);
            top = std::clamp<int>(hgt - dirty.yTop, 0, hgt);
            bottom = std::clamp<int>(hgt - dirty.yBottom, 0, hgt);
        } else {
            h.pw = w, h.ph = hgt;
            // Pixels of another size cannot be kept, so the picture starts again and the whole
            // surface is copied, whatever the rectangle says.
            h.pixels.assign(size_t(w) * hgt, kUnpaintedColour);
        }
        if (right <= left) return;
        uint32_t* to = h.pixels.data() + size_t(top) * size_t(w) + size_t(left);
        const uint8_t* from = data + size_t(top) * stride + size_t(left) * 4;
        const size_t bytes = size_t(right - left) * 4;
        // Runs no times if the clamped rows are empty. The two pointers advance separately, as the
        // picture's rows are packed and the surface's have their stride.
        for (int row = top; row < bottom; ++row, to += w, from += stride) std::memcpy(to, from, bytes);
    }

    bool WaitInput(InputEvent& ev, int timeoutMs) override {
        State& s = S();
        std::unique_lock<std::mutex> lk(s.m);
        // A time-out of 0 only looks at the queue, and a negative one waits without end. The
        // condition is tested again at each notification, so a change that queued nothing does not
        // end the wait.
        if (timeoutMs != 0) {
            const uint64_t deadline = timeoutMs < 0 ? clock::kForever : clock::NowMs() + uint64_t(timeoutMs);
            clock::WaitUntil(lk, s.cv, deadline, [&] { return !s.t.queue.empty() || s.wake; });
        }
        // Input goes before a wake. The flag stays set in that case, so the wake still ends a
        // later wait once the queue is empty.
        if (!s.t.queue.empty()) {
            ev = s.t.queue.front();
            s.t.queue.pop_front();
            return true;
        }
        if (timeoutMs != 0) s.wake = false;  // a look leaves a wake for the next wait
        return false;
    }
    void Wake() override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        s.wake = true;
        s.cv.notify_all();
    }

    POINTL PointerPos() override { return headless::PointerPos(); }

    // The screen's size and the pointer are kept; Open sets the first and brings the second inside
    // it.
    void Reset() {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        display::Clear(s.t);
        s.shown.clear();
        s.wake = false;
        s.bells.clear();
    }
    void Bell(ULONG type) override {
        std::lock_guard<std::mutex> lk(S().m);
        S().bells.push_back(type);
    }
};

void PushButton(InputEvent::Kind kind, int button) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    // The host is looked up under the same lock that queues the event, so the stacking cannot
    // change between the two. It is the topmost host at the pointer's present place, or 0 over the
    // bare desktop.
    display::Button(s.t, kind, button, s.HostAt(s.pointer.x, s.pointer.y), s.pointer.x, s.pointer.y);
    s.cv.notify_all();
}

void PushKey(ULONG fs, uint8_t ch, USHORT vk) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    display::Key(s.t, fs, ch, vk);
    s.cv.notify_all();
}

constexpr ULONG kModifiers = KC_SHIFT | KC_CTRL | KC_ALT;

}  // namespace

std::unique_ptr<display::Backend> display::CreateHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

namespace headless {

void MovePointer(int x, int y) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    // A place off the screen becomes the nearest pixel on it: x = 2000 on a screen 1024 wide gives
    // 1023.
    s.pointer.x = std::clamp(x, 0, s.screenW - 1);
    s.pointer.y = std::clamp(y, 0, s.screenH - 1);
    InputEvent ev;
    ev.kind = InputEvent::Kind::PointerMove;
    // The host under the pointer is only a proposal; PointerHost settles which host gets the
    // event.
    ev.host = display::PointerHost(s.t, s.HostAt(s.pointer.x, s.pointer.y));
    ev.x = s.pointer.x;
    ev.y = s.pointer.y;
    display::Push(s.t, ev);
    s.cv.notify_all();
}

void ButtonDown(int button) { PushButton(InputEvent::Kind::ButtonDown, button); }
void ButtonUp(int button) { PushButton(InputEvent::Kind::ButtonUp, button); }

void Click(int button, int x, int y) {
    // The press goes to wherever the pointer is, so the move has to come first. Each step takes
    // the lock for itself, so events from another thread can come between them.
    MovePointer(x, y);
    ButtonDown(button);
    ButtonUp(button);
}

void DoubleClick(int button, int x, int y) {
    // Injected back to back, the two clicks are as close in time as the
    // clock allows, well within any double-click time.
    Click(button, x, y);
    // The second press is made without another move, so the two presses have no pointer event
    // between them.
    ButtonDown(button);
    ButtonUp(button);
}

void Key(USHORT vk, ULONG kcModifiers) {
    // 0 means that the key has no character; KC_CHAR is then left out, so that a reader does not
    // take the 0 for text.
    const uint8_t ch = display::VirtualKeyChar(vk);
    // Only Shift, Ctrl and Alt are taken from the caller, so other KC_ bits such as KC_KEYUP
    // cannot get in this way.
    PushKey(KC_VIRTUALKEY | (ch ? KC_CHAR : 0) | (kcModifiers & kModifiers), ch, vk);
}

void Char(unsigned char ch, ULONG kcModifiers) {
    switch (ch) {
    // Characters with a key of their own go through Key, so that programs see the virtual key as
    // they would from a keyboard. Any other character is sent with no virtual key.
    case ' ': return Key(VK_SPACE, kcModifiers);
    case '\r':
    case '\n': return Key(VK_NEWLINE, kcModifiers);
    // Tab with Shift is a different virtual key, VK_BACKTAB, and not VK_TAB with a modifier.
    case '\t': return Key((kcModifiers & KC_SHIFT) ? VK_BACKTAB : VK_TAB, kcModifiers);
    case 8: return Key(VK_BACKSPACE, kcModifiers);
    case 27: return Key(VK_ESC, kcModifiers);
    default: PushKey(KC_CHAR | (kcModifiers & kModifiers), ch, 0);
    }
}

void Type(const std::string& text) {
    // The cast keeps characters above 127 from becoming negative where char is signed. Each byte
    // is one key press.
    for (char c : text) Char(static_cast<unsigned char>(c));
}

POINTL PointerPos() {
    std::lock_guard<std::mutex> lk(S().m);
    return S().pointer;
}

std::vector<ULONG> Bells() {
    std::lock_guard<std::mutex> lk(S().m);
    // A copy of all bells since the last reset; reading them does not clear the list.
    return S().bells;
}

bool SaveDesktopPng(const std::string& path) {
    State& s = S();
    std::vector<uint32_t> pixels;
    int w, h;
    {
        std::lock_guard<std::mutex> lk(s.m);
        w = s.screenW, h = s.screenH;
        pixels.assign(size_t(w) * h, kDesktopColour);
        // Later hosts are painted over earlier ones, so the order that Painted gives decides what
        // covers what.
        for (HostId id : display::Painted(s.t)) {
            const display::Host& host = s.t.hosts.at(id);
            if (!host.Seen()) continue;
            // A host that was never presented gets an empty picture here, and all its area is then
            // painted in the unpainted colour.
            const Picture& px = s.shown[id];
            // On a screen 768 high, a host at y = 500 that is 200 high starts at row 68. The
            // result is negative if the host reaches above the screen, and such rows are skipped
            // below.
            const int top = h - (host.y + host.cy);  // desktop row of the host's top
            for (int r = 0; r < host.cy; ++r) {
                const int row = top + r;
                if (row < 0 || row >= h) continue;
                for (int c = 0; c < host.cx; ++c) {
                    const int col = host.x + c;
                    if (col < 0 || col >= w) continue;
                    pixels[size_t(row) * w + col] =
                        (c < px.pw && r < px.ph) ? px.pixels[size_t(r) * px.pw + c] : kUnpaintedColour;
                }
            }
        }
    }
    // The file is written from the copy after the lock is released, so a slow disk does not hold
    // up the display.
    return SavePixels(pixels.data(), w, h, path);
}

bool SaveHostPng(uint64_t host, const std::string& path) {
    std::vector<uint32_t> pixels;
    int w, h;
    {
        std::lock_guard<std::mutex> lk(S().m);
        if (!display::Find(S().t, host)) return false;
        auto it = S().shown.find(host);
        // A host that exists but was never presented has no pixels to save, so this fails as an
        // unknown one does.
        if (it == S().shown.end()) return false;
        pixels = it->second.pixels;
        w = it->second.pw, h = it->second.ph;
    }
    return SavePixels(pixels.data(), w, h, path);
}

std::vector<RECTL> TakePresented(uint64_t host) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    auto it = s.presented.find(host);
    if (it == s.presented.end()) return {};
    // Copied and then cleared, not moved out, so the list keeps its room and the next PresentParts
    // need not allocate.
    std::vector<RECTL> out = it->second;
    it->second.clear();
    return out;
}

uint32_t DesktopPixel(int x, int y) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    // Off the screen the answer is 0, which is also what a black pixel gives.
    if (x < 0 || y < 0 || x >= s.screenW || y >= s.screenH) return 0;
    return s.PixelAt(x, y);
}

std::vector<HostInfo> Hosts() {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    std::vector<HostInfo> out;
    // In painting order, as in SaveDesktopPng. Hidden and iconified hosts are not filtered out
    // here but carry their state in visible and iconified.
    for (HostId id : display::Painted(s.t)) {
        const display::Host& h = s.t.hosts.at(id);
        HostInfo info;
        info.id = id;
        info.popup = h.kind == HostKind::Popup;
        info.visible = h.visible;
        info.focused = s.t.focus == id;
        info.iconified = h.iconified;
        info.x = h.x, info.y = h.y, info.cx = h.cx, info.cy = h.cy;
        info.title = h.title;
        info.icons = h.icons;
        static const char* const roles[] = {"normal", "dialog", "popup-menu", "tooltip"};
        // The role's number is the index, so the names must stay in the order of HostRole and a
        // new role needs a name here.
        info.role = roles[int(h.role)];
        info.owner = h.owner;
        out.push_back(info);
    }
    return out;
}

}  // namespace headless
}  // namespace os2
