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

// A Group 4 TIFF held open in memory, so that a benchmark times libtiff's
// coding alone: opening, fields and closing stay outside the timed part.
struct LibtiffG4File;

// For decoding `strip` (mapped, so libtiff reads it in place) ...
LibtiffG4File* libtiffOpenForDecode(const std::vector<uint8_t>& strip, int32_t width, int32_t height);
// ... or for encoding one strip, into memory with room for `capacity` bytes.
LibtiffG4File* libtiffOpenForEncode(int32_t width, int32_t height, size_t capacity);
// TIFFReadEncodedStrip of strip 0 into height rows of (width + 7) / 8 bytes.
bool libtiffDecodeStrip(LibtiffG4File* file, uint8_t* pixels);
// TIFFWriteEncodedStrip of strip 0 from height rows of (width + 7) / 8 bytes.
bool libtiffEncodeStrip(LibtiffG4File* file, const uint8_t* pixels);
void libtiffClose(LibtiffG4File* file);

#endif
