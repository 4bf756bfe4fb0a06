// The portable Presentation Manager core: the window tree, message queues,
// timers and painting shared by the files of os2/pm. Nothing here knows a
// display system; display.h is the only way out.
//
// Locking: one mutex (Mx()) guards every table and window field. It is
// never held while a window procedure runs, so procedures may call any PM
// function, and a send to another thread can wait without deadlock.
#pragma once

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "display.h"
#include "draw.h"
#include "os2.h"

namespace os2::pm {

struct Queue;
struct Window;

// Cuts a down to its overlap with b; false when nothing is left.
inline bool Intersect(RECTL& a, const RECTL& b) {
    a.xLeft = std::max(a.xLeft, b.xLeft);
    a.yBottom = std::max(a.yBottom, b.yBottom);
    a.xRight = std::min(a.xRight, b.xRight);
    a.yTop = std::min(a.yTop, b.yTop);
    return a.xLeft < a.xRight && a.yBottom < a.yTop;
}

std::mutex& Mx();
using Lock = std::unique_lock<std::mutex>;

display::Backend& Disp();

// ---------------------------------------------------------------- handles

enum class HType { Window, Queue, Anchor, Accel, PS };
ULONG NewHandle(HType type);
bool HandleIs(ULONG h, HType type);
void DropHandle(ULONG h);

// ---------------------------------------------------------------- windows

enum class Kind { Plain, Desktop, Object, Frame, Static, Button, Menu, Titlebar, SysMenu, MinMax, Spin };

struct ClassInfo {
    std::string name;
    PFNWP proc = nullptr;
    ULONG style = 0;
    ULONG cbData = 0;
    Kind kind = Kind::Plain;
};

// Per-class state of the built-in controls.
struct CtlData {
    virtual ~CtlData() = default;
};

struct Window {
    HWND h = 0;
    Kind kind = Kind::Plain;
    std::shared_ptr<ClassInfo> cls;
    PFNWP proc = nullptr;
    Window* parent = nullptr;
    HWND owner = 0;
    std::vector<Window*> children;  // z-order, topmost first
    ULONG id = 0;
    ULONG style = 0;
    LONG x = 0, y = 0, cx = 0, cy = 0;  // relative to the parent
    std::string text;                   // code page 850
    std::vector<uint8_t> words;
    Queue* q = nullptr;
    std::map<ULONG, std::vector<uint8_t>> pp;
    bool destroyed = false;
    bool updateOff = false;
    HACCEL accel = 0;
    std::unique_ptr<CtlData> ctl;

    // Painting: the part (window coordinates) waiting for WM_PAINT, and the
    // part being painted now.
    bool invalid = false;
    RECTL inv{};
    RECTL paintRect{};
    bool inPaint = false;

    // Top-level windows only.
    display::HostId host = 0;
    bool hostShown = false;
    std::unique_ptr<draw::Surface> surface;
    bool present = false;
    RECTL presentRect{};
    HWND focusSave = 0;  // the focus inside this frame while it is inactive

