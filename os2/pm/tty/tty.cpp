// The terminal display: the desktop drawn in character cells in the
// terminal the program runs in, keys and the mouse read from it.
//
// Start here: Open takes the terminal (terminal.h: raw mode, alternate screen,
// every way out puts it back). Present lays the surface's
// drawing log on the host's cells (cells.h) and writes the changed cells
// of the screen in one write. WaitInput sleeps in poll on the terminal, a
// signal pipe (SIGWINCH, SIGCONT, SIGTSTP) and the wake pipe.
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

#include "cells.h"
#include "clock.h"
#include "display.h"
#include "draw.h"
#include "keys.h"
#include "terminal.h"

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

// A menu's items and accelerators are measured in a proportional face
// too, and a character takes a whole cell: the menu gets columns of pixels
// put in where its accelerators start and after its texts, so that each
// text has its cells and a blank one before the next text or the border.
struct Gaps {
    int at[2] = {0, 0}, add[2] = {0, 0};  // add pixels before the pixel at, in order
    int Width() const { return add[0] + add[1]; }
    LONG Map(LONG v) const { return v + (v >= at[0] ? add[0] : 0) + (v >= at[1] ? add[1] : 0); }
    int Unmap(int u) const {
        int offset = 0;
        for (int i = 0; i < 2; ++i) {
            if (u < at[i] + offset) return u - offset;
            if (u < at[i] + offset + add[i]) return at[i];
            offset += add[i];
        }
        return u - offset;
    }
};

struct Host {
    HostKind kind = HostKind::Frame;
    int x = 0, y = 0, cx = 0, cy = 0;
    bool visible = false;
    bool iconified = false;
    display::HostRole role = display::HostRole::Normal;
    Grid grid;
    int pw = 0, ph = 0;  // size of the surface last presented
    int wide = 0;        // the pixels its cells stand for across (a tip may be widened)
    int pad = 0;         // a menu's rows of items start one row below its top border (pixels added top and bottom)
    Gaps gaps;           // a menu's columns put in (wide is pw and their width)
};

// A log of a whole repaint starts from a fill of the whole surface; one of
// a part of it does not, and the width found from the last whole one stays.
bool FillsTheSurface(const std::vector<draw::DrawOp>& ops, int w, int h) {
    return !ops.empty() && ops[0].kind == draw::DrawOp::Kind::Fill && ops[0].r.xLeft <= 0 && ops[0].r.xRight >= w &&
           ops[0].r.yBottom <= 0 && ops[0].r.yTop >= h;
}

// A tip's text is measured in a proportional face and needs more cells
// than its pixels give: the width that lets its longest line end a cell
// before the edge.
int TipWidth(const std::vector<draw::DrawOp>& ops, int w, int h, int current) {
    if (!FillsTheSurface(ops, w, h)) return current ? current : w;
    int wide = w;
    for (const draw::DrawOp& op : ops)
        if (op.kind == draw::DrawOp::Kind::Text && !op.fixed && !op.text.empty())
            wide = std::max<int>(wide, (FloorDiv(op.r.xLeft + kCellW / 2, kCellW) + int(op.text.size()) + 1) * kCellW);
    return wide;
}

// The gaps a menu needs, from a log of all of it.
Gaps MenuGaps(const std::vector<draw::DrawOp>& ops, int w) {
    auto texts = [&](auto&& each) {
        for (const draw::DrawOp& op : ops)
            if (op.kind == draw::DrawOp::Kind::Text && !op.fixed && !op.text.empty()) each(op);
    };
    auto cells = [](const draw::DrawOp& op) { return int(op.text.size()) + 2; };  // its own, a blank, rounding
    auto up = [](int px) { return (std::max(0, px) + kCellW - 1) / kCellW * kCellW; };
    Gaps g;
    // where the accelerators start: the first text of a row that has another before it
    int column = w;
    texts([&](const draw::DrawOp& b) {
        texts([&](const draw::DrawOp& a) {
            if (a.r.yBottom == b.r.yBottom && a.r.xLeft < b.r.xLeft) column = std::min<int>(column, b.r.xLeft);
        });
    });
    int add = 0, end = 0;
    texts([&](const draw::DrawOp& a) {
        end = std::max<int>(end, a.r.xRight);
        texts([&](const draw::DrawOp& b) {
            if (a.r.yBottom == b.r.yBottom && a.r.xLeft < column && b.r.xLeft >= column)
                add = std::max<int>(add, a.r.xLeft + cells(a) * kCellW - b.r.xLeft);
        });
    });
    g.at[0] = column, g.add[0] = column < w ? up(add) : 0;
    g.at[1] = std::max(column, std::min(end, w - 1));
    int right = 0;
    texts([&](const draw::DrawOp& a) { right = std::max<int>(right, g.Map(a.r.xLeft) + (cells(a) + 1) * kCellW); });
    g.add[1] = up(right - (w + g.add[0]));
    return g;
}

