// Fonts through fontconfig and cairo-ft, pixels through cairo image surfaces.
//
// Text is laid out by us, one glyph per code page 850 byte, at whole-pixel
// pen positions taken from hinted advances. So CharPositions is exactly
// where Text draws, and a fixed-pitch face keeps its columns aligned.
//
// Sizes: PM point sizes are taken at 96 dpi, except for two faces. "Helv"
// stood for a bitmap face smaller than an outline face of the same nominal
// size: it is Liberation Sans (Helvetica's metrics) at 9 pixels of em for
// 8 points, so dialog texts fit the dialog units they were laid out in.
// "System VIO" is the text-mode face: its sizes name small cells, so a
// point there is two pixels of em (5.System VIO: DejaVu Sans Mono at
// 10 pixels, 6 pixels wide) and the cell has a text-mode line of one tenth
// of the em (at least a pixel) above and below the face's own line, giving
// the 6 x 15 cell.
#include "os2/pm/draw.h"

#include "os2/base/cp850.h"
#include "os2/base/palette.h"

#include <cairo-ft.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <ft2build.h>
#include FT_FREETYPE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <array>
#include <cctype>
#include <cmath>
#include <cstring>
#include <cwchar>
#include <atomic>
#include <map>
#include <mutex>
#include <utility>
#include <vector>

namespace os2::draw {

// ---------------------------------------------------------------- fonts

// A glyph as cairo composites it at a whole-pixel pen position: its
// coverage, left and top relative to the pen on the baseline (device
// pixels, y down).
struct GlyphMask {
    int left = 0, top = 0, width = 0, height = 0;
    std::vector<uint8_t> alpha;  // width * height
};

class Font {
public:
    std::string name;
    FontInfo info;
    cairo_scaled_font_t* scaled = nullptr;
    std::array<unsigned long, 256> glyph{};
    std::array<int, 256> advance{};
    int underlineOffset = 1;  // pixels below the baseline
    int underlineThickness = 1;
    // Fixed-pitch faces only: a byte's glyph, made the first time it is
    // drawn (a face's whole code page would cost the start-up for glyphs
    // a window never shows), then kept.
    bool masked = false;
    const GlyphMask& Mask(uint8_t c) const {
        if (!maskMade[c].load(std::memory_order_acquire)) {
            std::lock_guard<std::mutex> lk(maskLock);
            if (!maskMade[c].load(std::memory_order_relaxed)) {
                MakeMask(c);
                const GlyphMask& g = masks[c];
                if (g.width) {
                    inkBefore.store(std::max(inkBefore.load(std::memory_order_relaxed), -g.left), std::memory_order_relaxed);
                    inkAfter.store(std::max(inkAfter.load(std::memory_order_relaxed), g.left + g.width),
                                   std::memory_order_relaxed);
                }
                inCell[c].store(advance[c] == info.maxCharInc &&
                                    (!g.width || (g.left >= 0 && g.left + g.width <= advance[c] &&
                                                  g.top >= -info.ascent && g.top + g.height <= info.descent)),
                                std::memory_order_release);
                maskMade[c].store(true, std::memory_order_release);
            }
        }
        return masks[c];
    }
    bool MaskMade(uint8_t c) const { return maskMade[c].load(std::memory_order_acquire); }
    // A glyph this thread has seen made (MaskMade or Mask before).
    const GlyphMask& MadeMask(uint8_t c) const { return masks[c]; }
    // Whether the glyph is made and its ink stays in its cell: the face's
    // advance wide, the line (ascent above the baseline, descent below) tall.
    bool InCell(uint8_t c) const { return inCell[c].load(std::memory_order_acquire); }
    // How far the ink of any glyph made so far reaches left of its pen and
    // right of it (device pixels): a glyph outside that of a rectangle
    // cannot touch it.
    int InkBefore() const { return inkBefore.load(std::memory_order_relaxed); }
    int InkAfter() const { return inkAfter.load(std::memory_order_relaxed); }
    // And each glyph as finished pixels, in a colour on a plain ground,
    // made the first time it is drawn so: a glyph on the ground its row
    // was just filled with is then copied, not composited again.
    struct Tint {
        uint32_t fg = 0, ground = 0;
        std::array<std::vector<uint32_t>, 256> boxes;  // each glyph's box, once made
        std::array<bool, 256> made{};
        // each glyph's whole cell (advance by line height, the ground around
        // its ink), once made: a line of glyphs that keep to their cells is
        // these cells side by side
        std::array<std::vector<uint32_t>, 256> cells;
    };
    mutable std::mutex tintLock;
    mutable std::vector<std::unique_ptr<Tint>> tints;  // a few, the latest last
    double px = 0;                       // the em in logical pixels
    cairo_font_face_t* face = nullptr;  // for the same face at other device scales

    // The face hinted and rendered at scale times its size, for a surface
    // of that many device pixels per logical one: sharp text, laid out at
    // the logical advances all the same.
    cairo_scaled_font_t* At(double scale) const {
        if (scale == 1.0 || !face) return scaled;
        std::lock_guard<std::mutex> lk(m);
        for (const auto& [sc, f] : devices)
            if (sc == scale) return f;
        cairo_matrix_t fm, ctm;
        cairo_matrix_init_scale(&fm, px * scale, px * scale);
        cairo_matrix_init_identity(&ctm);
        cairo_font_options_t* opt = cairo_font_options_create();
        cairo_scaled_font_get_font_options(scaled, opt);
        cairo_scaled_font_t* f = cairo_scaled_font_create(face, &fm, &ctm, opt);
        cairo_font_options_destroy(opt);
        devices.emplace_back(scale, f);
        return f;
    }

