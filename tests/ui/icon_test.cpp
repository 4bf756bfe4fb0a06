// The desktop's icon files are icon 1's own pixels, in the colours the
// window system draws them with.
#include <cairo.h>

#include <fstream>
#include <set>
#include <sstream>

#include "os2/base/palette.h"
#include "tests/ui/harness.h"
#include "vantrel.h"

// Compares the icon resource built into the program with the picture files in ICON_DIR. Image
// finds a resource picture by its width; one test checks the form of the pixel strings, and the
// next turns two of them into ARGB values and compares these with the small PNG files pixel by
// pixel. The large PNG files are judged by counts of blended, opaque and green pixels, not against
// a resource picture. The SVG file is only searched for its opening and closing tags.
extern const ICONRES ProgramIcon;

namespace ui_test {
namespace {

// Matches on the width alone and gives the first hit, or nullptr when no picture is that wide.
const ICONIMAGE* Image(ULONG cx) {
    for (ULONG i = 0; i < ProgramIcon.cImages; i++)
        if (ProgramIcon.images[i].cx == cx) return &ProgramIcon.images[i];
    return nullptr;
}

TEST(Icon, ThreeSixteenColourImages) {
    ASSERT_EQ(ProgramIcon.id, ULONG(ID_ICON));
    for (ULONG size : {32u, 16u, 40u}) {
        const ICONIMAGE* im = Image(size);
        ASSERT_NE(im, nullptr) << size;
        EXPECT_EQ(im->cy, size);
        std::string px = im->pixels;
        ASSERT_EQ(px.size(), size_t(size * size)) << size;
        // One character stands for one pixel: a hex digit picks one of 16 colours, a dot is
        // transparent. The length check before it wants exactly 32 * 32 = 1024 characters for the
        // largest but one.
        EXPECT_EQ(px.find_first_not_of("0123456789ABCDEF."), std::string::npos) << size;
        EXPECT_NE(px.find('.'), std::string::npos) << "a transparent mask";
    }
}

TEST(Icon, DesktopFilesMatchTheImages) {
    const struct {
        int size;
        ULONG from;
    } files[] = {{16, 16}, {32, 32}};
    for (const auto& f : files) {
        std::string path = std::string(ICON_DIR) + "/vantrel-" + std::to_string(f.size) + ".png";
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << path;
        ASSERT_EQ(cairo_image_surface_get_width(s), f.size);
        ASSERT_EQ(cairo_image_surface_get_height(s), f.size);
        std::vector<uint32_t> want = os2::palette::IconToArgb(*Image(f.from));
        // Margin that centres the picture in the file. Both table rows have equal sizes, so it is
        // 0 and every pixel is compared with the resource.
        int off = (f.size - int(f.from)) / 2, stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        int wrong = 0;
        for (int y = 0; y < f.size; y++)
            for (int x = 0; x < f.size; x++) {
                // The stride counts bytes and may be more than 4 * width, so the row is found in
                // bytes before the pixel is read as 32 bits.
                uint32_t got = *(const uint32_t*)(data + y * stride + 4 * x);
                bool in = x >= off && y >= off && x < off + int(f.from) && y < off + int(f.from);
                uint32_t expect = in ? want[(y - off) * f.from + (x - off)] : 0;
                if (got != expect) wrong++;
            }
        EXPECT_EQ(wrong, 0) << path;
        cairo_surface_destroy(s);
    }
}

// 48, 64, 128 and 256 are drawn at their size, not blown up from a
// small image or framed around one: their edges are smooth (blends between
// the palette's colours, which a 16-colour picture never has) and they
// carry the palette's colours. The scalable icon is an SVG document.
TEST(Icon, LargeDesktopIconsAreDrawnAtTheirSize) {
    for (int size : {48, 64, 128, 256}) {
        std::string path = std::string(ICON_DIR) + "/vantrel-" + std::to_string(size) + ".png";
        cairo_surface_t* s = cairo_image_surface_create_from_png(path.c_str());
        ASSERT_EQ(cairo_surface_status(s), CAIRO_STATUS_SUCCESS) << path;
        ASSERT_EQ(cairo_image_surface_get_width(s), size);
        ASSERT_EQ(cairo_image_surface_get_height(s), size);
        const int stride = cairo_image_surface_get_stride(s);
        const unsigned char* data = cairo_image_surface_get_data(s);
        std::set<uint32_t> palette;
        for (int i = 0; i < 16; i++) palette.insert(os2::palette::Colour(i));
        int blends = 0, opaque = 0, green = 0;
        for (int y = 0; y < size; y++)
            for (int x = 0; x < size; x++) {
                const uint32_t p = *(const uint32_t*)(data + y * stride + 4 * x);
                const uint32_t a = p >> 24;
                // A pixel is a blend when it is partly transparent, or opaque in a colour outside
                // the 16. Fully transparent pixels count as nothing. At size 48 more than 96
                // blends and more than 1152 opaque pixels are needed.
                if ((a > 0 && a < 255) || (a == 255 && !palette.count(p & 0xFFFFFF))) blends++;
                if (a == 255) opaque++;
                if (a == 255 && (p & 0xFFFFFF) == os2::palette::Colour(10)) green++;  // the activity light
            }
        EXPECT_GT(blends, 2 * size) << path << ": hard edges, as an enlarged small picture has";
        EXPECT_GT(opaque, size * size / 2) << path;
        EXPECT_GT(green, 0) << path;
        cairo_surface_destroy(s);
    }
    std::ifstream svg(std::string(ICON_DIR) + "/vantrel.svg");
    std::stringstream text;
    text << svg.rdbuf();
    // A file that cannot be opened leaves the text empty, so this check fails for a missing SVG
    // too.
    EXPECT_NE(text.str().find("<svg"), std::string::npos);
    EXPECT_NE(text.str().find("</svg>"), std::string::npos);
}

}  // namespace
}  // namespace ui_test
