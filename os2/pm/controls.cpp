// The dialog controls: static texts, group boxes and icons; push buttons,
// check boxes and radio buttons (one class); numeric spin buttons.
#include "os2/pm/controls.h"

#include <cctype>
#include <cmath>
#include <cstdlib>

#include "os2/pm/dump.h"
#include "os2/pm/handle.h"
#include "os2/pm/input.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/paint.h"
#include "os2/pm/resources.h"
#include "os2/pm/window.h"

namespace os2::pm {

// Each tilde is dropped and the character after it is copied without a look, so "Save ~As" gives
// "Save As" and "~~" gives one literal tilde. A tilde at the very end has nothing to mark and
// stays.
std::string StripTilde(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '~' && i + 1 < s.size()) ++i;
        out += s[i];
    }
    return out;
}

// Finds the first tilde followed by something other than a tilde and lowers that character, so
// "E~xit" gives 'x'. The cast matters because code page 850 letters above 127 may be negative as
// char, which tolower must not be given.
char MnemonicOf(const std::string& s) {
    // Comparing i + 1 with the size, rather than i with size - 1, keeps an empty string from
    // wrapping the unsigned subtraction.
    for (size_t i = 0; i + 1 < s.size(); ++i)
        if (s[i] == '~' && s[i + 1] != '~') return char(std::tolower(static_cast<unsigned char>(s[i + 1])));
    return 0;
}

namespace {

constexpr uint32_t kDisabledText = 0x808080;

// Keeps only the low four bits, so flags above them do not disturb the switch in ClickButton or
// the table index in PaintButton.
ULONG TypeOf(ULONG style) { return style & 0x0F; }

// Finds who hears the control's notices: the owner while it is a live window, otherwise the
// parent, but not the desktop or object window; 0 means nobody. It takes the lock itself and the
// mutex is not recursive, so callers must not hold it.
HWND OwnerOf(HWND hwnd) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return 0;
    if (Win(w->owner)) return w->owner;
    return w->parent && w->parent->kind != Kind::Desktop && w->parent->kind != Kind::Object ? w->parent->h : 0;
}


}  // namespace

// ---------------------------------------------------------------- static controls

namespace {

void PaintText(PaintCtx& ctx) {
    draw::Canvas& c = *ctx.canvas;
    // Only the text-layout flags pass; the window's other style bits share this word and must not
    // reach the text drawing.
    const ULONG dt = ctx.style & (DT_CENTER | DT_RIGHT | DT_VCENTER | DT_BOTTOM | DT_WORDBREAK | DT_MNEMONIC);
    c.Dim(!ctx.enabled);
    c.TextOnGround(*ctx.font, ctx.rect, ctx.text, dt, ctx.enabled ? ctx.fg : kDisabledText, ctx.bg);
    c.Dim(false);
}

void PaintGroupBox(PaintCtx& ctx) {
    draw::GroupBox(*ctx.canvas, *ctx.font, ctx.rect, ctx.text, ctx.enabled, ctx.fg, ctx.bg);
}

void PaintIcon(PaintCtx& ctx) {
    draw::Canvas& c = *ctx.canvas;
    const RECTL r = ctx.rect;
    // "#12" gives 12. Text without the leading '#', or a lone "#", gives 0. "#!" parses as 0 too,
    // but the lines that choose an image test for it before they use the id.
    ULONG id = ctx.text.size() > 1 && ctx.text[0] == '#' ? ULONG(std::strtoul(ctx.text.c_str() + 1, nullptr, 10)) : 0;
    // This 32-pixel image sets the logical size of the drawing even when another image supplies
    // the pixels.
    const ICONIMAGE* im = ctx.text == "#!" ? &ErrorIconImage() : BestIconImage(id, 32);
    if (!im) return;
    // From the control's origin, its lower-left corner, as PM places an
    // icon: a rectangle taller than the icon leaves its room above it. On a
    // larger device the image nearest the device size fills the same
    // logical square.
    const LONG w = LONG(im->cx), h = LONG(im->cy);
    // At a scale of 1.5 this asks for a 48-pixel image. If there is none, the 32-pixel one is
    // drawn into the same rectangle.
    const int devSize = int(std::lround(32 * c.Scale()));
    const ICONIMAGE* dev = ctx.text == "#!" ? &ErrorIconImage(devSize) : BestIconImage(id, devSize);
    c.Icon(dev ? *dev : *im, RECTL{r.xLeft, r.yBottom, r.xLeft + w, r.yBottom + h});
}

void PaintForeground(PaintCtx& ctx) { ctx.canvas->FillRect(ctx.rect, ctx.fg); }
void PaintBackground(PaintCtx& ctx) { ctx.canvas->FillRect(ctx.rect, ctx.bg); }

// By static style; any other style is text.
constexpr struct {
    ULONG style;
    void (*paint)(PaintCtx&);
} kStaticPaint[] = {
    {SS_GROUPBOX, PaintGroupBox},
    {SS_ICON, PaintIcon},
    {SS_FGNDRECT, PaintForeground},
    {SS_BKGNDRECT, PaintBackground},
};

void PaintStatic(HWND hwnd) {
    PaintCtx ctx;
    if (BeginCtlPaint(hwnd, ctx)) {
        // Text is the starting choice, and the table replaces it only when the low byte of the
        // style matches; the layout flags above that byte do not take part.
        void (*paint)(PaintCtx&) = PaintText;
        for (const auto& p : kStaticPaint)
            if (p.style == (ctx.style & 0xFF)) paint = p.paint;
        paint(ctx);
    }
    // Called whatever BeginCtlPaint answered, so an early return added above would break the
    // pairing.
    EndCtlPaint(ctx);
}

}  // namespace

