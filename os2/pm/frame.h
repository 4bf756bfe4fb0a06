// Frame windows and their controls (title bar, system menu, minimise
// button).
#pragma once

#include "os2.h"
#include "os2/pm/window.h"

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
    bool restored = false;  // its place came from WinRestoreWindowPos
    ULONG result = 0;
    HWND sysMenu = 0;  // the system menu's pop-up
};
void FormatFrameLocked(Window* frame);          // places the frame controls and the client
int FrameBorderWidth(const Window* frame);
void CreateFrameControls(HWND frame, ULONG fcf);  // without the lock
HWND CreateSystemMenu(HWND frame);
bool TrackFrame(HWND frame, ULONG flags);       // without the lock
// Where a top-level window of that size may lie on this screen: `whole`,
// all of it where it fits and its top (the title bar) always; else the top
// kVisibleTop pixels (a place the user chose may hang off an edge).
constexpr LONG kVisibleTop = 20;
POINTL OnScreen(LONG x, LONG y, LONG cx, LONG cy, bool whole);
// A dialog's first place, once its set-up has given it its size: a restored
// one keeps its top on the screen, the template's the whole window.
void KeepFirstPlaceOnScreen(HWND frame);  // without the lock

}  // namespace os2::pm
