// The terminal display: the desktop drawn in character cells in the
// terminal the program runs in, keys and the mouse read from it.
//
// Start here: Open takes the terminal (terminal.h: raw mode, alternate
// screen, every way out puts it back). Present keeps the window's scene from
// the surface's drawing log, paints the host's cells through its cell map
// (cells.h) and sends the changed cells of the screen, one frame at a time:
// none while the terminal is behind. WaitInput sleeps in poll on the
// terminal (also for room to write), a signal pipe (SIGWINCH, SIGCONT,
// SIGTSTP) and the wake pipe.
//
// The desktop is the terminal's size, never less than 80 by 24 cells: a
// smaller terminal shows its top-left part, windows that do not fit are
// cut off at its edges.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "os2/pm/tty/cells.h"
#include "os2/dos/clock.h"
#include "os2/pm/display.h"
#include "os2/pm/draw.h"
#include "os2/pm/hosts.h"
#include "os2/pm/tty/keys.h"
#include "os2/pm/tty/terminal.h"

namespace os2 {

namespace {

using display::HostId;
using display::HostKind;
using display::InputEvent;
using tty::Cell;
using tty::Grid;
using tty::kCellH;
using tty::kCellW;

constexpr uint32_t kDesktopColour = 0x008080;
constexpr uint32_t kUnpaintedColour = 0xCCCCCC;
constexpr int kMinCols = 80, kMinRows = 24;
constexpr int kEscapeMs = 30;  // how long a lone ESC waits for the rest of a key sequence

int FloorDiv(int a, int b) { return a >= 0 ? a / b : -((-a + b - 1) / b); }

// ---------------------------------------------------------------- the back-end

// A host's cells.
struct View {
    std::vector<draw::DrawOp> scene;  // the drawing its cells show
    tty::CellMap map;
    Grid grid;
    int pw = 0, ph = 0;  // size of the surface last presented
};

// The op's part of the surface.
RECTL Bounds(const draw::DrawOp& op) {
    RECTL r = op.r;
    if (op.kind == draw::DrawOp::Kind::Text)
        r = RECTL{op.r.xLeft, op.r.yBottom - op.descent, op.r.xLeft + (op.pos.empty() ? 0 : op.pos.back()),
                  op.r.yBottom + op.ascent};
    return RECTL{std::max(r.xLeft, op.clip.xLeft), std::max(r.yBottom, op.clip.yBottom),
                 std::min(r.xRight, op.clip.xRight), std::min(r.yTop, op.clip.yTop)};
}

bool Within(const RECTL& in, const RECTL& out) {
    return in.xLeft >= out.xLeft && in.xRight <= out.xRight && in.yBottom >= out.yBottom && in.yTop <= out.yTop;
}

class TtyBackend final : public display::Backend {
public:
    // A fresh start of the stand-in (tests) gives the terminal back.
    ~TtyBackend() override {
        tty::GiveBackTerminal();
        for (int fd : {wake_[0], wake_[1]})
            if (fd >= 0) close(fd);
    }

    const char* Name() const override { return "tty"; }
    bool WantsDrawingLog() const override { return true; }  // its cells are laid out from the log

    bool Open(std::string& error) override {
        if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
            error = std::string("cannot make a pipe: ") + std::strerror(errno);
            return false;
        }
        const int fd = tty::TakeTerminal(error);
        if (fd < 0) return false;
        fd_ = fd;
        parser_ = tty::InputParser(tty::InputCharset());
        mode_ = tty::ModeFromEnvironment(std::getenv("COLORTERM"), std::getenv("TERM"));
        QuerySize(fd);
        return true;
    }

    int ScreenWidth() override {
        std::lock_guard<std::mutex> lk(m_);
        return deskCols_ * kCellW;
    }
    int ScreenHeight() override {
        std::lock_guard<std::mutex> lk(m_);
        return deskRows_ * kCellH;
    }

