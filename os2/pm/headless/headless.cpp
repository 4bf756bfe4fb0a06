// The headless display: host windows kept in memory on a desktop of
// OS2_PM_SCREEN, input scripted through headless.h.
//
// It behaves as the x11 back-end does on a server without a window
// manager: a host is exactly where the core puts it, a shown host goes on
// top of its layer (pop-ups above frames), a button press holds the pointer
// for its host until every button is up, and a grab sends all pointer input
// to the grabbing host. Nothing is ever lost from a host's pixels, so there
// are no Expose events. WaitInput's time-out runs on the stand-in's clock,
// so with the clock in manual mode it ends when time is advanced.
#include "headless.h"

#include <cairo.h>

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <vector>

#include "clock.h"
#include "display.h"
#include "draw.h"

namespace os2 {

namespace {

using display::HostId;
using display::HostKind;
using display::InputEvent;

constexpr uint32_t kDesktopColour = 0x008080;
constexpr uint32_t kUnpaintedColour = 0xCCCCCC;  // a host's area before it has been presented
constexpr int kMaxScreen = 8192;

struct Host {
    HostKind kind = HostKind::Frame;
    int x = 0, y = 0, cx = 0, cy = 0;
    bool visible = false;
    bool iconified = false;
    std::string title;
    int icons = 0;
    display::HostRole role = display::HostRole::Normal;
    HostId owner = 0;
    int pw = 0, ph = 0;             // size of the presented pixels
    std::vector<uint32_t> pixels;   // pw * ph, row 0 at the top, 0x??RRGGBB
    std::vector<RECTL> presented;   // the parts presented, until TakePresented
};

struct State {
    std::mutex m;
    std::condition_variable cv;
    int screenW = 1024, screenH = 768;
    std::map<HostId, Host> hosts;
    std::vector<HostId> stack;  // bottom to top, both kinds
    HostId nextId = 1;
    HostId grab = 0, focus = 0, pressHost = 0;
    unsigned buttons = 0;
    std::deque<InputEvent> queue;
    bool wake = false;
    POINTL pointer{0, 0};
    std::vector<ULONG> bells;

    // The order things are seen in: frames, then pop-ups above them.
    std::vector<HostId> Painted() const {
        std::vector<HostId> out;
        for (HostKind k : {HostKind::Frame, HostKind::Popup})
            for (HostId id : stack)
                if (hosts.at(id).kind == k) out.push_back(id);
        return out;
    }
    HostId HostAt(int x, int y) const {
        const std::vector<HostId> order = Painted();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const Host& h = hosts.at(*it);
            if (h.visible && !h.iconified && x >= h.x && x < h.x + h.cx && y >= h.y && y < h.y + h.cy) return *it;
        }
        return 0;
    }
    HostId PointerHost() const {
        if (buttons && pressHost) return pressHost;
        if (grab) return grab;
        return HostAt(pointer.x, pointer.y);
    }
    void Push(InputEvent ev) {
        ev.timeMs = clock::NowMs();
        queue.push_back(ev);
        cv.notify_all();
    }
    void PushFocus(InputEvent::Kind kind, HostId host) {
        InputEvent ev;
        ev.kind = kind;
        ev.host = host;
        Push(ev);
    }
    void Raise(HostId id) {
        stack.erase(std::remove(stack.begin(), stack.end(), id), stack.end());
        stack.push_back(id);
    }
    // A host that can no longer be seen loses focus and grab, as an unmapped X window does.
    void Hidden(HostId id, bool gone) {
        if (focus == id) {
            if (!gone) PushFocus(InputEvent::Kind::FocusOut, id);
            focus = 0;
        }
        if (grab == id) grab = 0;
        if (pressHost == id) pressHost = 0;
    }
    uint32_t PixelAt(int x, int y) const {
        const std::vector<HostId> order = Painted();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const Host& h = hosts.at(*it);
            if (!h.visible || h.iconified || x < h.x || x >= h.x + h.cx || y < h.y || y >= h.y + h.cy) continue;
            const int hx = x - h.x, hrow = h.y + h.cy - 1 - y;  // row from the host's top
            if (hx < h.pw && hrow < h.ph) return h.pixels[size_t(hrow) * h.pw + hx] & 0xFFFFFF;
            return kUnpaintedColour;
        }
        return kDesktopColour;
    }
};

State& S() {
    static State* const state = new State;  // outlives every thread that may still inject
    return *state;
}

