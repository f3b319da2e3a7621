// T6Codec: an ITU-T T.6 (CCITT Group 4) coder for bilevel rows.
//
// What it reads and writes
// ------------------------
// Rows: packed 1 bit per pixel, pixel 0 in the most significant bit of byte 0,
// (width + 7) / 8 bytes per row. Bit value 1 is black, 0 is white. The decoder
// writes the pad bits of a row's last byte as 0; the encoder ignores them.
//
// Coded data: T.6 two-dimensional coding, the first row coded against an
// imaginary all-white row, each later row against the one above. Bits are
// taken from and written to each byte most significant bit first (TIFF
// FillOrder 1), and white is 0 (TIFF Photometric min-is-white), so a stream
// is exactly the single strip of a Group 4 TIFF with those tags:
//
//   mode codes   pass 0001   horizontal 001 + run(a0a1) + run(a1a2)
//                vertical 1 (a1 under b1), 011/000011/0000011 (1, 2, 3 right),
//                010/000010/0000010 (1, 2, 3 left)
//   runs         the T.4 white and black terminating (0..63) and make-up
//                (64..2560) codes; a run of 2624 or more repeats the 2560
//                make-up code, then one make-up and one terminating code
//   end          EOFB (000000000001 000000000001), then zero bits up to a byte
//
// The encoder writes every row, then EOFB and the pad bits, and chooses modes
// as T.6 does (pass when b2 lies left of a1, else vertical when |a1 - b1| <= 3,
// else horizontal); its output is byte for byte what libtiff writes for the
// same rows. The decoder reads any valid stream of `height` rows, with or
// without EOFB; it stops after the last row, so whatever follows is ignored.
// Extension codes (uncompressed mode among them) are refused, and so are the
// two constructs T.6 cannot code, which only damaged data hold and other
// readers picture otherwise: a run of no pixels inside a row (a row's first
// run may be 0: the row starts black; its last may be 0 at the width) and a
// pass mode with b1 at the width.
//
// Width 0 is a width like any other: a row of no pixels is coded as a white
// row is, one vertical code with a1 on b1 at the width, so `height` such rows
// are `height` 1 bits, then EOFB and the pad bits. (The format holds images
// of no columns, and its Group 4 kind must hold the same ones.)
//
// Memory
// ------
// The codec never allocates. t6DecoderWorkspaceSize / t6EncoderWorkspaceSize
// give the bytes of workspace the caller provides to the init function (0 for
// a width outside 0..T6_MAX_WIDTH); the workspace must stay put and untouched
// until the caller is done with the coder. The record holds the whole state:
// no globals, so any number of coders may run on any threads.
//
// Decoding, resumable at any byte
// -------------------------------
//   t6DecoderInit(&dec, width, height, ws, wsSize)
//   loop: status = t6Decode(&dec, data, size, &used, row); data += used; size -= used
//     T6_ROW_READY   the next row is in `row` (the only time `row` is written;
//                    a null `row` decodes the row and writes nothing, for checks)
//     T6_NEED_INPUT  every byte given was taken; call again with more
//     T6_DONE        all `height` rows have come out (height 0: at once)
//     negative       an error (below); it sticks: every later call returns it
//   when the input has ended: t6DecodeEnd(&dec) gives T6_DONE if every row came
//   out, else T6_ERROR_TRUNCATED. "Needs input" is not an error; "input ended
//   early" is.
//
// Many rows per call, for pages of few changes, where the hand-off of each
// row costs as much as its decoding:
//   status = t6DecodeRows(&dec, data, size, &used, rows, stride, maxRows, &n)
//     writes the next n rows (0..maxRows, maxRows at least 1) to rows,
//     rows + stride, ... (a null `rows` writes none), and returns
//     T6_ROW_READY   n == maxRows, more rows to come
//     T6_NEED_INPUT  every byte given was taken (n may be anything)
//     T6_DONE        the last row came out in this call or before
//     negative       an error, sticky as above; the n rows before it are whole
//   Calls of both kinds may be mixed on one decoder.
//
// Encoding
// --------
//   t6EncoderInit(&enc, width, ws, wsSize, sink, context)
//   t6EncodeRow(&enc, row) for each row, then t6EncodeEnd(&enc)
// Output goes to `sink` in blocks of up to T6_SINK_BLOCK bytes; a sink
// returns 1 when it took every byte and anything else when it failed, which
// is T6_ERROR_SINK from then on. t6EncodeEnd writes EOFB and the pad bits and
// hands over what is left.
#ifndef RLFILTER_REFHOST_FAX_T6CODEC_H
#define RLFILTER_REFHOST_FAX_T6CODEC_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum T6Status {
    T6_OK = 0,
    T6_ROW_READY = 1,
    T6_NEED_INPUT = 2,
    T6_DONE = 3,
    T6_ERROR_ARGUMENT = -1,    // a width outside 0..T6_MAX_WIDTH, a negative height, a small workspace
    T6_ERROR_TRUNCATED = -2,   // the input ended before the last row
    T6_ERROR_BAD_CODE = -3,    // bits that are no mode or run code
    T6_ERROR_EXTENSION = -4,   // an extension code (uncompressed mode and the like): refused
    T6_ERROR_EARLY_EOFB = -5,  // end of block before the last row
    T6_ERROR_LEFT_OF_A0 = -6,  // a vertical code put a1 left of a0
    T6_ERROR_PAST_WIDTH = -7,  // a change or a run beyond the end of the row
    T6_ERROR_SINK = -8,        // the sink did not take the output
    T6_ERROR_ENDED = -9,       // an encoder used after t6EncodeEnd
    T6_ERROR_ZERO_RUN = -10,   // two changes on one pixel inside a row (a run of 0 that is not
                               // a row's first, nor a last one at the width)
    T6_ERROR_EMPTY_PASS = -11  // a pass mode whose b1 is already the width
};

