// What a saved image must load back as, for the round trips of the save
// fuzz target and the soak test: rows top-down (turned over when the host's
// bitmap was bottom-up), pad bits 0, and every value inverted when pixel
// value 0 is dark, in both data types. (Every row's first run stands for
// value 0's colour when that is light, else for value 1's; a load gives
// first-run pixels value 0. The fax module applies the same rule.)
#ifndef RLFILTER_FUZZ_ROUNDTRIP_H
#define RLFILTER_FUZZ_ROUNDTRIP_H

#include <stdint.h>

#include <vector>

#include "host/Records.h"

struct SavedImage {
    int32_t width, height, bytesPerRow;
    bool bottomUp;
    HostColour colour0;
    const uint8_t* pixels;  // height rows of bytesPerRow bytes, as the host stored them
};

// height rows of (width + 7) / 8 bytes.
std::vector<uint8_t> pixelsAsLoaded(const SavedImage& image);

#endif
