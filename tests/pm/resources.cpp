// The test program's resources: dialogs, a pop-up menu, an accelerator
// table and an icon, written as a program's res/ writes them.
#include "tests/pm/harness.h"

using namespace pm_test;

namespace {

// Defines the dialogs, menu, accelerators and icon that the tests load by id, all as constant
// data. Item arrays hang off one record per resource, arrays of pointers gather the records by
// kind, and Os2Resources at the end ties those arrays together. Lengths travel beside the
// pointers, many of them written by hand, so adding an entry means raising the matching count as
// well.
const DLGITEM staticsItems[] = {
    {WC_STATIC, 200, "Disks", SS_GROUPBOX | WS_GROUP | WS_VISIBLE, 1, 1, 116, 46, nullptr, -1},
    {WC_STATIC, 301, "Device", SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 5, 39, 33, 6, nullptr, -1},
    {WC_STATIC, 302, "Reads", SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 5, 33, 33, 6, nullptr, -1},
    {WC_STATIC, 201, "", SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 38, 39, 56, 6, nullptr, 0xFF0000},
    {WC_STATIC, -1, "#1", SS_ICON | WS_VISIBLE, 95, 20, 20, 20, nullptr, -1},
    {WC_BUTTON, DID_OK, "~Ok", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 10, 8, 36, 13, nullptr, -1},
    {WC_BUTTON, DID_CANCEL, "~Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 60, 8, 36, 13, nullptr, -1},
};
// The item count comes from sizeof, 7 at present, so controls can be added without touching this
// record. The placed dialog below shares the array, though, and depends on its order.
const DLGRES staticsDlg = {IDD_STATICS, "Statics", WS_VISIBLE | WS_CLIPSIBLINGS | FS_DLGBORDER | FS_NOBYTEALIGN,
                           FCF_TITLEBAR | FCF_SYSMENU, 40, 70, 120, 60, "5.System VIO", 0x0000FF,
                           staticsItems, sizeof staticsItems / sizeof staticsItems[0]};

// The good control comes first, so loading gets past one item before it meets a class that cannot
// be created.
const DLGITEM badItems[] = {
    {WC_STATIC, 1, "fine", SS_TEXT | WS_VISIBLE, 5, 5, 20, 8, nullptr, -1},
    {"NoSuchClass", 2, "bad", WS_VISIBLE, 5, 15, 20, 8, nullptr, -1},
};
const DLGRES badDlg = {IDD_BADCLASS, "Bad", WS_VISIBLE | FS_DLGBORDER, FCF_TITLEBAR, 10, 10, 60, 40, nullptr, -1,
                       badItems, 2};

// The degree sign is written apart from the letter after it because a hex escape takes in every
// hex digit that follows: "\xF8C" in one literal would read C as part of the number. WS_GROUP on
// the static texts starts new groups, so the radio buttons 260 and 261 exclude each other without
// affecting 250 and 251.
const DLGITEM controlItems[] = {
    {WC_STATIC, -1, "Refresh interval", SS_GROUPBOX | WS_GROUP | WS_VISIBLE, 5, 50, 55, 30, nullptr, -1},
    {WC_SPINBUTTON, 252, "", SPBS_NUMERICONLY | SPBS_JUSTRIGHT | SPBS_MASTER | SPBS_FASTSPIN | WS_TABSTOP | WS_VISIBLE,
     10, 58, 21, 10, nullptr, -1},
    {WC_STATIC, -1, "seconds", SS_TEXT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 32, 58, 26, 8, nullptr, -1},
    {WC_BUTTON, 255, "Check ~every", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 70, 63, 46, 8, nullptr, -1},
    {WC_STATIC, 259, "Display in", SS_TEXT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 70, 53, 35, 8, nullptr, -1},
    {WC_BUTTON, 260, "\xF8" "C", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE, 105, 53, 20, 8, nullptr, -1},
    {WC_BUTTON, 261, "\xF8" "F", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE, 125, 53, 20, 8, nullptr, -1},
    {WC_STATIC, -1, "Check S.M.A.R.T", SS_TEXT | DT_VCENTER | WS_GROUP | WS_VISIBLE, 10, 36, 50, 8, nullptr, -1},
    {WC_BUTTON, 250, "Yes", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE, 74, 36, 20, 8, nullptr, -1},
    {WC_BUTTON, 251, "No", BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE, 101, 36, 20, 8, nullptr, -1},
    {WC_STATIC, -1, "Warning: Checking SMART wakes disks from sleep", SS_TEXT | DT_WORDBREAK | WS_GROUP | WS_VISIBLE,
     10, 28, 160, 8, nullptr, 0xFF0000},
    {WC_BUTTON, 254, "Keep log of SMART checks", BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE, 10, 20, 105, 8, nullptr,
     -1},
    {WC_BUTTON, DID_OK, "~Ok", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 50, 3, 36, 14, nullptr, -1},
    {WC_BUTTON, DID_CANCEL, "~Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 100, 3, 36, 14, nullptr, -1},
};
const DLGRES controlsDlg = {IDD_CONTROLS, "Setup", WS_VISIBLE | WS_CLIPSIBLINGS | FS_DLGBORDER | FS_NOBYTEALIGN,
                            FCF_TITLEBAR | FCF_SYSMENU, 89, 106, 180, 80, "8.Helv", -1,
                            controlItems, sizeof controlItems / sizeof controlItems[0]};

// Borrows only the first 4 entries of staticsItems: the group box and three texts, with no icon
// and no buttons. Reordering that array would change this dialog too.
const DLGRES placedDlg = {IDD_PLACED, "Placed", WS_VISIBLE | FS_DLGBORDER | FS_NOBYTEALIGN | FS_TASKLIST,
                          FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_ICON, 60, 101, 120, 53, "5.System VIO",
                          0x0000FF, staticsItems, 4};

// Its length is repeated as the 4 in Os2Resources; an entry added here is not counted until that
// number grows.
const DLGRES* const dialogs[] = {&staticsDlg, &badDlg, &controlsDlg, &placedDlg};

// The text after the tab only displays a shortcut. The keys themselves work through the
// accelerator table, whose commands 1, 2 and 5 have to match the ids here.
const MENUITEMRES popupItems[] = {
    {1, "~Always on top\tCtrl+A", MIS_TEXT, 0},
    {2, "~Titlebar\tCtrl+B", MIS_TEXT, 0},
    {3, "~Setup...", MIS_TEXT, 0},
    {65535, nullptr, MIS_SEPARATOR, MIA_DISABLED},
    {4, "About...", MIS_TEXT, 0},
    {5, "E~xit\tF3", MIS_TEXT, 0},
};
// The 6 includes the separator, which is an entry like the others but has a null text.
const MENURES popup = {IDM_POPUP, popupItems, 6};
const MENURES* const menus[] = {&popup};

// Each row ends in the command it produces: Ctrl+A gives 1, Ctrl+B gives 2 and F3 gives 5, the
// same ids as the pop-up's items.
const ACCELRES keys[] = {
    {AF_CHAR | AF_CONTROL, 'a', 1},
    {AF_CHAR | AF_CONTROL, 'b', 2},
    {AF_VIRTUALKEY, VK_F3, 5},
};
const ACCELTABLERES accel = {IDA_KEYS, keys, 3};
const ACCELTABLERES* const accels[] = {&accel};

// The four adjacent literals join into one string of 16 characters, 4 for each of the 4 rows, so
// its length must stay width times height.
const ICONIMAGE iconImages[] = {{4, 4, "1111" "1FF1" "1FF1" "1111"}};
const ICONRES icon = {IDI_ICON, iconImages, 1};
const ICONRES* const icons[] = {&icon};

}  // namespace

// A const object at namespace scope is private to its source file by default; extern "C" gives
// this one external linkage and an unmangled name, so other code can link to it. Each number is
// the length of the array before it.
extern "C" const RESOURCETABLE Os2Resources = {dialogs, 4, menus, 1, accels, 1, icons, 1};