MRESULT EXPENTRY StaticProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    if (msg != WM_PAINT) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    PaintStatic(hwnd);
    return nullptr;
}

// ---------------------------------------------------------------- buttons

namespace {

// The kind is tested before the cast because CtlData itself does not tell which control it belongs
// to. The result points into the window, so it may be used only while the lock is held.
ButtonData* ButtonOf(Window* w) { return w && w->kind == Kind::Button ? static_cast<ButtonData*>(w->ctl.get()) : nullptr; }

// The siblings of a control's group: from the control that opens it
// (WS_GROUP) up to the next one that does.
std::vector<HWND> GroupOf(HWND hwnd) {
    std::vector<HWND> out;
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w || !w->parent) return out;
    auto& sib = w->parent->children;
    int i = IndexInParent(w);
    int start = i;
    while (start > 0 && !(sib[start]->style & WS_GROUP)) --start;
    // The forward search starts one past the control, so its own WS_GROUP does not end the group.
    // With WS_GROUP on siblings 2 and 5, a call for sibling 3 gives 2, 3 and 4.
    int end = i + 1;
    while (end < int(sib.size()) && !(sib[end]->style & WS_GROUP)) ++end;
    // Handles are returned, not pointers, because the lock ends with this function. Callers look
    // each one up again and must expect some to be gone.
    for (int k = start; k < end; ++k) out.push_back(sib[k]->h);
    return out;
}

void PaintPush(PaintCtx& ctx, const ButtonData& bd) {
    draw::PushButton(*ctx.canvas, *ctx.font, ctx.rect, ctx.text, bd.hilite, ctx.style & BS_DEFAULT, ctx.enabled,
                     ctx.focused, ctx.fg);
}

void PaintCheck(PaintCtx& ctx, const ButtonData& bd) {
    draw::CheckBox(*ctx.canvas, *ctx.font, ctx.rect, ctx.text, false, bd.check, ctx.enabled, ctx.focused, ctx.fg,
                   ctx.bg);
}

void PaintRadio(PaintCtx& ctx, const ButtonData& bd) {
    draw::CheckBox(*ctx.canvas, *ctx.font, ctx.rect, ctx.text, true, bd.check, ctx.enabled, ctx.focused, ctx.fg,
                   ctx.bg);
}

// By button style, as BS_ numbers them; a style past the table draws as a
// check box.
constexpr void (*kButtonPaint[])(PaintCtx&, const ButtonData&) = {
    PaintPush,   // BS_PUSHBUTTON
    PaintCheck,  // BS_CHECKBOX
    PaintCheck,  // BS_AUTOCHECKBOX
    PaintRadio,  // BS_RADIOBUTTON
    PaintRadio,  // BS_AUTORADIOBUTTON
};

}  // namespace

