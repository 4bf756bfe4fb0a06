// UTF-8, the stand-in's one coder: host texts (window titles, the window
// dump, fixture files, key symbols) are UTF-8, the program's are code page
// 850 (cp850.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace os2::utf8 {

// Appends the UTF-8 form of a character (at most U+10FFFF).
void Append(std::string& out, char32_t c);

// How many bytes a character with this first byte has (1 to 4), or 0 when
// no character starts with it (a continuation byte, 0xF8 and above). For
// readers that wait for the rest of a character.
size_t LeadLength(uint8_t lead);

// The character that starts at s[at]: its length in bytes, or 0 when the
// bytes there are no character (a stray or truncated byte, an overlong
// form, a surrogate or a value past U+10FFFF).
size_t Decode(std::string_view s, size_t at, char32_t& c);

}  // namespace os2::utf8
