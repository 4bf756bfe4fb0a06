// Pop-up menus (items with mnemonics, an accelerator column, separators,
// check marks and disabled items; tracking by mouse and keyboard) and
// accelerator tables.
#include "os2/pm/menu.h"

#include <cctype>
#include <cstring>
#include <unordered_map>

#include "os2/pm/controls.h"
#include "os2/pm/dump.h"
#include "os2/pm/handle.h"
#include "os2/pm/input.h"
#include "os2/pm/msgqueue.h"
#include "os2/pm/paint.h"
#include "os2/pm/presparam.h"
#include "os2/pm/resources.h"
#include "os2/pm/window.h"

namespace os2::pm {

namespace {

// Keeps pop-up menus and accelerator tables and turns mouse and key input into WM_COMMAND or
// WM_SYSCOMMAND messages. A menu's items live in its window's MenuData under PmMutex();
// LayoutLocked works out their rows, which painting and hit testing share. WinPopupMenu places the
// menu, takes the capture and the keys, and runs a modal loop that feeds messages to a MenuTracker
// until something is chosen or the menu is dismissed, and only then posts the command.
// Accelerators take another path: TranslateAccel rewrites a key message in place from the tables
// in g_accels.
constexpr int kBorder = 2;
// Room at the left of the text for the check mark, which draw::MenuItem draws from 4 to 13 pixels
// into the row.
constexpr int kCheckMargin = 18;
constexpr int kColumnGap = 20;
constexpr int kRightMargin = 10;
constexpr int kSeparatorH = 6;

// Under PmMutex(). Windows and queues keep only the handle, which is looked up here for each key,
// so a handle whose table is gone matches nothing.
auto& g_accels = *new std::unordered_map<HACCEL, std::vector<ACCELRES>>;  // never destroyed

// Null for no window and for a window of another kind, so callers can pass the result of Win()
// straight in. The kind test is what makes the cast valid. The pointer is to be used only while
// PmMutex() is held.
MenuData* MenuOf(Window* w) { return w && w->kind == Kind::Menu ? static_cast<MenuData*>(w->ctl.get()) : nullptr; }

// The 6 extra pixels are shared above and below the text, which is centred in its row.
int ItemHeight(const draw::Font& f) { return draw::Metrics(f).maxBaselineExt + 6; }

// Splits at the first tab: "Open\tCtrl+O" gives "Open" and "Ctrl+O". Without a tab the second
// column is empty.
std::pair<std::string, std::string> Columns(const std::string& text) {
    size_t tab = text.find('\t');
    if (tab == std::string::npos) return {text, ""};
    return {text.substr(0, tab), text.substr(tab + 1)};
}

// Decides for mouse, arrow keys, Enter and mnemonics alike which items can be chosen.
bool Selectable(const MenuItem& it) { return !(it.style & MIS_SEPARATOR) && !(it.attr & MIA_DISABLED); }

// Rows run parallel to the items, separators included, so one index serves both. Menu coordinates
// start at the bottom left, which puts the first item's row highest.
struct Layout {
    LONG cx = 0, cy = 0;
    LONG col2 = 0;
    std::vector<std::pair<LONG, LONG>> rows;  // bottom and top of each item, menu coordinates
};

// Two passes, since rows are laid from the top down and the top is known only once the heights are
// summed. With item height 20, columns 40 and 15 wide, and an item, a separator and an item: cx =
// 4 + 18 + 40 + 35 + 10 = 107, cy = 4 + 46 = 50, col2 = 80, and the rows are 28 to 48, 22 to 28
// and 2 to 22. A window that is no menu gives an empty layout.
Layout LayoutLocked(Window* w) {
    Layout l;
    MenuData* md = MenuOf(w);
    if (!md) return l;
    draw::FontRef f = FontLocked(w);
    const int ih = ItemHeight(*f);
    int w1 = 0, w2 = 0, h = 0;
    for (const MenuItem& it : md->items) {
        if (it.style & MIS_SEPARATOR) {
            h += kSeparatorH;
            continue;
        }
        auto [a, b] = Columns(it.text);
        // Only the first column can hold a mnemonic; the key column is drawn with its tildes, so
        // it is measured with them.
        w1 = std::max(w1, draw::TextWidth(*f, StripTilde(a)));
        w2 = std::max(w2, draw::TextWidth(*f, b));
        h += ih;
    }
    l.cx = 2 * kBorder + kCheckMargin + w1 + (w2 ? kColumnGap + w2 : 0) + kRightMargin;
    l.cy = 2 * kBorder + h;
    l.col2 = kBorder + kCheckMargin + w1 + kColumnGap;
    LONG top = l.cy - kBorder;
    for (const MenuItem& it : md->items) {
        const LONG hh = (it.style & MIS_SEPARATOR) ? kSeparatorH : ih;
        l.rows.push_back({top - hh, top});
        top -= hh;
    }
    return l;
}

// A row owns its bottom line but not its top, so neighbouring rows never both match. Separators
// and disabled items are found too, and callers must check Selectable; -1 is the border or beyond.
int ItemAt(const Layout& l, LONG y) {
    for (size_t i = 0; i < l.rows.size(); ++i)
        if (y >= l.rows[i].first && y < l.rows[i].second) return int(i);
    return -1;
}

// Separators are passed over, so one that shares an id with an item does not hide it. The pointer
// goes into md->items and is good only under the lock and until that list changes.
MenuItem* FindItem(MenuData* md, USHORT id) {
    for (MenuItem& it : md->items)
        if (it.id == id && !(it.style & MIS_SEPARATOR)) return &it;
    return nullptr;
}

}  // namespace

// The caller holds PmMutex().
void ForgetAccelTablesLocked() { g_accels.clear(); }

HWND CreateMenuFromItems(HWND owner, const std::vector<MenuItem>& items, bool sysCommands) {
    HWND h = CreateWindowInternal(HWND_DESKTOP, "#4", "", 0, 0, 0, 0, 0, owner, HWND_BOTTOM, 0, nullptr);
    if (!h) return NULLHANDLE;
    Lock lk(PmMutex());
    Window* w = Win(h);
    MenuData* md = MenuOf(w);
    md->items = items;
    md->sysCommands = sysCommands;
    // The size depends on the window's font and on its items, so the window is created with no
    // size and gets it here.
    Layout l = LayoutLocked(w);
    w->cx = l.cx;
    w->cy = l.cy;
    DumpChanged();
    return h;
}

// Worked out anew at each call, so it follows the current items and font; both sizes are 0 when
// the handle is no menu.
void MenuSize(HWND menu, LONG& cx, LONG& cy) {
    Lock lk(PmMutex());
    Window* w = Win(menu);
    Layout l = LayoutLocked(w);
    cx = l.cx;
    cy = l.cy;
}

namespace {

void PaintMenu(HWND hwnd) {
    PaintCtx ctx;
    if (BeginCtlPaint(hwnd, ctx)) {
        std::vector<MenuItem> items;
        int hot = -1;
        Layout l;
        {
            // Items, hot item and layout are copied under one hold of the lock, so they agree with
            // each other, and the drawing then runs without it. If the menu has gone the lists
            // stay empty and only the ground is painted.
            Lock lk(PmMutex());
            Window* w = Win(hwnd);
            if (MenuData* md = MenuOf(w)) {
                items = md->items;
                hot = md->hot;
                l = LayoutLocked(w);
            }
        }
        draw::Canvas& c = *ctx.canvas;
        draw::MenuGround(c, ctx.rect);
        for (size_t i = 0; i < items.size() && i < l.rows.size(); ++i) {
            const MenuItem& it = items[i];
            const auto [bottom, top] = l.rows[i];
            const RECTL row{kBorder, bottom, ctx.rect.xRight - kBorder, top};
            if (it.style & MIS_SEPARATOR) {
                draw::MenuSeparator(c, row);
                continue;
            }
            auto [a, b] = Columns(it.text);
            draw::MenuItem(c, *ctx.font, row, kBorder + kCheckMargin, l.col2, a, b, it.attr & MIA_CHECKED,
                           it.attr & MIA_DISABLED, int(i) == hot);
        }
    }
    // Called whether or not BeginCtlPaint succeeded.
    EndCtlPaint(ctx);
}

// The items of a pop-up menu stand in one list, so the search with submenus
// included and without finds the same item.
MRESULT SetItemAttr(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    Lock lk(PmMutex());
    Window* w = Win(hwnd);
    MenuData* md = MenuOf(w);
    MenuItem* it = md ? FindItem(md, SHORT1FROMMP(mp1)) : nullptr;
    if (!it) return MRFROMLONG(FALSE);
    // The low word of mp2 says which bits to change and the high word gives their new values.
    const USHORT mask = SHORT1FROMMP(mp2), data = SHORT2FROMMP(mp2);
    const USHORT before = it->attr;
    // Bits outside the mask keep their value: attributes 6 with mask 4 and data 0 become 2.
    it->attr = USHORT((it->attr & ~mask) | (data & mask));
    // Setting what is already set costs no repaint, but still returns TRUE, which means that the
    // item was found.
    if (before != it->attr) {
        InvalidateAllLocked(w);
        DumpChanged();
    }
    return MRFROMLONG(TRUE);
}

// Returns only the bits asked for; 0 means either that none is set or that there is no such item.
MRESULT QueryItemAttr(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    Lock lk(PmMutex());
    MenuData* md = MenuOf(Win(hwnd));
    MenuItem* it = md ? FindItem(md, SHORT1FROMMP(mp1)) : nullptr;
    return MRFROMSHORT(it ? USHORT(it->attr & SHORT1FROMMP(mp2)) : 0);
}

MRESULT QueryItemText(HWND hwnd, MPARAM mp1, MPARAM mp2) {
    Lock lk(PmMutex());
    MenuData* md = MenuOf(Win(hwnd));
    MenuItem* it = md ? FindItem(md, SHORT1FROMMP(mp1)) : nullptr;
    const USHORT cch = SHORT2FROMMP(mp1);
    char* buf = static_cast<char*>(mp2);
    // A size of 0 must be turned away here: cch - 1 would be -1 and, as a size_t, no limit at all.
    if (!it || !buf || cch == 0) return MRFROMSHORT(0);
    // One byte is kept for the terminator. "E~xit" with a size of 4 gives "E~x" and returns 3; the
    // tilde and any key column are part of the text.
    const size_t n = std::min<size_t>(it->text.size(), cch - 1);
    std::memcpy(buf, it->text.data(), n);
    buf[n] = '\0';
    return MRFROMSHORT(USHORT(n));
}

}  // namespace

// Mouse and key messages have no case here, since TrackMessage takes them in the modal loop before
// they are dispatched.
MRESULT EXPENTRY MenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_PAINT: PaintMenu(hwnd); return nullptr;
    case MM_SETITEMATTR: return SetItemAttr(hwnd, mp1, mp2);
    case MM_QUERYITEMATTR: return QueryItemAttr(hwnd, mp1, mp2);
    case MM_QUERYITEMTEXT: return QueryItemText(hwnd, mp1, mp2);
    default: return WinDefWindowProc(hwnd, msg, mp1, mp2);
    }
}

}  // namespace os2::pm

