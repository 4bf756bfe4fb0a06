// Dialogs: loading templates from the program's resources, the modal loop,
// default dialog processing with keyboard use (Tab, arrows, Enter, Esc,
// mnemonics), and message boxes built as small dialogs.
#include "os2/pm/dialog.h"

#include <cctype>
#include <cmath>
#include <cstring>

#include "os2/pm/controls.h"
#include "os2/pm/frame.h"
#include "os2/pm/handle.h"
#include "os2/pm/input.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/resources.h"
#include "os2/pm/window.h"

namespace draw = os2::draw;

namespace os2::pm {

namespace {

// Null for a dead handle and for a window of another kind, so callers need only one test. The
// pointer reaches into the window's own data, so it is used only while PmMutex is held.
FrameData* FD(Window* w) { return w && w->kind == Kind::Frame ? static_cast<FrameData*>(w->ctl.get()) : nullptr; }

// Null slots in the table are skipped, and of two templates with the same id the first one wins.
const DLGRES* FindDialog(ULONG id) {
    const RESOURCETABLE& r = Resources();
    for (ULONG i = 0; i < r.cDialogs; ++i)
        if (r.dialogs[i] && r.dialogs[i]->id == id) return r.dialogs[i];
    return nullptr;
}

// Dialog units: 3/2 pixel across, 2 pixels up.
LONG DuX(LONG v) { return v * 3 / 2; }
// Vertical units double exactly, while DuX drops the half pixel: 5 units are 7 pixels across and
// 10 pixels up.
LONG DuY(LONG v) { return v * 2; }

bool IsFrameControl(const Window* c) {
    return c->kind == Kind::Titlebar || c->kind == Kind::SysMenu || c->kind == Kind::MinMax;
}

// A copy of what the key handlers need, so they can work after the lock is released. The handle
// may be dead by then, but no Window pointer is kept.
struct Item {
    HWND h;
    Kind kind;
    ULONG style;
    ULONG id;
    bool usable;  // visible and enabled
    std::string text;
};

// The order of the children is the order that Tab, the arrow groups and the mnemonics follow. A
// dead dialog gives an empty list. The frame's own parts are left out, so they never take part in
// keyboard use.
std::vector<Item> Items(HWND dlg) {
    std::vector<Item> out;
    Lock lk(PmMutex());
    Window* d = Win(dlg);
    if (!d) return out;
    for (Window* c : d->children) {
        if (IsFrameControl(c)) continue;
        out.push_back(Item{c->h, c->kind, c->style, c->id, c->Visible() && c->Enabled(), c->text});
    }
    return out;
}

// -1 also stands for focus on the dialog itself or outside it, where FocusControl gives 0. The key
// handlers each treat that case separately.
int IndexOf(const std::vector<Item>& items, HWND h) {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].h == h) return int(i);
    return -1;
}

// The control of the dialog that holds the focus (the focus may be deeper).
HWND FocusControl(HWND dlg) {
    // Climbs from the focus window until its parent is the dialog, so focus on a part inside a
    // control counts as focus on that control. A focus outside the dialog climbs to a window
    // without a parent and gives 0.
    Lock lk(PmMutex());
    Window* f = Win(Input().focus);
    while (f && f->parent && f->parent->h != dlg) f = f->parent;
    return f && f->parent && f->parent->h == dlg ? f->h : 0;
}

// The low four bits hold the button type; they are masked out first so that flags such as
// BS_DEFAULT do not disturb the comparison.
bool IsPush(const Item& it) { return it.kind == Kind::Button && (it.style & 0x0F) == BS_PUSHBUTTON; }
bool TakesFocus(const Item& it) { return it.usable && it.kind != Kind::Static; }

HWND FirstTabStop(HWND dlg) {
    for (const Item& it : Items(dlg))
        if (TakesFocus(it) && (it.style & WS_TABSTOP)) return it.h;
    return 0;
}

}  // namespace

bool IsDialogFrame(HWND hwnd) {
    Lock lk(PmMutex());
    FrameData* fd = FD(Win(hwnd));
    return fd && fd->isDialog;
}