    bool Visible() const { return style & WS_VISIBLE; }
    bool Enabled() const { return !(style & WS_DISABLED); }
};

// Lookups under Mx(). Null when the handle is not a live window.
Window* Win(HWND h);
Window* Desktop();
Window* ObjectWindow();
Window* TopLevel(Window* w);  // the child of the desktop (or object window) above w
bool IsTopLevel(const Window* w);
POINTL DesktopOrigin(const Window* w);  // lower-left corner in desktop coordinates
POINTL HostOrigin(const Window* w);     // lower-left corner on the top-level window's surface
RECTL HostClip(const Window* w);        // the part of that surface the window may draw on
bool EffectivelyVisible(const Window* w);
bool EffectivelyEnabled(const Window* w);
// Paint order of a top-level tree: parents before children, lower siblings first.
void PaintOrder(Window* top, std::vector<Window*>& out);
int IndexInParent(const Window* w);

std::shared_ptr<ClassInfo> FindClass(const std::string& name);
void RegisterBuiltinClasses();

// Creates a window (the lock not held). ctlData goes to WM_CREATE.
HWND CreateWindowInternal(HWND parent, const char* cls, const char* text, ULONG style, LONG x, LONG y, LONG cx,
                          LONG cy, HWND owner, HWND behind, ULONG id, void* ctlData);

// ---------------------------------------------------------------- queues

struct Msg {
    QMSG q{};
    bool input = false;
    ULONG buttons = 0;  // button state when the input happened (bit n-1: button n down)
};

struct SentMsg {
    HWND hwnd = 0;
    ULONG msg = 0;
    MPARAM mp1 = nullptr, mp2 = nullptr;
    MRESULT result = nullptr;
    bool done = false;
    std::condition_variable* wake = nullptr;
};

struct Timer {
    HWND hwnd = 0;
    ULONG id = 0;
    ULONG period = 0;
    uint64_t due = 0;
};

struct Queue {
    HMQ h = 0;
    HAB hab = 0;
    std::thread::id tid;
    std::deque<Msg> posts;
    std::deque<SentMsg*> sends;
    std::vector<Timer> timers;
    std::condition_variable cv;
    uint64_t signal = 0;
    bool dead = false;     // its thread ended without WinDestroyMsgQueue
    bool waiting = false;  // blocked in WinGetMsg with nothing to do
    bool busy = false;     // between WinGetMsg returning and the next call
    ULONG buttons = 0;     // as of the last input message retrieved
    POINTL pointer{0, 0};  // where the pointer was at that message (desktop)
    HACCEL accel = 0;
    int modal = 0;
};

Queue* CurrentQueue();            // the calling thread's queue, or null
void Signal(Queue* q);            // under Mx(): something for q to look at
void NoteActivity();              // under Mx(): for WaitIdle
void DumpChanged();               // under Mx(): the window dump is stale
void RemoveTimersLocked(HWND hwnd);
void DestroyQueueWindows(Queue* q);  // without the lock, on q's thread

// Message primitives, called without the lock.
MRESULT CallProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);  // on the calling thread
MRESULT Send(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
bool Post(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
// WinGetMsg for q; false on WM_QUIT.
bool GetMessage(Queue* q, QMSG* out, HWND filter, ULONG first, ULONG last);
MRESULT Dispatch(const QMSG& m);
// Handles what the calling thread's queue holds now (sends, posts, paints;
// not timers), presents what was drawn and returns without waiting: the
// number of messages handled, or -1 at WM_QUIT (left in the queue).
int DispatchPending();
// Runs the thread's messages until done() holds; false when WM_QUIT came
// (it is posted again for the outer loop).
bool ModalLoop(const std::function<bool()>& done);
// Like ModalLoop, but hands every message to filter first; filter returns
// true when it took the message.
bool ModalLoopFiltered(const std::function<bool()>& done, const std::function<bool(const QMSG&)>& filter);

// ---------------------------------------------------------------- painting

void InvalidateLocked(Window* w, const RECTL* r);  // r in w's coordinates, null: all
void InvalidateAllLocked(Window* w);
void EnsureHostLocked(Window* top);
void SyncHostLocked(Window* top);  // position, visibility

// ---------------------------------------------------------------- input state

struct InputState {
    HWND focus = 0;
    HWND active = 0;
    HWND capture = 0;
    HWND keyTarget = 0;  // a tracking menu takes the keys
};
InputState& Input();  // under Mx()

void SetFocusInternal(HWND hwnd);                // without the lock
void ActivateInternal(HWND frame, bool focus);   // without the lock
void SetCapture(HWND hwnd);                      // without the lock

// ---------------------------------------------------------------- colours, fonts

uint32_t SysColour(LONG index);                 // SYSCLR_* and CLR_* to 0xRRGGBB
bool FindPresParam(const Window* w, ULONG id, std::vector<uint8_t>& out, bool inherit = true);
uint32_t ForegroundLocked(const Window* w, LONG sysDefault = SYSCLR_WINDOWTEXT);
uint32_t BackgroundLocked(const Window* w, LONG sysDefault = SYSCLR_DIALOGBACKGROUND);
std::string FontNameLocked(const Window* w);    // empty: none set
draw::FontRef FontLocked(const Window* w);

// Painting helpers for built-in controls.
struct PaintCtx {
    std::unique_ptr<draw::Canvas> canvas;
    RECTL rect{};  // the window's rectangle (window coordinates)
    draw::FontRef font;
    uint32_t fg = 0, bg = 0;
    bool enabled = true;
    bool focused = false;
    std::string text;
    ULONG style = 0;
    HPS hps = 0;
};
bool BeginCtlPaint(HWND hwnd, PaintCtx& ctx);  // WinBeginPaint with the window's colours and font
void EndCtlPaint(PaintCtx& ctx);

// ---------------------------------------------------------------- resources, misc

const RESOURCETABLE& Resources();
const ICONRES* FindIcon(ULONG id);
const ICONIMAGE* BestIconImage(ULONG id, int size);
const ICONIMAGE& ErrorIconImage();

// Built-in procedures.
MRESULT EXPENTRY FrameProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY StaticProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY ButtonProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY SpinProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY MenuProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY TitlebarProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY SysMenuProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY MinMaxProc(HWND, ULONG, MPARAM, MPARAM);

// Frames.
struct FrameData : CtlData {
    ULONG fcf = 0;
    ULONG iconId = 0;
    bool minimized = false;
    bool isDialog = false;
    bool dismissed = false;
    ULONG result = 0;
    HWND sysMenu = 0;  // the system menu's pop-up
};
void FormatFrameLocked(Window* frame);          // places the frame controls and the client
int FrameBorderWidth(const Window* frame);
void CreateFrameControls(HWND frame, ULONG fcf);  // without the lock
HWND CreateSystemMenu(HWND frame);
bool TrackFrame(HWND frame, ULONG flags);       // without the lock

// Menus.
struct MenuItem {
    USHORT id = 0;
    std::string text;
    USHORT style = 0;
    USHORT attr = 0;
};
struct MenuData : CtlData {
    std::vector<MenuItem> items;
    int hot = -1;
    bool sysCommands = false;  // choices are WM_SYSCOMMAND (the system menu)
};
HWND CreateMenuFromItems(HWND owner, const std::vector<MenuItem>& items, bool sysCommands);
void MenuSize(HWND menu, LONG& cx, LONG& cy);
bool TranslateAccel(Queue* q, QMSG& m);  // under Mx()

// Buttons and dialogs.
struct ButtonData : CtlData {
    int check = 0;
    bool hilite = false;
    bool tracking = false;
};
struct SpinData : CtlData {
    LONG lo = 0, hi = 100, value = 0;
    ULONG textLimit = 11;
    int arrow = 0;   // the arrow held: 1 up, -1 down
    int repeats = 0;
    bool replaceNext = false;  // the text is selected: typing replaces it
};
// WM_CHAR handling of dialogs: Tab, arrows, Enter, Esc, mnemonics.
bool DialogKey(HWND dlg, MPARAM mp1, MPARAM mp2);
void ClickButton(HWND button, bool fromMouse);
bool IsDialogFrame(HWND hwnd);
void ForEachChildHwnd(HWND parent, std::vector<HWND>& out);

// Dump.
std::string BuildDumpLocked();
void StartDumpWriter();

// Text drawing utilities.
std::string StripTilde(const std::string& s);
char MnemonicOf(const std::string& s);  // lower-case letter after '~', or 0

}  // namespace os2::pm