    HostId CreateHost(HostKind kind, int x, int y, int cx, int cy) override {
        std::lock_guard<std::mutex> lk(m_);
        return display::Create(table_, kind, x, y, cx, cy);
    }
    void DestroyHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        if (!display::Destroy(table_, id)) return;
        views_.erase(id);
        ShowLocked();
    }
    void ShowHost(HostId id, bool show) override {
        std::lock_guard<std::mutex> lk(m_);
        display::Host* h = display::Find(table_, id);
        if (!h) return;
        const bool appears = show && !h->visible;
        display::Show(table_, id, show);
        if (appears && h->kind == HostKind::Frame) KeepOnDesktopLocked(id, *h);
        ShowLocked();
    }
    void MoveHost(HostId id, int x, int y, int cx, int cy) override {
        std::lock_guard<std::mutex> lk(m_);
        display::Host* h = display::Find(table_, id);
        if (!h) return;
        display::Move(table_, id, x, y, cx, cy);
        if (h->visible && h->kind == HostKind::Frame) KeepOnDesktopLocked(id, *h);
        ShowLocked();
    }
    void RaiseHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        display::Raise(table_, id);
        ShowLocked();
    }
    void SetHostRole(HostId id, display::HostRole role, HostId owner) override {
        std::lock_guard<std::mutex> lk(m_);
        if (display::Host* h = display::Find(table_, id)) h->role = role, h->owner = owner;
    }
    void StackHosts(const std::vector<HostId>& bottomToTop) override {
        std::lock_guard<std::mutex> lk(m_);
        display::Stack(table_, bottomToTop);
        ShowLocked();
    }
    void ActivateHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        display::Activate(table_, id);
        ShowLocked();
    }
    bool HasFocus(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        return table_.focus == id;
    }
    void IconifyHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        display::Iconify(table_, id);  // a terminal has no task list: it is simply not shown
        ShowLocked();
    }
    void GrabPointer(HostId id, bool grab) override {
        std::lock_guard<std::mutex> lk(m_);
        display::Grab(table_, id, grab);
    }

    void Present(HostId id, const draw::Surface& surface, const RECTL& dirty) override {
        std::vector<draw::DrawOp> ops = surface.TakeOps();
        std::lock_guard<std::mutex> lk(m_);
        if (!display::Find(table_, id)) return;
        View& h = views_[id];
        const int w = surface.Width(), hgt = surface.Height();
        const bool whole = h.pw != w || h.ph != hgt ||
                           (dirty.xLeft <= 0 && dirty.yBottom <= 0 && dirty.xRight >= w && dirty.yTop >= hgt);
        if (whole) {
            h.scene = std::move(ops);
        } else {
            // what the repaint drew over is gone: ops under a new opaque one, and a group's or frame's lines drawn again
            for (const draw::DrawOp& fresh : ops) {
                using K = draw::DrawOp::Kind;
                const bool again = fresh.kind == K::Group || fresh.kind == K::Frame;
                if (fresh.kind == K::Text) continue;
                const RECTL over = Bounds(fresh);
                std::erase_if(h.scene, [&](const draw::DrawOp& op) {
                    const RECTL b = Bounds(op);
                    if (!Within(b, dirty)) return false;
                    if (again) return op.kind == fresh.kind && Within(b, over) && Within(over, b);
                    return Within(b, over);
                });
            }
            h.scene.insert(h.scene.end(), ops.begin(), ops.end());
        }
        constexpr size_t kMaxScene = 1 << 14;
        if (h.scene.size() > kMaxScene) h.scene.erase(h.scene.begin(), h.scene.end() - kMaxScene / 2);
        h.pw = w, h.ph = hgt;
        h.map = tty::MapCells(h.scene, w, hgt, cols_, rows_);
        tty::Paint(h.grid, h.scene, h.map);
        ShowLocked();
    }

    bool WaitInput(InputEvent& ev, int timeoutMs) override {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            if (TakeQueued(ev)) return true;
            if (woken_ && timeoutMs != 0) {  // a look leaves the wake for the next wait
                woken_ = false;
                return false;
            }
            const bool escape = parser_.Pending();
            // the terminal also when it can take more of what it is behind with
            const short out = tty::Behind() ? POLLOUT : 0;
            struct pollfd fds[3] = {
                {fd_, short(POLLIN | out), 0}, {tty::SignalPipe(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            const int n = poll(fds, 3, PollTimeout(timeoutMs, start, escape));
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ev = Simple(InputEvent::Kind::DisplayLost, 0);
                return true;
            }
            if (n == 0) {
                if (!escape || timeoutMs == 0) return false;
                EscapeAlone();
                continue;
            }
            if (fds[2].revents) DrainWake();
            if (fds[1].revents) ReadSignals();
            if ((fds[0].revents & POLLOUT) && tty::Flush()) ShowHeld();
            if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) && !ReadTerminal()) {
                ev = Simple(InputEvent::Kind::DisplayLost, 0);
                return true;
            }
        }
    }
    void Wake() override {
        const char c = 1;
        (void)!write(wake_[1], &c, 1);
    }

    POINTL PointerPos() override {
        std::lock_guard<std::mutex> lk(m_);
        return pointer_;
    }
    void Bell(ULONG type) override {
        (void)type;
        tty::Bell();
    }

