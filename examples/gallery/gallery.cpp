/*
 * gallery - one dialog with every control the Presentation Manager stand-in
 * draws (texts, group boxes, an icon, push buttons, check boxes and radio
 * buttons checked and not, enabled and not, spin buttons) and a pop-up menu
 * on mouse button 2. "-menu" opens the menu at start. A push button ends
 * the program; it prints the button's id.
 */
#include <stdio.h>
#include <string.h>

#include "os2.h"

#define IDD_GALLERY 1
#define IDM_POPUP 2
#define IDI_GALLERY 1
// Numbered from WM_USER up, the range left to applications, so it cannot collide with a system
// message.
#define WM_OPENMENU (WM_USER + 1)

// Each entry gives class, id, text, style, then x, y, width and height, a font and a colour. The y
// axis runs upwards from the bottom edge, so the buttons at y 6 form the lowest row and the group
// at y 92 sits near the top. Items that are never addressed share the id -1. "\xF8" is the degree
// sign in code page 850; its literal is closed before the C or F because both are hexadecimal
// digits and would otherwise be read as part of the escape.
static const DLGITEM items[] = {
    {WC_STATIC, -1, "Texts", SS_GROUPBOX | WS_GROUP | WS_VISIBLE, 5, 92, 110, 50, NULL, -1},
    {WC_STATIC, -1, "Left, centred vertically", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 10, 124, 100, 8, NULL, -1},
    {WC_STATIC, -1, "Blue text in System VIO", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 10, 114, 100, 8,
     "5.System VIO", 0x0000FF},
    {WC_STATIC, -1, "A longer text that breaks into lines by words", SS_TEXT | DT_WORDBREAK | WS_VISIBLE, 10, 95,
     100, 18, NULL, 0xC00000},
    {WC_STATIC, -1, "#1", SS_ICON | WS_VISIBLE, 125, 110, 20, 20, NULL, -1},
    {WC_STATIC, -1, "Degrees: 41\xF8" "C", SS_TEXT | DT_LEFT | DT_VCENTER | WS_VISIBLE, 150, 120, 60, 8, NULL, -1},
    {WC_STATIC, -1, "Choices", SS_GROUPBOX | WS_GROUP | WS_VISIBLE, 5, 30, 110, 60, NULL, -1},
    {WC_BUTTON, 10, "~Checked box", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 10, 72, 90, 8, NULL, -1},
    {WC_BUTTON, 11, "~Unchecked box", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 10, 62, 90, 8, NULL, -1},
    {WC_BUTTON, 12, "Disabled box", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE | WS_DISABLED, 10, 52, 90, 8, NULL, -1},
    {WC_STATIC, -1, "Scale", SS_TEXT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 10, 40, 25, 8, NULL, -1},
    {WC_BUTTON, 13, "\xF8" "C", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE, 35, 40, 20, 8, NULL, -1},
    {WC_BUTTON, 14, "\xF8" "F", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE, 60, 40, 20, 8, NULL, -1},
    {WC_BUTTON, 15, "K", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE | WS_DISABLED, 85, 40, 20, 8, NULL, -1},
    {WC_STATIC, -1, "Spin buttons", SS_GROUPBOX | WS_GROUP | WS_VISIBLE, 120, 30, 95, 60, NULL, -1},
    {WC_SPINBUTTON, 20, "", SPBS_NUMERICONLY | SPBS_JUSTRIGHT | SPBS_MASTER | SPBS_FASTSPIN | WS_TABSTOP | WS_VISIBLE,
     125, 62, 30, 10, NULL, -1},
    {WC_STATIC, -1, "seconds", SS_TEXT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 158, 63, 40, 8, NULL, -1},
    {WC_SPINBUTTON, 21, "", SPBS_NUMERICONLY | SPBS_JUSTRIGHT | SPBS_MASTER | WS_TABSTOP | WS_VISIBLE | WS_DISABLED,
     125, 45, 30, 10, NULL, -1},
    {WC_STATIC, -1, "disabled", SS_TEXT | DT_VCENTER | WS_GROUP | WS_VISIBLE | WS_DISABLED, 158, 46, 40, 8, NULL, -1},
    {WC_BUTTON, DID_OK, "~Ok", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_GROUP | WS_VISIBLE, 30, 6, 40, 14, NULL,
     -1},
    {WC_BUTTON, DID_CANCEL, "~Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 90, 6, 40, 14, NULL, -1},
    {WC_BUTTON, 3, "~Disabled", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE | WS_DISABLED, 150, 6, 40, 14, NULL, -1},
};
// The item count is computed from the array, so a control can be added to items without touching
// this entry.
static const DLGRES gallery = {IDD_GALLERY, "Gallery", WS_VISIBLE | WS_CLIPSIBLINGS | FS_DLGBORDER | FS_TASKLIST,
                               FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_ICON, 60, 60, 225, 165, "8.Helv", -1,
                               items, sizeof items / sizeof items[0]};
static const DLGRES* const dialogs[] = {&gallery};

// A tilde marks the mnemonic letter, and the tab moves the key name into its own column. That key
// name is only text and binds no key by itself. The separator has no text and carries an id that
// no other entry uses.
static const MENUITEMRES menuItems[] = {
    {1, "~Always on top\tCtrl+A", MIS_TEXT, MIA_CHECKED},
    {2, "~Titlebar\tCtrl+B", MIS_TEXT, 0},
    {3, "~Disabled item", MIS_TEXT, MIA_DISABLED},
    {65535, NULL, MIS_SEPARATOR, MIA_DISABLED},
    {5, "E~xit\tF3", MIS_TEXT, 0},
};
// The count is written by hand and includes the separator; it must change together with menuItems.
static const MENURES menu = {IDM_POPUP, menuItems, 5};
static const MENURES* const menus[] = {&menu};

// The literals join into one string of 16 * 16 = 256 characters, the top row first. Each row must
// stay exactly 16 characters long, since one missing character would shift all the pixels after
// it. A hexadecimal digit picks one of the 16 colours (F is white, 0 is black) and a dot leaves
// the pixel transparent.
static const ICONIMAGE iconImages[] = {{16, 16,
                                        "................"
                                        "..777777777777.."
                                        ".7FFFFFFFFFFFF8."
                                        ".7F0000000000F8."
                                        ".7F0AAAAAAAA0F8."
                                        ".7F0A000000A0F8."
                                        ".7F0AAAAAAAA0F8."
                                        ".7F0000000000F8."
                                        ".7FFFFFFFFFFFF8."
                                        ".78888888888888."
                                        "......7888......"
                                        "....77777888...."
                                        "...7FFFFFFFF8..."
                                        "...7CC999FFF8..."
                                        "...788888888...."
                                        "................"}};
static const ICONRES icon = {IDI_GALLERY, iconImages, 1};
static const ICONRES* const icons[] = {&icon};

// Each list is followed by its number of entries. The calls below refer to the dialog and the menu
// by id, and the dialog's icon item names its icon as "#1", which is IDI_GALLERY.
const RESOURCETABLE Os2Resources = {dialogs, 1, menus, 1, NULL, 0, icons, 1};

// Loaded when the dialog initialises and destroyed by main after the dialog has ended.
static HWND hpopup;
// Set from the command line before the dialog exists, then read once in WM_INITDLG.
static int openMenu;

// Sets the controls' start states and opens the pop-up menu; whatever it does not handle itself
// goes to WinDefDlgProc.
static MRESULT EXPENTRY GalleryProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
    switch (msg) {
    case WM_INITDLG:
        // Boxes 10 and 12 and radio button 13 start checked, so the dialog shows both states, and
        // a checked control that is disabled as well.
        WinSendDlgItemMsg(hwnd, 10, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        WinSendDlgItemMsg(hwnd, 12, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        WinSendDlgItemMsg(hwnd, 13, BM_SETCHECK, MPFROMSHORT(1), MPVOID);
        // The upper limit comes first and the lower second, so this field runs from 1 to 300 and
        // the disabled one from 1 to 1440. Limits are set before the value, so that 5 and 15 are
        // placed within the final range.
        WinSendDlgItemMsg(hwnd, 20, SPBM_SETLIMITS, MPFROMLONG(300), MPFROMLONG(1));
        WinSendDlgItemMsg(hwnd, 20, SPBM_SETCURRENTVALUE, MPFROMLONG(5), MPVOID);
        WinSendDlgItemMsg(hwnd, 21, SPBM_SETLIMITS, MPFROMLONG(1440), MPFROMLONG(1));
        WinSendDlgItemMsg(hwnd, 21, SPBM_SETCURRENTVALUE, MPFROMLONG(15), MPVOID);
        // The menu's parent is the object window, not the dialog, so it is not destroyed along
        // with the dialog.
        hpopup = WinLoadMenu(HWND_OBJECT, NULLHANDLE, IDM_POPUP);
        // Posted rather than sent, so the menu opens from the message loop after this
        // initialisation has returned.
        if (openMenu) WinPostMsg(hwnd, WM_OPENMENU, MPVOID, MPVOID);
        return WinDefDlgProc(hwnd, msg, mp1, mp2);
    case WM_OPENMENU:
        // There is no mouse position to use here, so the menu opens at a fixed point in the
        // dialog's own coordinates.
        WinPopupMenu(hwnd, hwnd, hpopup, 200, 120, 0, PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 |
                                                          PU_MOUSEBUTTON2 | PU_KEYBOARD);
        return 0;
    case WM_BUTTON2DOWN:
        // The message's position is relative to hwnd, and hwnd is also the window the menu is
        // placed against, so no mapping is needed.
        WinPopupMenu(hwnd, hwnd, hpopup, SHORT1FROMMP(mp1), SHORT2FROMMP(mp1), 0,
                     PU_HCONSTRAIN | PU_VCONSTRAIN | PU_MOUSEBUTTON1 | PU_MOUSEBUTTON2 | PU_KEYBOARD);
        return 0;
    case WM_COMMAND:
        if (SHORT2FROMMP(mp2) == CMDSRC_MENU) {
            if (SHORT1FROMMP(mp1) == 5) WinDismissDlg(hwnd, 5);
            return 0;
        }
        // A push button's command goes on to the default procedure, which dismisses the dialog
        // with the button's id; that id becomes main's result.
        break;
    }
    return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

int main(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i)
        if (strcmp(argv[i], "-menu") == 0) openMenu = 1;
    HAB hab = WinInitialize(0);
    HMQ hmq = WinCreateMsgQueue(hab, 0);
    // Runs the dialog modally and returns only once it is dismissed, so openMenu must be set
    // before this call.
    ULONG result = WinDlgBox(HWND_DESKTOP, HWND_DESKTOP, GalleryProc, NULLHANDLE, IDD_GALLERY, NULL);
    printf("dismissed with %lu\n", (unsigned long)result);
    fflush(stdout);
    // Teardown runs in reverse order of creation: the menu window, then the queue, then the anchor
    // block.
    WinDestroyWindow(hpopup);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    return 0;
}