// The log with those pixels put in: texts keep their own pen positions.
void Insert(std::vector<draw::DrawOp>& ops, const Gaps& g) {
    if (!g.Width()) return;
    for (draw::DrawOp& op : ops) {
        if (op.kind == draw::DrawOp::Kind::Text) {
            const LONG d = g.Map(op.r.xLeft) - op.r.xLeft;
            op.r.xLeft += d, op.r.xRight += d;
        } else {
            op.r.xLeft = g.Map(op.r.xLeft), op.r.xRight = g.Map(op.r.xRight);
        }
        op.clip.xLeft = g.Map(op.clip.xLeft), op.clip.xRight = g.Map(op.clip.xRight);
    }
}

// Dialogs are laid out in dialog units of a proportional face, and a
// character takes a whole cell: a dialog is widened, all of it alike, until
// every text of one line has its cells and a blank in its box (paragraphs
// are broken again instead). A window with fixed-pitch text keeps its
// width: its columns already line up.
int DialogWidth(const std::vector<draw::DrawOp>& ops, int w, int h, int current) {
    if (!FillsTheSurface(ops, w, h)) return current ? current : w;
    double factor = 1;
    for (size_t i = 0; i < ops.size(); ++i) {
        const draw::DrawOp& op = ops[i];
        if (op.kind != draw::DrawOp::Kind::Text || op.text.empty()) continue;
        if (op.fixed) return w;
        const bool paragraph = op.line > 0 || (i + 1 < ops.size() && ops[i + 1].wraps);
        const int box = op.clip.xRight - op.clip.xLeft;
        if (paragraph || box <= 0) continue;
        factor = std::max(factor, double((op.text.size() + 1) * kCellW) / box);
    }
    return std::max(w, int(std::ceil(w * std::min(factor, 2.0) / kCellW)) * kCellW);
}

// Menu items are a little taller than a row, and the first and last would
// share their row with the border: the menu's cells get a row more above
// and below, the border keeping to the edges and the items moved down a row.
// tall is the padded height: whole rows.
void Pad(std::vector<draw::DrawOp>& ops, int h, int tall) {
    if (tall == h) return;
    const int below = tall - h - kCellH;  // what the items move up from the bottom edge
    auto y = [&](LONG v) { return v >= h ? LONG(tall) : v <= 0 ? LONG(0) : LONG(v + below); };
    for (draw::DrawOp& op : ops) {
        op.r.yBottom = y(op.r.yBottom), op.r.yTop = y(op.r.yTop);
        op.clip.yBottom = y(op.clip.yBottom), op.clip.yTop = y(op.clip.yTop);
    }
}

// Where a pixel of a surface w across lands when it is stretched to wide:
// the two cells at either edge (a window's borders) keep their pixels.
LONG StretchX(LONG v, int w, int wide) {
    const int edge = std::min(2 * kCellW, w / 4);
    if (v <= edge) return v;
    if (v >= w - edge) return v + (wide - w);
    return LONG(edge + (int64_t(v - edge) * (wide - 2 * edge) + (w - 2 * edge) / 2) / (w - 2 * edge));
}

// The pixel of the surface that a pixel of the stretched one stands for.
int UnstretchX(int u, int w, int wide) {
    const int edge = std::min(2 * kCellW, w / 4);
    if (u <= edge) return u;
    if (u >= wide - edge) return u - (wide - w);
    return int(edge + (int64_t(u - edge) * (w - 2 * edge) + (wide - 2 * edge) / 2) / (wide - 2 * edge));
}

