// libtiff as the trusted peer of the T.6 codec: Group 4 TIFFs (FillOrder 1,
// Photometric min-is-white, one strip) written and read in memory through
// libtiff's public API. Only where libtiff exists (x86-64 Linux).
#ifndef RLFILTER_TESTS_SUPPORT_LIBTIFFG4_H
#define RLFILTER_TESTS_SUPPORT_LIBTIFFG4_H

#include <stdint.h>

#include <vector>

#include "TestImages.h"

// A TIFF file held in memory.
struct MemoryTiff {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

// libtiff's Group 4 coding of the image: the raw bytes of its single strip.
// Empty if libtiff failed.
std::vector<uint8_t> libtiffEncodeG4(const TestImage& image);

// A Group 4 TIFF of the image, written by libtiff into memory.
bool libtiffWriteG4(const TestImage& image, MemoryTiff* file);

// A Group 4 TIFF around a raw stream, for libtiff to decode.
bool libtiffWrapG4(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                   MemoryTiff* file);

// libtiff's decoding of a Group 4 TIFF's single strip into packed rows.
// False if libtiff reported an error.
bool libtiffDecodeG4(MemoryTiff* file, std::vector<uint8_t>* pixels);

#endif