    ~Font() {
        for (auto& [sc, f] : devices) cairo_scaled_font_destroy(f);
        if (scaled) cairo_scaled_font_destroy(scaled);
        if (face) cairo_font_face_destroy(face);
    }

private:
    void MakeMask(uint8_t b) const;
    mutable std::array<GlyphMask, 256> masks;
    mutable std::array<std::atomic<bool>, 256> maskMade{};
    mutable std::array<std::atomic<bool>, 256> inCell{};
    mutable std::atomic<int> inkBefore{0}, inkAfter{0};
    mutable std::mutex maskLock;
public:

private:
    mutable std::mutex m;
    mutable std::vector<std::pair<double, cairo_scaled_font_t*>> devices;
};

namespace {

std::mutex g_fontMutex;  // fontconfig matching and the cache

struct FaceChoice {
    std::string family;       // asked of fontconfig
    bool textCell = false;    // the text-mode face: two pixels per point, cell leading
    bool monospace = false;
    double pxPerPoint = 96.0 / 72.0;
};

std::string Lower(std::string s) {
    for (char& c : s) c = char(std::tolower(uint8_t(c)));
    return s;
}

FaceChoice ChooseFace(const std::string& face) {
    const std::string f = Lower(face);
    if (f == "system vio") return {"DejaVu Sans Mono", true, true};
    if (f == "helv" || f == "helvetica" || f == "system proportional" || f == "warpsans")
        return {"Liberation Sans", false, false, 9.0 / 8.0};
    if (f == "courier" || f == "system monospaced") return {"DejaVu Sans Mono", false, true};
    if (f == "tms rmn" || f == "times new roman") return {"DejaVu Serif", false, false};
    return {face, false, false};
}

// "points.face name" with optional ".Bold" / ".Italic" after the name.
bool ParseFontName(const std::string& s, int& points, std::string& face, bool& bold, bool& italic) {
    const size_t dot = s.find('.');
    if (dot == std::string::npos || dot == 0 || dot > 3) return false;
    points = 0;
    for (size_t i = 0; i < dot; ++i) {
        if (!std::isdigit(uint8_t(s[i]))) return false;
        points = points * 10 + (s[i] - '0');
    }
    if (points < 1 || points > 200) return false;  // a sane range keeps surfaces of glyphs small
    face = s.substr(dot + 1);
    bold = italic = false;
    for (;;) {
        const size_t d = face.rfind('.');
        if (d == std::string::npos) break;
        const std::string attr = Lower(face.substr(d + 1));
        if (attr == "bold") bold = true;
        else if (attr == "italic") italic = true;
        else break;
        face.erase(d);
    }
    while (!face.empty() && face.back() == ' ') face.pop_back();
    while (!face.empty() && face.front() == ' ') face.erase(0, 1);
    return !face.empty();
}

}  // namespace

// A glyph drawn by cairo into an 8-bit coverage image at a whole pixel,
// cut to its ink.
void Font::MakeMask(uint8_t b) const {
    const int em = std::max(4, info.emHeight);
    const int w = 4 * em + info.maxCharInc, h = 4 * em, penX = 2 * em, penY = 3 * em;
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    cairo_set_source_rgb(cr, 0, 0, 0);
    cairo_set_scaled_font(cr, scaled);
    cairo_glyph_t g{glyph[b], double(penX), double(penY)};
    cairo_show_glyphs(cr, &g, 1);
    cairo_destroy(cr);
    cairo_surface_flush(s);
    const uint8_t* data = cairo_image_surface_get_data(s);
    const int stride = cairo_image_surface_get_stride(s);
    int x0 = w, y0 = h, x1 = 0, y1 = 0;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (data[y * stride + x]) {
                x0 = std::min(x0, x), x1 = std::max(x1, x + 1);
                y0 = std::min(y0, y), y1 = std::max(y1, y + 1);
            }
    GlyphMask& m = masks[b];
    if (x1 > x0) {  // else no ink
        m.left = x0 - penX, m.top = y0 - penY, m.width = x1 - x0, m.height = y1 - y0;
        m.alpha.resize(size_t(m.width) * size_t(m.height));
        for (int y = 0; y < m.height; ++y)
            std::memcpy(&m.alpha[size_t(y) * size_t(m.width)], data + (y0 + y) * stride + x0, size_t(m.width));
    }
    cairo_surface_destroy(s);
}

namespace {

// The font file fontconfig chooses for the face, and the names it gives it.
struct FontMatch {
    std::string file;
    int index = 0;
    std::string family, style;
    bool styled = false;  // fontconfig named a style
};

bool MatchFont(const FaceChoice& choice, double px, bool bold, bool italic, FontMatch& out) {
    FcPattern* pat = FcPatternCreate();
    FcPatternAddString(pat, FC_FAMILY, reinterpret_cast<const FcChar8*>(choice.family.c_str()));
    if (choice.monospace) FcPatternAddInteger(pat, FC_SPACING, FC_MONO);
    FcPatternAddDouble(pat, FC_PIXEL_SIZE, px);
    FcPatternAddInteger(pat, FC_WEIGHT, bold ? FC_WEIGHT_BOLD : FC_WEIGHT_REGULAR);
    FcPatternAddInteger(pat, FC_SLANT, italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
    FcConfigSubstitute(nullptr, pat, FcMatchPattern);
    FcDefaultSubstitute(pat);
    FcResult result;
    FcPattern* match = FcFontMatch(nullptr, pat, &result);
    FcPatternDestroy(pat);
    if (!match) return false;
    FcChar8* file = nullptr;
    FcChar8* family = nullptr;
    FcChar8* style = nullptr;
    const bool found = FcPatternGetString(match, FC_FILE, 0, &file) == FcResultMatch;
    if (found) {
        FcPatternGetInteger(match, FC_INDEX, 0, &out.index);
        FcPatternGetString(match, FC_FAMILY, 0, &family);
        FcPatternGetString(match, FC_STYLE, 0, &style);
        out.file = reinterpret_cast<const char*>(file);
        out.family = family ? reinterpret_cast<const char*>(family) : choice.family;
        out.styled = style != nullptr;
        if (style) out.style = reinterpret_cast<const char*>(style);
    }
    FcPatternDestroy(match);
    return found;
}

// What fontconfig matched at earlier starts, so a start need not read its
// whole set-up before the first paint. An entry holds while fontconfig's
// set-up and font folders look as they did (their times) and its file is
// the one matched (size and time); what a start took from here is matched
// again once the first faces are made (VerifyFontMatches), and a
// different answer replaces the entry. The face drawn stays the one whose
// metrics are given.
struct MatchCache {
    std::mutex m;
    bool loaded = false;
    std::string path, fileTimes, stamp;
    std::map<std::string, FontMatch> entries;
    struct Use {
        std::string key;
        FaceChoice choice;
        double px;
        bool bold, italic;
    };
    std::vector<Use> used;  // answered from here this process, not yet matched again
};
MatchCache& Matches() {
    static auto& c = *new MatchCache;  // never destroyed, as the fonts
    return c;
}

std::string CacheFile() {
    const char* xdg = std::getenv("XDG_CACHE_HOME");
    const char* home = std::getenv("HOME");
    std::string dir = xdg && *xdg == '/' ? std::string(xdg) : home && *home == '/' ? std::string(home) + "/.cache" : "";
    return dir.empty() ? "" : dir + "/os2/fontmatch";
}

// A folder's time, or (whole) a file's inode, size and time, "-" for none:
// a change of any is a change. A file's time alone may stay the same when
// it is written anew within the clock's step.
std::string Times(const std::string& path, bool whole) {
    struct stat st;
    if (stat(path.c_str(), &st) != 0) return "-";
    std::string t = std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec);
    return whole ? std::to_string(st.st_ino) + ":" + std::to_string(st.st_size) + ":" + t : t;
}

// Where fontconfig's answer can come from: its settings, its set-up files
// and folders, the font folders and its caches.
std::string ConfigStamp() {
    auto env = [](const char* n) { const char* v = std::getenv(n); return std::string(v ? v : "-"); };
    const char* h = std::getenv("HOME");
    const std::string home = h ? h : "";
    auto xdg = [&](const char* n, const char* fallback) {
        const char* v = std::getenv(n);
        return v && *v == '/' ? std::string(v) : home + fallback;
    };
    const std::string config = xdg("XDG_CONFIG_HOME", "/.config"), data = xdg("XDG_DATA_HOME", "/.local/share"),
                      cache = xdg("XDG_CACHE_HOME", "/.cache");
    std::string s = std::to_string(FcGetVersion());
    for (const char* n : {"FONTCONFIG_FILE", "FONTCONFIG_PATH", "FONTCONFIG_SYSROOT", "HOME"}) s.append("|").append(env(n));
    const std::string paths[] = {"/etc/fonts", "/etc/fonts/fonts.conf", "/etc/fonts/conf.d", "/etc/fonts/local.conf",
                                 "/usr/share/fonts", "/usr/local/share/fonts", "/var/cache/fontconfig",
                                 config + "/fontconfig", config + "/fontconfig/fonts.conf",
                                 config + "/fontconfig/conf.d", home + "/.fonts.conf", home + "/.fonts.conf.d",
                                 home + "/.fonts", data + "/fonts", cache + "/fontconfig"};
    for (const auto& p : paths) s.append("|").append(Times(p, false));
    return s;
}

std::string MatchKey(const FaceChoice& c, double px, bool bold, bool italic) {
    return c.family + "|" + (c.monospace ? "m" : "p") + "|" + std::to_string(px) + "|" + (bold ? "b" : "-") +
           (italic ? "i" : "-");
}

bool Plain(const std::string& f) { return f.find_first_of("\t\n") == std::string::npos; }

// Under c.m: read again when the file is another or was written anew.
void LoadMatches(MatchCache& c) {
    const std::string path = CacheFile(), times = Times(path, true);
    if (c.loaded && path == c.path && times == c.fileTimes) return;
    c.loaded = true;
    c.path = path;
    c.fileTimes = times;
    c.stamp = ConfigStamp();
    c.entries.clear();
    if (c.path.empty()) return;
    std::ifstream in(c.path);
    std::string line;
    if (!std::getline(in, line) || line.compare(0, 2, "1\t") != 0 || line.compare(2, std::string::npos, c.stamp) != 0) return;  // another set-up: every entry is old
    while (std::getline(in, line)) {
        std::vector<std::string> f;
        std::istringstream fields(line);
        for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
        if (f.size() != 7 || f[1].empty() || f[1][0] != '/' || Times(f[1], true) != f[6]) continue;
        FontMatch m;
        m.file = f[1];
        m.index = std::atoi(f[2].c_str());
        m.family = f[3];
        m.style = f[4];
        m.styled = f[5] == "1";
        c.entries[f[0]] = m;
    }
}

// Under c.m: the whole file anew, by rename, so no reader sees half of it.
void SaveMatches(MatchCache& c) {
    if (c.path.empty()) return;
    const std::string dir = c.path.substr(0, c.path.rfind('/'));
    mkdir(dir.substr(0, dir.rfind('/')).c_str(), 0700);
    mkdir(dir.c_str(), 0700);
    std::string tmp = c.path + ".XXXXXX";
    const int fd = mkstemp(tmp.data());
    if (fd < 0) return;
    std::string text = "1\t";
    text.append(c.stamp).append("\n");
    for (const auto& [key, m] : c.entries)
        if (Plain(key) && Plain(m.file) && Plain(m.family) && Plain(m.style))
            text += key + "\t" + m.file + "\t" + std::to_string(m.index) + "\t" + m.family + "\t" + m.style + "\t" +
                    (m.styled ? "1" : "0") + "\t" + Times(m.file, true) + "\n";
    const bool written = write(fd, text.data(), text.size()) == ssize_t(text.size());
    close(fd);
    if (!written || rename(tmp.c_str(), c.path.c_str()) != 0) unlink(tmp.c_str());
    c.fileTimes = Times(c.path, true);
}

bool SameMatch(const FontMatch& a, const FontMatch& b) {
    return a.file == b.file && a.index == b.index && a.family == b.family && a.style == b.style &&
           a.styled == b.styled;
}

// The match kept from an earlier start, where the cache holds one.
bool KeptMatch(const FaceChoice& choice, double px, bool bold, bool italic, FontMatch& out) {
    MatchCache& c = Matches();
    const std::string key = MatchKey(choice, px, bold, italic);
    std::lock_guard<std::mutex> lk(c.m);
    LoadMatches(c);
    auto it = c.entries.find(key);
    if (it == c.entries.end()) return false;
    out = it->second;
    c.used.push_back({key, choice, px, bold, italic});
    return true;
}

// fontconfig's match, kept for the next start.
bool FreshMatch(const FaceChoice& choice, double px, bool bold, bool italic, FontMatch& out) {
    if (!MatchFont(choice, px, bold, italic, out)) return false;
    MatchCache& c = Matches();
    std::lock_guard<std::mutex> lk(c.m);
    c.entries[MatchKey(choice, px, bold, italic)] = out;
    SaveMatches(c);
    return true;
}

// Only the file goes to cairo, opened by FreeType itself: neither the
// user's rendering settings nor a fontconfig set-up stand between the
// match and the pixels, so headless tests see the glyphs x11 shows.
FT_Library FreeType() {
    static FT_Library lib = [] {
        FT_Library l = nullptr;
        return FT_Init_FreeType(&l) == 0 ? l : nullptr;
    }();
    return lib;
}
std::mutex g_ftLock;  // FT_New_Face and FT_Done_Face on the one library

void DoneFace(void* face) {
    std::lock_guard<std::mutex> lk(g_ftLock);
    FT_Done_Face(static_cast<FT_Face>(face));
}

bool OpenScaledFont(Font& font, const FontMatch& m, double px) {
    FT_Face ft = nullptr;
    {
        std::lock_guard<std::mutex> lk(g_ftLock);
        if (!FreeType() || FT_New_Face(FreeType(), m.file.c_str(), m.index, &ft) != 0) return false;
    }
    cairo_font_face_t* cface = cairo_ft_font_face_create_for_ft_face(ft, 0);
    static const cairo_user_data_key_t kFace{};
    if (cairo_font_face_set_user_data(cface, &kFace, ft, DoneFace) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(cface);
        DoneFace(ft);
        return false;
    }
    cairo_matrix_t fm, ctm;
    cairo_matrix_init_scale(&fm, px, px);
    cairo_matrix_init_identity(&ctm);
    cairo_font_options_t* opt = cairo_font_options_create();
    cairo_font_options_set_antialias(opt, CAIRO_ANTIALIAS_GRAY);
    cairo_font_options_set_hint_style(opt, CAIRO_HINT_STYLE_FULL);
    cairo_font_options_set_hint_metrics(opt, CAIRO_HINT_METRICS_ON);  // whole-pixel advances
    font.scaled = cairo_scaled_font_create(cface, &fm, &ctm, opt);
    cairo_font_options_destroy(opt);
    font.face = cface;  // the font's own reference
    font.px = px;
    return cairo_scaled_font_status(font.scaled) == CAIRO_STATUS_SUCCESS;
}

// The glyph of each code page byte, its advance, and the underline.
bool ReadGlyphs(Font& font) {
    FT_Face ft = cairo_ft_scaled_font_lock_face(font.scaled);
    if (!ft) return false;
    const unsigned long space = FT_Get_Char_Index(ft, ' ');
    for (int b = 0; b < 256; ++b) {
        const char32_t u = cp850::ToUnicode(uint8_t(b));
        // Control bytes have no picture in a text; they take a blank's room.
        font.glyph[b] = (u < 0x20 || u == 0x7F) ? space : FT_Get_Char_Index(ft, u);
    }
    const double scale = font.px / ft->units_per_EM;
    if (ft->underline_position != 0)
        font.underlineOffset = std::max(1, int(std::lround(-ft->underline_position * scale)));
    if (ft->underline_thickness != 0)
        font.underlineThickness = std::max(1, int(std::lround(ft->underline_thickness * scale)));
    cairo_ft_scaled_font_unlock_face(font.scaled);

    for (int b = 0; b < 256; ++b) {
        cairo_glyph_t g{font.glyph[b], 0, 0};
        cairo_text_extents_t te;
        cairo_scaled_font_glyph_extents(font.scaled, &g, 1, &te);
        font.advance[b] = int(std::lround(te.x_advance));
    }
    return true;
}

// The metrics GpiQueryFontMetrics gives, from the scaled font and the advances.
void Measure(Font& font, int points, bool textCell) {
    const double px = font.px;
    cairo_font_extents_t fe;
    cairo_scaled_font_extents(font.scaled, &fe);
    FontInfo& in = font.info;
    in.pointSize = points;
    in.emHeight = int(px);
    in.ascent = int(std::ceil(fe.ascent - 0.01));
    in.descent = int(std::ceil(fe.descent - 0.01));
    if (textCell) {
        const int lead = std::max(1, int(std::lround(px / 10.0)));
        in.ascent += lead;
        in.descent += lead;
    }
    in.maxBaselineExt = in.ascent + in.descent;
    in.internalLeading = std::max(0, in.maxBaselineExt - in.emHeight);
    in.externalLeading = std::max(0, int(std::lround(fe.height)) - in.maxBaselineExt);

    // Fixed when every printable character of the code page advances alike.
    int minAdv = INT32_MAX, maxAdv = 0;
    for (int b = 0x20; b < 256; ++b) {
        if (b == 0x7F) continue;
        minAdv = std::min(minAdv, font.advance[b]);
        maxAdv = std::max(maxAdv, font.advance[b]);
    }
    in.fixed = minAdv == maxAdv;
    in.maxCharInc = maxAdv;
    int sum = 0;
    for (int b = 0x20; b < 0x7F; ++b) sum += font.advance[b];
    in.aveCharWidth = in.fixed ? maxAdv : int(std::lround(sum / double(0x7F - 0x20)));
    cairo_glyph_t g{font.glyph['x'], 0, 0};
    cairo_text_extents_t te;
    cairo_scaled_font_glyph_extents(font.scaled, &g, 1, &te);
    in.xHeight = int(std::lround(te.height));
}

std::shared_ptr<Font> BuildFont(const std::string& name, int points, const std::string& face, bool bold, bool italic) {
    const FaceChoice choice = ChooseFace(face);
    const double px = choice.textCell ? 2.0 * points : std::round(points * choice.pxPerPoint);
    auto open = [&](const FontMatch& m) -> std::shared_ptr<Font> {
        auto font = std::make_shared<Font>();
        font->name = name;
        font->info.family = m.family;
        font->info.face = m.family + (m.styled ? " " + m.style : "");
        if (!OpenScaledFont(*font, m, px) || !ReadGlyphs(*font)) return nullptr;
        return font;
    };
    FontMatch m;
    std::shared_ptr<Font> font;
    if (KeptMatch(choice, px, bold, italic, m)) font = open(m);
    // A kept match whose file does not open as a face (the file damaged or
    // replaced in place) is asked of fontconfig again, which also mends the
    // kept one.
    if (!font && FreshMatch(choice, px, bold, italic, m)) font = open(m);
    if (!font) return nullptr;
    Measure(*font, points, choice.textCell);
    font->masked = font->info.fixed;
    return font;
}

}  // namespace

FontRef OpenFont(std::string_view ppFontNameSize) {
    std::lock_guard<std::mutex> lock(g_fontMutex);
    // Looked up by the name as given, so a paint that asks again costs no
    // parsing and no allocation.
    // Never destroyed: threads that outlive exit (the dump writer) still ask for fonts.
    static auto& cache = *new std::map<std::string, FontRef, std::less<>>;
    if (auto it = cache.find(ppFontNameSize); it != cache.end()) return it->second;
    const std::string name(ppFontNameSize);
    int points = 0;
    std::string face;
    bool bold = false, italic = false;
    if (!ParseFontName(name, points, face, bold, italic)) return nullptr;
    FontRef font = BuildFont(name, points, face, bold, italic);
    if (font && cache.size() < 256) cache.emplace(name, font);
    return font;
}

void VerifyFontMatches() {
    MatchCache& c = Matches();
    std::vector<MatchCache::Use> used;
    {
        std::lock_guard<std::mutex> lk(c.m);
        used.swap(c.used);
    }
    if (used.empty()) return;
    bool changed = false;
    std::vector<std::pair<std::string, FontMatch>> now;
    for (const auto& u : used) {
        FontMatch m;
        const bool found = MatchFont(u.choice, u.px, u.bold, u.italic, m);
        now.emplace_back(u.key, found ? m : FontMatch{});
    }
    std::lock_guard<std::mutex> lk(c.m);
    for (const auto& [key, m] : now) {
        auto it = c.entries.find(key);
        if (m.file.empty()) {
            if (it != c.entries.end()) c.entries.erase(it), changed = true;
        } else if (it == c.entries.end() || !SameMatch(it->second, m)) {
            c.entries[key] = m;
            changed = true;
        }
    }
    if (changed) SaveMatches(c);
}

FontRef DefaultFont() {
    static const FontRef& font = *new FontRef(OpenFont("8.Helv"));  // as the cache: never destroyed
    return font;
}

const FontInfo& Metrics(const Font& font) { return font.info; }
const std::string& FontName(const Font& font) { return font.name; }

int TextWidth(const Font& font, std::string_view cp850) {
    int w = 0;
    for (char c : cp850) w += font.advance[uint8_t(c)];
    return w;
}

std::vector<int> CharPositions(const Font& font, std::string_view cp850) {
    std::vector<int> pos(cp850.size() + 1);
    for (size_t i = 0; i < cp850.size(); ++i) pos[i + 1] = pos[i] + font.advance[uint8_t(cp850[i])];
    return pos;
}

// ---------------------------------------------------------------- drawing log

namespace {

std::atomic<bool> g_record{false};

RECTL Meet(const RECTL& a, const RECTL& b) {
    return RECTL{std::max(a.xLeft, b.xLeft), std::max(a.yBottom, b.yBottom), std::min(a.xRight, b.xRight),
                 std::min(a.yTop, b.yTop)};
}

// The ops a surface's canvases drew since the back-end last took them.
struct OpLog {
    static constexpr size_t kMax = 1 << 16;  // a surface never taken must not grow without end
    std::mutex m;
    std::vector<DrawOp> ops;
    int cx = 0, cy = 0;

