// What the key parser makes of bytes that are not quite what a terminal
// sends for a key: stray and cut-off UTF-8, sequences without an end,
// text in an 8-bit character set. Each case is fed whole and again one
// byte at a time (as slow reads bring it); both must give the same events.
#include <gtest/gtest.h>

#include <locale.h>
#include <stdlib.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "os2/pm/tty/keys.h"

using namespace os2;

namespace {

// An event as text: "key vk=.. ch=.. fs=.." or "mouse b=.. c,r".
std::string Describe(const tty::TermEvent& ev) {
    if (ev.type == tty::TermEvent::Type::Mouse)
        return "mouse b" + std::to_string(ev.button) + " " + std::to_string(ev.col) + "," + std::to_string(ev.row);
    std::string s = "key";
    if (ev.vk) s += " vk" + std::to_string(ev.vk);
    if (ev.ch) s += " ch" + std::to_string(ev.ch);
    if (ev.fs & KC_ALT) s += " alt";
    if (ev.fs & KC_CTRL) s += " ctrl";
    return s;
}

std::vector<std::string> Events(tty::InputParser& p) {
    std::vector<std::string> out;
    tty::TermEvent ev;
    while (p.Next(ev)) out.push_back(Describe(ev));
    return out;
}

// The events of bytes fed whole (pieces false) or a byte at a time, then
// nothing more coming (the Esc key's wait over).
std::vector<std::string> Parse(const std::string& bytes, bool pieces, locale_t charset = nullptr) {
    tty::InputParser p(charset);
    std::vector<std::string> out;
    if (pieces) {
        for (char c : bytes) {
            p.Feed(&c, 1);
            for (std::string& e : Events(p)) out.push_back(e);
        }
    } else {
        p.Feed(bytes.data(), bytes.size());
    }
    p.Flush();
    for (std::string& e : Events(p)) out.push_back(e);
    return out;
}

const std::string kUp = "key vk" + std::to_string(VK_UP);
const std::string kEsc = "key vk" + std::to_string(VK_ESC) + " ch27";
std::string Char(int ch) { return "key ch" + std::to_string(ch); }

struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> events;
};

TEST(TtyKeysDecoding, OnlyWholeCharactersAndSequencesWeKnowBecomeEvents) {
    const std::string longParams = [] {
        std::string s;
        for (int i = 0; i < 40; ++i) s += "1;";
        return s;
    }();
    const std::vector<Case> cases = {
        {"é typed in UTF-8", "\xc3\xa9", {Char(0x82)}},
        {"a Latin-1 é before a key: no Esc", "\xe9\x1b[A", {kUp}},
        {"a stray lead before a mouse report", "\xc3\x1b[<35;3;4M", {"mouse b0 2,3"}},
        {"a three-byte lead with one continuation, then a letter", "\xe2\x82x", {Char('x')}},
        {"a four-byte lead before Esc typed alone", "\xf0\x1b", {kEsc}},
        {"a stray continuation byte", "\x80\xbf" "a", {Char('a')}},
        {"a lead cut off at the end", "a\xe2\x82", {Char('a')}},
        {"a character code page 850 has not", "\xf0\x9f\x98\x80", {Char('?')}},
        {"Alt with a stray lead before a key", "\x1b\xe9\x1b[A", {kUp}},
        {"a sequence longer than any we know, up to its final byte", "\x1b[" + longParams + "Ab", {Char('b')}},
        {"an overlong sequence cut off by an Esc", "\x1b[" + longParams + "\x1b[A", {kUp}},
        {"a long report still within the bound", "\x1b[<35;0000000000000000000000000000000000003;4M",
         {"mouse b0 2,3"}},
    };
    for (const Case& c : cases) {
        for (bool pieces : {false, true}) {
            EXPECT_EQ(Parse(c.bytes, pieces), c.events) << c.what << (pieces ? ", a byte at a time" : ", whole");
        }
    }
}

// Megabytes of parameters without an end are not kept: nothing is held
// while they come, and the key after the sequence's end is typed.
TEST(TtyKeysDecoding, AnEndlessSequenceIsNotKept) {
    tty::InputParser p;
    p.Feed("\x1b[", 2);
    const std::string chunk(4096, ';');
    for (int i = 0; i < 2048; ++i) {
        p.Feed(chunk.data(), chunk.size());
        ASSERT_FALSE(p.Pending()) << "after " << i + 1 << " chunks";
    }
    p.Feed("~q", 2);
    EXPECT_EQ(Events(p), std::vector<std::string>{Char('q')});
}

// In an 8-bit locale a byte is a character of its set.
TEST(TtyKeysDecoding, TextInTheLocalesEightBitSet) {
    char tmpl[] = "/tmp/vantrel-keys-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    const std::string dir = tmpl;
    const std::string make = "localedef -i en_US -f ISO-8859-1 '" + dir + "/latin1' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0) {
        (void)!std::system(("rm -rf '" + dir + "'").c_str());
        GTEST_SKIP() << "localedef cannot make a Latin-1 locale (scripts/install-deps.sh brings the locales)";
    }
    setenv("LOCPATH", dir.c_str(), 1);
    const locale_t latin1 = newlocale(LC_CTYPE_MASK, "latin1", nullptr);
    unsetenv("LOCPATH");
    (void)!std::system(("rm -rf '" + dir + "'").c_str());
    ASSERT_NE(latin1, nullptr);
    for (bool pieces : {false, true}) {
        EXPECT_EQ(Parse("\xe9\x1b[A", pieces, latin1), (std::vector<std::string>{Char(0x82), kUp}));  // é, Up
        EXPECT_EQ(Parse("\xb0", pieces, latin1), std::vector<std::string>{Char(0xF8)});  // the degree sign
        EXPECT_EQ(Parse("\x1b\xe9", pieces, latin1), std::vector<std::string>{Char(0x82) + " alt"});
    }
    freelocale(latin1);
}

}  // namespace
