// make_sample OUT.pbm: the bundled sample, samples/drawing.pbm. A small
// engineering drawing (a flange in plan and in section, dimensions, a title
// block), drawn here so the project owns every pixel of it.
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <vector>

namespace {

const int WIDTH = 360, HEIGHT = 240;

struct Canvas {
    std::vector<uint8_t> bits = std::vector<uint8_t>(size_t(WIDTH) * HEIGHT);

    void dot(int x, int y)
    {
        if (x >= 0 && y >= 0 && x < WIDTH && y < HEIGHT) bits[size_t(y) * WIDTH + size_t(x)] = 1;
    }

    // Every `dash` pixels on, then as many off; 0 for a solid line.
    void line(int x0, int y0, int x1, int y1, int thickness = 1, int dash = 0)
    {
        int dx = abs(x1 - x0), dy = -abs(y1 - y0), sx = x0 < x1 ? 1 : -1, sy = y0 < y1 ? 1 : -1;
        for (int err = dx + dy, step = 0;; step++) {
            if (dash == 0 || (step / dash) % 2 == 0) {
                for (int t = 0; t < thickness; t++) dot(x0 + (dy == 0 ? 0 : t), y0 + (dy == 0 ? t : 0));
            }
            if (x0 == x1 && y0 == y1) return;
            int e2 = 2 * err;
            if (e2 >= dy) err += dy, x0 += sx;
            if (e2 <= dx) err += dx, y0 += sy;
        }
    }

    void box(int x0, int y0, int x1, int y1, int thickness = 1)
    {
        for (int t = 0; t < thickness; t++) {
            line(x0 + t, y0 + t, x1 - t, y0 + t);
            line(x0 + t, y1 - t, x1 - t, y1 - t);
            line(x0 + t, y0 + t, x0 + t, y1 - t);
            line(x1 - t, y0 + t, x1 - t, y1 - t);
        }
    }

    void circle(int cx, int cy, int r)
    {
        for (int x = 0, y = r, d = 3 - 2 * r; x <= y; x++) {
            for (int k = 0; k < 8; k++) {
                int a = k & 4 ? y : x, b = k & 4 ? x : y;
                dot(cx + (k & 1 ? -a : a), cy + (k & 2 ? -b : b));
            }
            d += d < 0 ? 4 * x + 6 : 4 * (x - y--) + 10;
        }
    }

    // 45-degree hatching inside a rectangle, skipping rows [gap0, gap1).
    void hatch(int x0, int y0, int x1, int y1, int gap0, int gap1)
    {
        for (int y = y0; y <= y1; y++) {
            for (int x = x0; x <= x1; x++) {
                if ((x + y) % 7 == 0 && (y < gap0 || y >= gap1)) dot(x, y);
            }
        }
    }

    // Text in a 5 x 7 font, `scale` pixels per font pixel.
    void text(int x, int y, const char* s, int scale);
};

struct Glyph {
    char c;
    uint8_t rows[7];  // 5 bits each, leftmost pixel in bit 4
};

const Glyph FONT[] = {
    {'A', {14, 17, 17, 31, 17, 17, 17}}, {'C', {14, 17, 16, 16, 16, 17, 14}},
    {'E', {31, 16, 16, 30, 16, 16, 31}}, {'F', {31, 16, 16, 30, 16, 16, 16}},
    {'G', {14, 17, 16, 23, 17, 17, 15}}, {'H', {17, 17, 17, 31, 17, 17, 17}},
    {'I', {14, 4, 4, 4, 4, 4, 14}},      {'L', {16, 16, 16, 16, 16, 16, 31}},
    {'M', {17, 27, 21, 21, 17, 17, 17}}, {'N', {17, 25, 21, 19, 17, 17, 17}},
    {'P', {30, 17, 17, 30, 16, 16, 16}}, {'R', {30, 17, 17, 30, 20, 18, 17}},
    {'S', {15, 16, 16, 14, 1, 1, 30}},   {'T', {31, 4, 4, 4, 4, 4, 4}},
    {'0', {14, 17, 19, 21, 25, 17, 14}}, {'1', {4, 12, 4, 4, 4, 4, 14}},
    {'2', {14, 17, 1, 2, 4, 8, 31}},     {'3', {14, 17, 1, 6, 1, 17, 14}},
    {'4', {2, 6, 10, 18, 31, 2, 2}},     {'6', {6, 8, 16, 30, 17, 17, 14}},
    {'8', {14, 17, 17, 14, 17, 17, 14}}, {':', {0, 12, 12, 0, 12, 12, 0}},
    {'.', {0, 0, 0, 0, 0, 12, 12}},
};

void Canvas::text(int x, int y, const char* s, int scale)
{
    for (; *s; s++, x += 6 * scale) {
        for (const Glyph& g : FONT) {
            if (g.c != *s) continue;
            for (int r = 0; r < 7 * scale; r++) {
                for (int c = 0; c < 5 * scale; c++) {
                    if (g.rows[r / scale] & (16 >> (c / scale))) dot(x + c, y + r);
                }
            }
        }
    }
}

// A dimension: the measured line with arrowheads and ticks, its value above.
void dimension(Canvas& c, int x0, int x1, int y, const char* value)
{
    c.line(x0, y, x1, y);
    c.line(x0, y - 5, x0, y + 5);
    c.line(x1, y - 5, x1, y + 5);
    for (int k = 1; k <= 4; k++) {
        c.line(x0 + k, y - k / 2, x0 + k, y + k / 2);
        c.line(x1 - k, y - k / 2, x1 - k, y + k / 2);
    }
    c.text((x0 + x1) / 2 - 9, y - 10, value, 1);
}

void draw(Canvas& c)
{
    c.box(4, 4, WIDTH - 5, HEIGHT - 5, 2);
    // Plan: a square flange with four bolt holes and a bore.
    c.box(40, 40, 170, 170, 2);
    for (int hx : {60, 150}) {
        for (int hy : {60, 150}) c.circle(hx, hy, 9);
    }
    c.circle(105, 105, 38);
    c.circle(105, 105, 22);
    c.line(30, 105, 180, 105, 1, 6);
    c.line(105, 30, 105, 180, 1, 6);
    dimension(c, 40, 170, 24, "130");
    // Section: the same flange cut through the bore, hatched.
    c.box(220, 40, 250, 170, 2);
    c.hatch(222, 42, 248, 168, 83, 128);
    c.line(220, 83, 250, 83);
    c.line(220, 127, 250, 127);
    c.line(210, 105, 260, 105, 1, 6);
    dimension(c, 220, 250, 24, "30");
    // Title block.
    c.box(200, 188, 350, 230, 1);
    c.line(200, 208, 350, 208);
    c.line(300, 208, 300, 230);
    c.text(208, 192, "RLFILTER", 2);
    c.text(208, 214, "SAMPLE FLANGE", 1);
    c.text(308, 214, "1:2", 1);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: make_sample OUT.pbm\n");
        return 2;
    }
    Canvas canvas;
    draw(canvas);
    FILE* out = fopen(argv[1], "wb");
    if (!out) {
        perror(argv[1]);
        return 1;
    }
    fprintf(out, "P4\n%d %d\n", WIDTH, HEIGHT);
    for (int y = 0; y < HEIGHT; y++) {
        uint8_t row[WIDTH / 8] = {};
        for (int x = 0; x < WIDTH; x++)
            row[x / 8] |= uint8_t(canvas.bits[size_t(y) * WIDTH + size_t(x)] << (7 - x % 8));
        fwrite(row, 1, sizeof row, out);
    }
    return fclose(out) == 0 ? 0 : 1;
}