    // whole: drawn in all of op.clip, not only in some parts of it
    void Add(DrawOp op, bool whole) {
        std::lock_guard<std::mutex> lk(m);
        // A fill over the whole surface (a menu's ground) hides everything drawn before it.
        const RECTL seen = Meet(op.r, op.clip);
        if (whole && (op.kind == DrawOp::Kind::Fill || op.kind == DrawOp::Kind::Menu) && seen.xLeft <= 0 && seen.yBottom <= 0 && seen.xRight >= cx &&
            seen.yTop >= cy)
            ops.clear();
        if (ops.size() >= kMax) ops.erase(ops.begin(), ops.begin() + kMax / 2);
        ops.push_back(std::move(op));
    }
};

}  // namespace

void RecordDrawing(bool on) { g_record = on; }

// ---------------------------------------------------------------- surfaces

struct Surface::Impl {
    cairo_surface_t* surface = nullptr;
    int cx = 0, cy = 0;  // logical
    int dw = 0, dh = 0;  // device pixels
    double scale = 1.0;
    std::unique_ptr<OpLog> log;
    std::shared_ptr<PixelStore> store;
    uint8_t* memory = nullptr;  // from the store

    void Free() {
        if (surface) cairo_surface_destroy(surface);
        surface = nullptr;
        if (memory) store->Give(memory);
        memory = nullptr;
    }
    void Create(int w, int h) {
        Free();
        cx = std::max(0, w);
        cy = std::max(0, h);
        dw = int(std::lround(cx * scale));
        dh = int(std::lround(cy * scale));
        const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_ARGB32, dw);
        if (store && dw > 0 && dh > 0 && stride > 0 && (memory = store->Take(size_t(stride) * size_t(dh))))
            surface = cairo_image_surface_create_for_data(memory, CAIRO_FORMAT_ARGB32, dw, dh, stride);
        else
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, dw, dh);
        if (cairo_surface_status(surface) != CAIRO_STATUS_SUCCESS) {  // too large: an empty surface
            Free();
            cx = cy = dw = dh = 0;
            surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 0, 0);
        }
        if (!log && g_record) log = std::make_unique<OpLog>();
        if (log) {
            std::lock_guard<std::mutex> lk(log->m);
            log->ops.clear();
            log->cx = cx, log->cy = cy;
        }
    }
    ~Impl() { Free(); }
};