namespace {

// Tab and Backtab: the next control with a tab stop, round the dialog.
bool TabKey(const std::vector<Item>& items, int fi, bool back) {
    const int n = int(items.size());
    for (int step = 1; step <= n; ++step) {
        // The added n keeps the index from going negative: with 5 items, Backtab from 0 gives (0 -
        // 1 + 5) % 5 = 4. Without a focus control the base is -1 forward, so the first try is item
        // 0, and 0 backward, so the first try is the last item. With a known focus, step n comes
        // back to it, so a lone tab stop still uses up the key.
        const int i = ((fi < 0 ? (back ? 0 : -1) : fi) + (back ? -step : step) % n + n) % n;
        if (TakesFocus(items[i]) && (items[i].style & WS_TABSTOP)) {
            SetFocusInternal(items[i].h);
            return true;
        }
    }
    return false;
}

// The arrows: the next control round the focus control's group; an
// automatic radio button is checked as it gets the focus.
bool ArrowKey(const std::vector<Item>& items, int fi, bool back) {
    if (fi < 0) return false;
    // A group runs from an item with WS_GROUP up to the next such item. With WS_GROUP on items 0
    // and 3 of 6 and the focus on 4, start is 3 and end is 6.
    int start = fi;
    while (start > 0 && !(items[start].style & WS_GROUP)) --start;
    // Starts past the focus control, whose own WS_GROUP would otherwise end the group at once.
    int end = fi + 1;
    while (end < int(items.size()) && !(items[end].style & WS_GROUP)) ++end;
    const int n = end - start;
    for (int step = 1; step < n; ++step) {
        // Wraps inside the group: for start 3 and n 3, moving on from item 5 gives 3 + (2 + 1 + 3)
        // % 3 = 3. The loop stops before step n, so a group of one leaves the key unused.
        const int i = start + ((fi - start) + (back ? -step : step) % n + n) % n;
        // No tab stop is asked for here, unlike in TabKey: the arrows also reach group members
        // that Tab passes over.
        if (!TakesFocus(items[i])) continue;
        SetFocusInternal(items[i].h);
        if (items[i].kind == Kind::Button && (items[i].style & 0x0F) == BS_AUTORADIOBUTTON)
            ClickButton(items[i].h, false);
        return true;
    }
    return false;
}

// Enter: the push button with the focus, else the default one.
bool EnterKey(const std::vector<Item>& items, int fi) {
    // A focused push button goes before the default one; if it is disabled or hidden, the search
    // for the default goes on.
    if (fi >= 0 && IsPush(items[fi]) && items[fi].usable) {
        ClickButton(items[fi].h, false);
        return true;
    }
    for (const Item& it : items) {
        if (IsPush(it) && (it.style & BS_DEFAULT) && it.usable) {
            ClickButton(it.h, false);
            return true;
        }
    }
    return false;
}

// Esc is Cancel where the dialog has one; otherwise it closes the dialog as
// its system menu would (a command 2 may mean something else to the dialog).
bool EscKey(HWND dlg, const std::vector<Item>& items) {
    for (const Item& it : items) {
        if (IsPush(it) && it.id == DID_CANCEL) {
            // Under WinDefDlgProc this command and the WM_CLOSE below both dismiss the dialog with
            // DID_CANCEL. They differ only for a procedure that handles one of them itself.
            Post(dlg, WM_COMMAND, MPFROMSHORT(DID_CANCEL), MPFROM2SHORT(CMDSRC_OTHER, FALSE));
            return true;
        }
    }
    Post(dlg, WM_CLOSE, MPVOID, MPVOID);
    return true;
}

// Mnemonics: Alt+letter, or the letter alone when the focus control takes
// no text. A static text's mnemonic gives the focus to the control after it.
bool MnemonicKey(const std::vector<Item>& items, int fi, unsigned char ch, USHORT fs) {
    // A spin field with the focus needs plain letters for itself, so there only Alt+letter works
    // as a mnemonic.
    const bool takesText = fi >= 0 && items[fi].kind == Kind::Spin;
    if (!(fs & KC_ALT) && takesText) return false;
    const char want = char(std::tolower(ch));
    for (size_t i = 0; i < items.size(); ++i) {
        const Item& it = items[i];
        // Disabled and hidden controls are passed over, so a later control with the same letter
        // can answer. Among usable buttons that share a letter, the first is clicked.
        if (MnemonicOf(it.text) != want || !it.usable) continue;
        if (it.kind == Kind::Button) {
            // A push button acts without taking the focus; check boxes and radio buttons get it
            // before the click.
            if (!IsPush(it)) SetFocusInternal(it.h);
            ClickButton(it.h, false);
            return true;
        }
        if (it.kind == Kind::Static) {
            // Further static texts and unusable controls are skipped. If nothing after the text
            // takes the focus, the outer loop goes on looking for the same letter.
            for (size_t j = i + 1; j < items.size(); ++j) {
                if (TakesFocus(items[j])) {
                    SetFocusInternal(items[j].h);
                    return true;
                }
            }
        }
    }
    return false;
}

}  // namespace

