/*
 * iconpng.cpp - build tool: writes icon 1 as the files the desktop looks
 * for in the given directory: vantrel-16.png and vantrel-32.png from the
 * icon's own pixels; vantrel-48.png, vantrel-64.png, vantrel-128.png,
 * vantrel-256.png and vantrel.svg drawn as lines and shapes at their size
 * (no image of the icon is 48 or larger), the same drive, platter, head arm
 * and light in the same 16 colours.
 *
 * A build tool, not part of the program: it takes the palette from the
 * stand-in so the desktop's pictures are the colours the window shows,
 * and writes through cairo.
 */
#include <cairo-svg.h>
#include <cairo.h>
#include <stdio.h>
#include <string.h>

#include <cmath>
#include <string>
#include <vector>

#include "os2/base/palette.h"
#include "vantrel.h"

extern const ICONRES ProgramIcon;

static const ICONIMAGE* Image(ULONG cx)
{
    for (ULONG i = 0; i < ProgramIcon.cImages; i++)
        if (ProgramIcon.images[i].cx == cx)
            return &ProgramIcon.images[i];
    return NULL;
}

static bool Written(cairo_status_t st, const std::string& path, const char* prog)
{
    if (st == CAIRO_STATUS_SUCCESS)
        return true;
    fprintf(stderr, "%s: cannot write %s: %s\n", prog, path.c_str(), cairo_status_to_string(st));
    return false;
}

/* the image on a transparent square of the given size, pixel for pixel */
static bool PixelPicture(const ICONIMAGE* image, int size, const std::string& path, const char* prog)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    std::vector<uint32_t> pixels = os2::palette::IconToArgb(*image);
    unsigned char* data = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s), off = (size - (int)image->cx) / 2;

    cairo_surface_flush(s);
    memset(data, 0, (size_t)stride * size);
    for (ULONG y = 0; y < image->cy; y++)
        memcpy(data + (size_t)(y + off) * stride + 4 * off, &pixels[y * image->cx], 4 * image->cx);
    cairo_surface_mark_dirty(s);
    bool ok = Written(cairo_surface_write_to_png(s, path.c_str()), path, prog);
    cairo_surface_destroy(s);
    return ok;
}

static void Colour(cairo_t* cr, int index)
{
    uint32_t rgb = os2::palette::Colour(index);
    cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
}

static void RoundedRect(cairo_t* cr, double x, double y, double w, double h, double r)
{
    cairo_new_sub_path(cr);
    cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
    cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
    cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
    cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
    cairo_close_path(cr);
}

/* The drive seen from above on a 32-unit square, y down: the case, the
   platter with its tracks and spindle, the head arm from its pivot, the
   activity light. */
static void DrawDrive(cairo_t* cr, double size)
{
    cairo_save(cr);
    cairo_scale(cr, size / 32.0, size / 32.0);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);

    RoundedRect(cr, 2.5, 1.5, 27, 29, 3.5);  /* the case */
    Colour(cr, 7);
    cairo_fill_preserve(cr);
    Colour(cr, 8);
    cairo_set_line_width(cr, 1.0);
    cairo_stroke(cr);
    RoundedRect(cr, 4, 3, 24, 26, 2.5);  /* its raised top */
    Colour(cr, 15);
    cairo_set_line_width(cr, 0.4);
    cairo_stroke(cr);

    const double cx = 15.5, cy = 13.5;
    cairo_arc(cr, cx, cy, 11, 0, 2 * M_PI);  /* the platter */
    Colour(cr, 0);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, 10, 0, 2 * M_PI);
    Colour(cr, 15);
    cairo_fill(cr);
    Colour(cr, 7);  /* tracks */
    cairo_set_line_width(cr, 0.35);
    for (double r : {8.5, 6.5, 4.5}) {
        cairo_arc(cr, cx, cy, r, 0, 2 * M_PI);
        cairo_stroke(cr);
    }
    cairo_arc(cr, cx, cy, 2.6, 0, 2 * M_PI);  /* the spindle */
    Colour(cr, 8);
    cairo_fill(cr);
    cairo_arc(cr, cx, cy, 1.1, 0, 2 * M_PI);
    Colour(cr, 0);
    cairo_fill(cr);

    const double px = 25, py = 24.5;  /* the head arm, from its pivot over the tracks */
    cairo_move_to(cr, px, py);
    cairo_line_to(cr, 22.5, 10.5);
    cairo_line_to(cr, 20.5, 7.5);
    Colour(cr, 1);
    cairo_set_line_width(cr, 1.6);
    cairo_stroke(cr);
    cairo_move_to(cr, 21.3, 8.2);  /* the head */
    cairo_line_to(cr, 19.2, 6.4);
    cairo_set_line_width(cr, 2.2);
    cairo_stroke(cr);
    cairo_arc(cr, px, py, 2.4, 0, 2 * M_PI);  /* the pivot */
    Colour(cr, 9);
    cairo_fill_preserve(cr);
    Colour(cr, 1);
    cairo_set_line_width(cr, 0.6);
    cairo_stroke(cr);

    cairo_arc(cr, 6.5, 26.5, 1.6, 0, 2 * M_PI);  /* the activity light */
    Colour(cr, 10);
    cairo_fill_preserve(cr);
    Colour(cr, 2);
    cairo_set_line_width(cr, 0.4);
    cairo_stroke(cr);
    cairo_restore(cr);
}

static bool DrawnPicture(int size, const std::string& path, const char* prog)
{
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size, size);
    cairo_t* cr = cairo_create(s);
    DrawDrive(cr, size);
    cairo_destroy(cr);
    bool ok = Written(cairo_surface_write_to_png(s, path.c_str()), path, prog);
    cairo_surface_destroy(s);
    return ok;
}

static bool Scalable(const std::string& path, const char* prog)
{
    cairo_surface_t* s = cairo_svg_surface_create(path.c_str(), 256, 256);
    cairo_t* cr = cairo_create(s);
    DrawDrive(cr, 256);
    cairo_destroy(cr);
    cairo_surface_finish(s);
    bool ok = Written(cairo_surface_status(s), path, prog);
    cairo_surface_destroy(s);
    return ok;
}

int main(int argc, char* argv[])
{
    static const struct {
        int size;
        ULONG from;
    } Pixels[] = {{16, 16}, {32, 32}};

    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    const std::string dir = argv[1];
    for (const auto& out : Pixels) {
        const ICONIMAGE* image = Image(out.from);
        if (!image || strlen(image->pixels) != image->cx * image->cy) {
            fprintf(stderr, "%s: icon 1 has no proper %lu x %lu image\n", argv[0], (unsigned long)out.from,
                    (unsigned long)out.from);
            return 1;
        }
        if (!PixelPicture(image, out.size, dir + "/vantrel-" + std::to_string(out.size) + ".png", argv[0]))
            return 1;
    }
    for (int size : {48, 64, 128, 256})
        if (!DrawnPicture(size, dir + "/vantrel-" + std::to_string(size) + ".png", argv[0]))
            return 1;
    return Scalable(dir + "/vantrel.svg", argv[0]) ? 0 : 1;
}