using namespace os2::pm;

HWND APIENTRY WinLoadMenu(HWND hwndFrame, HMODULE hmod, ULONG idMenu) {
    // Only the program's own resource table is searched, so a module handle is refused.
    if (hmod != NULLHANDLE) return NULLHANDLE;
    const RESOURCETABLE& r = Resources();
    const MENURES* m = nullptr;
    // The loop does not stop at a match, so of several menus with the same id the last one is
    // used.
    for (ULONG i = 0; i < r.cMenus; ++i)
        if (r.menus[i] && r.menus[i]->id == idMenu) m = r.menus[i];
    // A menu without items can be loaded, but PlaceMenu will not pop it up; a count without an
    // array is refused.
    if (!m || (m->cItems && !m->items)) return NULLHANDLE;
    std::vector<MenuItem> items;
    for (ULONG i = 0; i < m->cItems; ++i) {
        const MENUITEMRES& it = m->items[i];
        items.push_back(MenuItem{it.id, it.pszText ? it.pszText : "", it.afStyle, it.afAttribute});
    }
    // The desktop and the object window cannot own a menu. WinPopupMenu sets the owner afresh each
    // time in any case.
    HWND owner = hwndFrame == HWND_OBJECT || hwndFrame == HWND_DESKTOP ? NULLHANDLE : hwndFrame;
    HWND menu = CreateMenuFromItems(owner, items, false);
    if (menu) {
        Lock lk(PmMutex());
        if (Window* w = Win(menu)) w->id = idMenu;
    }
    return menu;
}

