/*
 * Builds repeatable one-bit test images of several kinds from a size and a seed. makeTestImage
 * allocates a white image, then fills its bytes directly or has a drawing routine place shapes
 * through a Canvas, with sizes and places taken from one Random. The order of the random draws is
 * part of the result: adding or moving one changes everything drawn after it. Finally the unused
 * bits at the end of each row are cleared.
 */
#include "tests/support/TestImages.h"

#include <string.h>

#include <algorithm>
#include <cstdlib>

namespace {

// xorshift64*: fast, and the same sequence on every target.
struct Random {
    uint64_t state;
    explicit Random(uint32_t seed) : state(0x9E3779B97F4A7C15ull ^ (uint64_t(seed) * 0xBF58476D1CE4E5B9ull))
    {
        // Shifts and XORs keep a zero state at zero for ever, so it must not start there.
        if (state == 0) state = 1;
    }
    // The multiplication scrambles the output only; the state moves on by shifts alone.
    uint64_t next()
    {
        state ^= state >> 12;
        state ^= state << 25;
        state ^= state >> 27;
        return state * 0x2545F4914F6CDD1Dull;
    }
    // Gives 0 to n - 1. For n of 0 or less it returns 0 without a draw, which avoids dividing by
    // zero on empty images.
    int32_t below(int32_t n) { return n > 0 ? int32_t(next() % uint64_t(n)) : 0; }
};

// Draws by setting bits and never clears one, so overlapping shapes merge. Everything is clipped
// to the image, which lets callers pass coordinates outside it. The image is held by reference and
// must outlive the canvas.
class Canvas {
public:
    explicit Canvas(TestImage& image) : img_(image) {}

    // The leftmost pixel is the top bit: x = 10 is byte 1, mask 0x80 >> 2 = 0x20.
    void set(int32_t x, int32_t y)
    {
        if (x >= 0 && y >= 0 && x < img_.width && y < img_.height)
            img_.row(y)[x >> 3] |= uint8_t(0x80 >> (x & 7));
    }

    // Pixels [x0, x1) of row y, a byte at a time where it can.
    void span(int32_t x0, int32_t x1, int32_t y)
    {
        x0 = std::max(x0, 0);
        x1 = std::min(x1, img_.width);
        if (y < 0 || y >= img_.height) return;
        // Single pixels up to a byte boundary, then whole bytes, then the rest. For x0 = 5 and x1
        // = 30: pixels 5 to 7, bytes 1 and 2 by memset, pixels 24 to 29.
        for (; x0 < x1 && (x0 & 7); x0++) set(x0, y);
        int32_t whole = (x1 - x0) / 8;
        if (whole > 0) {
            memset(img_.row(y) + (x0 >> 3), 0xFF, size_t(whole));
            x0 += whole * 8;
        }
        for (; x0 < x1; x0++) set(x0, y);
    }

    void fill(int32_t x0, int32_t y0, int32_t x1, int32_t y1)
    {
        for (int32_t y = std::max(y0, 0); y < std::min(y1, img_.height); y++) span(x0, x1, y);
    }

    // Bresenham's line with both ends included; (0,0) to (3,1) visits (0,0), (1,0), (2,1), (3,1).
    // Thickness extends to the right and downwards from each point, not evenly around it.
    void line(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t thickness)
    {
        int32_t dx = std::abs(x1 - x0), dy = -std::abs(y1 - y0);
        int32_t sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1, err = dx + dy;
        for (;;) {
            span(x0, x0 + thickness, y0);
            for (int32_t t = 1; t < thickness; t++) set(x0, y0 + t);
            if (x0 == x1 && y0 == y1) break;
            // Taken once before both tests, so that the x step's change to err does not affect the
            // y decision.
            int32_t e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }

    // The edges lie inside the half-open box, so x1 and y1 themselves are not drawn.
    void box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t t)
    {
        fill(x0, y0, x1, y0 + t);
        fill(x0, y1 - t, x1, y1);
        fill(x0, y0, x0 + t, y1);
        fill(x1 - t, y0, x1, y1);
    }

