// PNG and TIFF inputs of every layout the readers take, made by the tests:
// PNG chunk by chunk (zlib for the data and the checksums), TIFF through
// libtiff's writer. Native builds only.
#ifndef RLFILTER_TESTS_FIXTURES_H
#define RLFILTER_TESTS_FIXTURES_H

#include <stdint.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/cli/CliTest.h"

// The stored samples of pixel (x, y): 1 for grey or an index, 3 for RGB, 4 for RGBA.
using SampleFunction = std::function<std::vector<uint16_t>(int32_t x, int32_t y)>;

struct PngSpec {
    int32_t width = 0, height = 0;
    uint8_t depth = 1;
    uint8_t colourType = 0;  // 0 grey, 2 RGB, 3 palette, 4 grey + alpha, 6 RGBA
    uint8_t interlace = 0;
    std::vector<std::array<uint8_t, 3>> palette;
    uint32_t pixelsPerMetre = 0;  // a pHYs chunk when not 0
    Bytes transparency;           // a tRNS chunk of these bytes when not empty
    SampleFunction samples;
};
Bytes pngBytes(const PngSpec& spec);

// A grey PNG as 8-bit grey (1-bit black and white become 0 and 255); width 0
// when the file is no grey PNG.
struct GreyImage {
    int32_t width = 0, height = 0;
    int bitDepth = 0;
    std::vector<uint8_t> pixels;  // one byte a pixel, 0 black
    uint8_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};
GreyImage readGreyPng(const std::string& path);

struct TiffSpec {
    int32_t width = 0, height = 0;
    uint16_t bits = 1, samplesPerPixel = 1;
    uint16_t photometric = 0, compression = 1, fillOrder = 1;
    uint32_t tileSize = 0;  // 0: strips
    uint32_t rowsPerStrip = 8;
    std::vector<uint16_t> colourMap;  // red entries, then green, then blue
    float dpi = 0;
    float dpiY = 0;            // 0: the same as dpi
    uint16_t orientation = 1;  // written when not 1
    SampleFunction samples;
};
void writeTiff(const std::string& path, const TiffSpec& spec);
// Several pages in one file, a directory each.
void writeTiffPages(const std::string& path, const std::vector<TiffSpec>& pages);

#endif