namespace os2::pm {

namespace {

// One pop-up menu being tracked: what the modal loop of WinPopupMenu knows
// between events, and one function per event.
struct MenuTracker {
    HWND menu = 0;
    // Taken when the menu pops up and used for hit testing until it closes.
    Layout layout;
    ULONG buttons = 1;  // the buttons that may choose: bit 0 button 1, bit 1 button 2
    bool keyboard = false;
    // done ends the modal loop. moved and pressedInside record that the user has turned to this
    // menu, without which a button release chooses nothing.
    bool done = false, moved = false, pressedInside = false, byMouse = false;
    // An index into the items, not an id; -1 when the menu is dismissed without a choice.
    int chosen = -1;
};

// Where the pointer is over the menu: inside it or not, and the selectable
// item under it (-1 for none).
struct MenuHit {
    bool inside = false;
    int item = -1;
};

// Returns a copy, so that the caller can go through the items without holding the lock.
std::vector<MenuItem> ItemsOf(HWND menu) {
    Lock lk(PmMutex());
    MenuData* md = MenuOf(Win(menu));
    return md ? md->items : std::vector<MenuItem>{};
}

int HotOf(HWND menu) {
    Lock lk(PmMutex());
    MenuData* md = MenuOf(Win(menu));
    return md ? md->hot : -1;
}

// Repaints only when the item changes, since this runs for every mouse movement over the menu.
void SetHot(HWND menu, int i) {
    Lock lk(PmMutex());
    Window* w = Win(menu);
    MenuData* md = MenuOf(w);
    if (md && md->hot != i) {
        md->hot = i;
        InvalidateAllLocked(w);
    }
}

void Choose(MenuTracker& t, int item, bool byMouse) {
    t.chosen = item;
    t.byMouse = byMouse;
    t.done = true;
}

void TrackMotion(MenuTracker& t, const MenuHit& hit) {
    if (hit.inside) t.moved = true;
    // Over a separator, a disabled item or the outside, hit.item is -1 and the highlight goes out,
    // one set by the keyboard included.
    SetHot(t.menu, hit.item);
}

// A press outside the menu dismisses it; one inside lets the release choose
// even before the pointer moved.
void TrackButtonDown(MenuTracker& t, const MenuHit& hit) {
    if (!hit.inside) t.done = true;
    else t.pressedInside = true;
}

// A menu often pops up under the pointer while a button is still down. The release of that button
// must not choose: without a movement or a press inside first, it is ignored. With buttons = 1 a
// release of button 2 is ignored as well, and the menu stays up.
void TrackButtonUp(MenuTracker& t, const MenuHit& hit, ULONG button) {
    if (hit.inside && hit.item >= 0 && (t.moved || t.pressedInside) && (t.buttons & button))
        Choose(t, hit.item, true);
}

void TrackKey(MenuTracker& t, const QMSG& m) {
    const USHORT fs = CHARMSG_FS(m.mp1);
    if (fs & KC_KEYUP) return;
    const USHORT vk = (fs & KC_VIRTUALKEY) ? CHARMSG_VKEY(m.mp2) : 0;
    // Esc comes before the keyboard test, so it dismisses the menu even when PU_KEYBOARD was not
    // given.
    if (vk == VK_ESC) {
        t.done = true;
        return;
    }
    if (!t.keyboard) return;
    const std::vector<MenuItem> items = ItemsOf(t.menu);
    const int n = int(items.size());
    if (vk == VK_UP || vk == VK_DOWN) {
        int i = HotOf(t.menu);
        // At most n steps, so the search ends even when nothing can be selected; the test after
        // the loop then leaves the highlight alone.
        for (int step = 0; step < n; ++step) {
            // Wraps at both ends. With nothing hot (-1) Down starts at item 0 and Up at n - 1;
            // with three items Down from 2 gives 0.
            i = vk == VK_DOWN ? (i + 1) % n : (i <= 0 ? n - 1 : i - 1);
            if (Selectable(items[i])) break;
        }
        if (i >= 0 && i < n && Selectable(items[i])) SetHot(t.menu, i);
    } else if (vk == VK_NEWLINE || vk == VK_ENTER) {
        const int i = HotOf(t.menu);
        // Checked again, as the hot item may be a disabled one that PlaceMenu marked, or may have
        // been disabled since.
        if (i >= 0 && i < n && Selectable(items[i])) Choose(t, i, false);
    } else if ((fs & KC_CHAR) && !vk) {
        // The cast matters for characters above 127: tolower is undefined for negative values
        // other than EOF.
        const char want = char(std::tolower(static_cast<unsigned char>(CHARMSG_CHR(m.mp2))));
        for (int i = 0; i < n; ++i) {
            // The first selectable item with the mnemonic is chosen at once; a second one with the
            // same letter cannot be reached by it.
            if (Selectable(items[i]) && MnemonicOf(Columns(items[i].text).first) == want) {
                Choose(t, i, false);
                return;
            }
        }
    }
}

// Every mouse and key message goes to the menu while it is tracked; false
// lets the others through to their windows.
bool TrackMessage(MenuTracker& t, const QMSG& m) {
    if (m.msg == WM_CHAR) {
        TrackKey(t, m);
        return true;
    }
    if (m.msg < WM_MOUSEMOVE || m.msg > WM_BUTTON2DBLCLK) return false;
    POINTL o;
    {
        Lock lk(PmMutex());
        Window* w = Win(t.menu);
        // The menu was destroyed during tracking: the message is swallowed, and the loop's own
        // test ends the tracking.
        if (!w) return true;
        o = DesktopOrigin(w);
    }
    // From desktop to menu coordinates: with the menu at (200, 150) a pointer at (210, 180) is at
    // (10, 30).
    const LONG lx = m.ptl.x - o.x, ly = m.ptl.y - o.y;
    MenuHit hit;
    hit.inside = lx >= 0 && ly >= 0 && lx < t.layout.cx && ly < t.layout.cy;
    const int idx = hit.inside ? ItemAt(t.layout, ly) : -1;
    const std::vector<MenuItem> items = ItemsOf(t.menu);
    // The layout dates from the pop-up but the items are read now, hence the test against their
    // count. A separator or disabled item counts as inside with no item, so a press on it does not
    // dismiss the menu.
    if (idx >= 0 && idx < int(items.size()) && Selectable(items[idx])) hit.item = idx;
    switch (m.msg) {
    case WM_MOUSEMOVE: TrackMotion(t, hit); break;
    case WM_BUTTON1DOWN:
    case WM_BUTTON2DOWN:
    // The second of two quick presses arrives as a double click and has to count as a press like
    // any other.
    case WM_BUTTON1DBLCLK:
    case WM_BUTTON2DBLCLK: TrackButtonDown(t, hit); break;
    case WM_BUTTON1UP: TrackButtonUp(t, hit, 1); break;
    // Of the messages the range test lets through, only the release of button 2 is left.
    default: TrackButtonUp(t, hit, 2); break;
    }
    return true;
}

// Places the menu (desktop coordinates, kept on the screen as fs asks) and
// marks the item fs names; false when the menu cannot pop up.
bool PlaceMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG& x, LONG& y, LONG idItem, ULONG fs,
               MenuTracker& t, bool& sys) {
    Lock lk(PmMutex());
    Window* w = Win(hwndMenu);
    MenuData* md = MenuOf(w);
    Window* p = Win(hwndParent ? hwndParent : HWND_DESKTOP);
    // Only the thread whose queue the menu belongs to can track it, and a menu without items has
    // nothing to show.
    if (!md || !p || w->q != CurrentQueue() || md->items.empty()) return false;
    // x and y come in relative to the parent and are desktop coordinates from here on.
    const POINTL o = p->kind == Kind::Desktop ? POINTL{0, 0} : DesktopOrigin(p);
    x += o.x;
    y += o.y;
    const Layout& l = t.layout = LayoutLocked(w);
    md->hot = -1;
    for (size_t i = 0; i < md->items.size(); ++i) {
        // An idItem of 0 names no item, even if an item has the id 0.
        if (md->items[i].id != USHORT(idItem) || !idItem) continue;
        // Lowers the menu so that the item's middle lies at y: for a row from 2 to 22, y = 300
        // becomes 288.
        if (fs & PU_POSITIONONITEM) y -= (l.rows[i].first + l.rows[i].second) / 2;
        if (fs & PU_SELECTITEM) md->hot = int(i);
    }
    const LONG sw = DisplayBackend().ScreenWidth(), sh = DisplayBackend().ScreenHeight();
    // After the shift to the item, so that staying on the screen wins. On a screen 1024 wide a
    // menu 107 wide asked for at 1000 lands at 917. The inner max keeps the clamp's range valid
    // for a menu larger than the screen, which then starts at 0.
    if (fs & PU_HCONSTRAIN) x = std::clamp<LONG>(x, 0, std::max<LONG>(0, sw - l.cx));
    if (fs & PU_VCONSTRAIN) y = std::clamp<LONG>(y, 0, std::max<LONG>(0, sh - l.cy));
    // The owner gets the command later; with none, a choice is made but nothing is posted.
    w->owner = Win(hwndOwner) && hwndOwner != HWND_DESKTOP ? hwndOwner : 0;
    sys = md->sysCommands;
    return true;
}

}  // namespace

}  // namespace os2::pm

