// The one drawing module: fonts through fontconfig, pixels through cairo.
// The x11 and headless back-ends present the same surfaces, so a test sees
// exactly the pixels a person would.
//
// Coordinates are PM's: origin at the lower left of the surface, y upwards.
// Texts are code page 850 bytes; they are converted for drawing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "os2.h"

namespace os2::draw {

// A resolved font: a presentation-parameter name such as "5.System VIO" or
// "8.Helv" matched to a real face.
class Font;
using FontRef = std::shared_ptr<const Font>;

// nullptr when the text is not of the form "points.face name".
FontRef OpenFont(std::string_view ppFontNameSize);
// The font a window uses when none is set anywhere up its parent chain.
FontRef DefaultFont();
// Matches again what fonts opened so far took from the matches of earlier
// starts, and keeps fontconfig's answer for the next start.
void VerifyFontMatches();

// A rectangle of device pixels (x right, y down), half-open.
struct Box {
    int x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool Empty() const { return x1 <= x0 || y1 <= y0; }
    Box Cut(const Box& o) const {
        return Box{std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    bool Holds(const Box& o) const { return o.x0 >= x0 && o.y0 >= y0 && o.x1 <= x1 && o.y1 <= y1; }
};

// Makes the boxes apart, so no pixel lies in two of them, sorted by row:
// each keeps what the ones before it leave.
void MakeApart(std::vector<Box>& boxes);
// Whether the n boxes are so already, seen in one pass that may say no to
// some that are (those MakeApart then sorts and checks).
bool InRowsApart(const Box* boxes, size_t n);

struct FontInfo {
    std::string family;    // the face actually drawn
    std::string face;
    int pointSize = 0;
    int emHeight = 0;
    int ascent = 0;        // lMaxAscender
    int descent = 0;       // lMaxDescender (positive)
    int xHeight = 0;
    int internalLeading = 0;
    int externalLeading = 0;
    int aveCharWidth = 0;
    int maxCharInc = 0;
    int maxBaselineExt = 0;  // ascent + descent: the line height
    bool fixed = false;      // every glyph has the same advance
};
const FontInfo& Metrics(const Font& font);
const std::string& FontName(const Font& font);  // as it was asked for, e.g. "5.System VIO"

// Width of the text in pixels, and the n + 1 pen positions of its n
// characters (positions[0] = 0, positions[n] = the width).
int TextWidth(const Font& font, std::string_view cp850);
std::vector<int> CharPositions(const Font& font, std::string_view cp850);

// What a canvas drew, kept beside the pixels for a back-end that shows
// something else (a terminal lays these out on its character cells): fills
// and texts as drawn, and the pictures of controls by what they show.
// Surface coordinates, PM origin at the lower left.
struct DrawOp {
    enum class Kind {
        Fill,         // r in rgb
        Text,         // one line of text: r.xLeft, r.yBottom is its baseline start
        Frame,        // a window's border: r, a wide (>= 3 pixels, a dialog's) or thin one
        TitleBar,     // r, text centred, active
        FrameButton,  // r: the system menu's (text "sysmenu") or the minimize button ("minimize")
        Button,       // a push button: r, text, pressed, isDefault
        Check,        // a check box or (radio) a radio button: r, text, check 0, 1 or 2
        Group,        // a group box: r, its title as text
        Spin,         // a spin field: r, text aligned by align, arrows from x a (0: none)
        Menu,         // a pop-up menu's ground and border: r
        MenuItem,     // r the item's row, text from x a, key text from x b, checked, hot
        Separator,    // a menu's separator line across r
    };
    Kind kind = Kind::Fill;
    RECTL r{};
    // The part of the surface the drawing could touch: the canvas's clip.
    // A canvas given parts logs its drawing as made in all of its clip, as
    // the rest of the clip already shows what it draws there.
    RECTL clip{};
    uint32_t rgb = 0;       // the ink (Fill: the colour)
    uint32_t bg = 0;        // the ground a control is drawn on
    std::string text;       // code page 850, tildes removed (mnemonic says which character is marked)
    std::string key;        // MenuItem: the key text
    std::vector<int> pos;   // Text: pen positions from r.xLeft, as CharPositions gives them
    int ascent = 0, descent = 0;  // Text: of the font; controls: of the font of their text
    bool fixed = false;     // Text: a fixed-pitch face
    ULONG align = DT_LEFT;  // Text, Spin: DT_LEFT, DT_CENTER or DT_RIGHT within the box
    int mnemonic = -1;      // index of the underlined character of text
    int line = 0;           // Text: which line of its box (TextBox breaks lines)
    bool wraps = false;     // Text: the line before goes on in it (a word break, not a line end)
    bool breaks = false;    // Text: its box breaks lines at blanks (DT_WORDBREAK)
    LONG a = 0, b = 0;      // Spin, MenuItem: x positions (surface coordinates) as above
    int check = 0;
    bool radio = false, pressed = false, isDefault = false, hot = false, active = false, wide = false;
    bool enabled = true, focused = false;
};
// Surfaces made while this is on keep a log of DrawOps (off: pixels only);
// the core sets it from the back-end when it opens (Backend::WantsDrawingLog).
void RecordDrawing(bool on);

// The largest device scale a surface takes.
constexpr double kMaxScale = 8.0;

// Memory for a surface's pixels that a display reads in place (shared with
// its server), so presenting copies nothing.
class PixelStore {
public:
    virtual ~PixelStore() = default;
    // bytes of memory, or null: the surface then keeps memory of its own
    virtual uint8_t* Take(size_t bytes) = 0;
    virtual void Give(uint8_t* memory) = 0;
};

// An ARGB32 image of cx by cy logical pixels, held as scale times as many
// device pixels in each direction: everything drawn on it is drawn at that
// size (text at the larger size, sharp), while all coordinates here stay
// logical.
class Surface {
public:
    Surface(int cx, int cy, double scale = 1.0, std::shared_ptr<PixelStore> store = nullptr);
    ~Surface();
    Surface(const Surface&) = delete;
    Surface& operator=(const Surface&) = delete;

    void Resize(int cx, int cy);  // contents are lost; the scale stays
    int Width() const;   // logical
    int Height() const;
    double Scale() const;
    int DeviceWidth() const;   // of the pixels below: round(Width() * Scale())
    int DeviceHeight() const;
    int Stride() const;                  // bytes per device row
    const uint8_t* Data() const;         // device pixels, row 0 is the top row
    uint32_t Pixel(int x, int y) const;  // PM coordinates (logical); 0x00RRGGBB
    bool SavePng(const std::string& path) const;  // the device pixels
    // The drawing recorded since the last call (empty unless recording);
    // Resize starts the log afresh.
    std::vector<DrawOp> TakeOps() const;

    struct Impl;
    Impl* impl() const { return impl_.get(); }

private:
    std::unique_ptr<Impl> impl_;
};

// Drawing on a surface, in the coordinates of one window: origin is the
// window's lower-left corner on the surface, clip the part of the surface
// (surface coordinates) that drawing may touch, and parts, where given, the
// only rectangles of the clip that it touches: a paint of some parts
// leaves every other pixel as it was.
//
// Rectangles and the text of a fixed-pitch face are put into the surface's
// memory directly (the face's glyphs are drawn from masks made once, exactly
// as cairo would composite them); everything else goes through cairo, whose
// context is made only when needed. A canvas can be pointed at another
// surface and kept, so painting allocates nothing.
class Canvas {
public:
    Canvas(Surface& surface, POINTL origin, RECTL clip);
    ~Canvas();
    Canvas(const Canvas&) = delete;
    Canvas& operator=(const Canvas&) = delete;

    // Draws on another surface (or the same one) from now on.
    void Retarget(Surface& surface, POINTL origin, RECTL clip);
    // Only in the n parts (surface coordinates) within the clip; none: nowhere.
    void Retarget(Surface& surface, POINTL origin, RECTL clip, const RECTL* parts, size_t n);
    // Lets go of the surface until the next Retarget.
    void Release();

    // Colours are 0xRRGGBB.
    void FillRect(const RECTL& r, uint32_t rgb);
    void FrameRect(const RECTL& r, uint32_t rgb, int width = 1);
    void Line(int x0, int y0, int x1, int y1, uint32_t rgb, int width = 1);
    // 3-D edge: light on the top and left, dark on the bottom and right (or the reverse when sunken).
    void Bevel(const RECTL& r, uint32_t light, uint32_t dark, int width = 1);

    // Draws the text with its baseline at y, starting at x; returns the pen x after it.
    int Text(const Font& font, int x, int y, std::string_view cp850, uint32_t rgb);
    // Draws the text in a rectangle with DT_* flags (DT_LEFT/CENTER/RIGHT,
    // DT_TOP/VCENTER/BOTTOM, DT_WORDBREAK, DT_MNEMONIC: "~x" underlines x).
    // Text that does not fit is clipped to the rectangle.
    void TextBox(const Font& font, const RECTL& r, std::string_view cp850, ULONG dtFlags, uint32_t rgb);
    // FillRect(r, ground) and then TextBox(font, r, ...): the same pixels and
    // the same log. One line of a fixed-pitch face whose glyphs keep to
    // their cells is written with its ground, each pixel once; true then.
    bool TextOnGround(const Font& font, const RECTL& r, std::string_view cp850, ULONG dtFlags, uint32_t rgb,
                      uint32_t ground);

    // For the pictures below: logs op (coordinates of this canvas's
    // window) in place of the fills and texts drawn until Hush(false).
    void Record(DrawOp op);
    void Hush(bool on);
    // Texts drawn until Dim(false) are logged as those of a disabled control.
    void Dim(bool on);

    // An icon image scaled into the rectangle ('.' pixels stay transparent):
    // pixel for pixel where the rectangle is a whole multiple of it.
    void Icon(const ICONIMAGE& image, const RECTL& r);

    // Device pixels per logical pixel of the surface drawn on: an icon with
    // several images is best drawn from the one nearest its device size.
    double Scale() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// The pictures of the built-in controls and of a frame: each draws its
// pixels and logs one DrawOp that says what it shows. Rectangles are in
// the canvas's window coordinates; texts are code page 850 with "~x"
// marking the mnemonic where the control has one.
void PushButton(Canvas& c, const Font& f, const RECTL& r, std::string_view text, bool pressed, bool isDefault,
                bool enabled, bool focused, uint32_t fg);
void CheckBox(Canvas& c, const Font& f, const RECTL& r, std::string_view text, bool radio, int check, bool enabled,
              bool focused, uint32_t fg, uint32_t bg);
void GroupBox(Canvas& c, const Font& f, const RECTL& r, std::string_view title, bool enabled, uint32_t fg, uint32_t bg);
// arrowWidth 0: a field without arrows.
void SpinField(Canvas& c, const Font& f, const RECTL& r, std::string_view text, ULONG align, int arrowWidth,
               bool enabled, bool focused, uint32_t fg, uint32_t bg);
void MenuGround(Canvas& c, const RECTL& r);
// row: the item between the menu's borders; the texts start at textX and keyX.
void MenuItem(Canvas& c, const Font& f, const RECTL& row, LONG textX, LONG keyX, std::string_view text,
              std::string_view key, bool checked, bool disabled, bool hot);
void MenuSeparator(Canvas& c, const RECTL& row);
// A frame's border of the given width; the frame's ground is filled before.
void FrameBorder(Canvas& c, const RECTL& r, int width);
void TitleBar(Canvas& c, const Font& f, const RECTL& r, std::string_view title, bool active, uint32_t activeColour);
// The system menu's button (with the window's icon, or a bar without one) or the minimize button.
void FrameButton(Canvas& c, const RECTL& r, bool sysMenu, const ICONIMAGE* icon);
// The keyboard focus around a control's text.
void FocusMark(Canvas& c, const RECTL& r);

}  // namespace os2::draw