// The one path for a click, whether from the mouse, the space bar or BM_CLICK. It must be called
// without the lock, because it locks in short stretches and sends to the owner between them.
void ClickButton(HWND hwnd, bool fromMouse) {
    ULONG type, id;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (!w || w->kind != Kind::Button || !EffectivelyEnabled(w)) return;
        type = TypeOf(w->style);
        // The id is read now, as the window may no longer exist when the notice is built.
        id = w->id;
    }
    HWND owner = OwnerOf(hwnd);
    switch (type) {
    case BS_PUSHBUTTON:
        // Posted rather than sent, so the owner acts on the command later and not inside this
        // call.
        Post(owner, WM_COMMAND, MPFROMSHORT(id), MPFROM2SHORT(CMDSRC_PUSHBUTTON, fromMouse ? TRUE : FALSE));
        return;
    case BS_AUTOCHECKBOX: {
        Lock lk(PmMutex());
        // Looked up again because the lock was released after the first check.
        Window* w = Win(hwnd);
        if (ButtonData* bd = ButtonOf(w)) {
            // Any checked state goes to 0, so a button set to 2 by BM_SETCHECK becomes unchecked,
            // not 1.
            bd->check = bd->check ? 0 : 1;
            InvalidateAllLocked(w);
            DumpChanged();
        }
        break;
    }
    case BS_AUTORADIOBUTTON: {
        // GroupOf takes the lock itself, so it has to run before the lock below.
        std::vector<HWND> group = GroupOf(hwnd);
        Lock lk(PmMutex());
        for (HWND h : group) {
            Window* g = Win(h);
            ButtonData* bd = ButtonOf(g);
            // Other controls in the same group, plain radio buttons among them, keep their state.
            if (!bd || TypeOf(g->style) != BS_AUTORADIOBUTTON) continue;
            const int want = h == hwnd ? 1 : 0;
            // Only buttons whose state really changes are redrawn, normally the old choice and the
            // new one.
            if (bd->check != want) {
                bd->check = want;
                InvalidateAllLocked(g);
                DumpChanged();
            }
        }
        break;
    }
    // Plain check boxes and radio buttons do not change here; the owner gets the notice and sets
    // the state with BM_SETCHECK if it wants to.
    default: break;
    }
    // The locks taken in the cases above have ended by now. Sending runs the owner's window
    // procedure, which may call back into these controls.
    Send(owner, WM_CONTROL, MPFROM2SHORT(id, BN_CLICKED), MPFROMHWND(hwnd));
}

namespace {

// The halves are read as signed 16-bit numbers, since a captured pointer can be left of or below
// the window: 0xFFFB is -5, not 65531. The far edges are outside, so a width of 80 accepts x from
// 0 to 79.
bool InsideLocked(const Window* w, MPARAM ptr) {
    const SHORT x = SHORT(SHORT1FROMMP(ptr)), y = SHORT(SHORT2FROMMP(ptr));
    return x >= 0 && y >= 0 && x < w->cx && y < w->cy;
}

void PaintButton(HWND hwnd) {
    PaintCtx ctx;
    if (BeginCtlPaint(hwnd, ctx)) {
        ButtonData bd;
        {
            Lock lk(PmMutex());
            // The state is copied under the lock so that the drawing below can run without it.
            if (ButtonData* p = ButtonOf(Win(hwnd))) bd = *p;
        }
        const ULONG type = TypeOf(ctx.style);
        (type < std::size(kButtonPaint) ? kButtonPaint[type] : PaintCheck)(ctx, bd);
    }
    EndCtlPaint(ctx);
}

MRESULT PressButton(HWND hwnd) {
    // Done before the lock is taken, as SetFocusInternal requires. The window is looked up only
    // afterwards, because it may be gone by then.
    SetFocusInternal(hwnd);
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        ButtonData* bd = ButtonOf(w);
        if (!bd) return nullptr;
        bd->hilite = true;
        // Records that the press began on this button; TrackButton and ReleaseButton ignore the
        // mouse without it.
        bd->tracking = true;
        InvalidateAllLocked(w);
    }
    // With the capture, moves and the release arrive here even when the pointer has left the
    // button.
    SetCapture(hwnd);
    return MRFROMLONG(TRUE);
}

