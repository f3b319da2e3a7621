/*
 * Drives the T.6 decoder and encoder for the fuzz targets and checks each result as it comes.
 * Decoding sets up a workspace and decoder, feeds the input chunk by chunk until the decoder ends
 * or the bytes run out, and closes with t6DecodeEnd, whose status must agree with what was seen on
 * the way. One path keeps the rows and checks them, the other only counts them. Encoding sends the
 * rows through a sink that gathers the stream and can fail on a chosen call.
 */
#include "fuzz/T6Fuzz.h"

#include <string.h>

#include <algorithm>
#include <memory>

#include "refhost/fax/T6Codec.h"

namespace {

size_t rowBytesOf(int64_t width)
{
    // Width 9 gives 2 bytes. A width of 0 or less gives 0, so a refused width never turns into a
    // huge unsigned size.
    return width > 0 ? size_t((width + 7) / 8) : 0;
}

// The workspace in a block of its exact size, aligned for the codec's arrays.
std::unique_ptr<uint32_t[]> workspaceOf(uint64_t size)
{
    // The division below would round an odd size down and leave the block shorter than the size
    // the codec is told.
    fuzzCheck(size % sizeof(uint32_t) == 0, "a workspace size that is no whole number of words");
    return std::unique_ptr<uint32_t[]>(new uint32_t[size_t(size / sizeof(uint32_t))]);
}

void checkPadBits(const uint8_t* row, int64_t width)
{
    if (width % 8 == 0) return;
    // For width 10, 10 % 8 is 2 and the mask is 0x3F: the last byte holds two pixels and six pad
    // bits.
    uint8_t pad = uint8_t(0xFF >> (width % 8));
    fuzzCheck((row[rowBytesOf(width) - 1] & pad) == 0, "a decoded row with pad bits set");
}

struct ChunkedDecoder {
    T6Decoder dec;
    int64_t width, height;
    uint32_t maxRows;                // 0: t6Decode, a row a call; else t6DecodeRows
    std::unique_ptr<uint8_t[]> row;  // one row, or maxRows of them
    T6Decoded out{T6_OK, {}};
};

// One call of the kind chosen; the rows it gave are in d->row.
int32_t decodeCall(ChunkedDecoder* d, const uint8_t* input, size_t size, size_t* used, uint32_t* rows)
{
    if (d->maxRows == 0) {
        int32_t status = t6Decode(&d->dec, input, size, used, d->row.get());
        *rows = status == T6_ROW_READY ? 1 : 0;
        return status;
    }
    int32_t status =
        t6DecodeRows(&d->dec, input, size, used, d->row.get(), rowBytesOf(d->width), d->maxRows, rows);
    fuzzCheck(*rows <= d->maxRows, "t6DecodeRows gave more rows than asked");
    fuzzCheck(status != T6_ROW_READY || *rows == d->maxRows, "t6DecodeRows ready before its rows");
    // One-row calls tell the last row by T6_ROW_READY; many-row calls by T6_DONE.
    return status == T6_DONE && *rows > 0 ? T6_ROW_READY : status;
}

// Feeds one chunk; false once the decoder has ended (done or failed).
bool feedChunk(ChunkedDecoder* d, const uint8_t* bytes, size_t len)
{
    // A fresh block for each chunk also shows up a decoder that keeps a pointer into an earlier
    // one.
    std::unique_ptr<uint8_t[]> chunk(new uint8_t[len]);
    if (len > 0) memcpy(chunk.get(), bytes, len);
    size_t at = 0;
    for (;;) {
        size_t used = 0;
        uint32_t rows = 0;
        int32_t status = decodeCall(d, chunk.get() + at, len - at, &used, &rows);
        fuzzCheck(used <= len - at, "t6Decode took more than it was given");
        at += used;
        for (uint32_t i = 0; i < rows; i++) {
            const uint8_t* row = d->row.get() + i * rowBytesOf(d->width);
            fuzzCheck(int64_t(d->out.rows.size()) < d->height, "more rows than the height");
            checkPadBits(row, d->width);
            d->out.rows.emplace_back(row, row + rowBytesOf(d->width));
        }
        // Goes round again even when the chunk is used up: more rows may come without new input,
        // and a T6_DONE that decodeCall turned into T6_ROW_READY is seen only on the next call,
        // which gives no rows.
        if (status == T6_ROW_READY) {
            continue;
        }
        if (status == T6_NEED_INPUT) {
            fuzzCheckEqual(int64_t(at), int64_t(len), "t6Decode needs input but left some");
            return true;
        }
        fuzzCheck(status == T6_DONE || status < 0, "an unknown t6Decode status");
        // Ended for good: a later call gives the same, takes nothing and writes no row.
        size_t again = 1;
        // This is t6Decode in the many-row mode too; the row block holds at least one row either
        // way. Starting from 1 shows that the call really sets the count to 0.
        fuzzCheckEqual(t6Decode(&d->dec, chunk.get() + at, len - at, &again, d->row.get()), status,
                       "an ended decoder changed its status");
        fuzzCheckEqual(int64_t(again), 0, "an ended decoder took input");
        d->out.status = status;
        return false;
    }
}

}  // namespace