// True means the key is used up. Releases are refused first, so that one press acts once.
bool DialogKey(HWND dlg, MPARAM mp1, MPARAM mp2) {
    const USHORT fs = CHARMSG_FS(mp1);
    if (fs & KC_KEYUP) return false;
    // A key may carry both a virtual key and a character. The virtual key decides, and the
    // character counts as a mnemonic only when there is none: the space bar, sent as VK_SPACE with
    // ' ', ends in the default case.
    const USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(mp2) : 0;
    const unsigned char ch = (fs & KC_CHAR) ? static_cast<unsigned char>(CHARMSG_CHR(mp2)) : 0;
    std::vector<Item> items = Items(dlg);
    const int fi = IndexOf(items, FocusControl(dlg));
    switch (vk) {
    case VK_TAB:
    case VK_BACKTAB: return TabKey(items, fi, vk == VK_BACKTAB || (fs & KC_SHIFT));
    case VK_UP:
    case VK_DOWN:
    case VK_LEFT:
    case VK_RIGHT: return ArrowKey(items, fi, vk == VK_UP || vk == VK_LEFT);
    case VK_NEWLINE:
    case VK_ENTER: return EnterKey(items, fi);
    case VK_ESC: return EscKey(dlg, items);
    case 0: return ch && !(fs & KC_CTRL) && MnemonicKey(items, fi, ch, fs);
    default: return false;
    }
}

namespace {

// Runs a loaded dialog modally: its owner's frame is disabled meanwhile and
// every message of the thread goes on being dispatched.
ULONG RunModal(HWND dlg) {
    // Stays 0 when the owner's frame is already disabled, for example by an outer modal dialog.
    // This run then does not enable it at the end, which would open it up too early.
    HWND ownerFrame = 0;
    {
        Lock lk(PmMutex());
        Window* d = Win(dlg);
        // The loop serves the calling thread's queue, so a dialog belonging to another queue is
        // refused.
        if (!d || !FD(d) || d->q != CurrentQueue()) return DID_ERROR;
        // Cleared so that an earlier dismissal does not end this run at once; a dismissed dialog
        // still exists and can be run again.
        FD(d)->dismissed = false;
        if (Window* o = Win(d->owner)) {
            // The owner may be a control deep in a window; it is the top-level window around it
            // that gets disabled.
            Window* top = TopLevel(o);
            if (top && IsTopLevel(top) && top->Enabled() && top != d) ownerFrame = top->h;
        }
    }
    if (ownerFrame) WinEnableWindow(ownerFrame, FALSE);
    if (!WinIsWindowVisible(dlg)) WinSetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    else ActivateInternal(dlg, true);
    // The handle is looked up afresh for each test, so a dialog destroyed during the loop ends it
    // too. The result then stays DID_ERROR, as nobody dismissed it.
    ModalLoop([&] {
        Lock lk(PmMutex());
        FrameData* fd = FD(Win(dlg));
        return !fd || fd->dismissed;
    });
    ULONG result = DID_ERROR;
    {
        Lock lk(PmMutex());
        if (FrameData* fd = FD(Win(dlg)); fd && fd->dismissed) result = fd->result;
    }
    if (ownerFrame) {
        WinEnableWindow(ownerFrame, TRUE);
        ActivateInternal(ownerFrame, true);
    }
    return result;
}

}  // namespace

}  // namespace os2::pm

