/*
 * setup.cpp - dialog template 2, the Setup dialog that ui/setup.cpp
 * drives. Positions in dialog units from the lower left; the order is the
 * tab order, and a static text with WS_GROUP opens each pair of radio
 * buttons.
 */
#include "vantrel.h"

// Constant data for one dialog: style macros feed a table of controls, and the template at the end
// points to that table. resources.cpp takes the template's address for its dialog list. A const
// object is local to its file in C++ unless declared extern first, so this declaration is what
// lets that reference link.
extern const DLGRES SetupDialog;

#define SPIN (SPBS_NUMERICONLY | SPBS_JUSTRIGHT | SPBS_MASTER | SPBS_FASTSPIN | WS_TABSTOP | WS_VISIBLE)
#define GROUPBOX (SS_GROUPBOX | WS_GROUP | WS_VISIBLE)
#define LABEL (SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE)
// Word wrap works only with top-left alignment, hence DT_TOP here where LABEL centres vertically.
#define WRAPPED (SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK | WS_GROUP | WS_VISIBLE)
#define CHECKBOX (BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE)
// Without WS_GROUP: a button carrying it would start a group of its own, and choosing one of a
// pair would no longer clear the other. The group runs on to the next item that has WS_GROUP, so
// the Yes/No pair ends at the warning text.
#define RADIO (BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE)
#define BUTTON (BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE)

// The degree sign is 0xF8 in the OS/2 code pages 437 and 850. Its literal is split from the letter
// because C and F are hex digits and would be read into the escape. Colour is 0xRRGGBB, so the
// warning is red; -1 sets none.
static const DLGITEM SetupItems[] = {
    /* class         id             text                                              style               x    y   cx  cy  font  colour */
    {WC_STATIC,     -1,            "Refresh interval",                               GROUPBOX,           5,   50, 55,  30, NULL, -1},
    {WC_SPINBUTTON, ID_REFRESH,    "",                                               SPIN,               10,  58, 21,  10, NULL, -1},
    {WC_STATIC,     -1,            "seconds",                                        LABEL,              32,  58, 26,  8,  NULL, -1},
    {WC_STATIC,     ID_TEMPGROUP,  "Temperature",                                    GROUPBOX,           65,  50, 110, 30, NULL, -1},
    {WC_BUTTON,     ID_TEMPCHECK,  "Check every",                                    CHECKBOX,           70,  63, 46,  8,  NULL, -1},
    {WC_SPINBUTTON, ID_TEMPTIME,   "",                                               SPIN,               118, 63, 25,  10, NULL, -1},
    {WC_STATIC,     ID_TEMPMINS,   "mins",                                           LABEL,              145, 63, 16,  8,  NULL, -1},
    {WC_STATIC,     ID_DISPLAYIN,  "Display in",                                     LABEL,              70,  53, 35,  8,  NULL, -1},
    {WC_BUTTON,     ID_CELSIUS,    "\xF8" "C",                                       RADIO,              105, 53, 20,  8,  NULL, -1},
    {WC_BUTTON,     ID_FAHRENHEIT, "\xF8" "F",                                       RADIO,              125, 53, 20,  8,  NULL, -1},
    {WC_STATIC,     -1,            "S.M.A.R.T.",                                     GROUPBOX,           5,   18, 170, 32, NULL, -1},
    {WC_STATIC,     -1,            "Check S.M.A.R.T",                                LABEL,              10,  36, 50,  8,  NULL, -1},
    {WC_BUTTON,     ID_SMART_YES,  "Yes",                                            RADIO,              74,  36, 20,  8,  NULL, -1},
    {WC_BUTTON,     ID_SMART_NO,   "No",                                             RADIO,              101, 36, 20,  8,  NULL, -1},
    {WC_STATIC,     -1,            "Warning: Checking SMART wakes disks from sleep", WRAPPED,            10,  28, 160, 8,  NULL, 0xFF0000},
    {WC_BUTTON,     ID_SMARTLOG,   "Keep log of SMART checks",                       CHECKBOX,           10,  20, 105, 8,  NULL, -1},
    {WC_BUTTON,     DID_OK,        "~Ok",                                            BUTTON | BS_DEFAULT, 50, 3,  36,  14, NULL, -1},
    {WC_BUTTON,     DID_CANCEL,    "~Cancel",                                        BUTTON,             100, 3,  36,  14, NULL, -1},
};

// The upper group boxes reach y 50 + 30 = 80, the full height given here, and the right edges lie
// at 175 of 180, so moving or enlarging a box means checking this size too. The item count follows
// the table by itself.
const DLGRES SetupDialog = {
    IDD_SETUP, "Setup",
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_NOBYTEALIGN | FS_DLGBORDER, /* 0x94000090 */
    FCF_TITLEBAR | FCF_SYSMENU,
    89, 106, 180, 80,
    "8.Helv", -1,
    SetupItems, sizeof SetupItems / sizeof SetupItems[0],
};
