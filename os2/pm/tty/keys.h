// What a terminal types, as PM keys and pointer reports: the bytes of
// xterm-style key sequences (CSI and SS3, with their modifier parameter),
// ESC before a key for Alt, control bytes for Ctrl+letter, text (UTF-8, or
// the locale's 8-bit character set), and SGR mouse reports (mode 1006).
//
// Only the bytes a character's lead promises, each a continuation byte,
// make it one: a stray byte is dropped and what follows it is read afresh.
// A sequence longer than any known one is dropped up to its final byte.
// Each byte is looked at a bounded number of times.
#pragma once

#include <locale.h>

#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

#include "os2.h"

namespace os2::tty {

// The Menu (context) key: no PM key; the back-end opens the pop-up menu with it.
constexpr USHORT kMenuKey = 0xFFFF;

struct TermEvent {
    enum class Type { Key, Mouse };
    Type type = Type::Key;
    // Key: as a WM_CHAR's flags (KC_*), character (code page 850) and virtual key.
    ULONG fs = 0;
    uint8_t ch = 0;
    USHORT vk = 0;
    // Mouse: PM button (1 left, 2 right, 3 middle; 0 none), what happened, cell (0-based).
    int button = 0;
    bool press = false, release = false;
    int col = 0, row = 0;
};

// Longer than any sequence the parser knows, parameters and all.
constexpr size_t kMaxSequence = 64;

class InputParser {
public:
    // charset: an 8-bit character set the text comes in; null for UTF-8.
    explicit InputParser(locale_t charset = nullptr) : charset_(charset) {}
    void Feed(const char* bytes, size_t n);
    // The next whole event; false when none is complete yet.
    bool Next(TermEvent& ev);
    // A lone ESC (or an unfinished sequence or character) waits for what may follow it.
    bool Pending() const { return !buf_.empty(); }
    // Nothing followed in time: what is held is typed as it stands (ESC is Esc).
    void Flush();

private:
    // Parses the event that starts at s[0]: the bytes it took, 0 when
    // they are not all here yet (flushing: they never will be).
    size_t ParseOne(std::string_view s, bool flushing);
    size_t Sequence(std::string_view s, bool flushing);
    size_t Text(std::string_view s, bool flushing);
    void Parse(bool flushing);
    void Key(USHORT vk, ULONG mods);
    void Char(uint8_t ch, ULONG mods);

    locale_t charset_;
    std::string buf_;     // bytes not parsed yet
    bool skipping_ = false;  // in a sequence too long for one we know, up to its final byte
    std::deque<TermEvent> out_;
};

}  // namespace os2::tty