using namespace os2::pm;

HWND APIENTRY WinLoadDlg(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams) {
    if (hmod != NULLHANDLE) return NULLHANDLE;  // only the program's own resources exist
    const DLGRES* d = FindDialog(idDlg);
    if (!d) return NULLHANDLE;
    {
        // A template that names a class nobody registered is refused whole.
        Lock lk(PmMutex());
        // Checked before any window exists, so a refusal here has nothing to undo. A count of
        // items without an array is refused as well.
        if (d->cItems && !d->items) return NULLHANDLE;
        for (ULONG i = 0; i < d->cItems; ++i)
            if (!d->items[i].pszClass || !FindClass(d->items[i].pszClass)) return NULLHANDLE;
    }
    ULONG fcf = d->flCreateFlags;
    // Controls are placed from the frame's corner, border included, and
    // reach up to the template's height: the title bar (and the top border)
    // go above that, so they cover none of them.
    const LONG titleBar =
        (fcf & FCF_TITLEBAR)
            ? WinQuerySysValue(HWND_DESKTOP, SV_CYTITLEBAR) +
                  WinQuerySysValue(HWND_DESKTOP, (d->flStyle & FS_DLGBORDER) ? SV_CYDLGFRAME : SV_CYBORDER)
            : 0;
    // WS_VISIBLE is held back until the controls exist and WM_INITDLG has been answered; the end
    // of the function then shows the dialog. A template 60 units high becomes 120 pixels plus
    // titleBar.
    HWND dlg = CreateWindowInternal(hwndParent ? hwndParent : HWND_DESKTOP, "#1", d->pszTitle ? d->pszTitle : "",
                                    d->flStyle & ~WS_VISIBLE, DuX(d->x), DuY(d->y), DuX(d->cx),
                                    DuY(d->cy) + titleBar, hwndOwner, HWND_TOP, d->id, &fcf);
    if (!dlg) return NULLHANDLE;
    // A font is stored only if it can be opened, as its name with a closing zero byte. A negative
    // colour means the template sets none.
    auto setPP = [](Window* w, PCSZ font, LONG fg) {
        if (font && draw::OpenFont(font)) {
            std::string f = font;
            w->pp[PP_FONTNAMESIZE] = std::vector<uint8_t>(f.begin(), f.end());
            w->pp[PP_FONTNAMESIZE].push_back(0);
        }
        if (fg >= 0) {
            const ULONG v = ULONG(fg) & 0xFFFFFF;
            // Lowest byte first: 0x112233 is stored as 33 22 11 00.
            w->pp[PP_FOREGROUNDCOLOR] = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), 0};
        }
    };
    {
        Lock lk(PmMutex());
        Window* w = Win(dlg);
        FD(w)->isDialog = true;
        setPP(w, d->pszFont, d->lForeground);
    }
    for (ULONG i = 0; i < d->cItems; ++i) {
        const DLGITEM& it = d->items[i];
        HWND h = CreateWindowInternal(dlg, it.pszClass, it.pszText ? it.pszText : "", it.flStyle, DuX(it.x), DuY(it.y),
                                      DuX(it.cx), DuY(it.cy), dlg, HWND_BOTTOM, ULONG(it.id), nullptr);
        // One control that cannot be made fails the whole dialog; destroying the frame takes the
        // controls made so far with it.
        if (!h) {
            WinDestroyWindow(dlg);
            return NULLHANDLE;
        }
        Lock lk(PmMutex());
        if (Window* w = Win(h)) setPP(w, it.pszFont, it.lForeground);
    }
    {
        Lock lk(PmMutex());
        Window* w = Win(dlg);
        if (!w) return NULLHANDLE;
        // Set only after the controls exist, so messages sent to the frame while they are created
        // do not reach the dialog procedure before WM_INITDLG.
        w->proc = pfnDlgProc ? pfnDlgProc : WinDefDlgProc;
    }
    HWND first = FirstTabStop(dlg);
    // Sent without the lock, as the procedure may call back into this code. It may also destroy
    // the dialog, hence the test that follows. A nonzero answer means it has chosen the focus
    // itself.
    MRESULT r = Send(dlg, WM_INITDLG, MPFROMHWND(first), MPFROMP(pCreateParams));
    if (!WinIsWindow(0, dlg)) return NULLHANDLE;
    KeepFirstPlaceOnScreen(dlg);
    if (!r) {
        // The default focus: the first tab stop, or the dialog itself.
        HWND target = first ? first : dlg;
        bool now;
        {
            Lock lk(PmMutex());
            Window* w = Win(dlg);
            w->focusSave = target;
            // The focus moves at once only if the dialog is already active; otherwise focusSave
            // keeps the choice.
            now = Input().active == dlg;
        }
        if (now) SetFocusInternal(target);
    }
    if (d->flStyle & WS_VISIBLE) WinSetWindowPos(dlg, HWND_TOP, 0, 0, 0, 0, SWP_SHOW | SWP_ACTIVATE | SWP_ZORDER);
    return dlg;
}

