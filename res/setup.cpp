/*
 * setup.cpp - dialog template 2, the Setup dialog.
 */
#include "vantrel.h"

extern const DLGRES SetupDialog;

#define SPB_STYLE (SPBS_NUMERICONLY | SPBS_JUSTRIGHT | SPBS_MASTER | SPBS_FASTSPIN | WS_TABSTOP | WS_VISIBLE)
#define GRP_STYLE (SS_GROUPBOX | WS_GROUP | WS_VISIBLE)
#define TXT_STYLE (SS_TEXT | DT_LEFT | DT_VCENTER | WS_GROUP | WS_VISIBLE)
#define CHK_STYLE (BS_AUTOCHECKBOX | WS_TABSTOP | WS_VISIBLE)
#define RAD_STYLE (BS_AUTORADIOBUTTON | WS_TABSTOP | WS_VISIBLE)

static const DLGITEM SetupItems[] = {
    /* class          id   text                     style                   x    y   cx  cy  font  colour */
    {WC_STATIC, -1, "Refresh interval", GRP_STYLE, 5, 50, 55, 30, NULL, -1},
    {WC_SPINBUTTON, ID_REFRESH, "", SPB_STYLE, 10, 58, 21, 10, NULL, -1},
    {WC_STATIC, -1, "seconds", TXT_STYLE, 32, 58, 26, 8, NULL, -1},
    {WC_STATIC, ID_TEMPGROUP, "Temperature", GRP_STYLE, 65, 50, 110, 30, NULL, -1},
    {WC_BUTTON, ID_TEMPCHECK, "Check every", CHK_STYLE, 70, 63, 46, 8, NULL, -1},
    {WC_SPINBUTTON, ID_TEMPTIME, "", SPB_STYLE, 118, 63, 25, 10, NULL, -1},
    {WC_STATIC, ID_TEMPMINS, "mins", TXT_STYLE, 145, 63, 16, 8, NULL, -1},
    {WC_STATIC, ID_DISPLAYIN, "Display in", TXT_STYLE, 70, 53, 35, 8, NULL, -1},
    {WC_BUTTON, ID_CELSIUS, "\xF8" "C", RAD_STYLE, 105, 53, 20, 8, NULL, -1},
    {WC_BUTTON, ID_FAHRENHEIT, "\xF8" "F", RAD_STYLE, 125, 53, 20, 8, NULL, -1},
    {WC_STATIC, -1, "S.M.A.R.T.", GRP_STYLE, 5, 18, 170, 32, NULL, -1},
    {WC_STATIC, -1, "Check S.M.A.R.T", TXT_STYLE, 10, 36, 50, 8, NULL, -1},
    {WC_BUTTON, ID_SMART_YES, "Yes", RAD_STYLE, 74, 36, 20, 8, NULL, -1},
    {WC_BUTTON, ID_SMART_NO, "No", RAD_STYLE, 101, 36, 20, 8, NULL, -1},
    {WC_STATIC, -1, "Warning: Checking SMART wakes disks from sleep", SS_TEXT | DT_LEFT | DT_TOP | DT_WORDBREAK | WS_GROUP | WS_VISIBLE, 10, 28, 160, 8, NULL, 0xFF0000},
    {WC_BUTTON, ID_SMARTLOG, "Keep log of SMART checks", CHK_STYLE, 10, 20, 105, 8, NULL, -1},
    {WC_BUTTON, DID_OK, "~Ok", BS_PUSHBUTTON | BS_DEFAULT | WS_TABSTOP | WS_VISIBLE, 50, 3, 36, 14, NULL, -1},
    {WC_BUTTON, DID_CANCEL, "~Cancel", BS_PUSHBUTTON | WS_TABSTOP | WS_VISIBLE, 100, 3, 36, 14, NULL, -1},
};

const DLGRES SetupDialog = {
    IDD_SETUP, "Setup",
    WS_VISIBLE | WS_CLIPSIBLINGS | WS_SAVEBITS | FS_NOBYTEALIGN | FS_DLGBORDER,
    FCF_TITLEBAR | FCF_SYSMENU,
    89, 106, 180, 80,
    "8.Helv", -1,
    SetupItems, sizeof SetupItems / sizeof SetupItems[0],
};
