/*
 * Converts between code points and UTF-8 bytes. Append writes one character; Decode reads one,
 * using LeadLength to size it, and returns the bytes consumed or 0 on failure.
 */
#include "os2/base/utf8.h"

namespace os2::utf8 {

void Append(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += char(c);
    } else if (c < 0x800) {
        out += char(0xC0 | (c >> 6));
        out += char(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        // Six bits go in each trailing byte: U+20AC becomes E2 82 AC.
        out += char(0xE0 | (c >> 12));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    } else {
        out += char(0xF0 | (c >> 18));
        out += char(0x80 | ((c >> 12) & 0x3F));
        out += char(0x80 | ((c >> 6) & 0x3F));
        out += char(0x80 | (c & 0x3F));
    }
}

// 0 marks a byte that cannot start a character, such as a continuation byte.
size_t LeadLength(uint8_t b) { return b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0; }

size_t Decode(std::string_view s, size_t at, char32_t& c) {
    if (at >= s.size()) return 0;
    const uint8_t b = uint8_t(s[at]);
    const size_t len = LeadLength(b);
    // Subtracting from the size avoids an overflowing sum; at is already known to be smaller.
    if (len == 0 || len > s.size() - at) return 0;
    char32_t v = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (size_t k = 1; k < len; ++k) {
        const uint8_t cb = uint8_t(s[at + k]);
        if ((cb & 0xC0) != 0x80) return 0;
        v = (v << 6) | (cb & 0x3F);
    }
    // Overlong forms and surrogates are not characters.
    static constexpr char32_t kLeast[5] = {0, 0, 0x80, 0x800, 0x10000};
    // C0 80 decodes to 0, below the two-byte minimum 0x80, and is refused. On failure c stays
    // untouched.
    if (v < kLeast[len] || v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
    c = v;
    return len;
}

}  // namespace os2::utf8
