// A second, deliberately plain reading of the run-length stream, written
// from the format's rules rather than from the filter's decoder: the whole
// stream as a list of words, one row at a time, no resumable state. The load
// and decoder targets compare the filter against it.
#ifndef RLFILTER_FUZZ_RUNORACLE_H
#define RLFILTER_FUZZ_RUNORACLE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "fuzz/FuzzSupport.h"

enum OracleEnd {
    ORACLE_DONE,        // every row came out, or the host stopped it: see status
    ORACLE_OUT_OF_DATA  // the words ran out before the last row
};

struct OracleResult {
    OracleEnd end = ORACLE_DONE;
    int32_t status = 1;       // when ORACLE_DONE: 1, -9, or the host's answer as the load passes it on
    int32_t hostAnswer = 1;   // the RowCallback answer that stopped the rows, or 1
    std::vector<Bytes> rows;  // bytesPerRow bytes each, pad bits 0
};

// Decodes `size` bytes of run-length data (a last odd byte is no word) into
// rows of `width` pixels (width >= 0), `bytesPerRow` bytes each, until
// `height` rows are out, handing each row to a host answering `answer`.
OracleResult oracleDecode(const uint8_t* data, size_t size, int32_t width, int32_t height,
                          int32_t bytesPerRow, bool rowHeaders, const RowAnswer& answer);

#endif
