// The built-in dialog controls: static texts, buttons and spin buttons,
// and the mnemonic helpers of their texts.
#pragma once

#include <string>

#include "os2.h"
#include "os2/pm/window.h"

namespace os2::pm {

MRESULT EXPENTRY StaticProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY ButtonProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT EXPENTRY SpinProc(HWND, ULONG, MPARAM, MPARAM);

struct ButtonData : CtlData {
    int check = 0;
    bool hilite = false;
    bool tracking = false;
};
struct SpinData : CtlData {
    LONG lo = 0, hi = 100, value = 0;
    ULONG textLimit = 11;
    int arrow = 0;   // the arrow held: 1 up, -1 down
    int repeats = 0;
    bool replaceNext = false;  // the text is selected: typing replaces it
};
void ClickButton(HWND button, bool fromMouse);

// Text drawing utilities.
std::string StripTilde(const std::string& s);
char MnemonicOf(const std::string& s);  // lower-case letter after '~', or 0

}  // namespace os2::pm
