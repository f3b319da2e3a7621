// Deterministic bilevel test images for codec tests and benchmarks.
//
// Rows are packed 1 bit per pixel, pixel 0 in the most significant bit of
// byte 0, (width + 7) / 8 bytes per row, 1 = black; pad bits are 0. The same
// kind, size and seed give the same pixels on every target (the generator
// has its own random numbers, no library distributions). A 10000 x 14000
// image takes well under a second.
#ifndef RLFILTER_TESTS_SUPPORT_TESTIMAGES_H
#define RLFILTER_TESTS_SUPPORT_TESTIMAGES_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

enum class TestImageKind {
    White,
    Black,
    Stripes,    // 1-pixel vertical stripes, pixel 0 black: a change at every pixel
    Noise,      // each pixel black with probability 1/2
    Drawing,    // thin horizontal, vertical and diagonal lines, boxes, circles on white
    Text,       // lines of small glyph-like blobs, like a printed page
    NearBlank,  // white with a few specks
};

inline constexpr TestImageKind ALL_TEST_IMAGE_KINDS[] = {
    TestImageKind::White,   TestImageKind::Black, TestImageKind::Stripes,  TestImageKind::Noise,
    TestImageKind::Drawing, TestImageKind::Text,  TestImageKind::NearBlank,
};

struct TestImage {
    int32_t width = 0;
    int32_t height = 0;
    size_t bytesPerRow = 0;
    std::vector<uint8_t> pixels;  // height * bytesPerRow bytes

    const uint8_t* row(int32_t y) const { return pixels.data() + size_t(y) * bytesPerRow; }
    uint8_t* row(int32_t y) { return pixels.data() + size_t(y) * bytesPerRow; }
    bool pixel(int32_t x, int32_t y) const { return (row(y)[x / 8] >> (7 - x % 8)) & 1; }
};

// An image of the kind; width and height from 0 up. Throws std::length_error
// if the pixels would not fit in memory's address range.
TestImage makeTestImage(TestImageKind kind, int32_t width, int32_t height, uint64_t seed = 1);

// "white", "black", "stripes", "noise", "drawing", "text", "near-blank".
const char* testImageKindName(TestImageKind kind);

// The generators' random numbers (splitmix64), for tests that want their own.
struct TestRandom {
    uint64_t state;
    uint64_t next();
    uint32_t below(uint32_t limit);  // 0..limit-1; limit > 0
};

#endif
