// Terminal input bytes to keys and pointer reports (keys.h).
#include "os2/pm/tty/keys.h"

#include <algorithm>
#include <cwchar>
#include <vector>

#include "os2/pm/display.h"
#include "os2/base/cp850.h"
#include "os2/base/utf8.h"

namespace os2::tty {

namespace {

// xterm's modifier parameter: 1 + (1 Shift, 2 Alt, 4 Ctrl, 8 Meta).
ULONG Modifiers(int param) {
    if (param < 2) return 0;
    const int m = param - 1;
    return ((m & 1) ? KC_SHIFT : 0) | ((m & (2 | 8)) ? KC_ALT : 0) | ((m & 4) ? KC_CTRL : 0);
}

USHORT FunctionKey(int n) { return USHORT(VK_F1 + n - 1); }

// CSI n ~ keys.
USHORT TildeKey(int n) {
    switch (n) {
    case 1:
    case 7: return VK_HOME;
    case 2: return VK_INSERT;
    case 3: return VK_DELETE;
    case 4:
    case 8: return VK_END;
    case 5: return VK_PAGEUP;
    case 6: return VK_PAGEDOWN;
    case 11: case 12: case 13: case 14: case 15: return FunctionKey(n - 10);
    case 17: case 18: case 19: case 20: case 21: return FunctionKey(n - 11);
    case 23: case 24: return FunctionKey(n - 12);
    case 29: return kMenuKey;  // the Menu (context) key
    default: return 0;
    }
}

// Final letters of CSI 1;m X and SS3 X keys.
USHORT LetterKey(char c) {
    switch (c) {
    case 'A': return VK_UP;
    case 'B': return VK_DOWN;
    case 'C': return VK_RIGHT;
    case 'D': return VK_LEFT;
    case 'H': return VK_HOME;
    case 'F': return VK_END;
    case 'P': return FunctionKey(1);
    case 'Q': return FunctionKey(2);
    case 'R': return FunctionKey(3);
    case 'S': return FunctionKey(4);
    case 'M': return VK_ENTER;  // keypad Enter in application mode
    default: return 0;
    }
}

std::vector<int> Params(std::string_view s) {
    std::vector<int> out;
    int v = 0;
    bool any = false;
    for (char c : s) {
        if (c >= '0' && c <= '9') {
            v = v * 10 + (c - '0');
            if (v > 100000) v = 100000;
            any = true;
        } else if (c == ';' || c == ':') {
            out.push_back(any ? v : 0);
            v = 0;
            any = false;
        }
    }
    out.push_back(any ? v : 0);
    return out;
}

}  // namespace

void InputParser::Feed(const char* bytes, size_t n) {
    buf_.append(bytes, n);
    Parse(false);
}

bool InputParser::Next(TermEvent& ev) {
    if (out_.empty()) return false;
    ev = out_.front();
    out_.pop_front();
    return true;
}

void InputParser::Flush() { Parse(true); }

// Takes whole events off the front; what is left waits for more bytes.
void InputParser::Parse(bool flushing) {
    size_t at = 0;
    while (at < buf_.size()) {
        if (skipping_) {
            const uint8_t b = uint8_t(buf_[at]);
            if (b >= 0x20 && b <= 0x3F) {
                ++at;
                continue;
            }
            skipping_ = false;
            if (b >= 0x40 && b <= 0x7E) ++at;  // its final byte
            continue;
        }
        const size_t n = ParseOne(std::string_view(buf_).substr(at), flushing);
        if (n == 0) break;
        at += n;
    }
    buf_.erase(0, at);
}

void InputParser::Key(USHORT vk, ULONG mods) {
    TermEvent ev;
    ev.vk = vk;
    ev.ch = display::VirtualKeyChar(vk);
    ev.fs = KC_VIRTUALKEY | (ev.ch ? KC_CHAR : 0) | mods;
    out_.push_back(ev);
}

void InputParser::Char(uint8_t ch, ULONG mods) {
    switch (ch) {
    case '\r':
    case '\n': return Key(VK_NEWLINE, mods);
    case '\t': return Key((mods & KC_SHIFT) ? VK_BACKTAB : VK_TAB, mods);
    case 0x7F:
    case 0x08: return Key(VK_BACKSPACE, mods);
    case ' ': return Key(VK_SPACE, mods);
    case 0x1B: return Key(VK_ESC, mods);
    default: break;
    }
    if (ch >= 1 && ch <= 26) {
        mods |= KC_CTRL;
        ch = uint8_t('a' + ch - 1);
    } else if (ch < 0x20) {
        return;  // Ctrl with punctuation: nothing PM would type
    }
    TermEvent ev;
    ev.ch = ch;
    ev.fs = KC_CHAR | mods;
    out_.push_back(ev);
}

size_t InputParser::ParseOne(std::string_view s, bool flushing) {
    if (uint8_t(s[0]) != 0x1B) return Text(s, flushing);
    if (s.size() == 1) {
        if (!flushing) return 0;
        Char(0x1B, 0);
        return 1;
    }
    if (s[1] == '[' || s[1] == 'O') return Sequence(s, flushing);
    if (s[1] == 0x1B) {
        Char(0x1B, 0);
        return 1;
    }
    // ESC before a key: that key with Alt.
    const size_t before = out_.size();
    const size_t n = ParseOne(s.substr(1), flushing);
    if (n == 0) return 0;
    for (size_t k = before; k < out_.size(); ++k) out_[k].fs |= KC_ALT;
    return n + 1;
}

// A character: ASCII, one byte of the 8-bit set, or the lead and the
// continuation bytes it promises. A byte that starts no character, or a
// lead not followed by them, is dropped alone.
size_t InputParser::Text(std::string_view s, bool flushing) {
    const uint8_t b = uint8_t(s[0]);
    if (b < 0x80) {
        Char(b, 0);
        return 1;
    }
    if (charset_) {
        wchar_t wc = 0;
        std::mbstate_t st{};
        const locale_t before = uselocale(charset_);
        const size_t r = std::mbrtowc(&wc, s.data(), 1, &st);
        uselocale(before);
        if (r == 1) {
            const int cp = cp850::FromUnicode(char32_t(wc));
            Char(cp < 0 ? uint8_t('?') : uint8_t(cp), 0);
        }
        return 1;
    }
    const size_t len = utf8::LeadLength(b);
    if (len < 2) return 1;
    for (size_t k = 1; k < len; ++k) {
        if (k >= s.size()) return flushing ? 1 : 0;
        if ((uint8_t(s[k]) & 0xC0) != 0x80) return 1;
    }
    for (char c : cp850::FromUtf8(s.substr(0, len))) Char(uint8_t(c), 0);
    return len;
}

// ESC [ or ESC O, parameters 0x30-0x3F, intermediates 0x20-0x2F, then the final byte.
size_t InputParser::Sequence(std::string_view s, bool flushing) {
    const char kind = s[1];
    if (kind == '[' && s.size() >= 3 && s[2] == '[') {  // the Linux console's F1 to F5: ESC [ [ A..E
        if (s.size() < 4) return flushing ? s.size() : 0;
        const char c = s[3];
        if (c >= 'A' && c <= 'E') Key(FunctionKey(c - 'A' + 1), 0);
        return 4;
    }
    size_t i = 2;
    while (i < s.size() && i < kMaxSequence && uint8_t(s[i]) >= 0x20 && uint8_t(s[i]) <= 0x3F) ++i;
    if (i >= kMaxSequence) {  // no sequence we know: what is here, and the rest up to its final byte
        skipping_ = true;
        return i;
    }
    if (i >= s.size()) return flushing ? s.size() : 0;  // cut off: nothing sensible to type
    const char fin = s[i];
    const std::string_view body = s.substr(2, i - 2);
    const size_t taken = i + 1;
    if (uint8_t(fin) < 0x40 || uint8_t(fin) > 0x7E) return taken;  // malformed: dropped
    if (kind == '[' && !body.empty() && body[0] == '<' && (fin == 'M' || fin == 'm')) {
        const std::vector<int> p = Params(body.substr(1));
        if (p.size() < 3) return taken;
        const int code = p[0];
        if (code & 64) return taken;  // the wheel: nothing in PM here
        TermEvent ev;
        ev.type = TermEvent::Type::Mouse;
        static constexpr int kButton[4] = {1, 3, 2, 0};  // left, middle, right, none
        ev.button = kButton[code & 3];
        const bool motion = (code & 32) != 0;
        ev.press = !motion && fin == 'M' && ev.button;
        ev.release = !motion && fin == 'm' && ev.button;
        if (motion) ev.button = 0;
        ev.fs = ((code & 4) ? KC_SHIFT : 0) | ((code & 8) ? KC_ALT : 0) | ((code & 16) ? KC_CTRL : 0);
        ev.col = std::max(1, p[1]) - 1;
        ev.row = std::max(1, p[2]) - 1;
        out_.push_back(ev);
        return taken;
    }
    const std::vector<int> p = Params(body);
    if (kind == 'O') {
        if (USHORT vk = LetterKey(fin)) Key(vk, Modifiers(p[0]));
        return taken;
    }
    if (fin == '~') {
        if (USHORT vk = TildeKey(p[0])) Key(vk, Modifiers(p.size() > 1 ? p[1] : 0));
    } else if (fin == 'Z') {
        Key(VK_BACKTAB, KC_SHIFT | Modifiers(p.size() > 1 ? p[1] : 0));
    } else if (USHORT vk = LetterKey(fin); vk && fin != 'M') {
        Key(vk, Modifiers(p.size() > 1 ? p[1] : 0));
    }
    return taken;
}

}  // namespace os2::tty
