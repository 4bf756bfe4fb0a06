/*
 * resources.cpp - the program's resources, as the resource script has
 * them: dialog template 1 (the monitor window) and 3 (About), the pop-up
 * menu, the accelerator table and the icon. Template 2, Setup, is in
 * setup.cpp; the icon's pixels are in icon.cpp. Positions are dialog units
 * from the lower-left corner; the monitor window is laid out again in
 * pixels at run time (ui/layout.cpp).
 */
#include "vantrel.h"

extern const DLGRES SetupDialog;
extern const ICONRES ProgramIcon;

#define LBL (SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE)
#define NOFG (-1)

static const DLGITEM MainItems[] = {
    /* class     id    text          style                                  x   y   cx   cy  font  fg */
    {WC_STATIC, 200, "Disks", SS_GROUPBOX | WS_GROUP | WS_VISIBLE,          1,  1, 116, 46, NULL, NOFG},
    {WC_STATIC, 301, "Device", LBL,                                          5, 39,  33,  6, NULL, NOFG},
    {WC_STATIC, 302, "Reads", LBL,                                           5, 33,  33,  6, NULL, NOFG},
    {WC_STATIC, 303, "Writes", LBL,                                          5, 27,  33,  6, NULL, NOFG},
    {WC_STATIC, 304, "KB/s Read", LBL,                                       5, 21,  33,  6, NULL, NOFG},
    {WC_STATIC, 305, "KB/s Write", LBL,                                      5, 15,  33,  6, NULL, NOFG},
    {WC_STATIC, 306, "Errors", LBL,                                          5,  9,  33,  6, NULL, NOFG},
    {WC_STATIC, 307, "SMART", LBL,                                           5,  3,  33,  6, NULL, NOFG},
    {WC_STATIC, 308, "Temp.", LBL,                                           5,  3,  33,  6, NULL, NOFG},
    {WC_STATIC, 201, "", LBL,                                               38, 39,  56,  6, NULL, NOFG},
    {WC_STATIC, 202, "", LBL,                                               38, 33,  56,  6, NULL, NOFG},
    {WC_STATIC, 203, "", LBL,                                               38, 27,  56,  6, NULL, NOFG},
    {WC_STATIC, 204, "", LBL,                                               38, 21,  56,  6, NULL, NOFG},
    {WC_STATIC, 205, "", LBL,                                               38, 15,  56,  6, NULL, NOFG},
    {WC_STATIC, 206, "", LBL,                                               38,  9,  56,  6, NULL, NOFG},
    {WC_STATIC, 207, "", LBL,                                               38,  3,  56,  6, NULL, NOFG},
    {WC_STATIC, 208, "", LBL,                                               38,  3,  56,  6, NULL, NOFG},
};

/* a dialog border, no sizing border, in the window list; blue text in the
   small fixed-pitch font, which every control inherits */
static const DLGRES MainDialog = {
    IDD_MAIN, "Vantrel",
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_DLGBORDER | FS_NOBYTEALIGN | FS_TASKLIST,
    FCF_TITLEBAR | FCF_SYSMENU | FCF_MINBUTTON | FCF_ICON,
    60, 101, 120, 53,
    "5.System VIO", 0x0000FF,
    MainItems, sizeof MainItems / sizeof MainItems[0],
};

#define ABOUTTXT (SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE)

static const DLGITEM AboutItems[] = {
    /* class     id          text                     style                                     x   y   cx   cy */
    {WC_STATIC, -1, "", SS_GROUPBOX | WS_GROUP | WS_VISIBLE,                                  5, 18, 142, 55, NULL, NOFG},
    {WC_STATIC, -1, "#1", SS_ICON | WS_VISIBLE,                                              15, 45,  30, 30, NULL, NOFG},
    {WC_STATIC, -1, "Vantrel", ABOUTTXT,                                                     40, 55,  95,  8, NULL, NOFG},
    {WC_STATIC, ID_VERSION, "Version ", ABOUTTXT,                                            40, 47, 105,  8, NULL, NOFG},
    {WC_STATIC, -1, "By the Vantrel developers", ABOUTTXT,                                   40, 39,  99,  8, NULL, NOFG},
    {WC_STATIC, -1, "Temperatures by smartmon. Thanks to all testers.",
                    SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK | WS_GROUP | WS_VISIBLE,       15, 20, 125, 16, NULL, NOFG},
    {WC_BUTTON, DID_OK, "~Ok", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE,         57,  4,  36, 13, NULL, NOFG},
};

static const DLGRES AboutDialog = {
    IDD_ABOUT, "About",
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_NOBYTEALIGN | FS_DLGBORDER,
    FCF_TITLEBAR | FCF_SYSMENU,
    40, 70, 150, 75,
    "8.Helv", NOFG,
    AboutItems, sizeof AboutItems / sizeof AboutItems[0],
};

static const MENUITEMRES PopupItems[] = {
    /* id            text                        style          attribute */
    {IDM_ONTOP,    "~Always on top\tCtrl+A",    MIS_TEXT,      0},
    {IDM_TITLEBAR, "~Titlebar\tCtrl+B",         MIS_TEXT,      0},
    {IDM_SETUP,    "~Setup...",                 MIS_TEXT,      0},
    {65535,        NULL,                        MIS_SEPARATOR, MIA_DISABLED},
    {IDM_ABOUT,    "About...",                  MIS_TEXT,      0},
    {IDM_EXIT,     "E~xit\tF3",                 MIS_TEXT,      0},
};

static const MENURES PopupMenu = {ID_POPUPMENU, PopupItems, sizeof PopupItems / sizeof PopupItems[0]};

static const ACCELRES AccelEntries[] = {
    /* flags                     key    command */
    {AF_CHAR | AF_CONTROL,      'a',   IDM_ONTOP},
    {AF_CHAR | AF_CONTROL,      'b',   IDM_TITLEBAR},
    {AF_VIRTUALKEY,             VK_F3, IDM_EXIT},
};

static const ACCELTABLERES AccelTable = {ID_ACCELTABLE, AccelEntries, sizeof AccelEntries / sizeof AccelEntries[0]};

static const DLGRES* const Dialogs[] = {&MainDialog, &SetupDialog, &AboutDialog};
static const MENURES* const Menus[] = {&PopupMenu};
static const ACCELTABLERES* const Accels[] = {&AccelTable};
static const ICONRES* const Icons[] = {&ProgramIcon};

const RESOURCETABLE Os2Resources = {
    Dialogs, sizeof Dialogs / sizeof Dialogs[0],
    Menus, sizeof Menus / sizeof Menus[0],
    Accels, sizeof Accels / sizeof Accels[0],
    Icons, sizeof Icons / sizeof Icons[0],
};
