#include "os2/base/cp850.h"

#include <algorithm>
#include <array>
#include <utility>

#include "os2/base/utf8.h"

namespace os2::cp850 {
namespace {

// The upper half of code page 850, 0x80 to 0xFF.
constexpr std::array<char32_t, 128> kHigh = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7,  // 80
    0x00EA, 0x00EB, 0x00E8, 0x00EF, 0x00EE, 0x00EC, 0x00C4, 0x00C5,  // 88
    0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,  // 90
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192,  // 98
    0x00E1, 0x00ED, 0x00F3, 0x00FA, 0x00F1, 0x00D1, 0x00AA, 0x00BA,  // A0
    0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,  // A8
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0,  // B0
    0x00A9, 0x2563, 0x2551, 0x2557, 0x255D, 0x00A2, 0x00A5, 0x2510,  // B8
    0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,  // C0
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4,  // C8
    0x00F0, 0x00D0, 0x00CA, 0x00CB, 0x00C8, 0x0131, 0x00CD, 0x00CE,  // D0
    0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,  // D8
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE,  // E0
    0x00DE, 0x00DA, 0x00DB, 0x00D9, 0x00FD, 0x00DD, 0x00AF, 0x00B4,  // E8
    0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,  // F0
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0,  // F8
};

// The same half sorted by character: constant data, so a thread still
// converting while the process runs its static destructors finds it whole.
constexpr std::array<std::pair<char32_t, uint8_t>, 128> kReverse = [] {
    std::array<std::pair<char32_t, uint8_t>, 128> r{};
    for (int i = 0; i < 128; ++i) r[i] = {kHigh[i], uint8_t(0x80 + i)};
    std::sort(r.begin(), r.end());
    return r;
}();

}  // namespace

char32_t ToUnicode(uint8_t b) { return b < 0x80 ? char32_t(b) : kHigh[b - 0x80]; }

int FromUnicode(char32_t c) {
    if (c < 0x80) return int(c);
    const auto it = std::lower_bound(kReverse.begin(), kReverse.end(), std::pair<char32_t, uint8_t>{c, 0});
    return it == kReverse.end() || it->first != c ? -1 : it->second;
}

std::string ToUtf8(std::string_view cp850) {
    std::string out;
    out.reserve(cp850.size());
    for (char ch : cp850) utf8::Append(out, ToUnicode(uint8_t(ch)));
    return out;
}

std::string FromUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        const size_t len = utf8::Decode(text, i, c);
        if (len == 0) {  // a stray or truncated byte stands for one unknown character
            out += '?';
            ++i;
            continue;
        }
        const int b = FromUnicode(c);
        out += b < 0 ? '?' : char(b);
        i += len;
    }
    return out;
}

}  // namespace os2::cp850