Surface::Surface(int cx, int cy, double scale, std::shared_ptr<PixelStore> store) : impl_(std::make_unique<Impl>()) {
    impl_->scale = scale >= 1.0 && scale <= kMaxScale ? scale : 1.0;
    impl_->store = std::move(store);
    impl_->Create(cx, cy);
}
Surface::~Surface() = default;
void Surface::Resize(int cx, int cy) { impl_->Create(cx, cy); }
int Surface::Width() const { return impl_->cx; }
int Surface::Height() const { return impl_->cy; }
int Surface::DeviceWidth() const { return impl_->dw; }
int Surface::DeviceHeight() const { return impl_->dh; }
double Surface::Scale() const { return impl_->scale; }
int Surface::Stride() const { return cairo_image_surface_get_stride(impl_->surface); }

const uint8_t* Surface::Data() const {
    cairo_surface_flush(impl_->surface);
    return cairo_image_surface_get_data(impl_->surface);
}

uint32_t Surface::Pixel(int x, int y) const {
    if (x < 0 || y < 0 || x >= impl_->cx || y >= impl_->cy) return 0;
    // the device pixel at the logical pixel's centre
    const int dx = std::min(impl_->dw - 1, int((x + 0.5) * impl_->scale));
    const int dy = std::min(impl_->dh - 1, int((y + 0.5) * impl_->scale));
    const uint8_t* row = Data() + size_t(impl_->dh - 1 - dy) * Stride();
    uint32_t argb;
    std::memcpy(&argb, row + size_t(dx) * 4, 4);
    const uint32_t a = argb >> 24;
    if (a == 0) return 0;
    if (a == 255) return argb & 0xFFFFFF;
    auto un = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
    return un((argb >> 16) & 0xFF) << 16 | un((argb >> 8) & 0xFF) << 8 | un(argb & 0xFF);
}

std::vector<DrawOp> Surface::TakeOps() const {
    if (!impl_->log) return {};
    std::lock_guard<std::mutex> lk(impl_->log->m);
    return std::exchange(impl_->log->ops, {});
}

bool Surface::SavePng(const std::string& path) const {
    if (impl_->cx == 0 || impl_->cy == 0) return false;
    cairo_surface_flush(impl_->surface);
    return cairo_surface_write_to_png(impl_->surface, path.c_str()) == CAIRO_STATUS_SUCCESS;
}

// ---------------------------------------------------------------- canvas

// One look at each box: true when none is empty and each either goes on
// the row of the one before it (the same top and bottom) right of it, or
// starts a row below every box before it. Boxes so are in MakeApart's
// order and apart: the parts of a paint, and of a present, mostly are.
bool InRowsApart(const Box* b, size_t n) {
    if (n == 0) return true;
    if (b[0].Empty()) return false;
    int below = b[0].y1;  // the bottom furthest down so far
    for (size_t i = 1; i < n; ++i) {
        const Box& p = b[i - 1];
        const Box& c = b[i];
        if (c.Empty()) return false;
        if (c.y0 == p.y0 && c.y1 == p.y1 ? c.x0 < p.x1 : c.y0 < below) return false;
        below = std::max(below, c.y1);
    }
    return true;
}

// Makes the boxes apart, so no pixel lies in two of them (drawing a glyph
// twice would blend it twice): each keeps what the ones before it leave.
// Boxes apart already or held by another, the common cases, are only
// sorted and the held ones dropped.
void MakeApart(std::vector<Box>& boxes) {
    if (InRowsApart(boxes.data(), boxes.size())) return;
    auto before = [](const Box& a, const Box& b) { return a.y0 != b.y0 ? a.y0 < b.y0 : a.x0 < b.x0; };
    if (!std::is_sorted(boxes.begin(), boxes.end(), before)) std::sort(boxes.begin(), boxes.end(), before);
    // Box i meets only those of its row (the same top) that start before
    // it ends, and those of later rows that start above its bottom.
    const size_t n = boxes.size();
    thread_local std::vector<size_t> rowEnd;  // keeps its capacity
    rowEnd.resize(n);
    for (size_t i = n; i-- > 0;) rowEnd[i] = i + 1 < n && boxes[i + 1].y0 == boxes[i].y0 ? rowEnd[i + 1] : i + 1;
    bool apart = true;
    // false once box i is held by another
    auto settle = [&](size_t i, size_t j) {
        Box& a = boxes[i];
        Box& b = boxes[j];
        if (b.Empty() || a.Cut(b).Empty()) return true;
        if (a.Holds(b)) b = Box{};
        else if (b.Holds(a)) return a = Box{}, false;
        else apart = false;
        return true;
    };
    for (size_t i = 0; i < n; ++i) {
        if (boxes[i].Empty()) continue;  // held by one before
        bool kept = true;
        for (size_t j = i + 1; kept && j < rowEnd[i] && boxes[j].x0 < boxes[i].x1; ++j) kept = settle(i, j);
        for (size_t j = rowEnd[i]; kept && j < n && boxes[j].y0 < boxes[i].y1; ++j) kept = settle(i, j);
    }
    boxes.erase(std::remove_if(boxes.begin(), boxes.end(), [](const Box& b) { return b.Empty(); }), boxes.end());
    if (apart) return;
    thread_local std::vector<Box> out, todo;  // keep their capacity
    out.clear();
    for (const Box& b : boxes) {
        todo.assign(1, b);
        const size_t had = out.size();
        while (!todo.empty()) {
            const Box p = todo.back();
            todo.pop_back();
            bool whole = true;
            for (size_t i = 0; i < had && whole; ++i) {
                const Box& o = out[i];
                if (p.Cut(o).Empty()) continue;
                whole = false;
                // what of p lies above, below, left and right of o
                if (p.y0 < o.y0) todo.push_back(Box{p.x0, p.y0, p.x1, o.y0});
                if (p.y1 > o.y1) todo.push_back(Box{p.x0, o.y1, p.x1, p.y1});
                const int y0 = std::max(p.y0, o.y0), y1 = std::min(p.y1, o.y1);
                if (p.x0 < o.x0) todo.push_back(Box{p.x0, y0, o.x0, y1});
                if (p.x1 > o.x1) todo.push_back(Box{o.x1, y0, p.x1, y1});
            }
            if (whole) out.push_back(p);
        }
    }
    boxes.swap(out);
}