bool SavePixels(const uint32_t* pixels, int w, int h, const std::string& path) {
    if (w <= 0 || h <= 0) return false;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_surface_flush(s);
    uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    for (int row = 0; row < h; ++row) std::memcpy(data + size_t(row) * stride, pixels + size_t(row) * w, size_t(w) * 4);
    cairo_surface_mark_dirty(s);
    const bool ok = cairo_surface_write_to_png(s, path.c_str()) == CAIRO_STATUS_SUCCESS;
    cairo_surface_destroy(s);
    return ok;
}

// "WIDTHxHEIGHT", each a whole number from 1 to kMaxScreen.
bool ParseScreen(const std::string& text, int& w, int& h) {
    const size_t x = text.find_first_of("xX");
    if (x == std::string::npos || x == 0 || x + 1 >= text.size()) return false;
    auto number = [](const std::string& s, int& out) {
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
        if (env && *env && !ParseScreen(env, w, h)) {
            error = std::string("OS2_PM_SCREEN=\"") + env + "\" is not WIDTHxHEIGHT (two whole numbers from 1 to " +
                    std::to_string(kMaxScreen) + ", e.g. 1024x768)";
            return false;
        }
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        s.screenW = w;
        s.screenH = h;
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

    HostId CreateHost(HostKind kind, int x, int y, int cx, int cy) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        const HostId id = s.nextId++;
        Host& h = s.hosts[id];
        h.kind = kind;
        h.x = x, h.y = y, h.cx = std::max(0, cx), h.cy = std::max(0, cy);
        s.stack.push_back(id);
        return id;
    }
    void DestroyHost(HostId id) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        if (!s.hosts.erase(id)) return;
        s.stack.erase(std::remove(s.stack.begin(), s.stack.end(), id), s.stack.end());
        s.Hidden(id, true);
    }
    void ShowHost(HostId id, bool show) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.hosts.find(id);
        if (it == s.hosts.end()) return;
        Host& h = it->second;
        if (show) {
            if (!h.visible || h.iconified) s.Raise(id);
            h.visible = true;
            h.iconified = false;
        } else if (h.visible) {
            h.visible = false;
            s.Hidden(id, false);
        }
    }
    void MoveHost(HostId id, int x, int y, int cx, int cy) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.hosts.find(id);
        if (it == s.hosts.end()) return;
        it->second.x = x, it->second.y = y, it->second.cx = std::max(0, cx), it->second.cy = std::max(0, cy);
    }
    void RaiseHost(HostId id) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        if (s.hosts.count(id)) s.Raise(id);
    }
    void SetHostRole(HostId id, display::HostRole role, HostId owner) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        if (auto it = s.hosts.find(id); it != s.hosts.end()) it->second.role = role, it->second.owner = owner;
    }
    void ActivateHost(HostId id) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.hosts.find(id);
        if (it == s.hosts.end()) return;
        it->second.iconified = false;
        s.Raise(id);
        if (s.focus == id) return;
        if (s.focus) s.PushFocus(InputEvent::Kind::FocusOut, s.focus);
        s.focus = id;
        s.PushFocus(InputEvent::Kind::FocusIn, id);
    }
    void IconifyHost(HostId id) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.hosts.find(id);
        if (it == s.hosts.end() || it->second.iconified) return;
        it->second.iconified = true;
        s.Hidden(id, false);
    }
    void SetTitle(HostId id, const std::string& utf8) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        if (auto it = s.hosts.find(id); it != s.hosts.end()) it->second.title = utf8;
    }
    void SetIcon(HostId id, const std::vector<display::IconImage>& images) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        if (auto it = s.hosts.find(id); it != s.hosts.end()) it->second.icons = int(images.size());
    }
    void GrabPointer(HostId id, bool grab) override {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        if (grab) {
            auto it = s.hosts.find(id);
            if (it != s.hosts.end() && it->second.visible) s.grab = id;
        } else if (s.grab == id || id == 0) {
            s.grab = 0;
        }
    }

    // Each part on its own, as a display that puts the parts does: what
    // lies between them keeps the pixels presented before.
    void PresentParts(HostId id, const draw::Surface& surface, const RECTL* parts, size_t n) override {
        {
            State& s = S();
            std::lock_guard<std::mutex> lk(s.m);
            auto it = s.hosts.find(id);
            if (it == s.hosts.end()) return;
            // the latest parts, kept in room taken once (a refresh allocates nothing)
            constexpr size_t kKept = 256;
            std::vector<RECTL>& kept = it->second.presented;
            if (kept.capacity() < kKept) kept.reserve(kKept);
            for (size_t i = 0; i < n; ++i) {
                if (kept.size() == kKept) kept.clear();  // nobody is looking
                kept.push_back(parts[i]);
            }
        }
        for (size_t i = 0; i < n; ++i) Present(id, surface, parts[i]);
    }

    void Present(HostId id, const draw::Surface& surface, const RECTL& dirty) override {
        const int w = surface.DeviceWidth(), hgt = surface.DeviceHeight();  // its scale is 1
        const uint8_t* data = surface.Data();
        const int stride = surface.Stride();
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        auto it = s.hosts.find(id);
        if (it == s.hosts.end()) return;
        Host& h = it->second;
        int left = 0, right = w, top = 0, bottom = hgt;  // rows from the top
        if (h.pw == w && h.ph == hgt) {
            left = std::clamp<int>(dirty.xLeft, 0, w);
            right = std::clamp<int>(dirty.xRight, 0, w);
            top = std::clamp<int>(hgt - dirty.yTop, 0, hgt);
            bottom = std::clamp<int>(hgt - dirty.yBottom, 0, hgt);
        } else {
            h.pw = w, h.ph = hgt;
            h.pixels.assign(size_t(w) * hgt, kUnpaintedColour);
        }
        if (right <= left) return;
        for (int row = top; row < bottom; ++row)
            std::memcpy(&h.pixels[size_t(row) * w + left], data + size_t(row) * stride + size_t(left) * 4,
                        size_t(right - left) * 4);
    }

    bool WaitInput(InputEvent& ev, int timeoutMs) override {
        State& s = S();
        std::unique_lock<std::mutex> lk(s.m);
        if (timeoutMs != 0) {
            const uint64_t deadline = timeoutMs < 0 ? clock::kForever : clock::NowMs() + uint64_t(timeoutMs);
            clock::WaitUntil(lk, s.cv, deadline, [&] { return !s.queue.empty() || s.wake; });
        }
        if (!s.queue.empty()) {
            ev = s.queue.front();
            s.queue.pop_front();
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

    void Reset() {
        State& s = S();
        std::lock_guard<std::mutex> lk(s.m);
        s.hosts.clear();
        s.stack.clear();
        s.grab = s.focus = s.pressHost = 0;
        s.buttons = 0;
        s.queue.clear();
        s.wake = false;
        s.bells.clear();
    }
    void Bell(ULONG type) override {
        std::lock_guard<std::mutex> lk(S().m);
        S().bells.push_back(type);
    }
};

void PushButton(InputEvent::Kind kind, int button) {
    if (button < 1 || button > 3) return;
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    const unsigned bit = 1u << button;
    if (kind == InputEvent::Kind::ButtonDown) {
        if (!s.buttons) s.pressHost = s.grab ? s.grab : s.HostAt(s.pointer.x, s.pointer.y);
        s.buttons |= bit;
    }
    InputEvent ev;
    ev.kind = kind;
    ev.host = s.PointerHost();
    ev.x = s.pointer.x;
    ev.y = s.pointer.y;
    ev.button = button;
    if (kind == InputEvent::Kind::ButtonUp) {
        s.buttons &= ~bit;
        if (!s.buttons) s.pressHost = 0;
    }
    s.Push(ev);
}

void PushKey(ULONG fs, uint8_t ch, USHORT vk) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    InputEvent ev;
    ev.kind = InputEvent::Kind::Key;
    ev.host = s.focus;
    ev.fs = fs;
    ev.ch = ch;
    ev.vk = vk;
    s.Push(ev);
    ev.fs = fs | KC_KEYUP;
    s.Push(ev);
}


