#include "TestImages.h"

#include <stdexcept>

namespace {

// Drawing on a TestImage, clipped to it.
struct Canvas {
    TestImage* image;

    void set(int64_t x, int64_t y) const
    {
        if (x >= 0 && y >= 0 && x < image->width && y < image->height) {
            image->row(int32_t(y))[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }

    void span(int64_t x0, int64_t x1, int64_t y) const  // x0..x1 inclusive
    {
        if (y < 0 || y >= image->height) {
            return;
        }
        x0 = x0 < 0 ? 0 : x0;
        x1 = x1 >= image->width ? image->width - 1 : x1;
        uint8_t* row = image->row(int32_t(y));
        for (int64_t x = x0; x <= x1; x++) {
            row[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    }

    void line(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const  // Bresenham
    {
        int64_t dx = x1 > x0 ? x1 - x0 : x0 - x1;
        int64_t dy = y1 > y0 ? y0 - y1 : y1 - y0;
        int64_t sx = x0 < x1 ? 1 : -1;
        int64_t sy = y0 < y1 ? 1 : -1;
        int64_t err = dx + dy;
        for (;;) {
            set(x0, y0);
            if (x0 == x1 && y0 == y1) {
                return;
            }
            int64_t e2 = 2 * err;
            if (e2 >= dy) {
                err += dy;
                x0 += sx;
            }
            if (e2 <= dx) {
                err += dx;
                y0 += sy;
            }
        }
    }

    void box(int64_t x0, int64_t y0, int64_t x1, int64_t y1) const
    {
        span(x0, x1, y0);
        span(x0, x1, y1);
        for (int64_t y = y0; y <= y1; y++) {
            set(x0, y);
            set(x1, y);
        }
    }

    void circle(int64_t cx, int64_t cy, int64_t r) const  // midpoint
    {
        int64_t x = r, y = 0, err = 1 - r;
        while (x >= y) {
            const int64_t px[8] = {x, y, -y, -x, -x, -y, y, x};
            const int64_t py[8] = {y, x, x, y, -y, -x, -x, -y};
            for (int i = 0; i < 8; i++) {
                set(cx + px[i], cy + py[i]);
            }
            y++;
            if (err < 0) {
                err += 2 * y + 1;
            } else {
                x--;
                err += 2 * (y - x) + 1;
            }
        }
    }

    void disc(int64_t cx, int64_t cy, int64_t r) const
    {
        for (int64_t dy = -r; dy <= r; dy++) {
            int64_t dx = 0;
            while ((dx + 1) * (dx + 1) + dy * dy <= r * r) {
                dx++;
            }
            span(cx - dx, cx + dx, cy + dy);
        }
    }
};

void fillRows(TestImage* image, uint8_t value)
{
    for (int32_t y = 0; y < image->height; y++) {
        uint8_t* row = image->row(y);
        for (size_t i = 0; i < image->bytesPerRow; i++) {
            row[i] = value;
        }
    }
}

void makeNoise(TestImage* image, TestRandom* random)
{
    for (int32_t y = 0; y < image->height; y++) {
        uint8_t* row = image->row(y);
        for (size_t i = 0; i < image->bytesPerRow; i += 8) {
            uint64_t bits = random->next();
            for (size_t j = 0; j < 8 && i + j < image->bytesPerRow; j++) {
                row[i + j] = uint8_t(bits >> (8 * j));
            }
        }
    }
}

// About one shape per 40000 pixels: long thin lines, boxes, circles, and a
// frame, like a plan.
void makeDrawing(TestImage* image, TestRandom* random)
{
    Canvas c{image};
    int64_t w = image->width, h = image->height;
    c.box(0, 0, w - 1, h - 1);
    uint64_t shapes = uint64_t(w) * uint64_t(h) / 40000 + 4;
    uint32_t reach = uint32_t((w < h ? w : h) / 3 + 2);
    for (uint64_t i = 0; i < shapes; i++) {
        int64_t x = random->below(uint32_t(w));
        int64_t y = random->below(uint32_t(h));
        int64_t size = random->below(reach) + 1;
        switch (random->below(6)) {
        case 0: c.span(x, x + size, y); break;
        case 1: c.line(x, y, x, y + size); break;
        case 2: c.line(x, y, x + size, y + int64_t(random->below(uint32_t(size))) - size / 2); break;
        case 3: c.box(x, y, x + size, y + size / 2 + 1); break;
        case 4: c.circle(x, y, size / 4 + 1); break;
        default: c.span(x, x + size / 8, y); c.span(x, x + size / 8, y + 1); break;
        }
    }
}

enum { GLYPHS = 64, GLYPH_WIDTH = 12, GLYPH_HEIGHT = 16, LINE_HEIGHT = 26 };

// Glyph rows as 16-bit masks, first pixel in bit 15: two or three strokes
// two pixels thick in a 12 x 16 cell, some of them below the baseline.
void makeGlyphs(uint16_t glyphs[GLYPHS][GLYPH_HEIGHT], TestRandom* random)
{
    for (int g = 0; g < GLYPHS; g++) {
        TestImage cell;
        cell.width = GLYPH_WIDTH;
        cell.height = GLYPH_HEIGHT;
        cell.bytesPerRow = 2;
        cell.pixels.assign(2 * GLYPH_HEIGHT, 0);
        Canvas c{&cell};
        int strokes = 2 + int(random->below(2));
        for (int s = 0; s < strokes; s++) {
            int64_t x0 = random->below(GLYPH_WIDTH - 4) + 1, y0 = random->below(GLYPH_HEIGHT - 4) + 2;
            int64_t x1 = random->below(GLYPH_WIDTH - 4) + 1, y1 = random->below(GLYPH_HEIGHT - 4) + 2;
            c.line(x0, y0, x1, y1);
            c.line(x0 + 1, y0, x1 + 1, y1);
        }
        for (int y = 0; y < GLYPH_HEIGHT; y++) {
            glyphs[g][y] = uint16_t(cell.pixels[2 * y] << 8 | cell.pixels[2 * y + 1]);
        }
    }
}

void putGlyph(TestImage* image, const uint16_t glyph[GLYPH_HEIGHT], int32_t x, int32_t top)
{
    for (int y = 0; y < GLYPH_HEIGHT && top + y < image->height; y++) {
        uint8_t* row = image->row(top + y);
        uint32_t bits = uint32_t(glyph[y]) << (8 - x % 8);  // 24 bits, pixel x at bit 23 - x % 8
        for (int b = 0; b < 3; b++) {
            size_t at = size_t(x / 8) + size_t(b);
            if (at < image->bytesPerRow) {
                row[at] |= uint8_t(bits >> (16 - 8 * b));
            }
        }
    }
}

// Words of 1..9 glyphs with spaces between, inside margins, lines of text
// with a blank line now and then; the pad bits of each row are cleared after.
void makeText(TestImage* image, TestRandom* random)
{
    uint16_t glyphs[GLYPHS][GLYPH_HEIGHT];
    makeGlyphs(glyphs, random);
    int32_t margin = image->width / 16;
    int32_t right = image->width - margin - GLYPH_WIDTH;
    for (int32_t top = margin / 2; top + GLYPH_HEIGHT <= image->height; top += LINE_HEIGHT) {
        if (random->below(12) == 0) {
            continue;
        }
        int32_t x = margin;
        while (x < right) {
            int32_t letters = 1 + int32_t(random->below(9));
            for (int32_t i = 0; i < letters && x < right; i++) {
                putGlyph(image, glyphs[random->below(GLYPHS)], x, top);
                x += GLYPH_WIDTH - 2 + int32_t(random->below(3));
            }
            x += GLYPH_WIDTH;
        }
    }
}

void makeNearBlank(TestImage* image, TestRandom* random)
{
    Canvas c{image};
    uint64_t specks = uint64_t(image->width) * uint64_t(image->height) / 1000000 + 3;
    for (uint64_t i = 0; i < specks; i++) {
        int64_t x = random->below(uint32_t(image->width));
        int64_t y = random->below(uint32_t(image->height));
        c.disc(x, y, random->below(3));
    }
}

void clearPadBits(TestImage* image)
{
    int32_t used = image->width % 8;
    if (used == 0) {
        return;
    }
    for (int32_t y = 0; y < image->height; y++) {
        image->row(y)[image->bytesPerRow - 1] &= uint8_t(0xFF << (8 - used));
    }
}

}  // namespace

uint64_t TestRandom::next()
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t TestRandom::below(uint32_t limit)
{
    return uint32_t((next() >> 32) * limit >> 32);
}

TestImage makeTestImage(TestImageKind kind, int32_t width, int32_t height, uint64_t seed)
{
    TestImage image;
    image.width = width > 0 ? width : 0;
    image.height = height > 0 ? height : 0;
    image.bytesPerRow = (size_t(image.width) + 7) / 8;
    uint64_t bytes = uint64_t(image.bytesPerRow) * uint64_t(image.height);
    if (bytes > SIZE_MAX / 2) {
        throw std::length_error("test image too large");
    }
    image.pixels.assign(size_t(bytes), 0);
    if (image.width == 0 || image.height == 0) {
        return image;
    }
    TestRandom random{seed * 0x100000001B3ull + uint64_t(kind)};
    switch (kind) {
    case TestImageKind::White: break;
    case TestImageKind::Black: fillRows(&image, 0xFF); break;
    case TestImageKind::Stripes: fillRows(&image, 0xAA); break;
    case TestImageKind::Noise: makeNoise(&image, &random); break;
    case TestImageKind::Drawing: makeDrawing(&image, &random); break;
    case TestImageKind::Text: makeText(&image, &random); break;
    case TestImageKind::NearBlank: makeNearBlank(&image, &random); break;
    }
    clearPadBits(&image);
    return image;
}

const char* testImageKindName(TestImageKind kind)
{
    switch (kind) {
    case TestImageKind::White: return "white";
    case TestImageKind::Black: return "black";
    case TestImageKind::Stripes: return "stripes";
    case TestImageKind::Noise: return "noise";
    case TestImageKind::Drawing: return "drawing";
    case TestImageKind::Text: return "text";
    case TestImageKind::NearBlank: return "near-blank";
    }
    return "unknown";
}