T6Decoded t6DecodeChunked(int64_t width, int64_t height, const uint8_t* data, size_t size,
                          const std::vector<uint32_t>& chunks, uint32_t maxRows)
{
    ChunkedDecoder d;
    d.width = width;
    d.height = height;
    d.maxRows = maxRows;
    uint64_t wsSize = t6DecoderWorkspaceSize(width);
    std::unique_ptr<uint32_t[]> workspace = workspaceOf(wsSize);
    int32_t init = t6DecoderInit(&d.dec, width, height, workspace.get(), wsSize);
    // The one refusal accepted is of a width whose workspace size is 0, so the caller must pass a
    // height that the decoder takes.
    fuzzCheck(init == T6_OK || (init == T6_ERROR_ARGUMENT && wsSize == 0),
              "t6DecoderInit refused a good start");
    if (init != T6_OK) return T6Decoded{init, {}};
    d.row.reset(new uint8_t[rowBytesOf(width) * (maxRows > 0 ? maxRows : 1)]);
    size_t at = 0;
    bool going = true;
    // The first turn runs even for empty input, so the decoder gets at least one call. With
    // lengths 3, 0, 5 and 7 bytes, the chunks are 3, 0 and 4.
    for (size_t turn = 0; going && (at < size || turn == 0); turn++) {
        size_t len = std::min<size_t>(chunks[turn % chunks.size()], size - at);
        going = feedChunk(&d, data + at, len);
        at += len;
    }
    int32_t end = t6DecodeEnd(&d.dec);
    // If a chunk already ended the decoder, its status is kept and t6DecodeEnd has to repeat it.
    if (going) d.out.status = end;
    fuzzCheckEqual(end, d.out.status, "t6DecodeEnd disagrees with how decoding ended");
    fuzzCheck(end != T6_DONE || int64_t(d.out.rows.size()) == height, "done before the last row");
    return d.out;
}

int32_t t6CheckChunked(int64_t width, int64_t height, const uint8_t* data, size_t size,
                       const std::vector<uint32_t>& chunks, uint32_t* rows)
{
    *rows = 0;
    T6Decoder dec;
    uint64_t wsSize = t6DecoderWorkspaceSize(width);
    std::unique_ptr<uint32_t[]> workspace = workspaceOf(wsSize);
    int32_t status = t6DecoderInit(&dec, width, height, workspace.get(), wsSize);
    if (status != T6_OK) return status;
    // A decoder that has already ended after its start is fed nothing, and its status is returned
    // as it is.
    status = dec.status;
    for (size_t turn = 0, at = 0; status == T6_OK && (at < size || turn == 0); turn++) {
        size_t len = std::min<size_t>(chunks[turn % chunks.size()], size - at);
        std::unique_ptr<uint8_t[]> chunk(new uint8_t[len]);
        if (len > 0) memcpy(chunk.get(), data + at, len);
        size_t used = 0;
        uint32_t got = 0;
        // With no limit on the rows, T6_ROW_READY is no valid answer here, and the check on the
        // status below rejects it.
        status = t6DecodeRows(&dec, chunk.get(), len, &used, nullptr, 0, UINT32_MAX, &got);
        fuzzCheck(status != T6_NEED_INPUT || used == len, "a check needs input but left some");
        fuzzCheck(status == T6_NEED_INPUT || status == T6_DONE || status < 0, "a check ended oddly");
        *rows += got;
        at += len;
        // T6_OK stands for "still going" in this loop; if it is left at the end, the input ran out
        // and t6DecodeEnd gives the result.
        if (status == T6_NEED_INPUT) status = T6_OK;
    }
    fuzzCheckEqual(int64_t(*rows), int64_t(dec.rowsDone), "a check miscounted its rows");
    return status == T6_OK ? t6DecodeEnd(&dec) : status;
}

namespace {

struct SinkState {
    Bytes stream;
    int32_t calls = 0;
    int32_t failingCall = 0;
};

int32_t collect(void* context, const uint8_t* data, size_t size)
{
    SinkState* s = static_cast<SinkState*>(context);
    fuzzCheck(size > 0 && size <= T6_SINK_BLOCK, "a sink call with an odd block size");
    // Calls count from 1, so a failingCall of 0 never matches. The failing call's bytes are not
    // kept: the stream ends with the block before it.
    if (++s->calls == s->failingCall) return 0;
    s->stream.insert(s->stream.end(), data, data + size);
    return 1;
}

}  // namespace

Bytes t6EncodeRows(int64_t width, const std::vector<Bytes>& rows, int32_t failingSinkCall, int32_t* status)
{
    SinkState sink;
    sink.failingCall = failingSinkCall;
    uint64_t wsSize = t6EncoderWorkspaceSize(width);
    std::unique_ptr<uint32_t[]> workspace = workspaceOf(wsSize);
    T6Encoder enc;
    fuzzCheckEqual(t6EncoderInit(&enc, width, workspace.get(), wsSize, collect, &sink), T6_OK,
                   "t6EncoderInit refused a good start");
    int32_t result = T6_OK;
    for (const Bytes& row : rows) {
        std::unique_ptr<uint8_t[]> copy(new uint8_t[row.size()]);
        memcpy(copy.get(), row.data(), row.size());
        int32_t got = t6EncodeRow(&enc, copy.get());
        // Once the sink has failed, every call says so.
        fuzzCheck(result == T6_OK || got == result, "an encoder error did not stick");
        // Rows keep going in after a failure, so that the check above sees the error repeated.
        result = got;
    }
    // The end may be the first to report a sink failure, so an error here after good rows is
    // allowed.
    int32_t end = t6EncodeEnd(&enc);
    fuzzCheck(result == T6_OK || end == result, "an encoder error did not stick");
    result = end;
    if (result == T6_OK) {
        Bytes white(rowBytesOf(width), 0);
        fuzzCheckEqual(t6EncodeRow(&enc, white.data()), T6_ERROR_ENDED, "a row after the end was taken");
    }
    // A failing call number beyond the calls made, say 3 when the sink ran twice, means no
    // failure, and T6_OK is expected.
    bool sinkFailed = failingSinkCall != 0 && sink.calls >= failingSinkCall;
    fuzzCheckEqual(result, sinkFailed ? T6_ERROR_SINK : T6_OK, "the encoder's status is not the sink's");
    *status = result;
    return sink.stream;
}