constexpr ULONG kModifiers = KC_SHIFT | KC_CTRL | KC_ALT;

}  // namespace

std::unique_ptr<display::Backend> display::CreateHeadlessBackend() { return std::make_unique<HeadlessBackend>(); }

namespace headless {

void MovePointer(int x, int y) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    s.pointer.x = std::clamp(x, 0, s.screenW - 1);
    s.pointer.y = std::clamp(y, 0, s.screenH - 1);
    InputEvent ev;
    ev.kind = InputEvent::Kind::PointerMove;
    ev.host = s.PointerHost();
    ev.x = s.pointer.x;
    ev.y = s.pointer.y;
    s.Push(ev);
}

void ButtonDown(int button) { PushButton(InputEvent::Kind::ButtonDown, button); }
void ButtonUp(int button) { PushButton(InputEvent::Kind::ButtonUp, button); }

void Click(int button, int x, int y) {
    MovePointer(x, y);
    ButtonDown(button);
    ButtonUp(button);
}

void DoubleClick(int button, int x, int y) {
    // Injected back to back, the two clicks are as close in time as the
    // clock allows, well within any double-click time.
    Click(button, x, y);
    ButtonDown(button);
    ButtonUp(button);
}

void Key(USHORT vk, ULONG kcModifiers) {
    const uint8_t ch = display::VirtualKeyChar(vk);
    PushKey(KC_VIRTUALKEY | (ch ? KC_CHAR : 0) | (kcModifiers & kModifiers), ch, vk);
}