// Leaves the dialog in existence, so the caller can still read its controls and must destroy it;
// WinDlgBox does that itself.
ULONG APIENTRY WinProcessDlg(HWND hwndDlg) { return RunModal(hwndDlg); }

ULONG APIENTRY WinDlgBox(HWND hwndParent, HWND hwndOwner, PFNWP pfnDlgProc, HMODULE hmod, ULONG idDlg,
                         PVOID pCreateParams) {
    HWND dlg = WinLoadDlg(hwndParent, hwndOwner, pfnDlgProc, hmod, idDlg, pCreateParams);
    if (!dlg) return DID_ERROR;
    ULONG r = RunModal(dlg);
    WinDestroyWindow(dlg);
    return r;
}

// Hides the dialog and leaves a result, but does not destroy it. Flag and result are set under one
// lock, so RunModal cannot see the first without the second.
BOOL APIENTRY WinDismissDlg(HWND hwndDlg, ULONG usResult) {
    {
        Lock lk(PmMutex());
        FrameData* fd = FD(Win(hwndDlg));
        if (!fd) return FALSE;
        fd->dismissed = true;
        fd->result = usResult;
        NoteActivity();
    }
    WinShowWindow(hwndDlg, FALSE);
    return TRUE;
}

MRESULT APIENTRY WinDefDlgProc(HWND hwndDlg, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG: return MRFROMLONG(FALSE);
    // Any command that gets here ends the dialog with its id as the result: a button with id 100
    // makes WinDlgBox return 100. A procedure that wants to stay open must handle the command
    // without passing it on.
    case WM_COMMAND: WinDismissDlg(hwndDlg, SHORT1FROMMP(mp1)); return nullptr;
    case WM_CLOSE: WinDismissDlg(hwndDlg, DID_CANCEL); return nullptr;
    case WM_CHAR:
        if (DialogKey(hwndDlg, mp1, mp2)) return MRFROMLONG(TRUE);
        return nullptr;
    case WM_CONTROL: return nullptr;
    case WM_CONTROLPOINTER: return mp2;
    default: return FrameProc(hwndDlg, msg, mp1, mp2);
    }
}

// ---------------------------------------------------------------- message boxes

namespace {

MRESULT EXPENTRY MessageBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

}  // namespace