// While the button is held the face shows pressed only with the pointer on it.
void TrackButton(HWND hwnd, MPARAM ptr) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    ButtonData* bd = ButtonOf(w);
    if (!bd || !bd->tracking) return;
    const bool inside = InsideLocked(w, ptr);
    // Redraws only when the pointer crosses the edge, not on every move.
    if (inside != bd->hilite) {
        bd->hilite = inside;
        InvalidateAllLocked(w);
    }
}

MRESULT ReleaseButton(HWND hwnd, MPARAM ptr) {
    bool click = false;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        ButtonData* bd = ButtonOf(w);
        if (!bd || !bd->tracking) return nullptr;
        // The place of the release decides: letting go outside the button cancels the click.
        click = InsideLocked(w, ptr);
        bd->tracking = false;
        bd->hilite = false;
        InvalidateAllLocked(w);
    }
    // The capture and the tracking state are given up before the click is reported, so the owner's
    // handler starts with no press pending.
    SetCapture(0);
    if (click) ClickButton(hwnd, true);
    return MRFROMLONG(TRUE);
}

// The space bar clicks (on its press; the release is eaten too).
bool ButtonKey(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    const USHORT fs = CHARMSG_FS(mp1);
    const bool space = CHARMSG_VKEY(mp2) == VK_SPACE || ((fs & KC_CHAR) && CHARMSG_CHR(mp2) == ' ');
    // Returning false hands the key to the default procedure.
    if (!space || (fs & (KC_CTRL | KC_ALT))) return false;
    if (!(fs & KC_KEYUP)) ClickButton(hwnd, false);
    return true;
}

MRESULT SetCheck(HWND hwnd, MPARAM mp1) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    ButtonData* bd = ButtonOf(w);
    if (!bd) return nullptr;
    const int prev = bd->check;
    // Maps 0 to 0, 2 to 2 and any other value to 1, so 5 is stored as 1. The old state is returned
    // and the owner is not told.
    bd->check = SHORT1FROMMP(mp1) ? (SHORT1FROMMP(mp1) == 2 ? 2 : 1) : 0;
    if (prev != bd->check) {
        InvalidateAllLocked(w);
        DumpChanged();
    }
    return MRFROMSHORT(prev);
}

MRESULT QueryCheck(HWND hwnd) {
    Lock lk(PmMutex());
    ButtonData* bd = ButtonOf(Win(hwnd));
    return MRFROMSHORT(bd ? bd->check : 0);
}

// The index of the checked button among the buttons of the group.
MRESULT QueryCheckIndex(HWND hwnd) {
    std::vector<HWND> group = GroupOf(hwnd);
    Lock lk(PmMutex());
    int index = 0;
    for (HWND h : group) {
        ButtonData* bd = ButtonOf(Win(h));
        // Only buttons count: in a group of a text and two radio buttons with the last one
        // checked, the answer is 1.
        if (!bd) continue;
        if (bd->check) return MRFROMSHORT(index);
        ++index;
    }
    return MRFROMSHORT(USHORT(-1));
}

// BM_SETHILITE and BM_QUERYHILITE: both answer the state before.
MRESULT Hilite(HWND hwnd, ULONG msg, MPARAM mp1) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    ButtonData* bd = ButtonOf(w);
    if (!bd) return nullptr;
    const bool prev = bd->hilite;
    if (msg == BM_SETHILITE) {
        bd->hilite = SHORT1FROMMP(mp1) != 0;
        InvalidateAllLocked(w);
    }
    return MRFROMSHORT(prev);
}

// The default mark lives in the window style, not in ButtonData, because PaintPush reads
// BS_DEFAULT from there.
MRESULT SetDefault(HWND hwnd, MPARAM mp1) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    if (!w) return nullptr;
    if (SHORT1FROMMP(mp1)) w->style |= BS_DEFAULT;
    else w->style &= ~BS_DEFAULT;
    InvalidateAllLocked(w);
    return MRFROMLONG(TRUE);
}

}  // namespace

