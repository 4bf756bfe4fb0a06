/*
 * iconpng.cpp - build tool: writes icon 1 as the PNG files the desktop
 * looks for, vantrel-16.png, vantrel-32.png and vantrel-48.png in the
 * given directory. The 48 x 48 picture is the 40 x 40 image centred on a
 * transparent square, so no pixel is stretched.
 *
 * A build tool, not part of the program: it takes the palette from the
 * stand-in so the desktop's pictures are the pixels the window shows.
 */
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "palette.h"
#include "vantrel.h"

extern const ICONRES ProgramIcon;

static ULONG Crc(const unsigned char* p, size_t n, ULONG crc)
{
    crc = ~crc;
    while (n--) {
        crc ^= *p++;
        for (int k = 0; k < 8; k++)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
    }
    return ~crc;
}

static void Put32(std::string& s, ULONG v)
{
    s += (char)(v >> 24);
    s += (char)(v >> 16);
    s += (char)(v >> 8);
    s += (char)v;
}

static void Chunk(std::string& png, const char* type, const std::string& data)
{
    std::string body = type + data;
    Put32(png, (ULONG)data.size());
    png += body;
    Put32(png, Crc((const unsigned char*)body.data(), body.size(), 0));
}

/* RGBA rows, each led by filter byte 0, in stored (uncompressed) deflate blocks */
static std::string Png(int size, const std::vector<ULONG>& argb)
{
    std::string raw, z, ihdr, png = "\x89PNG\r\n\x1a\n";
    ULONG a = 1, b = 0;

    for (int y = 0; y < size; y++) {
        raw += '\0';
        for (int x = 0; x < size; x++) {
            ULONG p = argb[y * size + x];
            raw += (char)(p >> 16);
            raw += (char)(p >> 8);
            raw += (char)p;
            raw += (char)(p >> 24);
        }
    }
    z = "\x78\x01";
    for (size_t at = 0; at < raw.size(); at += 65535) {
        size_t n = raw.size() - at < 65535 ? raw.size() - at : 65535;
        z += (char)(at + n == raw.size() ? 1 : 0); /* the last block */
        z += (char)(n & 0xFF);
        z += (char)(n >> 8);
        z += (char)(~n & 0xFF);
        z += (char)((~n >> 8) & 0xFF);
        z.append(raw, at, n);
    }
    for (unsigned char c : raw) {
        a = (a + c) % 65521;
        b = (b + a) % 65521;
    }
    Put32(z, (b << 16) | a);

    Put32(ihdr, size);
    Put32(ihdr, size);
    ihdr += std::string("\x08\x06\x00\x00\x00", 5); /* 8 bits, RGBA, deflate, filter 0, no interlace */
    Chunk(png, "IHDR", ihdr);
    Chunk(png, "IDAT", z);
    Chunk(png, "IEND", "");
    return png;
}

static const ICONIMAGE* Image(ULONG cx)
{
    for (ULONG i = 0; i < ProgramIcon.cImages; i++)
        if (ProgramIcon.images[i].cx == cx)
            return &ProgramIcon.images[i];
    return NULL;
}

/* the image centred on a transparent square of the given size, in the
   colours the window system draws it with */
static std::vector<ULONG> Picture(const ICONIMAGE* image, int size)
{
    std::vector<ULONG> argb(size * size, 0);
    std::vector<uint32_t> pixels = os2::palette::IconToArgb(*image);
    int off = (size - (int)image->cx) / 2;

    for (ULONG y = 0; y < image->cy; y++)
        for (ULONG x = 0; x < image->cx; x++)
            argb[(y + off) * size + x + off] = pixels[y * image->cx + x];
    return argb;
}

int main(int argc, char* argv[])
{
    static const struct {
        int size;
        ULONG from;
    } Outputs[] = {{16, 16}, {32, 32}, {48, 40}};

    if (argc != 2) {
        fprintf(stderr, "usage: %s DIRECTORY\n", argv[0]);
        return 2;
    }
    for (const auto& out : Outputs) {
        const ICONIMAGE* image = Image(out.from);
        if (!image || strlen(image->pixels) != image->cx * image->cy) {
            fprintf(stderr, "%s: icon 1 has no proper %lu x %lu image\n", argv[0], (unsigned long)out.from,
                    (unsigned long)out.from);
            return 1;
        }
        std::string png = Png(out.size, Picture(image, out.size));
        std::string path = std::string(argv[1]) + "/vantrel-" + std::to_string(out.size) + ".png";
        FILE* f = fopen(path.c_str(), "wb");
        bool ok = f && fwrite(png.data(), 1, png.size(), f) == png.size();
        if (f && fclose(f) != 0)
            ok = false;
        if (!ok) {
            fprintf(stderr, "%s: cannot write %s\n", argv[0], path.c_str());
            return 1;
        }
    }
    return 0;
}
