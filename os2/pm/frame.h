// Frame windows and their controls (title bar, system menu, minimise
// button).
#pragma once

#include "os2.h"
#include "window.h"

namespace os2::pm {

MRESULT EXPENTRY FrameProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY TitlebarProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY SysMenuProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY MinMaxProc(HWND, ULONG, MPARAM, MPARAM);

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

}  // namespace os2::pm
