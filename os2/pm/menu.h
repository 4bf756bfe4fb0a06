// Pop-up menus and accelerator tables.
#pragma once

#include <string>
#include <vector>

#include "os2.h"
#include "os2/pm/window.h"

namespace os2::pm {

struct Queue;

MRESULT EXPENTRY MenuProc(HWND, ULONG, MPARAM, MPARAM);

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
bool TranslateAccel(Queue* q, QMSG& m);  // under PmMutex()
void ForgetAccelTablesLocked();

}  // namespace os2::pm