// The log in the coordinates of a surface stretched across to wide pixels:
// texts keep their own pen positions from a stretched start; what is
// narrower than two cells (a stroke of a small picture) keeps its width
// about its stretched middle or, at the surface's right edge, from that
// edge.
void Stretch(std::vector<draw::DrawOp>& ops, int w, int wide) {
    if (wide == w || w <= 0) return;
    auto x = [&](LONG v) { return StretchX(v, w, wide); };
    for (draw::DrawOp& op : ops) {
        const LONG width = op.r.xRight - op.r.xLeft;
        if (op.kind == draw::DrawOp::Kind::Text || (width >= 0 && width < 2 * kCellW)) {
            // a small picture's strokes and marks all move with their middles, so they stay together
            const LONG middle = op.r.xLeft + width / 2;
            const LONG d = op.kind == draw::DrawOp::Kind::Text ? x(op.r.xLeft) - op.r.xLeft
                           : op.r.xRight >= w                 ? wide - w
                                                              : x(middle) - middle;
            op.r.xLeft += d, op.r.xRight += d;
        } else {
            op.r.xLeft = x(op.r.xLeft), op.r.xRight = x(op.r.xRight);
        }
        op.clip.xLeft = x(op.clip.xLeft), op.clip.xRight = x(op.clip.xRight);
    }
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
        draw::RecordDrawing(true);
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
        const HostId id = nextId_++;
        Host& h = hosts_[id];
        h.kind = kind;
        h.x = x, h.y = y, h.cx = std::max(0, cx), h.cy = std::max(0, cy);
        stack_.push_back(id);
        return id;
    }
    void DestroyHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        if (!hosts_.erase(id)) return;
        stack_.erase(std::remove(stack_.begin(), stack_.end(), id), stack_.end());
        HiddenLocked(id, true);
        ShowLocked();
    }
    void ShowHost(HostId id, bool show) override {
        std::lock_guard<std::mutex> lk(m_);
        auto it = hosts_.find(id);
        if (it == hosts_.end()) return;
        Host& h = it->second;
        if (show) {
            if (!h.visible || h.iconified) RaiseLocked(id);
            if (!h.visible && h.kind == HostKind::Frame) KeepOnDesktopLocked(id, h);
            h.visible = true;
            h.iconified = false;
        } else if (h.visible) {
            h.visible = false;
            HiddenLocked(id, false);
        }
        ShowLocked();
    }
    void MoveHost(HostId id, int x, int y, int cx, int cy) override {
        std::lock_guard<std::mutex> lk(m_);
        auto it = hosts_.find(id);
        if (it == hosts_.end()) return;
        it->second.x = x, it->second.y = y, it->second.cx = std::max(0, cx), it->second.cy = std::max(0, cy);
        if (it->second.visible && it->second.kind == HostKind::Frame) KeepOnDesktopLocked(id, it->second);
        ShowLocked();
    }
    void RaiseHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        if (hosts_.count(id)) RaiseLocked(id);
        ShowLocked();
    }
    void SetHostRole(HostId id, display::HostRole role, HostId owner) override {
        (void)owner;  // the core stacks owned windows
        std::lock_guard<std::mutex> lk(m_);
        if (auto it = hosts_.find(id); it != hosts_.end()) it->second.role = role;
    }
    void StackHosts(const std::vector<HostId>& bottomToTop) override {
        std::lock_guard<std::mutex> lk(m_);
        for (HostId id : bottomToTop)
            if (hosts_.count(id)) RaiseLocked(id);
        ShowLocked();
    }
    void ActivateHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        auto it = hosts_.find(id);
        if (it == hosts_.end()) return;
        it->second.iconified = false;
        RaiseLocked(id);
        if (focus_ != id) {
            if (focus_) PushLocked(Simple(InputEvent::Kind::FocusOut, focus_));
            focus_ = id;
            PushLocked(Simple(InputEvent::Kind::FocusIn, id));
        }
        ShowLocked();
    }
    void IconifyHost(HostId id) override {
        std::lock_guard<std::mutex> lk(m_);
        auto it = hosts_.find(id);
        if (it == hosts_.end() || it->second.iconified) return;
        it->second.iconified = true;  // a terminal has no task list: it is simply not shown
        HiddenLocked(id, false);
        ShowLocked();
    }
    void GrabPointer(HostId id, bool grab) override {
        std::lock_guard<std::mutex> lk(m_);
        if (grab) {
            auto it = hosts_.find(id);
            if (it != hosts_.end() && it->second.visible) grab_ = id;
        } else if (grab_ == id || id == 0) {
            grab_ = 0;
        }
    }

    void Present(HostId id, const draw::Surface& surface, const RECTL& dirty) override {
        (void)dirty;  // the log says what changed
        std::vector<draw::DrawOp> ops = surface.TakeOps();
        std::lock_guard<std::mutex> lk(m_);
        auto it = hosts_.find(id);
        if (it == hosts_.end()) return;
        Host& h = it->second;
        const int w = surface.Width(), hgt = surface.Height();
        const bool menu = h.role == display::HostRole::PopupMenu;
        // measured from a whole repaint, kept for a part of one
        const Gaps gaps = !menu ? Gaps{} : FillsTheSurface(ops, w, hgt) || h.pw != w ? MenuGaps(ops, w) : h.gaps;
        const int keep = h.pw == w ? h.wide : 0;
        const int wide = h.role == display::HostRole::Tooltip  ? TipWidth(ops, w, hgt, keep)
                         : h.role == display::HostRole::Dialog ? DialogWidth(ops, w, hgt, keep)
                                                               : w + gaps.Width();
        const int pad = menu ? kCellH : 0;
        const int tall = pad ? (hgt + 2 * pad) / kCellH * kCellH : hgt;
        if (h.pw != w || h.ph != hgt || h.wide != wide || h.pad != pad) {
            h.pw = w, h.ph = hgt, h.wide = wide, h.pad = pad;
            Cell blank;
            blank.bg = kUnpaintedColour;
            h.grid.Resize(tty::CellsFor(wide, kCellW), tty::CellsFor(tall, kCellH), blank);
        }
        h.gaps = gaps;
        if (menu) Insert(ops, gaps);
        else Stretch(ops, w, wide);
        Pad(ops, hgt, tall);
        tty::Paint(h.grid, ops, wide, tall);
        ShowLocked();
    }

    bool WaitInput(InputEvent& ev, int timeoutMs) override {
        const auto start = std::chrono::steady_clock::now();
        for (;;) {
            {
                std::lock_guard<std::mutex> lk(m_);
                tty::TermEvent te;
                while (parser_.Next(te)) TranslateLocked(te);
                if (!queue_.empty()) {
                    ev = queue_.front();
                    queue_.pop_front();
                    return true;
                }
            }
            if (woken_ && timeoutMs != 0) {  // a look leaves the wake for the next wait
                woken_ = false;
                return false;
            }
            int wait = timeoutMs;
            if (timeoutMs > 0) {
                const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(
                                       std::chrono::steady_clock::now() - start)
                                       .count();
                wait = int(std::max<long long>(0, timeoutMs - spent));
            }
            const bool escape = parser_.Pending();
            if (escape && timeoutMs != 0 && (wait < 0 || wait > kEscapeMs)) wait = kEscapeMs;
            // the terminal also when it can take more of what it is behind with
            const short out = tty::Behind() ? POLLOUT : 0;
            struct pollfd fds[3] = {{fd_, short(POLLIN | out), 0}, {tty::SignalPipe(), POLLIN, 0}, {wake_[0], POLLIN, 0}};
            const int n = poll(fds, 3, wait);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                ev = Simple(InputEvent::Kind::DisplayLost, 0);
                return true;
            }
            if (n == 0) {
                if (escape && timeoutMs != 0) {  // nothing followed the ESC: it was the Esc key
                    std::lock_guard<std::mutex> lk(m_);
                    parser_.Flush();
                    continue;
                }
                return false;
            }
            if (fds[2].revents) {
                char buf[64];
                while (read(wake_[0], buf, sizeof buf) > 0) {
                }
                woken_ = true;
            }
            if (fds[1].revents) {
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
            if ((fds[0].revents & POLLOUT) && tty::Flush()) {  // caught up: what was held back now
                std::lock_guard<std::mutex> lk(m_);
                if (held_) ShowLocked();
            }
            if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
                char buf[4096];
                const ssize_t k = read(fd_, buf, sizeof buf);
                if (k == 0 || (k < 0 && errno != EINTR && errno != EAGAIN)) {
                    tty::RestoreTerminal();  // the terminal is gone: say so once it is back, if it ever is
                    ev = Simple(InputEvent::Kind::DisplayLost, 0);
                    return true;
                }
                if (k > 0) {
                    std::lock_guard<std::mutex> lk(m_);
                    parser_.Feed(buf, size_t(k));
                }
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
        for (auto& [id, h] : hosts_)
            if (h.visible && h.kind == HostKind::Frame) KeepOnDesktopLocked(id, h);
        shown_ = Grid{};
        ShowLocked();
    }

    // As a window manager does: a frame shown, moved or grown past the
    // desktop's top or right edge comes back within it, top-left first.
    void KeepOnDesktopLocked(HostId id, Host& h) {
        const int right = deskCols_ * kCellW, top = deskRows_ * kCellH;
        const int x = h.x + h.cx > right ? std::max(0, right - h.cx) : h.x;
        const int y = h.y + h.cy > top ? top - h.cy : h.y;  // a window taller than the desktop keeps its top
        if (x == h.x && y == h.y) return;
        h.x = x, h.y = y;
        InputEvent ev = Simple(InputEvent::Kind::Moved, id);
        ev.x = x, ev.y = y;
        PushLocked(ev);
    }

    void PushLocked(InputEvent ev) {
        ev.timeMs = clock::NowMs();
        queue_.push_back(ev);
    }
    void RaiseLocked(HostId id) {
        stack_.erase(std::remove(stack_.begin(), stack_.end(), id), stack_.end());
        stack_.push_back(id);
    }
    void HiddenLocked(HostId id, bool gone) {
        if (focus_ == id) {
            if (!gone) PushLocked(Simple(InputEvent::Kind::FocusOut, id));
            focus_ = 0;
        }
        if (grab_ == id) grab_ = 0;
        if (pressHost_ == id) pressHost_ = 0;
    }

    std::vector<HostId> PaintedLocked() const {
        std::vector<HostId> out;
        for (HostKind k : {HostKind::Frame, HostKind::Popup})
            for (HostId id : stack_)
                if (hosts_.at(id).kind == k) out.push_back(id);
        return out;
    }
    // Where a host's cells start on the screen: the cell holding the pixel
    // a pointer report in the host's first cell stands for (see Pointer).
    void Place(const Host& h, int& col, int& row) const {
        const int top = deskRows_ * kCellH - (h.y + h.cy);
        col = FloorDiv(h.x + kCellW / 2 - 1, kCellW);
        row = FloorDiv(top + kCellH / 2, kCellH);
        // A widened tip stays on the terminal, as the core kept it on the desktop.
        if (h.wide > h.pw && col + Cols(h) > cols_) col = std::max(0, std::min(col, cols_ - Cols(h)));
    }
    // Cells across a host: its grid's once presented.
    static int Cols(const Host& h) { return h.grid.cols ? h.grid.cols : tty::CellsFor(h.cx, kCellW); }
    static int Rows(const Host& h) { return h.grid.rows ? h.grid.rows : tty::CellsFor(h.cy, kCellH); }
    HostId HostAtLocked(int col, int row) const {
        const std::vector<HostId> order = PaintedLocked();
        for (auto it = order.rbegin(); it != order.rend(); ++it) {
            const Host& h = hosts_.at(*it);
            if (!h.visible || h.iconified) continue;
            int c, r;
            Place(h, c, r);
            if (col >= c && row >= r && col < c + Cols(h) && row < r + Rows(h)) return *it;
        }
        return 0;
    }

    // Lays the hosts over the desktop and writes what changed; nothing
    // while the terminal has not taken the last of it (then once it has).
    void ShowLocked() {
        held_ = tty::Behind();
        if (held_) return;
        Cell desk;
        desk.bg = kDesktopColour;
        screen_.Resize(cols_, rows_, desk);
        for (HostId id : PaintedLocked()) {
            const Host& h = hosts_.at(id);
            if (!h.visible || h.iconified) continue;
            int c0, r0;
            Place(h, c0, r0);
            const int hc = Cols(h), hr = Rows(h);
            Cell unpainted;
            unpainted.bg = kUnpaintedColour;
            for (int r = 0; r < hr; ++r) {
                const int sr = r0 + r;
                if (sr < 0 || sr >= rows_) continue;
                for (int c = 0; c < hc; ++c) {
                    const int sc = c0 + c;
                    if (sc < 0 || sc >= cols_) continue;
                    screen_.At(sc, sr) = (c < h.grid.cols && r < h.grid.rows) ? h.grid.At(c, r) : unpainted;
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
        InputEvent ev;
        ev.kind = InputEvent::Kind::Key;
        ev.host = focus_;
        ev.fs = te.fs;
        ev.ch = te.ch;
        ev.vk = te.vk;
        PushLocked(ev);
        ev.fs |= KC_KEYUP;  // a terminal tells presses only
        PushLocked(ev);
    }

    // Shift+F10 and the Menu key: button 2 in the middle of the active
    // window, as desktop programs open their menu at the keyboard's place
    // and not at the pointer's (which may rest on a title bar, where a
    // right click opens nothing).
    void MenuKey() {
        auto it = hosts_.find(focus_);
        if (it == hosts_.end() || !it->second.visible) return;
        const Host& h = it->second;
        const POINTL at{h.x + h.cx / 2, h.y + h.cy / 2};
        for (auto kind : {InputEvent::Kind::ButtonDown, InputEvent::Kind::ButtonUp}) {
            InputEvent ev;
            ev.kind = kind;
            ev.host = grab_ ? grab_ : focus_;
            ev.x = at.x, ev.y = at.y;
            ev.button = 2;
            PushLocked(ev);
        }
    }

    void Mouse(const tty::TermEvent& te) {
        pointer_ = Pointer(te.col, te.row);
        const HostId under = HostAtLocked(te.col, te.row);
        if (under) {
            // A padded menu's rows and columns stand for its items' pixels
            // (without the columns put in), a widened window's columns for
            // its pixels as they were before the stretch.
            const Host& h = hosts_.at(under);
            int c0, r0;
            Place(h, c0, r0);
            const int u = (te.col - c0) * kCellW + kCellW / 2;
            if (h.pad) {
                const int y = std::clamp((te.row - r0) * kCellH + kCellH / 2 - h.pad, 0, h.cy - 1);
                pointer_.y = h.y + h.cy - 1 - y;
                pointer_.x = h.x + std::clamp(h.gaps.Unmap(u), 0, h.cx - 1);
            } else if (h.wide > h.pw && h.pw > 0) {
                pointer_.x = h.x + std::clamp(UnstretchX(u, h.pw, h.wide), 0, h.cx - 1);
            }
        }
        if (te.press && !buttons_) pressHost_ = grab_ ? grab_ : under;
        InputEvent ev;
        ev.kind = te.press ? InputEvent::Kind::ButtonDown
                           : te.release ? InputEvent::Kind::ButtonUp : InputEvent::Kind::PointerMove;
        ev.host = (buttons_ && pressHost_) ? pressHost_ : grab_ ? grab_ : under;
        ev.x = pointer_.x, ev.y = pointer_.y;
        ev.button = te.button;
        if (te.press) buttons_ |= 1u << te.button;
        if (te.release) {
            buttons_ &= ~(1u << te.button);
            if (!buttons_) pressHost_ = 0;
        }
        PushLocked(ev);
    }

    std::mutex m_;
    int fd_ = -1;
    bool held_ = false;  // a screen not written because the terminal was behind
    int wake_[2] = {-1, -1};
    bool woken_ = false;  // the input thread's only
    tty::ColourMode mode_ = tty::ColourMode::Basic8;
    int cols_ = 80, rows_ = 24, deskCols_ = 80, deskRows_ = 24;
    std::map<HostId, Host> hosts_;
    std::vector<HostId> stack_;
    HostId nextId_ = 1, focus_ = 0, grab_ = 0, pressHost_ = 0;
    unsigned buttons_ = 0;
    POINTL pointer_{0, 0};
    std::deque<InputEvent> queue_;
    tty::InputParser parser_;
    Grid screen_, shown_;
};

}  // namespace

std::unique_ptr<display::Backend> display::CreateTtyBackend() { return std::make_unique<TtyBackend>(); }

}  // namespace os2
