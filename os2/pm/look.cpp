// The pictures of the built-in controls and of a frame (draw.h): pixels,
// and one logged DrawOp each that says what they show.
#include <algorithm>
#include <cmath>

#include "os2/pm/draw.h"

namespace os2::draw {

namespace {

// Paints buttons, check boxes, group boxes, spin fields and the parts of menus and frames on a
// Canvas, from the arguments alone, with no state kept between calls. A control's function first
// fills a DrawOp through Op and hands it to a Saying, which logs it and hushes the canvas; the
// pixel calls that follow then stay out of the log. The DrawOp and the painting are written
// separately, so a change of colour or state has to be made in both. Rectangles have y growing
// upward, and later calls cover earlier ones, so backgrounds come first.
constexpr uint32_t kDisabledText = 0x808080;

// The text without its tildes, and which character "~x" marks.
void StripMnemonic(std::string_view s, std::string& out, int& mnemonic) {
    // "E~xit" gives "Exit" with mnemonic 1, an index into the stripped text; -1 means that no
    // character is marked.
    out.clear();
    mnemonic = -1;
    for (size_t i = 0; i < s.size(); ++i) {
        // A tilde at the very end has nothing to mark and stays as text; the test also keeps the
        // step to the next character inside the string.
        if (s[i] == '~' && i + 1 < s.size()) {
            ++i;
            // "~~" gives one literal tilde and marks nothing, and only the first marked character
            // counts. The size of out is taken before the character is appended, so it is that
            // character's index.
            if (s[i] != '~' && mnemonic < 0) mnemonic = int(out.size());
        }
        out += s[i];
    }
}

// With mnemonic false the text is logged as it stands, tildes included. That has to agree with
// whether the caller draws it with DT_MNEMONIC. f may be null for pictures without text, and the
// ascent and descent then keep their defaults.
DrawOp Op(DrawOp::Kind kind, const RECTL& r, const Font* f, std::string_view text, bool mnemonic) {
    DrawOp op;
    op.kind = kind;
    op.r = r;
    if (mnemonic) StripMnemonic(text, op.text, op.mnemonic);
    else op.text = std::string(text);
    if (f) op.ascent = Metrics(*f).ascent, op.descent = Metrics(*f).descent;
    return op;
}

// Logs op and keeps the drawing that follows out of the log until it ends.
struct Saying {
    Canvas& c;
    Saying(Canvas& canvas, DrawOp op) : c(canvas) {
        // The op has to be recorded before the hush, or it would be kept out of the log with the
        // rest.
        c.Record(std::move(op));
        c.Hush(true);
    }
    // Runs on every way out of the drawing function, early returns included, so the canvas is not
    // left hushed. The object must be a named local: a temporary would end the hush before the
    // painting starts.
    ~Saying() { c.Hush(false); }
    // A copy would end the hush a second time, while the original's drawing still goes on.
    Saying(const Saying&) = delete;
    Saying& operator=(const Saying&) = delete;
};

}  // namespace

// PushButton and CheckBox call this while their Saying is alive, so the log shows the focus as
// op.focused and not as a separate frame.
void FocusMark(Canvas& c, const RECTL& r) { c.FrameRect(r, 0x404040, 1); }

void PushButton(Canvas& c, const Font& f, const RECTL& rect, std::string_view text, bool pressed, bool isDefault,
                bool enabled, bool focused, uint32_t fg) {
    DrawOp op = Op(DrawOp::Kind::Button, rect, &f, text, true);
    op.pressed = pressed, op.isDefault = isDefault, op.enabled = enabled, op.focused = focused;
    op.rgb = enabled ? fg : kDisabledText, op.bg = 0xCCCCCC;
    Saying say(c, std::move(op));
    RECTL r = rect;
    c.FillRect(r, 0xCCCCCC);
    if (isDefault) {
        c.FrameRect(r, 0x000000, 1);
        // The bevel and the text move inside the black default border: a 60 by 24 button at the
        // origin goes on with {1, 1, 59, 23}.
        r = RECTL{r.xLeft + 1, r.yBottom + 1, r.xRight - 1, r.yTop - 1};
    }
    // Swapping the two bevel colours turns the raised edge into a sunken one.
    if (pressed) c.Bevel(r, 0x808080, 0xFFFFFF, 2);
    else c.Bevel(r, 0xFFFFFF, 0x808080, 2);
    RECTL tr{r.xLeft + 3, r.yBottom + 2, r.xRight - 3, r.yTop - 2};
    // The label moves one pixel right and, as y grows upward, one pixel down, so that it follows
    // the pressed face.
    if (pressed) tr = RECTL{tr.xLeft + 1, tr.yBottom - 1, tr.xRight + 1, tr.yTop - 1};
    c.TextBox(f, tr, text, DT_CENTER | DT_VCENTER | DT_MNEMONIC, enabled ? fg : kDisabledText);
    if (focused) FocusMark(c, RECTL{r.xLeft + 3, r.yBottom + 3, r.xRight - 3, r.yTop - 3});
}

void CheckBox(Canvas& c, const Font& f, const RECTL& r, std::string_view text, bool radio, int check, bool enabled,
              bool focused, uint32_t fg, uint32_t bg) {
    DrawOp op = Op(DrawOp::Kind::Check, r, &f, text, true);
    op.radio = radio, op.check = check, op.enabled = enabled, op.focused = focused;
    op.rgb = enabled ? fg : kDisabledText, op.bg = bg;
    Saying say(c, std::move(op));
    c.FillRect(r, bg);
    // The box or circle as high as the font's capitals (at least 9
    // pixels, odd so the dot centres), from the control's left edge and
    // 3 pixels before the text: a label laid out for PM's small bitmap
    // fits the width its dialog gave it.
    const int box = std::max(9, Metrics(f).ascent | 1);
    // Centres the box in the control's height: a height of 20 and a box of 13 give 3, the odd
    // pixel going above.
    const int y0 = (r.yTop - r.yBottom - box) / 2;
    const RECTL b{r.xLeft, y0, r.xLeft + box, y0 + box};
    const uint32_t ink = enabled ? 0x000000 : kDisabledText;
    if (radio) {
        // A round button: a dark ring, the white inside and, when checked, a
        // dot, each the pixels whose centres lie within its radius and a
        // half about the box's middle pixel (round, the same on every side).
        const int half = box / 2;  // box is odd: it has a middle pixel
        const LONG mx = b.xLeft + half, my = b.yBottom + half;
        auto disc = [&](double radius, uint32_t rgb) {
            // r * r + r is (r + 1/2) squared less a quarter. For a box of 9 the outer radius 4.5
            // gives 24.75.
            const double reach = radius * radius + radius;
            for (int dy = -half; dy <= half; ++dy) {
                // k is the furthest column from the middle still in the disc, -1 when the row has
                // none. With a reach of 24.75 the row dy = 4 stops at k = 2, since 9 + 16 is too
                // much, and is 2k + 1 = 5 pixels wide. The test against half keeps the row inside
                // the box.
                int k = -1;
                while (k < half && (k + 1) * (k + 1) + dy * dy <= reach) ++k;
                if (k >= 0) c.FillRect(RECTL{mx - k, my + dy, mx + k + 1, my + dy + 1}, rgb);
            }
        };
        // Larger discs first: the inner one leaves a ring of the outer one showing, and the dot
        // lies on top.
        disc(box / 2.0, 0x808080);
        disc(box / 2.0 - 1, enabled ? 0xFFFFFF : 0xDDDDDD);
        if (check) disc(std::max(1.5, box / 2.0 - 2.5), ink);
    } else {
        c.FillRect(b, enabled ? 0xFFFFFF : 0xDDDDDD);
        c.Bevel(b, 0x808080, 0xFFFFFF, 1);
        // Any nonzero check draws the same tick; the value itself is kept in op.check. In a box of
        // 9 the stroke falls from (2, 5) to (4, 2) and rises to (7, 7), counted from the box's
        // corner.
        if (check) {
            c.Line(b.xLeft + 2, b.yBottom + 5, b.xLeft + 4, b.yBottom + 2, ink, 2);
            c.Line(b.xLeft + 4, b.yBottom + 2, b.xRight - 2, b.yTop - 2, ink, 2);
        }
    }
    const RECTL tr{b.xRight + 3, r.yBottom, r.xRight, r.yTop};
    c.TextBox(f, tr, text, DT_LEFT | DT_VCENTER | DT_MNEMONIC, enabled ? fg : kDisabledText);
    if (focused) {
        std::string plain;
        int m;
        // TextBox takes the text with its tildes, but the width has to be measured without them,
        // or the mark would be too wide.
        StripMnemonic(text, plain, m);
        // The mark ends at tr.xLeft + w, so a label 40 wide gets a right edge 43 past the text's
        // start. The cap stops a long label's mark at most one pixel beyond the control.
        const int w = std::min<int>(TextWidth(f, plain) + 3, r.xRight - tr.xLeft + 1);
        FocusMark(c, RECTL{tr.xLeft - 2, r.yBottom, tr.xLeft - 2 + w + 2, r.yTop});
    }
}

void GroupBox(Canvas& c, const Font& f, const RECTL& r, std::string_view title, bool enabled, uint32_t fg,
              uint32_t bg) {
    DrawOp op = Op(DrawOp::Kind::Group, r, &f, title, true);
    op.enabled = enabled, op.rgb = enabled ? fg : kDisabledText, op.bg = bg;
    Saying say(c, std::move(op));
    // A frame with a caption; what lies inside is the other controls' to draw.
    const int h = Metrics(f).maxBaselineExt;
    // The top edge runs through the middle of the caption: with yTop 100 and a line height of 14
    // it lies at 93, and the caption fills 86 to 100.
    const int line = r.yTop - h / 2;
    c.FrameRect(RECTL{r.xLeft, r.yBottom, r.xRight - 1, line}, 0x808080, 1);
    // The white frame, set off by one pixel from the grey one, makes the line look engraved.
    c.FrameRect(RECTL{r.xLeft + 1, r.yBottom + 1, r.xRight, line - 1}, 0xFFFFFF, 1);
    if (!title.empty()) {
        std::string plain;
        int m;
        StripMnemonic(title, plain, m);
        const int w = TextWidth(f, plain);
        // The patch of background breaks the line behind the caption, with 2 pixels to spare on
        // either side of the text. It has to be filled after the frames and before the text.
        RECTL tr{r.xLeft + 6, r.yTop - h, std::min<LONG>(r.xLeft + 10 + w, r.xRight - 2), r.yTop};
        c.FillRect(tr, bg);
        c.TextBox(f, RECTL{tr.xLeft + 2, tr.yBottom, tr.xRight, tr.yTop}, title, DT_MNEMONIC,
                  enabled ? fg : kDisabledText);
    }
}

void SpinField(Canvas& c, const Font& f, const RECTL& r, std::string_view text, ULONG align, int arrowWidth,
               bool enabled, bool focused, uint32_t fg, uint32_t bg) {
    // Without arrows the field takes the whole width, and op.a is logged as 0 rather than as an
    // edge.
    const LONG ax = arrowWidth ? r.xRight - arrowWidth : r.xRight;
    const uint32_t ink = enabled ? fg : kDisabledText;
    DrawOp op = Op(DrawOp::Kind::Spin, r, &f, text, false);
    op.align = align, op.a = arrowWidth ? ax : 0, op.enabled = enabled, op.focused = focused;
    op.rgb = ink, op.bg = enabled ? 0xFFFFFF : 0xDDDDDD;
    Saying say(c, std::move(op));
    const RECTL field{r.xLeft, r.yBottom, ax, r.yTop};
    c.FillRect(r, bg);
    c.FillRect(field, enabled ? 0xFFFFFF : 0xDDDDDD);
    c.Bevel(field, 0x808080, 0xFFFFFF, 1);
    const RECTL tr{field.xLeft + 2, field.yBottom + 1, field.xRight - 3, field.yTop - 1};
    // right-aligned text ends before the caret's column, so the caret follows its last digit
    const RECTL box = align == DT_RIGHT ? RECTL{tr.xLeft, tr.yBottom, tr.xRight - 2, tr.yTop} : tr;
    c.TextBox(f, box, text, align | DT_VCENTER, ink);
    if (focused) {
        const int w = TextWidth(f, text);
        // The caret stands at the end of the text. For a field 80 wide from 0, tr runs from 2 to
        // 77: right-aligned text ends at 75 with the caret at 76, and centred text 20 wide puts it
        // at 49.
        const LONG cx = align == DT_RIGHT ? tr.xRight - 1 : align == DT_CENTER ? (tr.xLeft + tr.xRight + w) / 2
                                                                              : tr.xLeft + w;
        c.Line(cx, tr.yBottom + 1, cx, tr.yTop - 1, 0x000000, 1);
    }
    if (arrowWidth) {
        const LONG mid = (r.yBottom + r.yTop) / 2;
        const RECTL up{ax, mid, r.xRight, r.yTop}, down{ax, r.yBottom, r.xRight, mid};
        for (const RECTL& b : {up, down}) {
            c.FillRect(b, 0xCCCCCC);
            c.Bevel(b, 0xFFFFFF, 0x808080, 1);
        }
        const LONG cxm = (ax + r.xRight) / 2;
        for (int k = 0; k < 3; ++k) {
            // Rows of 1, 3 and 5 pixels form each arrow. k = 0 is the tip, the highest row of the
            // upper arrow and the lowest of the other.
            c.FillRect(RECTL{cxm - k - 1, up.yBottom + 2 + (2 - k), cxm + k, up.yBottom + 3 + (2 - k)}, ink);
            c.FillRect(RECTL{cxm - k - 1, down.yTop - 3 - (2 - k), cxm + k, down.yTop - 2 - (2 - k)}, ink);
        }
    }
}

void MenuGround(Canvas& c, const RECTL& r) {
    Saying say(c, Op(DrawOp::Kind::Menu, r, nullptr, "", false));
    c.FillRect(r, 0xDDDDDD);
    c.Bevel(r, 0xFFFFFF, 0x404040, 1);
}

void MenuItem(Canvas& c, const Font& f, const RECTL& row, LONG textX, LONG keyX, std::string_view text,
              std::string_view key, bool checked, bool disabled, bool hot) {
    // A disabled item is neither lit nor logged as hot, even when the menu has it as its hot item.
    const bool lit = hot && !disabled;
    const uint32_t ink = disabled ? 0x808080 : lit ? 0xFFFFFF : 0x000000;
    DrawOp op = Op(DrawOp::Kind::MenuItem, row, &f, text, true);
    op.key = std::string(key), op.a = textX, op.b = key.empty() ? 0 : keyX;
    op.check = checked, op.enabled = !disabled, op.hot = lit, op.rgb = ink, op.bg = lit ? 0x000080 : 0xDDDDDD;
    Saying say(c, std::move(op));
    const LONG bottom = row.yBottom, top = row.yTop;
    // An unlit row is not filled, so MenuGround has to be painted first; op.bg names that ground's
    // colour.
    if (lit) c.FillRect(row, 0x000080);
    if (checked) {
        const LONG cy = (bottom + top) / 2;
        c.Line(row.xLeft + 4, cy, row.xLeft + 7, cy - 3, ink, 2);
        c.Line(row.xLeft + 7, cy - 3, row.xLeft + 13, cy + 4, ink, 2);
    }
    c.TextBox(f, RECTL{textX, bottom, keyX, top}, text, DT_LEFT | DT_VCENTER | DT_MNEMONIC, ink);
    if (!key.empty()) c.TextBox(f, RECTL{keyX, bottom, row.xRight, top}, key, DT_LEFT | DT_VCENTER, ink);
}

void MenuSeparator(Canvas& c, const RECTL& row) {
    Saying say(c, Op(DrawOp::Kind::Separator, row, nullptr, "", false));
    const LONG mid = (row.yBottom + row.yTop) / 2;
    c.Line(row.xLeft + 2, mid, row.xRight - 2, mid, 0x808080, 1);
    c.Line(row.xLeft + 2, mid - 1, row.xRight - 2, mid - 1, 0xFFFFFF, 1);
}

void FrameBorder(Canvas& c, const RECTL& r, int b) {
    // No border means nothing painted and nothing logged.
    if (b <= 0) return;
    DrawOp op = Op(DrawOp::Kind::Frame, r, nullptr, "", false);
    op.wide = b >= 3, op.a = b;
    Saying say(c, std::move(op));
    if (b >= 3) {
        // Four strips rather than one filled rectangle, so that what lies inside the border is
        // left alone.
        c.FillRect(RECTL{r.xLeft, r.yBottom, r.xRight, r.yBottom + b}, 0xCCCCCC);
        c.FillRect(RECTL{r.xLeft, r.yTop - b, r.xRight, r.yTop}, 0xCCCCCC);
        c.FillRect(RECTL{r.xLeft, r.yBottom, r.xLeft + b, r.yTop}, 0xCCCCCC);
        c.FillRect(RECTL{r.xRight - b, r.yBottom, r.xRight, r.yTop}, 0xCCCCCC);
        c.FrameRect(r, 0x404040, 1);
        c.Bevel(RECTL{r.xLeft + 1, r.yBottom + 1, r.xRight - 1, r.yTop - 1}, 0xFFFFFF, 0x808080, 1);
        // The inner bevel lies on the border's last pixel, 3 in from the edge for b = 4, with its
        // colours reversed so that the inside looks sunken.
        c.Bevel(RECTL{r.xLeft + b - 1, r.yBottom + b - 1, r.xRight - b + 1, r.yTop - b + 1}, 0x808080, 0xFFFFFF, 1);
    } else {
        c.FrameRect(r, 0x000000, b);
    }
}

void TitleBar(Canvas& c, const Font& f, const RECTL& r, std::string_view title, bool active, uint32_t activeColour) {
    // A title is plain text: tildes are neither stripped in the log nor taken as marks by TextBox.
    DrawOp op = Op(DrawOp::Kind::TitleBar, r, &f, title, false);
    op.active = active, op.rgb = active ? 0xFFFFFF : 0xDDDDDD, op.bg = active ? activeColour : 0x808080;
    Saying say(c, std::move(op));
    c.FillRect(r, active ? activeColour : 0x808080);
    c.Bevel(r, 0xFFFFFF, 0x404040, 1);
    const RECTL tr{r.xLeft + 2, r.yBottom + 1, r.xRight - 2, r.yTop - 1};
    c.TextBox(f, tr, title, DT_CENTER | DT_VCENTER, active ? 0xFFFFFF : 0xDDDDDD);
}

void FrameButton(Canvas& c, const RECTL& r, bool sysMenu, const ICONIMAGE* icon) {
    DrawOp op = Op(DrawOp::Kind::FrameButton, r, nullptr, sysMenu ? "sysmenu" : "minimize", false);
    op.rgb = 0x000000, op.bg = 0xCCCCCC;
    Saying say(c, std::move(op));
    c.FillRect(r, 0xCCCCCC);
    c.Bevel(r, 0xFFFFFF, 0x808080, 1);
    if (!sysMenu) {
        const int w = r.xRight - r.xLeft;
        c.FillRect(RECTL{w / 2 - 3, 5, w / 2 + 3, 8}, 0x000000);
        return;
    }
    // The largest square that leaves a pixel for the bevel on each side: a button of 20 by 18
    // gives 16.
    const int s = std::min<int>(r.xRight - r.xLeft, r.yTop - r.yBottom) - 2;
    if (icon) {
        const int x = (r.xRight - r.xLeft - s) / 2, y = (r.yTop - r.yBottom - s) / 2;
        c.Icon(*icon, RECTL{x, y, x + s, y + s});
    } else {
        const int cy = (r.yTop - r.yBottom) / 2;
        c.FillRect(RECTL{r.xLeft + 4, cy - 1, r.xRight - 4, cy + 2}, 0x404040);
    }
}

}  // namespace os2::draw
