// Code page 850, the program's one character set, and its Unicode
// characters. Bytes below 0x80 are ASCII.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace os2::cp850 {

char32_t ToUnicode(uint8_t b);
// The byte that stands for c, or -1 when the code page has none.
int FromUnicode(char32_t c);

std::string ToUtf8(std::string_view cp850);
// Characters without a code page 850 byte, and bytes that are no UTF-8
// character, each become one '?'.
std::string FromUtf8(std::string_view utf8);

}  // namespace os2::cp850
