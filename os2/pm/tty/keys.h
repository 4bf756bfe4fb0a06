// What a terminal types, as PM keys and pointer reports: the bytes of
// xterm-style key sequences (CSI and SS3, with their modifier parameter),
// ESC before a key for Alt, control bytes for Ctrl+letter, UTF-8 text, and
// SGR mouse reports (mode 1006).
#pragma once

#include <cstdint>
#include <deque>
#include <string>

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

class InputParser {
public:
    void Feed(const char* bytes, size_t n);
    // The next whole event; false when none is complete yet.
    bool Next(TermEvent& ev);
    // A lone ESC (or an unfinished sequence) waits for what may follow it.
    bool Pending() const { return !buf_.empty(); }
    // Nothing followed in time: what is held is typed as it stands (ESC is Esc).
    void Flush();

private:
    bool ParseOne(bool flushing);
    void Key(USHORT vk, ULONG mods);
    void Char(uint8_t ch, ULONG mods);

    std::string buf_;
    std::deque<TermEvent> out_;
};

}  // namespace os2::tty
