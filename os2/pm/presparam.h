// Colours and fonts of windows: system colours and presentation parameters,
// inherited from the parents. Under PmMutex().
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os2/pm/draw.h"
#include "os2.h"

namespace os2::pm {

struct Window;

uint32_t SysColour(LONG index);                 // SYSCLR_* and CLR_* to 0xRRGGBB
bool FindPresParam(const Window* w, ULONG id, std::vector<uint8_t>& out, bool inherit = true);
uint32_t ForegroundLocked(const Window* w, LONG sysDefault = SYSCLR_WINDOWTEXT);
uint32_t BackgroundLocked(const Window* w, LONG sysDefault = SYSCLR_DIALOGBACKGROUND);
std::string FontNameLocked(const Window* w);    // empty: none set
draw::FontRef FontLocked(const Window* w);

}  // namespace os2::pm