// Returns only when the menu has closed. TRUE means that it was shown, whether or not an item was
// chosen; FALSE means that it could not pop up.
BOOL APIENTRY WinPopupMenu(HWND hwndParent, HWND hwndOwner, HWND hwndMenu, LONG x, LONG y, LONG idItem, ULONG fs) {
    MenuTracker t;
    bool sys = false;
    if (!PlaceMenu(hwndParent, hwndOwner, hwndMenu, x, y, idItem, fs, t, sys)) return FALSE;
    WinSetWindowPos(hwndMenu, HWND_TOP, x, y, t.layout.cx, t.layout.cy, SWP_MOVE | SWP_SIZE | SWP_SHOW | SWP_ZORDER);
    t.menu = hwndMenu;
    t.buttons = ((fs & PU_MOUSEBUTTON1) ? 1 : 0) | ((fs & PU_MOUSEBUTTON2) ? 2 : 0);
    // A caller that names no button gets button 1, or the mouse could never choose.
    if (!t.buttons) t.buttons = 1;
    t.keyboard = fs & PU_KEYBOARD;
    // The capture brings in presses outside the menu, which dismiss it. It is set without the
    // lock, as input.h asks.
    SetCapture(hwndMenu);
    {
        Lock lk(PmMutex());
        // Keys go to the menu while the focus stays where it is.
        Input().keyTarget = hwndMenu;
    }
    // The second test ends the loop if the menu is destroyed while it is up.
    ModalLoopFiltered([&] { return t.done || !WinIsWindow(0, hwndMenu); },
                      [&](const QMSG& m) { return TrackMessage(t, m); });
    HWND owner = 0;
    USHORT id = 0;
    {
        // The chosen index is turned into an id here, checked against the items as they are now.
        // If the window is gone, owner stays 0 and nothing is posted.
        Lock lk(PmMutex());
        Input().keyTarget = 0;
        Window* w = Win(hwndMenu);
        if (MenuData* md = MenuOf(w)) {
            md->hot = -1;
            if (t.chosen >= 0 && t.chosen < int(md->items.size())) id = md->items[t.chosen].id;
            owner = w->owner;
        }
    }
    SetCapture(0);
    WinShowWindow(hwndMenu, FALSE);
    // Posted after the menu is hidden and the capture released, so the owner handles the command
    // with input back to normal.
    if (t.chosen >= 0 && owner)
        Post(owner, sys ? WM_SYSCOMMAND : WM_COMMAND, MPFROMSHORT(id),
             MPFROM2SHORT(CMDSRC_MENU, t.byMouse ? TRUE : FALSE));
    return TRUE;
}

