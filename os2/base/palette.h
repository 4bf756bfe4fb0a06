// The 16 colours of icon images and the decoding of their pixel strings,
// shared by the window system (drawing, window icons) and the build tool
// that writes the desktop's icon files.
#pragma once

#include <cstdint>
#include <vector>

#include "os2.h"

namespace os2::palette {

// 0xRRGGBB of a hexadecimal pixel digit's value (taken modulo 16).
uint32_t Colour(int index);

// The image as ARGB32, row by row from the top: a digit 0-9, A-F (or a-f)
// is an opaque pixel of that colour; anything else, and pixels past the
// end of a short string, are transparent (0).
std::vector<uint32_t> IconToArgb(const ICONIMAGE& image);

}  // namespace os2::palette