private:
    static InputEvent Simple(InputEvent::Kind kind, HostId host) {
        InputEvent ev;
        ev.kind = kind;
        ev.host = host;
        return ev;
    }

    // ---------------------------------------------------------------- waiting for input

    // The keys and mouse reports read so far turned into events; the first
    // of those queued.
    bool TakeQueued(InputEvent& ev) {
        std::lock_guard<std::mutex> lk(m_);
        tty::TermEvent te;
        while (parser_.Next(te)) TranslateLocked(te);
        if (table_.queue.empty()) return false;
        ev = table_.queue.front();
        table_.queue.pop_front();
        return true;
    }

    // What is left of the wait, shortened while a lone ESC may still be
    // the start of a key sequence.
    static int PollTimeout(int timeoutMs, std::chrono::steady_clock::time_point start, bool escape) {
        int wait = timeoutMs;
        if (timeoutMs > 0) {
            const auto spent =
                std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start)
                    .count();
            wait = int(std::max<long long>(0, timeoutMs - spent));
        }
        if (escape && timeoutMs != 0 && (wait < 0 || wait > kEscapeMs)) wait = kEscapeMs;
        return wait;
    }

    // Nothing followed the ESC: it was the Esc key.
    void EscapeAlone() {
        std::lock_guard<std::mutex> lk(m_);
        parser_.Flush();
    }

    void DrainWake() {
        char buf[64];
        while (read(wake_[0], buf, sizeof buf) > 0) {
        }
        woken_ = true;
    }

    void ReadSignals() {
        char buf[64];
        bool resized = false, cont = false;
        ssize_t k;
        while ((k = read(tty::SignalPipe(), buf, sizeof buf)) > 0) {
            for (ssize_t i = 0; i < k; ++i) {
                if (buf[i] == char(SIGTSTP)) tty::StopForTheShell();  // back once continued
                cont |= buf[i] == char(SIGCONT) || buf[i] == char(SIGTSTP);
                resized |= buf[i] == char(SIGWINCH);
            }
        }
        if (resized || cont) Resized(cont);
    }

    // The terminal has caught up: what was held back now.
    void ShowHeld() {
        std::lock_guard<std::mutex> lk(m_);
        if (held_) ShowLocked();
    }

    // What the terminal sent, to the parser; false when the terminal is gone.
    bool ReadTerminal() {
        char buf[4096];
        const ssize_t k = read(fd_, buf, sizeof buf);
        if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN)) {
            tty::RestoreTerminal();  // the terminal is gone: say so once it is back, if it ever is
            return false;
        }
        if (k > 0) {
            std::lock_guard<std::mutex> lk(m_);
            parser_.Feed(buf, size_t(k));
        }
        return true;
    }

    void QuerySize(int fd) {
        struct winsize ws{};
        int cols = 80, rows = 24;
        if (ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0 && ws.ws_row > 0) cols = ws.ws_col, rows = ws.ws_row;
        std::lock_guard<std::mutex> lk(m_);
        cols_ = std::min(cols, 1000), rows_ = std::min(rows, 1000);
        deskCols_ = std::max(cols_, kMinCols), deskRows_ = std::max(rows_, kMinRows);
    }

    // A new size (or the terminal back after a stop): everything is written again.
    void Resized(bool continued) {
        if (continued && !tty::RetakeTerminal()) return;  // continued in the background
        QuerySize(fd_);
        std::lock_guard<std::mutex> lk(m_);
        // a lower desktop would leave title bars above its top
        for (auto& [id, host] : table_.hosts)
            if (host.visible && host.kind == HostKind::Frame) KeepOnDesktopLocked(id, host);
        for (auto& [id, h] : views_) {
            if (!h.grid.cols) continue;
            h.map = tty::MapCells(h.scene, h.pw, h.ph, cols_, rows_);  // the terminal's size bounds the map
            tty::Paint(h.grid, h.scene, h.map);
        }
        shown_ = Grid{};
        ShowLocked();
    }

    // As a window manager does: a frame shown, moved or grown past the
    // desktop's top or right edge comes back within it, top-left first.
    void KeepOnDesktopLocked(HostId id, display::Host& h) {
        const int right = deskCols_ * kCellW, top = deskRows_ * kCellH;
        const int x = h.x + h.cx > right ? std::max(0, right - h.cx) : h.x;
        const int y = h.y + h.cy > top ? top - h.cy : h.y;  // a window taller than the desktop keeps its top
        if (x == h.x && y == h.y) return;
        h.x = x, h.y = y;
        InputEvent ev = Simple(InputEvent::Kind::Moved, id);
        ev.x = x, ev.y = y;
        display::Push(table_, ev);
    }

    // Where a host's cells start on the screen: the cell holding the pixel
    // a pointer report in the host's first cell stands for (see Pointer).
    // A window given more cells than its pixels make, or fitted to the
    // terminal, stays on it.
    void Place(HostId id, int& col, int& row) const {
        const display::Host& h = table_.hosts.at(id);
        const int top = deskRows_ * kCellH - (h.y + h.cy);
        col = FloorDiv(h.x + kCellW / 2 - 1, kCellW);
        row = FloorDiv(top + kCellH / 2, kCellH);
        const View* v = ViewOf(id);
        const bool kept = v && (v->map.fitted || Cols(id) * kCellW > h.cx + kCellW);
        if (kept && col + Cols(id) > cols_) col = std::max(0, cols_ - Cols(id));
        if (v && v->map.fitted && row + Rows(id) > rows_) row = std::max(0, rows_ - Rows(id));
    }
    // A host's view, once presented.
    const View* ViewOf(HostId id) const {
        auto it = views_.find(id);
        return it != views_.end() && it->second.grid.cols ? &it->second : nullptr;
    }
    // Cells across and down a host: its map's once presented.
    int Cols(HostId id) const {
        const View* v = ViewOf(id);
        return v ? v->grid.cols : (table_.hosts.at(id).cx + kCellW - 1) / kCellW;
    }
    int Rows(HostId id) const {
        const View* v = ViewOf(id);
        return v ? v->grid.rows : (table_.hosts.at(id).cy + kCellH - 1) / kCellH;
    }
    HostId HostAtLocked(int col, int row) const {
        return display::TopmostAt(table_, [&](HostId id, const display::Host&) {
            int c, r;
            Place(id, c, r);
            return col >= c && row >= r && col < c + Cols(id) && row < r + Rows(id);
        });
    }

    // Lays the hosts over the desktop and writes what changed; nothing
    // while the terminal has not taken the last of it (then once it has).
    void ShowLocked() {
        held_ = tty::Behind();
        if (held_) return;
        Cell desk;
        desk.bg = kDesktopColour;
        screen_.Resize(cols_, rows_, desk);
        for (HostId id : display::Painted(table_)) {
            if (!table_.hosts.at(id).Seen()) continue;
            int c0, r0;
            Place(id, c0, r0);
            const int hc = Cols(id), hr = Rows(id);
            static const Grid none;
            const Grid& grid = ViewOf(id) ? ViewOf(id)->grid : none;
            Cell unpainted;
            unpainted.bg = kUnpaintedColour;
            for (int r = 0; r < hr; ++r) {
                const int sr = r0 + r;
                if (sr < 0 || sr >= rows_) continue;
                for (int c = 0; c < hc; ++c) {
                    const int sc = c0 + c;
                    if (sc < 0 || sc >= cols_) continue;
                    screen_.At(sc, sr) = (c < grid.cols && r < grid.rows) ? grid.At(c, r) : unpainted;
                }
            }
        }
        const std::string bytes = tty::Render(screen_, shown_, mode_);
        if (!bytes.empty()) tty::Send(bytes);
    }

    // A pointer report's cell as a desktop point: the middle of the cell.
    POINTL Pointer(int col, int row) const {
        return POINTL{col * kCellW + kCellW / 2, deskRows_ * kCellH - 1 - (row * kCellH + kCellH / 2)};
    }

    void TranslateLocked(const tty::TermEvent& te) {
        if (te.type == tty::TermEvent::Type::Mouse) return Mouse(te);
        const bool menu = te.vk == tty::kMenuKey || (te.vk == VK_F10 && (te.fs & KC_SHIFT));
        if (menu) return MenuKey();
        display::Key(table_, te.fs, te.ch, te.vk);  // a terminal tells presses only: the release follows
    }

    // Shift+F10 and the Menu key: button 2 in the middle of the active
    // window, as desktop programs open their menu at the keyboard's place
    // and not at the pointer's (which may rest on a title bar, where a
    // right click opens nothing).
    void MenuKey() {
        const display::Host* h = display::Find(table_, table_.focus);
        if (!h || !h->visible) return;
        const POINTL at{h->x + h->cx / 2, h->y + h->cy / 2};
        for (auto kind : {InputEvent::Kind::ButtonDown, InputEvent::Kind::ButtonUp})
            display::Button(table_, kind, 2, table_.focus, at.x, at.y);
    }

    void Mouse(const tty::TermEvent& te) {
        pointer_ = Pointer(te.col, te.row);
        const HostId under = HostAtLocked(te.col, te.row);
        // Over a host, or held by one: the pixel its map says the cell stands for.
        const HostId held = display::PointerHost(table_, under);
        if (const View* v = ViewOf(held)) {
            const display::Host& h = table_.hosts.at(held);
            int c0, r0;
            Place(held, c0, r0);
            const POINTL p = v->map.ToPixel(te.col - c0, te.row - r0);
            pointer_ = POINTL{h.x + p.x, h.y + p.y};
        }
        if (te.press || te.release) {
            display::Button(table_, te.press ? InputEvent::Kind::ButtonDown : InputEvent::Kind::ButtonUp, te.button,
                            under, pointer_.x, pointer_.y);
            return;
        }
        InputEvent ev;
        ev.kind = InputEvent::Kind::PointerMove;
        ev.host = held;
        ev.x = pointer_.x, ev.y = pointer_.y;
        display::Push(table_, ev);
    }

    std::mutex m_;
    int fd_ = -1;
    bool held_ = false;  // a screen not written because the terminal was behind
    int wake_[2] = {-1, -1};
    bool woken_ = false;  // the input thread's only
    tty::ColourMode mode_ = tty::ColourMode::Basic8;
    int cols_ = 80, rows_ = 24, deskCols_ = 80, deskRows_ = 24;
    display::HostTable table_;
    std::map<HostId, View> views_;  // what each host's cells show
    POINTL pointer_{0, 0};
    tty::InputParser parser_;
    Grid screen_, shown_;
};

}  // namespace

std::unique_ptr<display::Backend> display::CreateTtyBackend() { return std::make_unique<TtyBackend>(); }

}  // namespace os2