MRESULT EXPENTRY ButtonProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: PaintButton(hwnd); return nullptr;
    case WM_BUTTON1DOWN:
    // The second press of a double click arrives as its own message and is treated as a press, so
    // quick clicking loses none.
    case WM_BUTTON1DBLCLK: return PressButton(hwnd);
    case WM_MOUSEMOVE: TrackButton(hwnd, mp1); return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case WM_BUTTON1UP: return ReleaseButton(hwnd, mp1);
    case WM_CHAR: return ButtonKey(hwnd, mp1, mp2) ? MRFROMLONG(TRUE) : WinDefWindowProc(hwnd, msg, mp1, mp2);
    case BM_CLICK: ClickButton(hwnd, false); return nullptr;
    case BM_SETCHECK: return SetCheck(hwnd, mp1);
    case BM_QUERYCHECK: return QueryCheck(hwnd);
    case BM_QUERYCHECKINDEX: return QueryCheckIndex(hwnd);
    case BM_SETHILITE:
    case BM_QUERYHILITE: return Hilite(hwnd, msg, mp1);
    case BM_SETDEFAULT: return SetDefault(hwnd, mp1);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

// ---------------------------------------------------------------- spin buttons

namespace {

constexpr ULONG kSpinTimer = 0x7FF0;
// Used both to draw the arrows and to test for a press on them, so the two always agree.
constexpr int kArrowWidth = 12;

SpinData* SpinOf(Window* w) { return w && w->kind == Kind::Spin ? static_cast<SpinData*>(w->ctl.get()) : nullptr; }

// Takes blanks around an optional sign and digits: " -12 " gives -12, while "", "-" and "1x" fail.
// On failure the output is left untouched.
bool ParseNumber(const std::string& text, LONG& out) {
    size_t i = 0, n = text.size();
    while (i < n && text[i] == ' ') ++i;
    while (n > i && text[n - 1] == ' ') --n;
    if (i == n) return false;
    size_t j = i;
    if (text[j] == '-' || text[j] == '+') ++j;
    if (j == n) return false;
    long long v = 0;
    for (size_t k = j; k < n; ++k) {
        if (!std::isdigit(static_cast<unsigned char>(text[k]))) return false;
        v = v * 10 + (text[k] - '0');
        // Tested after each digit, so a long string of digits stops early and cannot overflow the
        // 64-bit sum. The same bound holds for both signs, so the lowest number taken is
        // -2147483647.
        if (v > 0x7FFFFFFFLL) return false;
    }
    out = LONG(text[i] == '-' ? -v : v);
    return true;
}

// May store a number in v and still return false when it lies outside the limits, so v counts only
// when the result is true.
bool ValidLocked(Window* w, LONG& v) {
    SpinData* sd = SpinOf(w);
    return sd && ParseNumber(w->text, v) && v >= sd->lo && v <= sd->hi;
}

// Keeps the value and the shown text in step, after bringing v inside the limits: 250 becomes 100
// with the default range. The window must be a spin button, which callers check first. The owner
// is not told here.
void SetValueLocked(Window* w, LONG v) {
    SpinData* sd = SpinOf(w);
    v = std::clamp(v, sd->lo, sd->hi);
    sd->value = v;
    w->text = std::to_string(v);
    InvalidateAllLocked(w);
    DumpChanged();
}

// Takes the lock through OwnerOf and then sends, so it must be called without the lock.
void Notify(HWND hwnd, USHORT code) {
    HWND owner = OwnerOf(hwnd);
    USHORT id = WinQueryWindowUShort(hwnd, QWS_ID);
    if (owner) Send(owner, WM_CONTROL, MPFROM2SHORT(id, code), MPFROMHWND(hwnd));
}

void Spin(HWND hwnd, int dir, LONG count) {
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        SpinData* sd = SpinOf(w);
        if (!sd || !EffectivelyEnabled(w)) return;
        LONG v;
        // Typed text counts as the starting point only if it is a number within the limits;
        // otherwise the stored value does. With "abc" shown and 7 stored, one step up gives 8.
        if (!ValidLocked(w, v)) v = sd->value;
        SetValueLocked(w, v + dir * count);
        sd->replaceNext = false;
    }
    // Both notices go out even when the value was already at its limit and did not move.
    Notify(hwnd, dir > 0 ? SPBN_UPARROW : SPBN_DOWNARROW);
    Notify(hwnd, SPBN_CHANGE);
}

}  // namespace

