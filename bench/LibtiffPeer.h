// libtiff as the peer of the benchmarks: Group 4 coding of a whole image as
// the single strip of an in-memory TIFF (FillOrder 1, min-is-white).
#ifndef RLFILTER_BENCH_LIBTIFFPEER_H
#define RLFILTER_BENCH_LIBTIFFPEER_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

// Encodes height rows of `stride` bytes (1 = black) and returns the raw strip.
std::vector<uint8_t> libtiffEncodeG4(const uint8_t* pixels, int32_t width, int32_t height, size_t stride);

// Decodes a raw Group 4 strip into height rows of (width + 7) / 8 bytes; false on error.
bool libtiffDecodeG4(const std::vector<uint8_t>& strip, int32_t width, int32_t height, uint8_t* pixels);

#endif
