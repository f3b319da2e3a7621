// The T.6 decoder on arbitrary bytes.
//
// The last T6_DECODE_CONTROLS bytes choose the width, the height and four
// chunk lengths; the bytes in front are the stream. It is decoded whole, in
// the chunks, and in the chunks with many rows a call (as many as the chunk
// lengths choose): all must end alike with the same rows (the decoder is
// resumable at any byte, however many rows a call asks for), and when every
// row came out, encoding them and decoding that must give them again. The
// check of copied data (no rows written) must end as decoding does, in the
// same row.
// T6Fuzz checks each step.
#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/T6Fuzz.h"
#include "refhost/fax/T6Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SplitInput in = splitControls(data, size, T6_DECODE_CONTROLS);
    int32_t width = int32_t(controlU16(in, TD_WIDTH));
    int32_t height = boundedHeight(in.controls[TD_HEIGHT], width, CONTROL_MAX_PIXELS);
    std::vector<uint32_t> chunks(in.controls.begin() + TD_CHUNKS, in.controls.begin() + TD_CHUNKS + 4);
    if (chunks[0] + chunks[1] + chunks[2] + chunks[3] == 0) chunks[0] = 1;

    T6Decoded whole = t6DecodeChunked(width, height, in.data, in.dataSize, {uint32_t(in.dataSize)});
    T6Decoded pieces = t6DecodeChunked(width, height, in.data, in.dataSize, chunks);
    fuzzCheckEqual(pieces.status, whole.status, "chunks change how decoding ends");
    fuzzCheck(pieces.rows == whole.rows, "chunks change the rows");
    uint32_t maxRows = 1 + (chunks[0] ^ chunks[1] ^ chunks[2] ^ chunks[3]) % 9;
    T6Decoded many = t6DecodeChunked(width, height, in.data, in.dataSize, chunks, maxRows);
    fuzzCheckEqual(many.status, whole.status, "many rows a call change how decoding ends");
    fuzzCheck(many.rows == whole.rows, "many rows a call change the rows");
    uint32_t checkedRows = 0;
    int32_t checked = t6CheckChunked(width, height, in.data, in.dataSize, chunks, &checkedRows);
    fuzzCheckEqual(checked, whole.status, "the check ends otherwise than decoding");
    fuzzCheckEqual(int64_t(checkedRows), int64_t(whole.rows.size()), "the check stops in another row");
    if (whole.status != T6_DONE || width == 0) return 0;

    int32_t encoded = T6_OK;
    Bytes stream = t6EncodeRows(width, whole.rows, 0, &encoded);
    T6Decoded again = t6DecodeChunked(width, height, stream.data(), stream.size(), {uint32_t(stream.size())});
    fuzzCheckEqual(again.status, T6_DONE, "re-encoded rows do not decode");
    fuzzCheck(again.rows == whole.rows, "re-encoded rows decode to others");
    return 0;
}