    // Midpoint circle: computes one eighth and mirrors it. For r = 4 the points are (4,0), (4,1),
    // (3,2), (3,3), and the loop ends once y passes x. A radius of 0 sets the centre alone.
    void circle(int32_t cx, int32_t cy, int32_t r)
    {
        for (int32_t x = r, y = 0, err = 1 - r; x >= y; y++) {
            const int32_t pts[8][2] = {{x, y},   {y, x},   {-y, x}, {-x, y},
                                       {-x, -y}, {-y, -x}, {y, -x}, {x, -y}};
            for (auto& p : pts) set(cx + p[0], cy + p[1]);
            if (err < 0) {
                err += 2 * y + 3;
            } else {
                err += 2 * (y - x) + 5;
                x--;
            }
        }
    }

private:
    TestImage& img_;
};

void drawing(TestImage& img, Random& random)
{
    Canvas c(img);
    const int32_t w = img.width, h = img.height;
    c.box(w / 50, h / 50, w - w / 50, h - h / 50, std::max(1, w / 2000));
    // 64-bit, since width times height can exceed an int32_t.
    int64_t area = int64_t(w) * h;
    // One shape for each 150000 pixels but at least 4: 3000 x 2000 gives 40.
    int32_t shapes = int32_t(std::max<int64_t>(4, area / 150000));
    for (int32_t i = 0; i < shapes; i++) {
        int32_t x = random.below(w), y = random.below(h);
        int32_t size = 8 + random.below(std::max(1, std::min(w, h) / 6));
        int32_t t = 1 + random.below(2);
        switch (random.below(6)) {
            case 0:
                c.line(x, y, std::min(w - 1, x + size * 3), y, t);
                break;
            case 1:
                c.line(x, y, x, std::min(h - 1, y + size * 3), t);
                break;
            case 2:
                c.box(x, y, x + size, y + size / 2 + 2, t);
                break;
            case 3:
                c.circle(x, y, size / 2);
                break;
            case 4:
                c.line(x, y, x + size, y + size / 2, 1);
                break;
            default:  // a dimension line with its ticks
                c.line(x, y, x + size, y, 1);
                c.line(x, y - 4, x, y + 4, 1);
                c.line(x + size, y - 4, x + size, y + 4, 1);
        }
    }
}

// Fills the page with lines of glyph-like blocks, giving the many short runs of printed text. Each
// line stops at a random right edge, and images too small for a line stay white.
void text(TestImage& img, Random& random)
{
    Canvas c(img);
    const int32_t lineHeight = 24, glyphWidth = 10, margin = img.width / 12 + 1;
    // The top and bottom margins are a twentieth of the height. At height 200, lines start at 10,
    // 34 and so on up to 154.
    for (int32_t top = img.height / 20; top + lineHeight <= img.height - img.height / 20; top += lineHeight) {
        int32_t lineEnd = img.width - margin - random.below(img.width / 4 + 1);
        for (int32_t x = margin; x + glyphWidth < lineEnd;) {
            int32_t wordLength = 2 + random.below(8);
            for (int32_t g = 0; g < wordLength && x + glyphWidth < lineEnd; g++, x += glyphWidth) {
                // A glyph: a few strokes in a 7 x 14 cell with a baseline.
                uint64_t bits = random.next();
                // One draw decides the whole glyph: bit 0 picks the tall or short form, bits 1 to
                // 4 add strokes. The left stem is drawn every time, so no glyph is empty.
                int32_t ascent = (bits & 1) ? 0 : 4;
                c.fill(x, top + ascent, x + 2, top + 14);
                if (bits & 2) c.fill(x, top + ascent, x + 7, top + ascent + 2);
                if (bits & 4) c.fill(x, top + 7, x + 7, top + 9);
                if (bits & 8) c.fill(x, top + 12, x + 7, top + 14);
                if (bits & 16) c.fill(x + 5, top + ascent, x + 7, top + 14);
            }
            // One empty cell separates words; it also moves x on after each word.
            x += glyphWidth;
        }
    }
}

void nearBlank(TestImage& img, Random& random)
{
    Canvas c(img);
    // At least 3 specks, so that a small image still gets some; they are squares of 1 to 4 pixels,
    // clipped at the edges.
    int32_t specks = int32_t(std::max<int64_t>(3, int64_t(img.width) * img.height / 2000000));
    for (int32_t i = 0; i < specks; i++) {
        int32_t x = random.below(img.width), y = random.below(img.height), s = 1 + random.below(4);
        c.fill(x, y, x + s, y + s);
    }
}

// Clears the bits past the width in every row.
void clearPadBits(TestImage& img)
{
    // Without this return a multiple of 8 would shift by 8, make the mask 0 and wipe the last 8
    // real pixels. It also covers width 0, where stride - 1 would wrap.
    if (img.width % 8 == 0) return;
    // For width 30, six bits of the last byte are used: 0xFF << 2 keeps 0xFC.
    uint8_t keep = uint8_t(0xFF << (8 - img.width % 8));
    for (int32_t y = 0; y < img.height; y++) img.row(y)[img.stride - 1] &= keep;
}

}  // namespace

TestImage makeTestImage(ImageKind kind, int32_t width, int32_t height, uint32_t seed)
{
    TestImage img;
    // Negative sizes become 0 and give an image without pixels.
    img.width = std::max(width, 0);
    img.height = std::max(height, 0);
    img.stride = (size_t(img.width) + 7) / 8;
    img.pixels.assign(img.stride * size_t(img.height), 0);
    Random random(seed);
    switch (kind) {
        case ImageKind::White:
            break;
        case ImageKind::Black:
            std::fill(img.pixels.begin(), img.pixels.end(), 0xFF);
            break;
        case ImageKind::Stripes:
            // 0xAA sets every even x, so each run is one pixel long.
            std::fill(img.pixels.begin(), img.pixels.end(), 0xAA);
            break;
        case ImageKind::Noise:
            for (size_t i = 0; i < img.pixels.size(); i += 8) {
                uint64_t bits = random.next();
                // The last draw may be used in part: 13 bytes take 8 and then 5.
                size_t n = std::min<size_t>(8, img.pixels.size() - i);
                memcpy(&img.pixels[i], &bits, n);
            }
            break;
        case ImageKind::Drawing:
            drawing(img, random);
            break;
        case ImageKind::Text:
            text(img, random);
            break;
        case ImageKind::NearBlank:
            nearBlank(img, random);
            break;
    }
    // Black, Stripes and Noise fill whole bytes and so set bits past the width; clearing them lets
    // images be compared byte by byte.
    clearPadBits(img);
    return img;
}

const char* imageKindName(ImageKind kind)
{
    switch (kind) {
        case ImageKind::White:
            return "white";
        case ImageKind::Black:
            return "black";
        case ImageKind::Stripes:
            return "stripes";
        case ImageKind::Noise:
            return "noise";
        case ImageKind::Drawing:
            return "drawing";
        case ImageKind::Text:
            return "text";
        case ImageKind::NearBlank:
            return "near-blank";
    }
    // Reached only for a value outside the listed kinds.
    return "?";
}