namespace {


// pixman's arithmetic on four 8-bit channels at once, two to a word:
// x * a / 255 rounded as pixman rounds, and that plus y, saturating.
inline uint32_t MulRb(uint32_t x, uint32_t a) {
    uint32_t t = (x & 0xFF00FF) * a + 0x800080;
    return ((t + ((t >> 8) & 0xFF00FF)) >> 8) & 0xFF00FF;
}
inline uint32_t AddRb(uint32_t x, uint32_t y) {
    uint32_t t = x + y;
    t |= 0x10000100 - ((t >> 8) & 0xFF00FF);
    return t & 0xFF00FF;
}
inline uint32_t Mul4(uint32_t x, uint32_t a) { return MulRb(x, a) | MulRb(x >> 8, a) << 8; }
inline uint32_t MulAdd4(uint32_t x, uint32_t a, uint32_t y) {
    return AddRb(MulRb(x, a), y & 0xFF00FF) | AddRb(MulRb(x >> 8, a), (y >> 8) & 0xFF00FF) << 8;
}

// Copies rows of n pixels from s to d, their rows sStride and dStride
// pixels apart. A glyph's cell is a few pixels wide: its rows are copied
// in a move or two each, their width known.
template <int N>
void CopyRowsOf(uint32_t* d, size_t dStride, const uint32_t* s, size_t sStride, int rows) {
    constexpr size_t n = N * sizeof(uint32_t);
    for (; rows >= 4; rows -= 4, d += 4 * dStride, s += 4 * sStride) {  // four rows a step
        std::memcpy(d, s, n);
        std::memcpy(d + dStride, s + sStride, n);
        std::memcpy(d + 2 * dStride, s + 2 * sStride, n);
        std::memcpy(d + 3 * dStride, s + 3 * sStride, n);
    }
    for (; rows > 0; --rows, d += dStride, s += sStride) std::memcpy(d, s, n);
}
void CopyRows(uint32_t* d, size_t dStride, const uint32_t* s, size_t sStride, int n, int rows) {
    switch (n) {
    case 1: return CopyRowsOf<1>(d, dStride, s, sStride, rows);
    case 2: return CopyRowsOf<2>(d, dStride, s, sStride, rows);
    case 3: return CopyRowsOf<3>(d, dStride, s, sStride, rows);
    case 4: return CopyRowsOf<4>(d, dStride, s, sStride, rows);
    case 5: return CopyRowsOf<5>(d, dStride, s, sStride, rows);
    case 6: return CopyRowsOf<6>(d, dStride, s, sStride, rows);
    case 7: return CopyRowsOf<7>(d, dStride, s, sStride, rows);
    case 8: return CopyRowsOf<8>(d, dStride, s, sStride, rows);
    default:
        for (int r = 0; r < rows; ++r, d += dStride, s += sStride) std::memcpy(d, s, size_t(n) * sizeof(uint32_t));
    }
}

// Fills rows of n pixels from d, dStride pixels apart, with one colour.
void FillRows(uint32_t* d, size_t dStride, int n, int rows, uint32_t px) {
    static_assert(sizeof(wchar_t) == sizeof(uint32_t), "a pixel is a wide character wide");
    for (int r = 0; r < rows; ++r, d += dStride) std::wmemset(reinterpret_cast<wchar_t*>(d), wchar_t(px), size_t(n));
}

}  // namespace

struct Canvas::Impl {
    cairo_surface_t* target = nullptr;
    cairo_t* cr = nullptr;  // made on first use
    int width = 0, height = 0;  // of the surface, in device pixels
    double scale = 1.0;         // device pixels per logical pixel
    POINTL origin{};
    RECTL canvasClip{};  // surface coordinates, as given
    Box box;             // where drawing may go now: the clip, cut further inside TextBox
    // The parts of the clip drawing may touch, apart, each within the clip
    // (one, the clip, when none were given); what writes pixels itself
    // writes only in them, and cairo is clipped to them.
    std::vector<Box> areas;
    bool parted = false;   // parts were given
    bool allOfClip = true;  // the parts make up the whole clip
    std::vector<int> pens;  // Glyphs: each glyph's pen (device x), kept for its capacity
    bool inTextBox = false, crClippedForBox = false;
    // Recording: the log, the clip in surface coordinates, and what an
    // outer call (FrameRect, TextBox) already said about the ops it makes.
    OpLog* log = nullptr;
    RECTL clip{};
    int quiet = 0;
    bool dim = false;
    bool breaks = false;
    ULONG align = DT_LEFT;
    int mnemonic = -1;
    int line = 0;
    bool wraps = false;

    RECTL ToSurface(const RECTL& r) const {
        return RECTL{r.xLeft + origin.x, r.yBottom + origin.y, r.xRight + origin.x, r.yTop + origin.y};
    }
    void Record(DrawOp op) const {
        if (!log || quiet) return;
        op.clip = clip;
        log->Add(std::move(op), allOfClip);
    }
    void RecordRect(DrawOp::Kind kind, const RECTL& r, uint32_t rgb) const {
        if (!log || quiet) return;
        DrawOp op;
        op.kind = kind;
        op.r = ToSurface(r);
        op.rgb = rgb;
        Record(std::move(op));
    }

    void Target(Surface& surface, POINTL o, RECTL c, const RECTL* parts = nullptr, size_t nParts = 0) {
        Drop();
        target = surface.impl()->surface;
        plain = false;
        pixels = cairo_image_surface_get_data(target);
        stride = size_t(cairo_image_surface_get_stride(target));
        width = surface.DeviceWidth();
        height = surface.DeviceHeight();
        scale = surface.Scale();
        origin = o;
        canvasClip = c;
        log = surface.impl()->log.get();
        clip = Meet(c, RECTL{0, 0, surface.Width(), surface.Height()});
        origin = POINTL{0, 0};  // the clip is in surface coordinates
        const Box k = Device(c);
        origin = o;
        box = Box{std::clamp(k.x0, 0, width), std::clamp(k.y0, 0, height), std::clamp(k.x1, 0, width),
                  std::clamp(k.y1, 0, height)};
        if (c.xRight <= c.xLeft || c.yTop <= c.yBottom) box = Box{};
        areas.clear();
        parted = parts != nullptr;
        if (!parted) {
            areas.push_back(box);
            allOfClip = true;
            return;
        }
        const POINTL keep = origin;
        origin = POINTL{0, 0};  // the parts too are in surface coordinates
        for (size_t i = 0; i < nParts; ++i) {
            const Box p = Device(parts[i]).Cut(box);
            if (!p.Empty()) areas.push_back(p);
        }
        origin = keep;
        MakeApart(areas);
        long long covered = 0;
        if (log)  // only the log asks
            for (const Box& a : areas) covered += (long long)(a.x1 - a.x0) * (a.y1 - a.y0);
        allOfClip = !box.Empty() && covered == (long long)(box.x1 - box.x0) * (box.y1 - box.y0);
    }
    void Drop() {
        if (cr) cairo_destroy(cr);
        cr = nullptr;
        target = nullptr;
    }

    // Window coordinates (PM, logical) to device coordinates: whole device
    // pixels, so rectangles that meet share their edge at any scale.
    int DX(LONG x) const { return scale == 1.0 ? int(origin.x + x) : int(std::lround((origin.x + x) * scale)); }
    int DY(LONG y) const {
        return height - (scale == 1.0 ? int(origin.y + y) : int(std::lround((origin.y + y) * scale)));
    }
    double X(LONG x) const { return double(DX(x)); }
    double Y(LONG y) const { return double(DY(y)); }
    Box Device(const RECTL& r) const { return Box{DX(r.xLeft), DY(r.yTop), DX(r.xRight), DY(r.yBottom)}; }