namespace {

void PaintSpin(HWND hwnd) {
    PaintCtx ctx;
    if (BeginCtlPaint(hwnd, ctx)) {
        // SPBS_JUSTCENTER serves as the mask because it is made of the left and right bits
        // together. Testing the right bit alone would take a centred field for a right-justified
        // one.
        const ULONG just = ctx.style & SPBS_JUSTCENTER;
        const ULONG dt = just == SPBS_JUSTRIGHT ? DT_RIGHT : just == SPBS_JUSTCENTER ? DT_CENTER : DT_LEFT;
        draw::SpinField(*ctx.canvas, *ctx.font, ctx.rect, ctx.text, dt, (ctx.style & SPBS_MASTER) ? kArrowWidth : 0,
                        ctx.enabled, ctx.focused, ctx.fg, ctx.bg);
    }
    EndCtlPaint(ctx);
}

// A press on an arrow spins once and starts the repeat that the release ends.
MRESULT PressSpin(HWND hwnd, MPARAM ptr) {
    SetFocusInternal(hwnd);
    int dir = 0;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        SpinData* sd = SpinOf(w);
        if (!sd) return nullptr;
        const SHORT x = SHORT(SHORT1FROMMP(ptr)), y = SHORT(SHORT2FROMMP(ptr));
        // The y axis runs upward, so the upper half spins up. In a field 60 by 20, the arrows
        // begin at x 48 and up begins at y 10. A press elsewhere leaves dir at 0 and only moves
        // the focus.
        if ((w->style & SPBS_MASTER) && x >= w->cx - kArrowWidth) dir = y >= w->cy / 2 ? 1 : -1;
        sd->arrow = dir;
        sd->repeats = 0;
    }
    if (dir) {
        // Outside the lock, because Spin locks for itself and sends notices.
        Spin(hwnd, dir, 1);
        SetCapture(hwnd);
        // The first wait of 400 ms is longer than the later ones, so a short click gives a single
        // step.
        WinStartTimer(0, hwnd, kSpinTimer, 400);
    }
    return MRFROMLONG(TRUE);
}

MRESULT ReleaseSpin(HWND hwnd) {
    {
        Lock lk(PmMutex());
        SpinData* sd = SpinOf(Win(hwnd));
        if (!sd || !sd->arrow) return nullptr;
        // Cleared before the timer is stopped, so a WM_TIMER already in the queue finds no arrow
        // held and does nothing.
        sd->arrow = 0;
    }
    WinStopTimer(0, hwnd, kSpinTimer);
    SetCapture(0);
    return MRFROMLONG(TRUE);
}

void RepeatSpin(HWND hwnd, MPARAM mp1) {
    if (SHORT1FROMMP(mp1) != kSpinTimer) return;
    int dir;
    ULONG next = 100;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        SpinData* sd = SpinOf(w);
        if (!sd || !sd->arrow) return;
        dir = sd->arrow;
        // Counted before the delay is chosen: with fast spin, repeats 1 to 4 wait 100 ms, 5 to 14
        // wait 50 and later ones 20.
        ++sd->repeats;
        // A held arrow repeats; fast spin makes it go faster the longer it is held.
        if (w->style & SPBS_FASTSPIN) next = sd->repeats < 5 ? 100 : sd->repeats < 15 ? 50 : 20;
    }
    Spin(hwnd, dir, 1);
    // Starting the timer again under the same id gives it the new period.
    WinStartTimer(0, hwnd, kSpinTimer, next);
}

// What SpinKey does next: Changed redraws and tells the owner, Refused sounds the alarm, NotMine
// goes to the default procedure.
enum class Edit { Changed, Refused, NotMine };