// Widest row handled: the workspaces then stay well below 2^32 bytes, so
// every size fits 32-bit targets, and no fax or scanned page comes near it.
enum { T6_MAX_WIDTH = 1 << 24 };

// Output block handed to an encoder's sink.
enum { T6_SINK_BLOCK = 64 * 1024 };

typedef int32_t (*T6Sink)(void* context, const uint8_t* data, size_t size);

// Bits taken from the input but not yet decoded, most significant first.
typedef struct T6BitBuffer {
    uint64_t bits;
    uint32_t count;
} T6BitBuffer;

// What a decoder reads next: a mode code, or the first or second run of a
// horizontal mode.
enum T6Phase { T6_PHASE_MODE = 0, T6_PHASE_RUN1 = 1, T6_PHASE_RUN2 = 2 };

// Changing elements of a row: the positions where its colour changes,
// rising, the first a change to black. Each array (in the workspace) holds
// them from index 1; index 0 holds no change, and sentinels at the width
// follow a reference row's (see T6Bits.h).
typedef struct T6Decoder {
    uint32_t width;
    uint32_t height;
    uint32_t rowsDone;
    int32_t status;  // T6_OK while decoding, then T6_DONE or an error
    T6BitBuffer input;
    uint32_t* reference;      // changing elements of the row above, then sentinels
    uint32_t referenceCount;  // how many changing elements reference holds
    uint32_t* coding;         // changing elements of the row being decoded
    uint32_t codingCount;     // how many so far; the parity is the colour at a0
    uint32_t a0;              // coding position; 0 at a row start, never moves left
    uint32_t b1Index;         // index in reference of b1
    uint32_t phase;           // T6_PHASE_* of the code to read next
    uint32_t run;             // horizontal mode: the run summed so far
} T6Decoder;

typedef struct T6Encoder {
    uint32_t width;
    int32_t status;           // T6_OK, T6_DONE after t6EncodeEnd, or an error
    uint32_t* reference;      // changing elements of the row above, then sentinels
    uint32_t* coding;         // changing elements of the row being coded, then sentinels
    uint32_t referenceCount;  // how many changes the row above has
    uint64_t bits;            // output bits not yet in the block, most significant first
    uint32_t bitCount;        // below 8
    uint8_t* block;           // T6_SINK_BLOCK bytes, then a few the writer may touch
    uint32_t blockUsed;
    T6Sink sink;
    void* sinkContext;
} T6Encoder;

uint64_t t6DecoderWorkspaceSize(int64_t width);
int32_t t6DecoderInit(T6Decoder* dec, int64_t width, int64_t height, void* workspace, uint64_t size);
int32_t t6Decode(T6Decoder* dec, const uint8_t* input, size_t inputSize, size_t* consumed, uint8_t* rowOut);
int32_t t6DecodeRows(T6Decoder* dec, const uint8_t* input, size_t inputSize, size_t* consumed, uint8_t* rows,
                     size_t stride, uint32_t maxRows, uint32_t* rowsOut);
int32_t t6DecodeEnd(T6Decoder* dec);

uint64_t t6EncoderWorkspaceSize(int64_t width);
int32_t t6EncoderInit(T6Encoder* enc, int64_t width, void* workspace, uint64_t size, T6Sink sink,
                      void* sinkContext);
int32_t t6EncodeRow(T6Encoder* enc, const uint8_t* row);
int32_t t6EncodeEnd(T6Encoder* enc);

// A status in words, for messages.
const char* t6StatusText(int32_t status);

#ifdef __cplusplus
}
#endif

#endif