    cairo_t* Cr() {
        plain = false;  // cairo is about to draw
        if (cr) return cr;
        cr = cairo_create(target);
        cairo_new_path(cr);
        // surface coordinates: the clip is given with the surface's corner as origin
        const RECTL& k = canvasClip;
        if (parted) {
            for (const Box& a : areas) cairo_rectangle(cr, a.x0, a.y0, a.x1 - a.x0, a.y1 - a.y0);
            if (areas.empty()) cairo_rectangle(cr, 0, 0, 0, 0);
        } else if (k.xRight <= k.xLeft || k.yTop <= k.yBottom) {
            cairo_rectangle(cr, 0, 0, 0, 0);
        } else {
            const double l = std::lround(k.xLeft * scale), r = std::lround(k.xRight * scale);
            const double t = height - std::lround(k.yTop * scale), b = height - std::lround(k.yBottom * scale);
            cairo_rectangle(cr, l, t, r - l, b - t);
        }
        cairo_clip(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        if (inTextBox) {  // made inside a TextBox: clip to its box until it ends
            cairo_save(cr);
            ClipTo(box);
            crClippedForBox = true;
        }
        return cr;
    }
    void ClipTo(const Box& b) const {
        cairo_new_path(cr);
        cairo_rectangle(cr, b.x0, b.y0, std::max(0, b.x1 - b.x0), std::max(0, b.y1 - b.y0));
        cairo_clip(cr);
    }
    void Rect(const RECTL& r) const {
        if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
        cairo_rectangle(cr, X(r.xLeft), Y(r.yTop), X(r.xRight) - X(r.xLeft), Y(r.yBottom) - Y(r.yTop));
    }
    void Colour(uint32_t rgb) const {
        cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
    }

    uint8_t* pixels = nullptr;  // the target's memory and row length
    size_t stride = 0;
    uint32_t* Row(int y) const { return reinterpret_cast<uint32_t*>(pixels + size_t(y) * stride); }
    // An opaque rectangle straight into the pixels: what cairo's fill gives.
    // What the last fill left: a box of one colour, until anything else
    // draws (a run of glyphs is drawn on it only once).
    bool plain = false;
    Box plainBox;
    uint32_t plainPx = 0;

    void Fill(LONG l, LONG b, LONG r, LONG t, uint32_t rgb) {
        if (r <= l || t <= b || !target) return;
        const Box whole = Device(RECTL{l, b, r, t}).Cut(box);
        if (whole.Empty()) return;
        cairo_surface_flush(target);
        const uint32_t px = 0xFF000000u | (rgb & 0xFFFFFF);
        for (const Box& a : areas)
            if (const Box d = whole.Cut(a); !d.Empty())
                FillRows(Row(d.y0) + d.x0, stride / sizeof(uint32_t), d.x1 - d.x0, d.y1 - d.y0, px);
        cairo_surface_mark_dirty_rectangle(target, whole.x0, whole.y0, whole.x1 - whole.x0, whole.y1 - whole.y0);
        // in every part, what of this box lies in it is of this colour
        plain = true, plainBox = whole, plainPx = px;
    }
    // A ground the next line of text writes with its glyphs (TextOnGround):
    // groundRect in groundPx, window coordinates.
    bool groundLater = false;
    RECTL groundRect{};
    uint32_t groundPx = 0;
    bool celled = false;  // the line was written with it, as cells
    void FlushGround() {
        if (!groundLater) return;
        groundLater = false;
        Fill(groundRect.xLeft, groundRect.yBottom, groundRect.xRight, groundRect.yTop, groundPx);
    }

    // The tint of font for rgb on ground, made if need be (tintLock held).
    static Font::Tint& TintOf(const Font& font, uint32_t rgb, uint32_t ground) {
        for (auto& t : font.tints)
            if (t->fg == rgb && t->ground == ground) return *t;
        if (font.tints.size() >= 8) font.tints.erase(font.tints.begin());
        auto t = std::make_unique<Font::Tint>();
        t->fg = rgb, t->ground = ground;
        // the room of every glyph made so far at once: later paints allocate
        // nothing, but for a glyph first made after
        for (int b = 0; b < 256; ++b)
            if (font.MaskMade(uint8_t(b))) t->boxes[size_t(b)].assign(font.Mask(uint8_t(b)).alpha.size(), ground);
        font.tints.push_back(std::move(t));
        return *font.tints.back();
    }

    // Where glyph c falls at the pen (its mask's corner gx, gy) and the part
    // of it inside d (cx0..cx1, cy0..cy1); the pen moves on.
    struct GlyphPlace {
        int gx, gy, cx0, cx1, cy0, cy1;
    };
    static GlyphPlace Place(const Font& font, uint8_t c, int& pen, int by, const Box& d) {  // c made
        const GlyphMask& m = font.MadeMask(c);
        const int gx = pen + m.left, gy = by + m.top;
        pen += font.advance[c];
        return {gx, gy, std::max(gx, d.x0), std::min(gx + m.width, d.x1), std::max(gy, d.y0),
                std::min(gy + m.height, d.y1)};
    }

    // A run of a fixed-pitch face from its masks: the glyphs' coverage added
    // up (saturating) and the colour put through it once, as cairo and
    // pixman composite a run of glyphs. Each part is drawn on its own, from
    // only the glyphs that can reach into it.
    int Glyphs(const Font& font, int x, int y, std::string_view cp850, uint32_t rgb) {
        const int bx = origin.x + x, by = height - (origin.y + y);
        // every glyph's pen, its mask made (so the font's ink reach holds it)
        pens.resize(cp850.size());
        int pen = bx;
        for (size_t i = 0; i < cp850.size(); ++i) {
            const uint8_t c = uint8_t(cp850[i]);
            if (!font.MaskMade(c)) font.Mask(c);
            pens[i] = pen;
            pen += font.advance[c];
        }
        const int end = x + (pen - bx);
        if (!target) return end;
        if (box.Empty()) return plain = false, end;  // a text box outside the clip
        const int before = font.InkBefore(), after = font.InkAfter();
        bool flushed = false;
        Box dirty{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
        // the font's finished glyphs on the last fill's ground, looked up once
        std::unique_lock<std::mutex> lk(font.tintLock, std::defer_lock);
        Font::Tint* tint = nullptr;
        for (const Box& area : areas) {
            const Box k = area.Cut(box);
            if (k.Empty()) continue;
            // the glyphs whose pen lies within reach of k
            const size_t i0 = size_t(std::upper_bound(pens.begin(), pens.end(), k.x0 - after) - pens.begin());
            const size_t i1 = size_t(std::lower_bound(pens.begin(), pens.end(), k.x1 + before) - pens.begin());
            Box run{INT32_MAX, INT32_MAX, INT32_MIN, INT32_MIN};
            bool overlap = false;  // two glyphs' boxes meet
            for (size_t i = i0; i < i1; ++i) {
                const GlyphMask& m = font.MadeMask(uint8_t(cp850[i]));
                const Box g{pens[i] + m.left, by + m.top, pens[i] + m.left + m.width, by + m.top + m.height};
                if (!m.width || g.Cut(k).Empty()) continue;
                overlap = overlap || g.x0 < run.x1;
                run.x0 = std::min(run.x0, g.x0), run.x1 = std::max(run.x1, g.x1);
                run.y0 = std::min(run.y0, g.y0), run.y1 = std::max(run.y1, g.y1);
            }
            const Box d = run.Cut(k);
            if (d.Empty()) continue;
            if (!flushed) cairo_surface_flush(target), flushed = true;
            if (overlap) {
                Added(font, cp850, i0, i1, by, d, rgb);
            } else {
                const bool onGround = plain && plainBox.Holds(d);
                if (onGround && !tint) {
                    lk.lock();
                    tint = &TintOf(font, rgb, plainPx);
                }
                Apart(font, cp850, i0, i1, by, d, rgb, onGround ? tint : nullptr);
            }
            dirty = Box{std::min(dirty.x0, d.x0), std::min(dirty.y0, d.y0), std::max(dirty.x1, d.x1), std::max(dirty.y1, d.y1)};
        }
        if (flushed) cairo_surface_mark_dirty_rectangle(target, dirty.x0, dirty.y0, dirty.x1 - dirty.x0, dirty.y1 - dirty.y0);
        plain = false;
        return end;
    }

    // Glyph c's whole cell in the tint's colour on its ground, made if need
    // be (tintLock held): its ink blended as on the ground of a fill.
    static const uint32_t* CellOf(const Font& font, Font::Tint& tint, uint8_t c) {
        const std::vector<uint32_t>& cell = tint.cells[c];
        return cell.empty() ? MakeCell(font, tint, c) : cell.data();
    }
    static const uint32_t* MakeCell(const Font& font, Font::Tint& tint, uint8_t c) {
        std::vector<uint32_t>& cell = tint.cells[c];
        const FontInfo& fi = font.info;
        const GlyphMask& m = font.MadeMask(c);
        const int adv = fi.maxCharInc;
        cell.assign(size_t(adv) * size_t(fi.maxBaselineExt), tint.ground);
        for (int yy = 0; yy < m.height; ++yy)
            Blend(cell.data() + size_t(fi.ascent + m.top + yy) * size_t(adv) + size_t(m.left),
                  &m.alpha[size_t(yy) * size_t(m.width)], m.width, tint.fg);
        return cell.data();
    }

    // A line of a fixed-pitch face with the pending ground (groundLater)
    // under it, each pixel written once: the line's glyphs as their cells
    // on the ground, and the ground filled around them. Only when every
    // glyph keeps its ink to its cell, as then no two glyphs meet and each
    // cell holds what the fill and the glyph composited on it give; false
    // (nothing drawn, the ground still pending) otherwise.
    bool Cells(const Font& font, int x, int y, std::string_view cp850, uint32_t rgb) {
        const FontInfo& fi = font.info;
        const int adv = fi.maxCharInc;
        for (char ch : cp850) {
            const uint8_t c = uint8_t(ch);
            if (font.InCell(c)) continue;
            if (font.MaskMade(c)) return false;
            font.Mask(c);
            if (!font.InCell(c)) return false;
        }
        groundLater = false;
        celled = true;
        if (!target) return true;
        plain = false;
        const Box whole = Device(groundRect).Cut(box);
        if (whole.Empty()) return true;
        const int tx = origin.x + x, by = height - (origin.y + y);
        const int tx1 = tx + int(cp850.size()) * adv;
        const int ly0 = by - fi.ascent, ly1 = by + fi.descent;  // the line's rows
        const uint32_t ground = groundPx;
        const size_t rowPx = stride / sizeof(uint32_t);
        cairo_surface_flush(target);
        std::lock_guard<std::mutex> lk(font.tintLock);
        Font::Tint& tint = TintOf(font, rgb, ground);
        for (const Box& area : areas) {
            const int kx0 = std::max(whole.x0, area.x0), kx1 = std::min(whole.x1, area.x1);
            const int ky0 = std::max(whole.y0, area.y0), ky1 = std::min(whole.y1, area.y1);
            if (kx0 >= kx1 || ky0 >= ky1) continue;
            // the line's rows and its cells' columns in the part
            const int y0 = std::max(ky0, ly0), y1 = std::min(ky1, ly1);
            const int cx0 = std::max(kx0, tx), cx1 = std::min(kx1, tx1);
            if (y0 >= y1 || cx0 >= cx1) {
                FillRows(Row(ky0) + kx0, rowPx, kx1 - kx0, ky1 - ky0, ground);
                continue;
            }
            // the ground above and below the line, left and right of it
            if (ky0 < y0) FillRows(Row(ky0) + kx0, rowPx, kx1 - kx0, y0 - ky0, ground);
            if (y1 < ky1) FillRows(Row(y1) + kx0, rowPx, kx1 - kx0, ky1 - y1, ground);
            if (kx0 < cx0) FillRows(Row(y0) + kx0, rowPx, cx0 - kx0, y1 - y0, ground);
            if (cx1 < kx1) FillRows(Row(y0) + cx1, rowPx, kx1 - cx1, y1 - y0, ground);
            // each cell's rows, cut to the part
            const uint8_t* text = reinterpret_cast<const uint8_t*>(cp850.data());
            uint32_t* const top = Row(y0);
            const size_t from = size_t(y0 - ly0) * size_t(adv);
            const int i0 = (cx0 - tx) / adv, i1 = (cx1 - tx + adv - 1) / adv;
            for (int i = i0, gx = tx + i0 * adv; i < i1; ++i, gx += adv) {
                const int a = std::max(cx0, gx), e = std::min(cx1, gx + adv);
                CopyRows(top + a, rowPx, CellOf(font, tint, text[i]) + from + size_t(a - gx), size_t(adv), e - a, y1 - y0);
            }
        }
        cairo_surface_mark_dirty_rectangle(target, whole.x0, whole.y0, whole.x1 - whole.x0, whole.y1 - whole.y0);
        return true;
    }

    // Glyphs i0..i1 of the run that no two meet, each put on its own in d:
    // what compositing their added coverage gives. On the plain ground of
    // the last fill a glyph's pixels are known: tint, its tintLock held.
    void Apart(const Font& font, std::string_view cp850, size_t i0, size_t i1, int by, const Box& d, uint32_t rgb,
               Font::Tint* tint) {
        for (size_t i = i0; i < i1; ++i) {
            const uint8_t c = uint8_t(cp850[i]);
            const GlyphMask& m = font.MadeMask(c);
            int p = pens[i];
            const auto [gx, gy, cx0, cx1, cy0, cy1] = Place(font, c, p, by, d);
            if (cx1 <= cx0 || cy1 <= cy0) continue;
            if (tint) {
                std::vector<uint32_t>& glyphBox = tint->boxes[c];
                if (!tint->made[c]) {
                    if (glyphBox.size() != m.alpha.size()) glyphBox.assign(m.alpha.size(), tint->ground);
                    for (int yy = 0; yy < m.height; ++yy)
                        Blend(glyphBox.data() + size_t(yy) * size_t(m.width), &m.alpha[size_t(yy) * size_t(m.width)],
                              m.width, rgb);
                    tint->made[c] = true;
                }
                for (int yy = cy0; yy < cy1; ++yy)
                    std::memcpy(Row(yy) + cx0, glyphBox.data() + size_t(yy - gy) * size_t(m.width) + size_t(cx0 - gx),
                                size_t(cx1 - cx0) * 4);
                continue;
            }
            for (int yy = cy0; yy < cy1; ++yy)
                Blend(Row(yy) + cx0, &m.alpha[size_t(yy - gy) * size_t(m.width) + size_t(cx0 - gx)], cx1 - cx0, rgb);
        }
    }

    // Glyphs i0..i1 of the run, some of which meet: their coverage in d added
    // up, then the colour through it.
    void Added(const Font& font, std::string_view cp850, size_t i0, size_t i1, int by, const Box& d, uint32_t rgb) {
        const int w = d.x1 - d.x0, h = d.y1 - d.y0;
        thread_local std::vector<uint8_t> cover;  // keeps its capacity
        cover.assign(size_t(w) * size_t(h), 0);
        for (size_t i = i0; i < i1; ++i) {
            const uint8_t c = uint8_t(cp850[i]);
            const GlyphMask& m = font.MadeMask(c);
            int p = pens[i];
            const auto [gx, gy, cx0, cx1, cy0, cy1] = Place(font, c, p, by, d);
            for (int yy = cy0; yy < cy1; ++yy) {
                const uint8_t* src = &m.alpha[size_t(yy - gy) * size_t(m.width)];
                uint8_t* dst = &cover[size_t(yy - d.y0) * size_t(w)];
                for (int xx = cx0; xx < cx1; ++xx)
                    dst[xx - d.x0] = uint8_t(std::min(255, dst[xx - d.x0] + src[xx - gx]));
            }
        }
        for (int yy = 0; yy < h; ++yy) Blend(Row(d.y0 + yy) + d.x0, &cover[size_t(yy) * size_t(w)], w, rgb);
    }

    // The colour through n coverage values onto n pixels: pixman's OVER of
    // a solid source in an 8-bit mask.
    static void Blend(uint32_t* row, const uint8_t* a, int n, uint32_t rgb) {
        const uint32_t solid = 0xFF000000u | (rgb & 0xFFFFFF);
        for (int i = 0; i < n; ++i) {
            const uint32_t m = a[i];
            if (m == 0) continue;
            if (m == 255) {
                row[i] = solid;
                continue;
            }
            // the source in the mask, then over the pixel
            row[i] = MulAdd4(row[i], 255 - m, Mul4(solid, m));
        }
    }
};

Canvas::Canvas(Surface& surface, POINTL origin, RECTL clip) : impl_(std::make_unique<Impl>()) {
    impl_->Target(surface, origin, clip);
}

Canvas::~Canvas() { impl_->Drop(); }

void Canvas::Retarget(Surface& surface, POINTL origin, RECTL clip) { impl_->Target(surface, origin, clip); }

void Canvas::Retarget(Surface& surface, POINTL origin, RECTL clip, const RECTL* parts, size_t n) {
    static constexpr RECTL kNone{};
    impl_->Target(surface, origin, clip, parts ? parts : &kNone, parts ? n : 0);
}

void Canvas::Release() { impl_->Drop(); }

void Canvas::FillRect(const RECTL& r, uint32_t rgb) {
    impl_->RecordRect(DrawOp::Kind::Fill, r, rgb);
    impl_->Fill(r.xLeft, r.yBottom, r.xRight, r.yTop, rgb);
}

void Canvas::FrameRect(const RECTL& r, uint32_t rgb, int width) {
    ++impl_->quiet;
    struct Loud {
        int& q;
        ~Loud() { --q; }
    } loud{impl_->quiet};
    const LONG w = std::max(1, width);
    if (r.xRight - r.xLeft <= 2 * w || r.yTop - r.yBottom <= 2 * w) {
        FillRect(r, rgb);
        return;
    }
    impl_->Fill(r.xLeft, r.yTop - w, r.xRight, r.yTop, rgb);
    impl_->Fill(r.xLeft, r.yBottom, r.xRight, r.yBottom + w, rgb);
    impl_->Fill(r.xLeft, r.yBottom + w, r.xLeft + w, r.yTop - w, rgb);
    impl_->Fill(r.xRight - w, r.yBottom + w, r.xRight, r.yTop - w, rgb);
}

void Canvas::Line(int x0, int y0, int x1, int y1, uint32_t rgb, int width) {
    const int w = std::max(1, width);
    if (x0 == x1 || y0 == y1) {  // straight lines are whole pixels, both ends included
        const int l = std::min(x0, x1), r = std::max(x0, x1), b = std::min(y0, y1), t = std::max(y0, y1);
        if (y0 == y1) impl_->Fill(l, b - (w - 1) / 2, r + 1, b - (w - 1) / 2 + w, rgb);
        else impl_->Fill(l - (w - 1) / 2, b, l - (w - 1) / 2 + w, t + 1, rgb);
        return;
    }
    if (!impl_->target) return;
    cairo_t* cr = impl_->Cr();
    impl_->Colour(rgb);
    const double half = impl_->scale / 2;  // through the middle of the logical pixels
    cairo_set_line_width(cr, w * impl_->scale);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    cairo_move_to(cr, impl_->X(x0) + half, impl_->Y(y0) - half);
    cairo_line_to(cr, impl_->X(x1) + half, impl_->Y(y1) - half);
    cairo_stroke(cr);
}

void Canvas::Bevel(const RECTL& r, uint32_t light, uint32_t dark, int width) {
    const int w = std::max(1, width);
    for (int i = 0; i < w; ++i) {
        const LONG l = r.xLeft + i, b = r.yBottom + i, rt = r.xRight - i, t = r.yTop - i;
        if (rt <= l || t <= b) break;
        impl_->Fill(l, t - 1, rt - 1, t, light);   // top row
        impl_->Fill(l, b, l + 1, t, light);        // left column
        impl_->Fill(l, b, rt, b + 1, dark);        // bottom row
        impl_->Fill(rt - 1, b, rt, t, dark);       // right column
    }
}

int Canvas::Text(const Font& font, int x, int y, std::string_view cp850, uint32_t rgb) {
    if (cp850.empty()) return x;
    if (impl_->log && !impl_->quiet) {
        DrawOp op;
        op.kind = DrawOp::Kind::Text;
        op.r = impl_->ToSurface(RECTL{x, y, x + TextWidth(font, cp850), y});
        op.rgb = rgb;
        op.text = std::string(cp850);
        op.pos = CharPositions(font, cp850);
        op.ascent = font.info.ascent, op.descent = font.info.descent;
        op.fixed = font.info.fixed;
        op.align = impl_->align;
        op.mnemonic = impl_->mnemonic;
        op.line = impl_->line;
        op.wraps = impl_->wraps;
        op.enabled = !impl_->dim;
        op.breaks = impl_->breaks;
        impl_->Record(std::move(op));
    }
    // the masks are the glyphs at 96 dpi: larger surfaces get their text from cairo at their size
    if (font.masked && impl_->scale == 1.0) {
        if (impl_->groundLater) {
            if (impl_->Cells(font, x, y, cp850, rgb)) return x + int(cp850.size()) * font.info.maxCharInc;
            impl_->FlushGround();
        }
        return impl_->Glyphs(font, x, y, cp850, rgb);
    }
    thread_local std::vector<cairo_glyph_t> glyphs;  // keeps its capacity
    glyphs.resize(cp850.size());
    int pen = x;
    for (size_t i = 0; i < cp850.size(); ++i) {
        const uint8_t b = uint8_t(cp850[i]);
        glyphs[i] = cairo_glyph_t{font.glyph[b], impl_->X(pen), impl_->Y(y)};
        pen += font.advance[b];
    }
    if (!impl_->target) return pen;
    cairo_t* cr = impl_->Cr();
    cairo_set_scaled_font(cr, font.At(impl_->scale));
    impl_->Colour(rgb);
    cairo_show_glyphs(cr, glyphs.data(), int(glyphs.size()));
    return pen;
}

namespace {

struct TextLine {
    std::string text;
    int mnemonic = -1;  // index of the underlined character in text
    bool wraps = false; // goes on from the line before, broken at a blank
};

// Removes the tildes of "~x" (DT_MNEMONIC), remembering the first marked character.
TextLine StripMnemonic(std::string_view s) {
    TextLine out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] == '~' && i + 1 < s.size()) {
            ++i;
            if (s[i] != '~' && out.mnemonic < 0) out.mnemonic = int(out.text.size());
        }
        out.text += s[i];
    }
    return out;
}