void Char(unsigned char ch, ULONG kcModifiers) {
    switch (ch) {
    case ' ': return Key(VK_SPACE, kcModifiers);
    case '\r':
    case '\n': return Key(VK_NEWLINE, kcModifiers);
    case '\t': return Key((kcModifiers & KC_SHIFT) ? VK_BACKTAB : VK_TAB, kcModifiers);
    case 8: return Key(VK_BACKSPACE, kcModifiers);
    case 27: return Key(VK_ESC, kcModifiers);
    default: PushKey(KC_CHAR | (kcModifiers & kModifiers), ch, 0);
    }
}

void Type(const std::string& text) {
    for (char c : text) Char(static_cast<unsigned char>(c));
}

POINTL PointerPos() {
    std::lock_guard<std::mutex> lk(S().m);
    return S().pointer;
}

std::vector<ULONG> Bells() {
    std::lock_guard<std::mutex> lk(S().m);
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
        for (HostId id : s.Painted()) {
            const Host& host = s.hosts.at(id);
            if (!host.visible || host.iconified) continue;
            const int top = h - (host.y + host.cy);  // desktop row of the host's top
            for (int r = 0; r < host.cy; ++r) {
                const int row = top + r;
                if (row < 0 || row >= h) continue;
                for (int c = 0; c < host.cx; ++c) {
                    const int col = host.x + c;
                    if (col < 0 || col >= w) continue;
                    pixels[size_t(row) * w + col] =
                        (c < host.pw && r < host.ph) ? host.pixels[size_t(r) * host.pw + c] : kUnpaintedColour;
                }
            }
        }
    }
    return SavePixels(pixels.data(), w, h, path);
}

bool SaveHostPng(uint64_t host, const std::string& path) {
    std::vector<uint32_t> pixels;
    int w, h;
    {
        std::lock_guard<std::mutex> lk(S().m);
        auto it = S().hosts.find(host);
        if (it == S().hosts.end()) return false;
        pixels = it->second.pixels;
        w = it->second.pw, h = it->second.ph;
    }
    return SavePixels(pixels.data(), w, h, path);
}

std::vector<RECTL> TakePresented(uint64_t host) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    auto it = s.hosts.find(host);
    if (it == s.hosts.end()) return {};
    std::vector<RECTL> out = it->second.presented;
    it->second.presented.clear();
    return out;
}

uint32_t DesktopPixel(int x, int y) {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    if (x < 0 || y < 0 || x >= s.screenW || y >= s.screenH) return 0;
    return s.PixelAt(x, y);
}

std::vector<HostInfo> Hosts() {
    State& s = S();
    std::lock_guard<std::mutex> lk(s.m);
    std::vector<HostInfo> out;
    for (HostId id : s.Painted()) {
        const Host& h = s.hosts.at(id);
        HostInfo info;
        info.id = id;
        info.popup = h.kind == HostKind::Popup;
        info.visible = h.visible;
        info.focused = s.focus == id;
        info.iconified = h.iconified;
        info.x = h.x, info.y = h.y, info.cx = h.cx, info.cy = h.cy;
        info.title = h.title;
        info.icons = h.icons;
        static const char* const roles[] = {"normal", "dialog", "popup-menu", "tooltip"};
        info.role = roles[int(h.role)];
        info.owner = h.owner;
        out.push_back(info);
    }
    return out;
}

}  // namespace headless
}  // namespace os2
