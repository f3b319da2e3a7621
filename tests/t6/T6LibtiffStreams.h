// Streams libtiff made from test images, kept as data so that the codec's
// tests can compare with libtiff on targets without it. T6LibtiffStreams.cpp
// is written by t6_make_libtiff_streams; t6_libtiff_tests checks it still
// matches libtiff.
#ifndef RLFILTER_TESTS_T6_T6LIBTIFFSTREAMS_H
#define RLFILTER_TESTS_T6_T6LIBTIFFSTREAMS_H

#include <stddef.h>
#include <stdint.h>

#include "tests/support/TestImages.h"

struct LibtiffStream {
    ImageKind kind;
    int32_t width;
    int32_t height;
    uint32_t seed;
    const uint8_t* bytes;  // the single strip of libtiff's Group 4 TIFF of makeTestImage(...)
    size_t size;
};

extern const LibtiffStream LIBTIFF_STREAMS[];
extern const size_t LIBTIFF_STREAM_COUNT;

#endif