// Breaks one paragraph into lines no wider than width, at blanks; a word
// longer than the width stands on a line of its own (and is clipped).
void WrapParagraph(const Font& font, const TextLine& para, int width, std::vector<TextLine>& lines) {
    const std::string& s = para.text;
    size_t start = 0;
    while (true) {
        while (start < s.size() && s[start] == ' ') ++start;
        if (start >= s.size()) break;
        size_t end = start, lastFit = std::string::npos;
        int w = 0;
        while (end < s.size()) {
            w += font.advance[uint8_t(s[end])];
            if (w > width) break;
            ++end;
            if (end == s.size() || s[end] == ' ') lastFit = end;
        }
        if (end == s.size()) lastFit = end;
        if (lastFit == std::string::npos) {  // no blank before the edge: take the whole word
            lastFit = start;
            while (lastFit < s.size() && s[lastFit] != ' ') ++lastFit;
        }
        TextLine line;
        line.text = s.substr(start, lastFit - start);
        if (para.mnemonic >= int(start) && para.mnemonic < int(lastFit)) line.mnemonic = para.mnemonic - int(start);
        line.wraps = start > 0 && s.find_first_not_of(' ') < start;
        lines.push_back(std::move(line));
        start = lastFit;
    }
}

// The lines of a text box: its paragraphs (only the first without
// DT_WORDBREAK), their mnemonics taken out, each wrapped at the width.
std::vector<TextLine> BoxLines(const Font& font, std::string_view cp850, ULONG dtFlags, int width) {
    std::vector<std::string_view> paras;
    size_t from = 0;
    for (size_t i = 0; i <= cp850.size(); ++i) {
        if (i == cp850.size() || cp850[i] == '\n') {
            std::string_view p = cp850.substr(from, i - from);
            if (!p.empty() && p.back() == '\r') p.remove_suffix(1);
            paras.push_back(p);
            from = i + 1;
        }
    }
    if (!(dtFlags & DT_WORDBREAK)) paras.resize(1);
    std::vector<TextLine> lines;
    for (std::string_view p : paras) {
        TextLine para = (dtFlags & DT_MNEMONIC) ? StripMnemonic(p) : TextLine{std::string(p), -1};
        if (dtFlags & DT_WORDBREAK) {
            const size_t before = lines.size();
            WrapParagraph(font, para, width, lines);
            if (lines.size() == before) lines.push_back(TextLine{});  // an empty paragraph keeps its line
        } else {
            lines.push_back(std::move(para));
        }
    }
    return lines;
}

}  // namespace

