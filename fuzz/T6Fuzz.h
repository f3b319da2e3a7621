// The T.6 codec driven as its fuzz targets drive it: every block (the
// workspace, the row, each chunk of input) exactly its own size, so a read
// or write past one is caught, and every step checked against the codec's
// contract in refhost/fax/T6Codec.h.
#ifndef RLFILTER_FUZZ_T6FUZZ_H
#define RLFILTER_FUZZ_T6FUZZ_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/FuzzSupport.h"

struct T6Decoded {
    int32_t status;           // T6_DONE or an error; what t6DecodeEnd gives at the end
    std::vector<Bytes> rows;  // (width + 7) / 8 bytes each
};

// Decodes `size` bytes fed in chunks of the lengths in `chunks`, used in
// turn (0 included, not all 0), then ends the input: a row a call with
// t6Decode, or with `maxRows` above 0, up to that many a call with
// t6DecodeRows into a block of exactly that many rows.
T6Decoded t6DecodeChunked(int64_t width, int64_t height, const uint8_t* data, size_t size,
                          const std::vector<uint32_t>& chunks, uint32_t maxRows = 0);

// The same input as the check of copied data reads it: in the same chunks,
// every row decoded and none written (t6DecodeRows with null rows, as many
// a call as a chunk holds). Gives how it ended, and in *rows the rows
// decoded before that.
int32_t t6CheckChunked(int64_t width, int64_t height, const uint8_t* data, size_t size,
                       const std::vector<uint32_t>& chunks, uint32_t* rows);

// Encodes `rows` (width >= 1); the sink fails its call number
// `failingSinkCall` (0: never). Returns the stream, and in *status T6_OK
// or the error every call from the failing one on had to give.
Bytes t6EncodeRows(int64_t width, const std::vector<Bytes>& rows, int32_t failingSinkCall, int32_t* status);

#endif
