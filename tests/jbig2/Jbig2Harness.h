// Whole images through the JBIG2 generic region codec, for the tests:
// encoding into memory and decoding from memory fed in pieces.
#ifndef RLFILTER_TESTS_JBIG2_JBIG2HARNESS_H
#define RLFILTER_TESTS_JBIG2_JBIG2HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "refhost/fax/Jbig2Codec.h"
#include "tests/support/TestImages.h"

struct Jbig2Options {
    uint32_t gbTemplate = 0;
    uint32_t tpgdon = 1;
};

// The coded data of the image, marker included; empty and *status negative
// on failure.
std::vector<uint8_t> jbig2EncodeImage(const TestImage& image, Jbig2Options options, int32_t* status);

struct Jbig2Decoded {
    int32_t status = JBIG2_OK;    // JBIG2_DONE, or the first error
    int32_t rows = 0;             // rows that came out
    std::vector<uint8_t> pixels;  // those rows, packed
};

// Decodes `height` rows of `width` pixels from the bytes handed over in the
// pieces that start at each of `cuts` (rising, the first 0), then ends the
// input. Fails the current test if a call takes no input and makes no row
// while input is left, or takes more than it was given.
Jbig2Decoded jbig2DecodeCut(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                            Jbig2Options options, const std::vector<size_t>& cuts);

// All at once (piece 0) or `piece` bytes at a time.
Jbig2Decoded jbig2DecodeStream(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                               Jbig2Options options, size_t piece = 0);

#endif
