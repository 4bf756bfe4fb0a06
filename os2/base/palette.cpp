/*
 * Turns icon pixel strings into ARGB32 values: IconToArgb reads each character as a hexadecimal
 * digit and takes its colour from Colour's table.
 */
#include "os2/base/palette.h"

#include <cstring>

namespace os2::palette {

uint32_t Colour(int index) {
    static constexpr uint32_t kVga[16] = {
        0x000000, 0x0000AA, 0x00AA00, 0x00AAAA, 0xAA0000, 0xAA00AA, 0xAA5500, 0xAAAAAA,
        0x555555, 0x5555FF, 0x55FF55, 0x55FFFF, 0xFF5555, 0xFF55FF, 0xFFFF55, 0xFFFFFF,
    };
    // The mask keeps the lookup inside the table for any index; 17 gives entry 1.
    return kVga[index & 15];
}

std::vector<uint32_t> IconToArgb(const ICONIMAGE& image) {
    const size_t n = size_t(image.cx) * image.cy;
    // Starts fully transparent, so pixels that the loop skips or never reaches need no further
    // handling.
    std::vector<uint32_t> out(n, 0);
    if (!image.pixels) return out;
    const size_t len = std::strlen(image.pixels);
    for (size_t i = 0; i < n && i < len; ++i) {
        const char c = image.pixels[i];
        int idx = -1;
        if (c >= '0' && c <= '9') idx = c - '0';
        else if (c >= 'A' && c <= 'F') idx = c - 'A' + 10;
        else if (c >= 'a' && c <= 'f') idx = c - 'a' + 10;
        // The top byte makes the pixel opaque: '1' becomes 0xFF0000AA.
        if (idx >= 0) out[i] = 0xFF000000u | Colour(idx);
    }
    return out;
}

}  // namespace os2::palette
