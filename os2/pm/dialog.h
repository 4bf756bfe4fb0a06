// Dialogs: keyboard handling shared with the controls.
#pragma once

#include "os2.h"

namespace os2::pm {

// WM_CHAR handling of dialogs: Tab, arrows, Enter, Esc, mnemonics.
bool DialogKey(HWND dlg, MPARAM mp1, MPARAM mp2);
bool IsDialogFrame(HWND hwnd);

}  // namespace os2::pm