// One key's edit of the field's text; the first key after the focus came
// replaces the whole text, as a selected entry field's does.
Edit EditLocked(Window* w, SpinData* sd, USHORT vk, unsigned char ch) {
    // A read-only field still spins with the up and down keys, which SpinKey handles before it
    // comes here.
    if (w->style & SPBS_READONLY) return Edit::NotMine;
    if (vk == VK_BACKSPACE) {
        if (sd->replaceNext) w->text.clear();
        else if (!w->text.empty()) w->text.pop_back();
        return Edit::Changed;
    }
    if (vk == VK_DELETE) {
        w->text.clear();
        return Edit::Changed;
    }
    // Control characters and the remaining virtual keys are left to the default procedure.
    if (ch < ' ' || vk) return Edit::NotMine;
    const bool numeric = w->style & SPBS_NUMERICONLY;
    // A minus is accepted only where it will be the first character: in an empty field or over
    // text about to be replaced.
    if (numeric && !std::isdigit(ch) && !(ch == '-' && (sd->replaceNext || w->text.empty())))
        return Edit::Refused;  // the selection stays as it was
    // Cleared before the length test, so a full field can be typed over: with a limit of 3 and
    // "100" selected, typing 5 gives "5".
    if (sd->replaceNext) w->text.clear();
    if (w->text.size() >= sd->textLimit) return Edit::Refused;
    w->text += char(ch);
    return Edit::Changed;
}

MRESULT SpinKey(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    const USHORT fs = CHARMSG_FS(mp1);
    if (fs & (KC_KEYUP | KC_CTRL | KC_ALT)) return WinDefWindowProc(hwnd, msg, mp1, mp2);
    // A field of mp2 counts only when its flag is set; otherwise it is taken as 0, meaning no key
    // or no character.
    const USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    const unsigned char ch = (fs & KC_CHAR) ? static_cast<unsigned char>(CHARMSG_CHR(mp2)) : 0;
    if (vk == VK_UP || vk == VK_DOWN) {
        Spin(hwnd, vk == VK_UP ? 1 : -1, 1);
        return MRFROMLONG(TRUE);
    }
    Edit edit;
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        SpinData* sd = SpinOf(w);
        if (!sd) return nullptr;
        edit = EditLocked(w, sd, vk, ch);
        // Only the text changes. The stored value waits until Spin or QueryValue reads the text,
        // so unfinished input such as "-" can stand while the user types.
        if (edit == Edit::Changed) {
            sd->replaceNext = false;
            InvalidateAllLocked(w);
            DumpChanged();
        }
    }
    // Handled after the lock has ended, since the default procedure and the notice both need it
    // free.
    switch (edit) {
    case Edit::NotMine: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    case Edit::Refused: WinAlarm(HWND_DESKTOP, WA_WARNING); break;
    case Edit::Changed: Notify(hwnd, SPBN_CHANGE); break;
    }
    return MRFROMLONG(TRUE);
}

void SpinFocus(HWND hwnd, MPARAM mp2) {
    const bool gaining = SHORT1FROMMP(mp2) != 0;
    {
        Lock lk(PmMutex());
        SpinData* sd = SpinOf(Win(hwnd));
        if (!sd) return;
        sd->replaceNext = gaining;
    }
    Notify(hwnd, gaining ? SPBN_SETFOCUS : SPBN_KILLFOCUS);
}

MRESULT SetLimits(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    SpinData* sd = SpinOf(w);
    if (!sd) return nullptr;
    LONG hi = LONG(LONGFROMMP(mp1)), lo = LONG(LONGFROMMP(mp2));
    // Reversed limits are refused before anything is stored; std::clamp in SetValueLocked requires
    // lo not to exceed hi.
    if (lo > hi) return MRFROMLONG(FALSE);
    sd->lo = lo;
    sd->hi = hi;
    // Fits the stored value, not the typed text, into the new range: 50 becomes 20 under limits 0
    // to 20. Typing that was not yet taken over is replaced.
    SetValueLocked(w, sd->value);
    return MRFROMLONG(TRUE);
}

