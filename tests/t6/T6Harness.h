// Whole images through the T.6 codec, for the tests: encoding into memory and
// decoding from memory fed in pieces of a chosen size.
#ifndef RLFILTER_TESTS_T6_T6HARNESS_H
#define RLFILTER_TESTS_T6_T6HARNESS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "refhost/fax/T6Codec.h"
#include "tests/support/TestImages.h"

// The codec's coding of the image, EOFB and pad bits included; empty and
// *status negative on failure.
std::vector<uint8_t> t6EncodeImage(const TestImage& image, int32_t* status);

struct T6Decoded {
    int32_t status = T6_OK;       // T6_DONE, or the first error
    int32_t rows = 0;             // rows that came out
    std::vector<uint8_t> pixels;  // those rows, packed
};

// Decodes `height` rows of `width` pixels, handing the stream to the decoder
// `piece` bytes at a time (0: all at once), then ending the input. Fails the
// current test if a call takes no input and makes no row while input is left
// over, or takes more than it was given.
T6Decoded t6DecodeStream(const std::vector<uint8_t>& stream, int32_t width, int32_t height, size_t piece = 0);

// The stream cut in two at `split`, each part handed over whole.
T6Decoded t6DecodeSplit(const std::vector<uint8_t>& stream, int32_t width, int32_t height, size_t split);

// The check the PDF and TIFF writers make of data they copy: every row
// decoded, none written (t6DecodeRows with null rows, as many a call as the
// pieces hold), the stream `piece` bytes at a time (0: all at once) or cut
// in two at `split`. rows: the rows decoded before the end or the error;
// no pixels.
T6Decoded t6CheckStream(const std::vector<uint8_t>& stream, int32_t width, int32_t height, size_t piece = 0);
T6Decoded t6CheckSplit(const std::vector<uint8_t>& stream, int32_t width, int32_t height, size_t split);

// Rows that meet the encoder's word scan at its edges, for any width: lone
// black pixels on each side of every 64-pixel boundary, black stretches of
// whole words, one up to the row's end, and dense rows (noise) above and
// below sparse and blank ones. Pad bits 0.
TestImage t6WordEdgeImage(int32_t width);

// Random numbers for the tests (splitmix64): the same on every target.
struct T6Random {
    uint64_t state;
    uint64_t next();
    uint32_t below(uint32_t limit);  // 0..limit-1, limit > 0
};

#endif