void Canvas::TextBox(const Font& font, const RECTL& r, std::string_view cp850, ULONG dtFlags, uint32_t rgb) {
    if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
    // One line: the text up to its first line end.
    std::string_view first = cp850.substr(0, std::min(cp850.size(), cp850.find('\n')));
    if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
    // A single line without a mnemonic, the common case, needs no copies.
    const bool simple = !(dtFlags & DT_WORDBREAK) && (!(dtFlags & DT_MNEMONIC) || first.find('~') == first.npos);
    std::vector<TextLine> lines;
    if (!simple) lines = BoxLines(font, cp850, dtFlags, r.xRight - r.xLeft);
    const size_t count = simple ? 1 : lines.size();

    const FontInfo& fi = font.info;
    const int lineH = fi.maxBaselineExt;
    const int total = lineH * int(count);
    const int boxH = r.yTop - r.yBottom;
    int top;  // the top of the first line
    if (dtFlags & DT_BOTTOM) top = r.yBottom + total;
    else if (dtFlags & DT_VCENTER) top = r.yTop - (boxH - total) / 2;
    else top = r.yTop;

    Impl& im = *impl_;
    const Box savedBox = im.box;
    im.box = im.box.Cut(im.Device(r));
    const RECTL outerClip = im.clip;
    im.clip = Meet(outerClip, im.ToSurface(r));
    im.align = dtFlags & (DT_CENTER | DT_RIGHT);
    im.breaks = dtFlags & DT_WORDBREAK;
    im.inTextBox = true;
    bool crClipped = false;
    if (im.cr) {
        cairo_save(im.cr);
        im.ClipTo(im.box);
        crClipped = true;
    }
    const int boxW = r.xRight - r.xLeft;
    for (size_t i = 0; i < count; ++i) {
        const std::string_view text = simple ? first : std::string_view(lines[i].text);
        const int mnemonic = simple ? -1 : lines[i].mnemonic;
        const int baseline = top - int(i) * lineH - fi.ascent;
        if (baseline - fi.descent >= r.yTop) continue;
        if (baseline + fi.ascent < r.yBottom) break;
        const int w = dtFlags & (DT_RIGHT | DT_CENTER) ? TextWidth(font, text) : 0;
        int x = r.xLeft;
        if (dtFlags & DT_RIGHT) x = r.xRight - w;
        else if (dtFlags & DT_CENTER) x = r.xLeft + (boxW - w) / 2;
        im.mnemonic = mnemonic;
        im.line = int(i);
        im.wraps = !simple && lines[i].wraps;
        Text(font, x, baseline, text, rgb);
        im.mnemonic = -1;
        im.line = 0;
        im.wraps = false;
        if (mnemonic >= 0) {
            const int ux = x + TextWidth(font, text.substr(0, size_t(mnemonic)));
            const int uy = baseline - font.underlineOffset;
            im.Fill(ux, uy - font.underlineThickness + 1, ux + font.advance[uint8_t(text[size_t(mnemonic)])], uy + 1,
                    rgb);
        }
    }
    if (crClipped || im.crClippedForBox) cairo_restore(im.cr);
    im.crClippedForBox = false;
    im.inTextBox = false;
    im.box = savedBox;
    im.clip = outerClip;
    im.align = DT_LEFT;
    im.breaks = false;
}

bool Canvas::TextOnGround(const Font& font, const RECTL& r, std::string_view cp850, ULONG dtFlags, uint32_t rgb,
                          uint32_t ground) {
    Impl& im = *impl_;
    im.RecordRect(DrawOp::Kind::Fill, r, ground);
    // one line of a fixed-pitch face at its own size, without a mnemonic
    const std::string_view first = cp850.substr(0, std::min(cp850.size(), cp850.find('\n')));
    const bool cells = font.masked && im.scale == 1.0 && !im.dim && !(dtFlags & DT_WORDBREAK) &&
                       (!(dtFlags & DT_MNEMONIC) || first.find('~') == first.npos);
    im.groundRect = r, im.groundPx = 0xFF000000u | (ground & 0xFFFFFF);
    im.groundLater = true;
    if (!cells) im.FlushGround();
    im.celled = false;
    TextBox(font, r, cp850, dtFlags, rgb);
    im.FlushGround();  // no line was drawn
    return im.celled;
}

void Canvas::Record(DrawOp op) {
    if (!impl_->log || impl_->quiet) return;
    op.r = impl_->ToSurface(op.r);
    if (op.kind == DrawOp::Kind::Spin || op.kind == DrawOp::Kind::MenuItem) {
        if (op.a) op.a += impl_->origin.x;
        if (op.b) op.b += impl_->origin.x;
    }
    impl_->Record(std::move(op));
}

void Canvas::Hush(bool on) { impl_->quiet += on ? 1 : -1; }

void Canvas::Dim(bool on) { impl_->dim = on; }

double Canvas::Scale() const { return impl_->scale; }


void Canvas::Icon(const ICONIMAGE& image, const RECTL& r) {
    if (image.cx == 0 || image.cy == 0 || image.cx > 1024 || image.cy > 1024) return;
    if (r.xRight <= r.xLeft || r.yTop <= r.yBottom) return;
    if (!impl_->target) return;
    std::vector<uint32_t> argb = palette::IconToArgb(image);
    cairo_surface_t* src = cairo_image_surface_create_for_data(reinterpret_cast<unsigned char*>(argb.data()),
                                                               CAIRO_FORMAT_ARGB32, int(image.cx), int(image.cy),
                                                               int(image.cx) * 4);
    cairo_t* cr = impl_->Cr();
    cairo_save(cr);
    cairo_new_path(cr);
    impl_->Rect(r);
    cairo_clip(cr);
    cairo_translate(cr, impl_->X(r.xLeft), impl_->Y(r.yTop));
    cairo_scale(cr, (impl_->X(r.xRight) - impl_->X(r.xLeft)) / image.cx,
                (impl_->Y(r.yBottom) - impl_->Y(r.yTop)) / image.cy);
    cairo_set_source_surface(cr, src, 0, 0);
    const int dw = impl_->DX(r.xRight) - impl_->DX(r.xLeft), dh = impl_->DY(r.yBottom) - impl_->DY(r.yTop);
    const bool whole = dw % int(image.cx) == 0 && dh % int(image.cy) == 0;
    cairo_pattern_set_filter(cairo_get_source(cr), whole ? CAIRO_FILTER_NEAREST : CAIRO_FILTER_GOOD);
    cairo_paint(cr);
    cairo_restore(cr);
    cairo_surface_destroy(src);
}

}  // namespace os2::draw
