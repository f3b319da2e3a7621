// What the JBIG2 fuzz targets share: the generic region codec driven whole
// and in chunks of chosen lengths.
#ifndef RLFILTER_FUZZ_JBIG2FUZZ_H
#define RLFILTER_FUZZ_JBIG2FUZZ_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

struct Jbig2FuzzResult {
    int32_t status = 0;         // JBIG2_DONE or the error that ended it
    std::vector<uint8_t> rows;  // the rows that came out, packed
};

// Decodes `height` rows of `width` pixels from the data handed over in
// chunks of the lengths given, in turn (a 0 length counts as 1), then ends
// the input. Aborts when a call takes more than it was given or neither takes
// input nor makes a row while input is left.
Jbig2FuzzResult jbig2FuzzDecode(int32_t width, int32_t height, uint32_t gbTemplate, uint32_t tpgdon,
                                const uint8_t* data, size_t size, const std::vector<uint32_t>& chunks);

// The rows coded; the sink refuses its call number `failingCall` (from 1; 0:
// none), and *status is the encoder's last status.
std::vector<uint8_t> jbig2FuzzEncode(int32_t width, const std::vector<uint8_t>& rows, uint32_t gbTemplate,
                                     uint32_t tpgdon, uint32_t failingCall, int32_t* status);

#endif