// ---------------------------------------------------------------- accelerators

HACCEL APIENTRY WinLoadAccelTable(HAB, HMODULE hmod, ULONG idAccelTable) {
    if (hmod != NULLHANDLE) return NULLHANDLE;
    const RESOURCETABLE& r = Resources();
    for (ULONG i = 0; i < r.cAccels; ++i) {
        const ACCELTABLERES* t = r.accels[i];
        // The first usable table with the id is taken; one that has a count but no entries is
        // passed over.
        if (!t || t->id != idAccelTable || (t->cEntries && !t->entries)) continue;
        Lock lk(PmMutex());
        HACCEL h = NewHandle(HType::Accel);
        // The entries are copied under a new handle, so loading the same id twice gives two tables
        // that are destroyed separately.
        g_accels[h].assign(t->entries, t->entries + t->cEntries);
        return h;
    }
    return NULLHANDLE;
}

BOOL APIENTRY WinSetAccelTable(HAB, HACCEL haccel, HWND hwndFrame) {
    Lock lk(PmMutex());
    // A handle of 0 is let through and takes the current table away.
    if (haccel && !g_accels.count(haccel)) return FALSE;
    if (hwndFrame) {
        Window* w = Win(hwndFrame);
        if (!w || w->kind == Kind::Desktop || w->kind == Kind::Object) return FALSE;
        w->accel = haccel;
        return TRUE;
    }
    // Without a window the table goes to the calling thread's queue, where TranslateAccel tries it
    // after those of the windows.
    Queue* q = CurrentQueue();
    if (!q) return FALSE;
    q->accel = haccel;
    return TRUE;
}