ULONG APIENTRY WinMessageBox(HWND hwndParent, HWND hwndOwner, PCSZ pszText, PCSZ pszCaption, ULONG idWindow,
                             ULONG flStyle) {
    if (!CurrentQueue()) return MBID_ERROR;
    const std::string text = pszText ? pszText : "";
    const bool cancel = (flStyle & 0x000F) == MB_OKCANCEL;
    const bool icon = (flStyle & 0x00F0) != 0;
    draw::FontRef font = draw::DefaultFont();
    const draw::FontInfo fi = draw::Metrics(*font);

    // Lines as the text breaks them, wrapped at a readable width.
    const int maxText = 360;
    int textW = 0, lines = 0;
    size_t from = 0;
    // Runs one past the end so that the last line counts without a newline; an empty text still
    // gives one line.
    for (size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || text[i] == '\n') {
            const int w = draw::TextWidth(*font, std::string_view(text).substr(from, i - from));
            lines += std::max(1, (w + maxText - 1) / maxText);
            textW = std::max(textW, std::min(w, maxText));
            from = i + 1;
        }
    }
    const int lineH = fi.maxBaselineExt;
    const int textH = lines * lineH + lineH / 2;
    const int border = 5, title = 18, margin = 12, btnW = 64, btnH = 24;
    const int iconW = icon ? 32 + margin : 0;
    const int buttons = cancel ? 2 * btnW + margin : btnW;
    // The wider of text and buttons decides. Text 200 wide without an icon needs 10 + 24 + 200 + 8
    // = 242, while OK and Cancel alone need 10 + 24 + 140 = 174.
    const int cx = std::max(2 * border + 2 * margin + iconW + textW + 8, 2 * border + 2 * margin + buttons);
    const int bodyH = std::max(textH, icon ? 32 : 0);
    const int cy = 2 * border + title + margin + bodyH + margin + btnH + margin;
    const int sx = DisplayBackend().ScreenWidth(), sy = DisplayBackend().ScreenHeight();

    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_DLGBORDER;
    // The desktop as owner counts as no owner, so RunModal has no frame to disable.
    HWND owner = hwndOwner == HWND_DESKTOP ? NULLHANDLE : hwndOwner;
    HWND box = CreateWindowInternal(hwndParent ? hwndParent : HWND_DESKTOP, "#1", pszCaption ? pszCaption : "",
                                    FS_DLGBORDER, (sx - cx) / 2, (sy - cy) / 2, cx, cy, owner, HWND_TOP, idWindow,
                                    &fcf);
    if (!box) return MBID_ERROR;
    {
        Lock lk(PmMutex());
        Window* w = Win(box);
        FD(w)->isDialog = true;
        w->proc = MessageBoxProc;
    }
    // Placed from the bottom up, as y grows upwards: 5 + 12 + 24 + 12 = 53. A body 32 high ends at
    // 85, and the margin, title and top border bring that to cy = 120.
    const int bodyY = border + margin + btnH + margin;
    // The icon lines up with the top of the body, so beside a taller text the gap is below it.
    if (icon)
        CreateWindowInternal(box, "#5", "#!", SS_ICON | WS_VISIBLE, border + margin, bodyY + bodyH - 32, 32, 32, box,
                             HWND_BOTTOM, ULONG(-1), nullptr);
    CreateWindowInternal(box, "#5", text.c_str(), SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK | WS_VISIBLE,
                         border + margin + iconW, bodyY, cx - 2 * border - 2 * margin - iconW, bodyH, box, HWND_BOTTOM,
                         ULONG(-1), nullptr);
    const int bx = (cx - buttons) / 2;
    // The MBID values serve as control ids: a click arrives as WM_COMMAND, WinDefDlgProc dismisses
    // with that id, and RunModal returns it as the answer.
    HWND ok = CreateWindowInternal(box, "#3", "~OK", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, bx,
                                   border + margin, btnW, btnH, box, HWND_BOTTOM, MBID_OK, nullptr);
    if (cancel)
        CreateWindowInternal(box, "#3", "~Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, bx + btnW + margin,
                             border + margin, btnW, btnH, box, HWND_BOTTOM, MBID_CANCEL, nullptr);
    {
        Lock lk(PmMutex());
        // No WM_INITDLG is sent for a message box, so its first focus is set here.
        if (Window* w = Win(box)) w->focusSave = ok;
    }
    ULONG r = RunModal(box);
    WinDestroyWindow(box);
    if (r == DID_ERROR) return MBID_ERROR;
    if (r == MBID_CANCEL && !cancel) return MBID_OK;  // closed: the box's only answer
    return r;
}
