// Code page 850 against the C library's own table, the UTF-8 coder at its
// edges, the icon palette, and the fatal end.
#include <gtest/gtest.h>
#include <iconv.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "os2/base/cp850.h"
#include "os2/base/fatal.h"
#include "os2/base/palette.h"
#include "os2/base/utf8.h"

namespace {

using namespace os2;

// Each byte goes to UTF-8 and back, must decode as one character spanning the whole string, and
// must agree with ToUnicode and FromUnicode. The loop starts at 1; NUL is covered by the
// explicit-length strings at the end.
TEST(CodePage850, EveryByteRoundTripsAndMatchesTheSystemTable) {
    iconv_t cd = iconv_open("UTF-8", "CP850");
    ASSERT_NE(cd, iconv_t(-1));
    for (int b = 1; b < 256; ++b) {
        const std::string one(1, char(b));
        const std::string utf8 = cp850::ToUtf8(one);
        EXPECT_EQ(cp850::FromUtf8(utf8), one) << "byte " << b;
        char32_t c = 0;
        EXPECT_EQ(utf8::Decode(utf8, 0, c), utf8.size()) << "byte " << b;
        EXPECT_EQ(c, cp850::ToUnicode(uint8_t(b))) << "byte " << b;
        EXPECT_EQ(cp850::FromUnicode(c), b) << "byte " << b;
        if (b < 0x80) continue;
        char in[1] = {char(b)};
        char out[8];
        char* ip = in;
        char* op = out;
        size_t il = 1, ol = sizeof out;
        ASSERT_NE(iconv(cd, &ip, &il, &op, &ol), size_t(-1)) << "byte " << b;
        EXPECT_EQ(utf8, std::string(out, op)) << "byte " << b;
    }
    iconv_close(cd);

    // The literal is split after \xF8 because a hex escape takes every hex digit that follows, so
    // the C would become part of it.
    EXPECT_EQ(cp850::ToUtf8("41\xF8" "C"), "41\u00B0C");
    EXPECT_EQ(cp850::FromUtf8("41\u00B0C"), "41\xF8" "C");
    EXPECT_EQ(cp850::ToUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
    EXPECT_EQ(cp850::FromUtf8(std::string("a\0b", 3)), std::string("a\0b", 3));
}

// A well-formed character that the code page lacks costs one question mark, while malformed input
// costs one per rejected byte: the four bytes F0 9F 98 80 give one, the first three alone give
// three. After a rejected byte, decoding resumes at the very next one, so C3 28 keeps its
// parenthesis.
TEST(CodePage850, CharactersOutsideTheCodePageAndMalformedUtf8BecomeQuestionMarks) {
    const struct {
        const char* what;
        std::string utf8, cp850;
    } cases[] = {
        {"euro sign", "5\u20AC", "5?"},
        {"outside the BMP", "\xF0\x9F\x98\x80!", "?!"},
        {"truncated sequence", "a\xC3", "a?"},
        {"truncated four-byte sequence", "\xF0\x9F\x98", "???"},
        {"stray continuation bytes", "\x80\xBFz", "??z"},
        {"broken sequence keeps the next character", "\xC3\x28", "?("},
        {"an overlong NUL is no NUL", "\xC0\x80x", "??x"},
        {"overlong three-byte slash", "\xE0\x80\xAF", "???"},
        {"a surrogate", "\xED\xA0\x80", "???"},
        {"past U+10FFFF", "\xF4\x90\x80\x80", "????"},
        {"bytes no UTF-8 starts with", "\xF8\xFF", "??"},
        {"a real question mark", "?", "?"},
    };
    for (const auto& c : cases) EXPECT_EQ(cp850::FromUtf8(c.utf8), c.cp850) << c.what;
}

// Each encoded length appears with its lowest and highest code point, and D7FF and E000 stand on
// either side of the surrogate range.
TEST(Utf8, EncodesAndDecodesEachLengthAtItsEdges) {
    const struct {
        char32_t c;
        std::string utf8;
    } cases[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xD7FF, "\xED\x9F\xBF"},
        {0xE000, "\xEE\x80\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& c : cases) {
        std::string out;
        utf8::Append(out, c.c);
        EXPECT_EQ(out, c.utf8) << std::hex << unsigned(c.c);
        // The preset is no valid code point, so a result that was never written shows. The x and y
        // around the character make the decoder honour the start offset and count only the
        // character's own bytes.
        char32_t back = 0xFFFFFFFF;
        EXPECT_EQ(utf8::Decode("x" + c.utf8 + "y", 1, back), c.utf8.size()) << std::hex << unsigned(c.c);
        EXPECT_EQ(back, c.c);
    }
    for (const auto& c : cases) EXPECT_EQ(utf8::LeadLength(uint8_t(c.utf8[0])), c.utf8.size()) << std::hex << unsigned(c.c);
    // A length of 0 marks a continuation byte or a byte that starts no sequence.
    for (int b : {0x80, 0xBF, 0xF8, 0xFF}) EXPECT_EQ(utf8::LeadLength(uint8_t(b)), 0u) << b;

    // Nothing to decode at or past the end; a failed decode leaves c alone.
    char32_t c = 'k';
    EXPECT_EQ(utf8::Decode("ab", 2, c), 0u);
    EXPECT_EQ(utf8::Decode("ab", 7, c), 0u);
    EXPECT_EQ(utf8::Decode("\xC3", 0, c), 0u);
    EXPECT_EQ(c, char32_t('k'));
}

TEST(Palette, SixteenColoursAndTransparentPixels) {
    EXPECT_EQ(palette::Colour(0x0), 0x000000u);
    EXPECT_EQ(palette::Colour(0x1), 0x0000AAu);
    EXPECT_EQ(palette::Colour(0x4), 0xAA0000u);
    EXPECT_EQ(palette::Colour(0x6), 0xAA5500u);
    EXPECT_EQ(palette::Colour(0x9), 0x5555FFu);
    EXPECT_EQ(palette::Colour(0xE), 0xFFFF55u);
    EXPECT_EQ(palette::Colour(0xF), 0xFFFFFFu);

    // The two joined literals are the two rows; a hex digit gives an opaque pixel with alpha FF
    // and a dot gives 0.
    const ICONIMAGE img{2, 2, "4." "9F"};
    const std::vector<uint32_t> argb = palette::IconToArgb(img);
    ASSERT_EQ(argb.size(), 4u);
    EXPECT_EQ(argb[0], 0xFFAA0000u);
    EXPECT_EQ(argb[1], 0u);
    EXPECT_EQ(argb[2], 0xFF5555FFu);
    EXPECT_EQ(argb[3], 0xFFFFFFFFu);
    // Lower-case digits count too, and a blank is as transparent as a dot.
    EXPECT_EQ(palette::IconToArgb(ICONIMAGE{3, 1, "a f"}), (std::vector<uint32_t>{0xFF55FF55u, 0u, 0xFFFFFFFFu}));
    // A short pixel string leaves the rest transparent instead of reading past it.
    EXPECT_EQ(palette::IconToArgb(ICONIMAGE{4, 4, "44"})[5], 0u);
    EXPECT_EQ(palette::IconToArgb(ICONIMAGE{2, 2, nullptr}).size(), 4u);
}

// The hook (a terminal put back) comes before the message, so the message
// stays on the screen; atexit handlers do not run, since another thread may
// hold the locks they would take.
TEST(Fatal, RunsTheHookThenWritesTheMessageAndEndsWithStatusOne) {
    // The threadsafe style runs the test binary again for the child instead of carrying on in a
    // bare fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The anchors make the pattern cover all of standard error, so a line from the atexit handler,
    // or the hook's text in second place, would fail it. Fatal adds the final newline itself.
    EXPECT_EXIT(
        {
            std::atexit([] { (void)!write(2, "atexit\n", 7); });
            SetFatalHook([] { (void)!write(2, "hook\n", 5); });
            Fatal("OS2_X: value \"y\" is not understood");
        },
        ::testing::ExitedWithCode(1), "^hook\nOS2_X: value \"y\" is not understood\n$");
}

}  // namespace
