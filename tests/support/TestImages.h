// Deterministic bilevel test images of any size, for tests and benchmarks.
// Rows are packed 1 bit per pixel, pixel 0 in the most significant bit,
// 1 = black, pad bits 0. The same kind, size and seed give the same pixels on
// every target.
#ifndef RLFILTER_TESTS_TESTIMAGES_H
#define RLFILTER_TESTS_TESTIMAGES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum class ImageKind {
    White,
    Black,
    Stripes,   // 1-pixel vertical stripes: a change at every pixel
    Noise,     // each pixel black with probability 1/2
    Drawing,   // an engineering drawing: thin lines, boxes, circles on white
    Text,      // a page of text: lines of small glyph-like blobs
    NearBlank  // white with a few specks
};

struct TestImage {
    int32_t width = 0, height = 0;
    size_t stride = 0;            // (width + 7) / 8
    std::vector<uint8_t> pixels;  // height * stride
    const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * stride; }
    uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * stride; }
    bool pixel(int32_t x, int32_t y) const { return (row(y)[x >> 3] >> (7 - (x & 7))) & 1; }
};

TestImage makeTestImage(ImageKind kind, int32_t width, int32_t height, uint32_t seed = 1);

// "white", "black", "stripes", "noise", "drawing", "text", "near-blank".
const char* imageKindName(ImageKind kind);

#endif
