// Jbig2Codec: lossless JBIG2 generic regions (ITU-T T.88, 6.2) for bilevel
// rows: the coded data of one generic region segment, arithmetic coded
// (MMR 0), without the segment's header.
//
// What it reads and writes
// ------------------------
// Rows: packed 1 bit per pixel, pixel 0 in the most significant bit of byte 0,
// (width + 7) / 8 bytes per row, 1 black. The decoder writes pad bits 0; the
// encoder ignores them.
//
// Coded data: each pixel coded by the MQ coder (MqCoder.h) in the context of
// the pixels already coded around it, as GBTEMPLATE 0..3 picture them with
// their nominal adaptive pixels (template 0: A1 (3,-1), A2 (-3,-1),
// A3 (2,-2), A4 (-2,-2); templates 1: (3,-1); 2 and 3: (2,-1)), which makes
// each row's neighbourhood one stretch of pixels:
//
//   template   row y-2      row y-1      row y        contexts
//   0          x-2..x+2     x-3..x+3     x-4..x-1     65536
//   1          x-1..x+2     x-2..x+3     x-3..x-1     8192
//   2          x-1..x+1     x-2..x+2     x-2..x-1     1024
//   3          -            x-3..x+2     x-4..x-1     1024
//
// Pixels outside the image are 0. With typical prediction (TPGDON) each row
// starts with one decision in a fixed context: whether it differs in that
// from the row before (a row equal to the one above is then not coded). The
// data end with the MQ coder's marker 0xFF 0xAC. jbig2GenericAtPixels gives
// the adaptive pixels' bytes a segment header carries.
//
// Memory
// ------
// The codec never allocates: the *WorkspaceSize functions give the bytes the
// caller provides to the init function (0 for a width outside
// 0..JBIG2_MAX_WIDTH or a template outside 0..3), the contexts and three rows
// whatever the height. The record holds the whole state (no globals).
//
// Decoding, resumable at any byte
// -------------------------------
//   jbig2DecoderInit(&dec, width, height, template, tpgdon, ws, wsSize)
//   loop: status = jbig2Decode(&dec, data, size, &used, row)
//     JBIG2_ROW_READY   the next row is in `row` (a null `row` writes nothing)
//     JBIG2_NEED_INPUT  every byte given was taken; call again with more
//     JBIG2_DONE        all `height` rows came out (height 0: at once)
//     negative          an error; it sticks
//   when the input has ended: jbig2DecodeEnd(&dec) gives JBIG2_DONE if every
//   row came out, else JBIG2_ERROR_TRUNCATED. The decoder takes bytes up to
//   the marker and none after it; data that end without the marker before the
//   last row are truncated.
//
// Encoding
// --------
//   jbig2EncoderInit(&enc, width, template, tpgdon, ws, wsSize, sink, context)
//   jbig2EncodeRow(&enc, row) for each row, then jbig2EncodeEnd(&enc)
// Output goes to `sink` in blocks of up to JBIG2_SINK_BLOCK bytes; a sink
// returns 1 when it took every byte, else JBIG2_ERROR_SINK from then on.
#ifndef RLFILTER_REFHOST_FAX_JBIG2CODEC_H
#define RLFILTER_REFHOST_FAX_JBIG2CODEC_H

#include <stddef.h>
#include <stdint.h>

#include "MqCoder.h"

#ifdef __cplusplus
extern "C" {
#endif

enum Jbig2Status {
    JBIG2_OK = 0,
    JBIG2_ROW_READY = 1,
    JBIG2_NEED_INPUT = 2,
    JBIG2_DONE = 3,
    JBIG2_ERROR_ARGUMENT = -1,   // width, height, template or workspace out of range
    JBIG2_ERROR_TRUNCATED = -2,  // the input ended before the last row
    JBIG2_ERROR_SINK = -3,       // the sink did not take the output
    JBIG2_ERROR_ENDED = -4       // an encoder used after jbig2EncodeEnd
};

// Widest row: as for T.6, every workspace size then fits 32-bit targets.
enum { JBIG2_MAX_WIDTH = 1 << 24 };

enum { JBIG2_SINK_BLOCK = 64 * 1024 };

typedef int32_t (*Jbig2Sink)(void* context, const uint8_t* data, size_t size);

// The rows a coder works on, each with a zero byte before and one after, so
// a neighbourhood at either edge reads 0 outside the image.
typedef struct Jbig2Rows {
    uint8_t* above2;  // row y-2
    uint8_t* above1;  // row y-1
    uint8_t* current;
    uint32_t bytes;  // (width + 7) / 8
} Jbig2Rows;

// Bytes of a decoder's input kept from one call to the next (at most one).
typedef struct Jbig2Held {
    uint8_t byte;
    uint8_t count;
} Jbig2Held;

typedef struct Jbig2Decoder {
    uint32_t width;
    uint32_t height;
    uint32_t rowsDone;
    uint32_t gbTemplate;
    uint32_t tpgdon;
    int32_t status;     // JBIG2_OK while decoding, then JBIG2_DONE or an error
    uint32_t started;   // the MQ decoder has its first bytes
    uint32_t x;         // next pixel of the row being decoded
    uint32_t rowBegun;  // its typical-prediction decision is made
    uint32_t ltp;       // the row repeats the one above
    mq::Decoder mq;
    Jbig2Held held;
    Jbig2Rows rows;
    uint8_t* contexts;
} Jbig2Decoder;

typedef struct Jbig2Encoder {
    uint32_t width;
    uint32_t gbTemplate;
    uint32_t tpgdon;
    int32_t status;  // JBIG2_OK, JBIG2_DONE after jbig2EncodeEnd, or an error
    uint32_t ltp;
    mq::Encoder mq;
    Jbig2Rows rows;
    uint8_t* contexts;
} Jbig2Encoder;

// The adaptive pixels of a template as a segment header stores them (signed
// bytes x, y per pixel): 8 bytes for template 0, else 2; returns the count.
uint32_t jbig2GenericAtPixels(uint32_t gbTemplate, uint8_t* out);

uint64_t jbig2DecoderWorkspaceSize(int64_t width, uint32_t gbTemplate);
int32_t jbig2DecoderInit(Jbig2Decoder* dec, int64_t width, int64_t height, uint32_t gbTemplate,
                         uint32_t tpgdon, void* workspace, uint64_t size);
int32_t jbig2Decode(Jbig2Decoder* dec, const uint8_t* input, size_t inputSize, size_t* consumed,
                    uint8_t* rowOut);
int32_t jbig2DecodeEnd(Jbig2Decoder* dec);

uint64_t jbig2EncoderWorkspaceSize(int64_t width, uint32_t gbTemplate);
int32_t jbig2EncoderInit(Jbig2Encoder* enc, int64_t width, uint32_t gbTemplate, uint32_t tpgdon,
                         void* workspace, uint64_t size, Jbig2Sink sink, void* sinkContext);
int32_t jbig2EncodeRow(Jbig2Encoder* enc, const uint8_t* row);
int32_t jbig2EncodeEnd(Jbig2Encoder* enc);

const char* jbig2StatusText(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
