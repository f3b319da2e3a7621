// The run-length codec: the row buffer and decoder of a load, the save job,
// and the encoder.
//
// The run-length stream (data type 9) follows the header: unsigned 16-bit
// little-endian words. Rows come one after another, row 0 first. When the
// header's rowHeaderFlag is set, each row starts with 4 words that are
// skipped unread. Then come the row's runs, alternating off (bit 0) and on
// (bit 1) pixels, beginning with an off run; any run may be 0 long. A row ends
// when its runs add up to exactly the width and the last run was an off run,
// so every row has an odd number of runs. Nothing marks the end of the data:
// decoding stops after the last row.
#ifndef RLFILTER_COMMON_RLETOOLS_H
#define RLFILTER_COMMON_RLETOOLS_H

#include <stdint.h>

#include "filter/RasterHeader.h"
#include "host/Records.h"

// decodeRunChunk used up its chunk and rows remain.
enum { DECODE_NEED_MORE = 105 };

// Run-decoder phases: the next word is a run, or the 4, 3, 2 or 1 words of a
// row header are still to be skipped.
enum RunPhase { PHASE_RUN = 1000, PHASE_ROW_HEADER_FIRST = 1001, PHASE_ROW_HEADER_LAST = 1004 };

// The row being assembled. Between chunks bitPosition and byteIndex stand at
// pixel runTotal: byteIndex = runTotal / 8, bitPosition = runTotal % 8 (0 is
// the most significant bit).
struct RowBitBuffer {
    uint8_t* bytes;
    uint8_t bitPosition;
    int32_t byteIndex;
};

// The whole decoding state of one load; a row may span any number of chunks,
// split anywhere, even inside a 16-bit word.
struct RunDecoder {
    LoadRequest* request;
    RowBitBuffer* row;
    int32_t rowBytes;   // the bitmap's bytes per row, fixed at start
    int32_t width;      // the bitmap's width and height, fixed at start so a host
    int32_t height;     // changing its bitmap mid-load cannot move writes off the row
    int32_t runTotal;   // pixels covered so far in the current row
    int32_t rowsDone;   // rows handed to the host
    bool headerFlag;    // every row starts with 4 skipped words
    int32_t phase;      // a RunPhase value
    bool lastRunOn;     // the run just applied was an on run; true at a row's start
    bool hasCarryByte;  // the previous chunk ended inside a word
    uint8_t carryByte;  // ... whose low byte this is
    int32_t status;     // DECODE_NEED_MORE while decoding; the final result after
};

// A zeroed row of `size` bytes, or null when an allocation fails.
RowBitBuffer* createRowBitBuffer(int32_t size);
void destroyRowBitBuffer(RunDecoder* decoder);

// STATUS_OK, or STATUS_NO_MEMORY when the row buffer cannot be had.
int32_t initRunDecoder(RunDecoder* decoder, LoadRequest* request, const RasterHeader& header);

// Consumes one chunk: DECODE_NEED_MORE, STATUS_OK once the last row has been
// delivered, STATUS_BAD_FORMAT when a row's runs pass the width, or what
// RowCallback returned when that is not 1 (its 105 becomes STATUS_BAD_FORMAT,
// which would otherwise read as "need more"). A decoder that has finished
// keeps returning its result.
int32_t decodeRunChunk(RunDecoder* decoder, const uint8_t* data, uint32_t byteCount);

// True once every row of the bitmap has been delivered (at once for height 0).
inline bool runDecoderComplete(const RunDecoder* decoder)
{
    return decoder->rowsDone >= decoder->height;
}

// Runs waiting to be written: 2048 entries, 4096 bytes.
enum { RUN_BUFFER_ENTRIES = 2048, RUN_MAX = 65535 };

// One save, from the host's preparation to the closed file.
struct SaveJob {
    int32_t outputHandle;
    SaveRequest* request;
    BitmapRecord* preparedBitmap;  // from PrepareCallback; its size goes into the header
    uint8_t* colourRecord;         // from PrepareCallback; bytes 8..10 decide firstRunColour
    uint8_t* rowBuffer;            // from PrepareCallback; GetRowCallback fills it
    uint8_t* runBuffer;            // RUN_BUFFER_ENTRIES little-endian u16 runs
    int32_t runCount;              // entries in runBuffer
    int32_t runColour;             // pixel value of the run being counted
    int32_t firstRunColour;        // pixel value every row's first run stands for
    int32_t dataTypeCode;          // 9 or 24, set by the save entry
    int32_t width;                 // the prepared bitmap's size, read once
    int32_t height;
};

// STATUS_OK, or a failure after which nothing is left to undo:
// STATUS_BAD_BITS_PER_PIXEL, PrepareCallback's failure, STATUS_NO_MEMORY (a
// prepared record missing, or the run buffer), STATUS_BAD_FORMAT (a prepared
// bitmap of negative size), STATUS_CREATE_FAILED.
int32_t beginSaveJob(SaveJob* job, SaveRequest* request);
// Once after every successful beginSaveJob.
void endSaveJob(SaveJob* job, SaveRequest* request);

// Fetches, encodes and writes every row: STATUS_OK, STATUS_WRITE_FAILED or
// GetRowCallback's failure.
int32_t encodeAllRows(SaveJob* job, SaveRequest* request);
// Encodes the row now in rowBuffer: STATUS_OK or STATUS_WRITE_FAILED.
int32_t encodeRow(SaveJob* job);

#endif