BOOL APIENTRY WinDestroyAccelTable(HACCEL haccel) {
    Lock lk(PmMutex());
    // Windows and queues that hold the handle are not visited; their lookup in TranslateAccel just
    // finds nothing.
    if (!g_accels.erase(haccel)) return FALSE;
    DropHandle(haccel);
    return TRUE;
}

namespace os2::pm {

namespace {

bool Matches(const ACCELRES& a, USHORT fs, unsigned char ch, USHORT vk) {
    const bool ctrl = fs & KC_CTRL, alt = fs & KC_ALT, shift = fs & KC_SHIFT;
    // Ctrl and Alt must agree both ways: an entry without AF_ALT does not match while Alt is down.
    if (bool(a.fs & AF_CONTROL) != ctrl || bool(a.fs & AF_ALT) != alt) return false;
    // Tested before AF_CHAR, so an entry with both flags is a virtual key. Shift has to agree
    // exactly here: an entry for F3 does not match Shift+F3.
    if (a.fs & AF_VIRTUALKEY) return (fs & KC_VIRTUALKEY) && vk == a.key && bool(a.fs & AF_SHIFT) == shift;
    if (a.fs & AF_CHAR) {
        if (!(fs & KC_CHAR) || !ch) return false;
        // For characters Shift is required when the entry asks for it but otherwise ignored, as
        // the character may need Shift to be typed at all.
        if ((a.fs & AF_SHIFT) && !shift) return false;
        // Case is ignored, so an entry for "s" also matches "S".
        return std::tolower(ch) == std::tolower(a.key & 0xFF);
    }
    return false;
}

}  // namespace

// Called under PmMutex(). On a match m becomes the command message and the result is true;
// otherwise m is left as it was.
bool TranslateAccel(Queue* q, QMSG& m) {
    const USHORT fs = CHARMSG_FS(m.mp1);
    // Only the press counts, or one keystroke would give the command twice.
    if (fs & KC_KEYUP) return false;
    const unsigned char ch = static_cast<unsigned char>(CHARMSG_CHR(m.mp2));
    const USHORT vk = CHARMSG_VKEY(m.mp2);
    auto tryTable = [&](HACCEL h, HWND target) {
        auto it = g_accels.find(h);
        if (it == g_accels.end()) return false;
        for (const ACCELRES& a : it->second) {
            if (!Matches(a, fs, ch, vk)) continue;
            // The command goes to the window the table belongs to, not to the one that got the
            // key.
            m.hwnd = target;
            m.msg = (a.fs & AF_SYSCOMMAND) ? WM_SYSCOMMAND : WM_COMMAND;
            m.mp1 = MPFROMSHORT(a.cmd);
            m.mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);
            return true;
        }
        return false;
    };
    // From the window that got the key up through its parents, so the nearest table with a match
    // wins.
    for (Window* w = Win(m.hwnd); w && w->kind != Kind::Desktop && w->kind != Kind::Object; w = w->parent)
        if (w->accel && tryTable(w->accel, w->h)) return true;
    Window* top = TopLevel(Win(m.hwnd));
    // The queue's table comes after those of the windows but before Alt+F4, so a program can give
    // that key a meaning of its own.
    if (q->accel && top && tryTable(q->accel, top->h)) return true;
    // The system menu's own key: Alt+F4 closes the frame.
    if (top && top->kind == Kind::Frame && (fs & KC_VIRTUALKEY) && vk == VK_F4 && (fs & KC_ALT) &&
        !(fs & (KC_CTRL | KC_SHIFT))) {
        m.hwnd = top->h;
        m.msg = WM_SYSCOMMAND;
        m.mp1 = MPFROMSHORT(SC_CLOSE);
        m.mp2 = MPFROM2SHORT(CMDSRC_ACCELERATOR, FALSE);
        return true;
    }
    return false;
}

}  // namespace os2::pm