MRESULT QueryLimits(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    Lock lk(PmMutex());
    SpinData* sd = SpinOf(Win(hwnd));
    if (!sd) return nullptr;
    // Same order as in SetLimits, upper limit first; a null pointer skips that limit.
    if (mp1) *static_cast<LONG*>(mp1) = sd->hi;
    if (mp2) *static_cast<LONG*>(mp2) = sd->lo;
    return MRFROMLONG(TRUE);
}

MRESULT SetTextLimit(HWND hwnd, MPARAM mp1) {
    Lock lk(PmMutex());
    SpinData* sd = SpinOf(Win(hwnd));
    if (!sd) return nullptr;
    // A limit of 0 becomes 1, so one character always fits after the text is cleared. Text already
    // longer is not cut.
    sd->textLimit = std::clamp<ULONG>(SHORT1FROMMP(mp1), 1, 255);
    return MRFROMLONG(TRUE);
}

MRESULT SetCurrentValue(HWND hwnd, MPARAM mp1) {
    {
        Lock lk(PmMutex());
        Window* w = Win(hwnd);
        if (!SpinOf(w)) return nullptr;
        SetValueLocked(w, LONG(LONGFROMMP(mp1)));  // a value outside the limits is brought inside them
    }
    // Sent after the lock has ended, and also when the new value equals the old one.
    Notify(hwnd, SPBN_CHANGE);
    return MRFROMLONG(TRUE);
}

// Checks the typed text and takes it over as the stored value, depending on the mode in the high
// half of mp2. With 7 stored, "250" typed and an upper limit of 100, the caller gets 7 and FALSE.
MRESULT QueryValue(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    SpinData* sd = SpinOf(w);
    if (!sd) return MRFROMLONG(FALSE);
    const USHORT how = SHORT2FROMMP(mp2);
    LONG v;
    const bool valid = ValidLocked(w, v);
    if (valid && how != SPBQ_DONOTUPDATE) sd->value = v;
    // This mode also puts the last good value back into the field; in the other modes the bad text
    // stays visible.
    if (!valid && how == SPBQ_ALWAYSUPDATE) SetValueLocked(w, sd->value);
    // Text that is no number in the limits is not taken: the caller gets
    // the last good value.
    if (mp1) *static_cast<LONG*>(mp1) = valid ? v : sd->value;
    DumpChanged();
    return MRFROMLONG(valid ? TRUE : FALSE);
}

}  // namespace

MRESULT EXPENTRY SpinProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_CREATE: {
        Lock lk(PmMutex());
        // Starts the text at "0" to match the initial value in SpinData, whatever text the window
        // was created with.
        if (Window* w = Win(hwnd)) w->text.assign(1, '0');
        return nullptr;
    }
    case WM_PAINT: PaintSpin(hwnd); return nullptr;
    case WM_BUTTON1DOWN:
    case WM_BUTTON1DBLCLK: return PressSpin(hwnd, mp1);
    case WM_BUTTON1UP: return ReleaseSpin(hwnd);
    case WM_TIMER: RepeatSpin(hwnd, mp1); return nullptr;
    case WM_CHAR: return SpinKey(hwnd, msg, mp1, mp2);
    case WM_SETFOCUS: SpinFocus(hwnd, mp2); return nullptr;
    case SPBM_SETLIMITS:
    case SPBM_OVERRIDESETLIMITS: return SetLimits(hwnd, mp1, mp2);
    case SPBM_QUERYLIMITS: return QueryLimits(hwnd, mp1, mp2);
    case SPBM_SETTEXTLIMIT: return SetTextLimit(hwnd, mp1);
    case SPBM_SETCURRENTVALUE: return SetCurrentValue(hwnd, mp1);
    case SPBM_SPINUP:
    case SPBM_SPINDOWN:
        // A count of zero or less becomes 1, so the message cannot stand still or spin the
        // opposite way.
        Spin(hwnd, msg == SPBM_SPINUP ? 1 : -1, std::max<LONG>(1, LONG(LONGFROMMP(mp1))));
        return MRFROMLONG(TRUE);
    case SPBM_QUERYVALUE: return QueryValue(hwnd, mp1, mp2);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace os2::pm
