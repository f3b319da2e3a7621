/*
 * Drives the JBIG2 row decoder and encoder over buffers in memory for the fuzz targets. Decoding
 * offers the input piece by piece, collects each finished row, then drains the rows that need no
 * further input and asks the decoder for its final status. Encoding passes rows one at a time,
 * while the collect callback gathers the coded bytes or refuses one chosen call. Both size the
 * workspace from the width and template before initializing the codec.
 */
#include "fuzz/Jbig2Fuzz.h"

#include "fuzz/FuzzSupport.h"
#include "refhost/fax/Jbig2Codec.h"

Jbig2FuzzResult jbig2FuzzDecode(int32_t width, int32_t height, uint32_t gbTemplate, uint32_t tpgdon,
                                const uint8_t* data, size_t size, const std::vector<uint32_t>& chunks)
{
    Jbig2FuzzResult result;
    size_t stride = (size_t(width) + 7) / 8;
    std::vector<uint8_t> workspace(jbig2DecoderWorkspaceSize(width, gbTemplate));
    std::vector<uint8_t> row(stride);
    Jbig2Decoder dec;
    result.status =
        jbig2DecoderInit(&dec, width, height, gbTemplate, tpgdon, workspace.data(), workspace.size());
    if (result.status != JBIG2_OK) return result;
    size_t at = 0;
    for (size_t turn = 0; at < size; turn++) {
        // The lengths are used in rotation, so chunks must not be empty. Five bytes with lengths
        // {2, 0} are handed over as 2, 1 and 2.
        size_t chunk = chunks[turn % chunks.size()] == 0 ? 1 : chunks[turn % chunks.size()];
        size_t end = size - at < chunk ? size : at + chunk;
        // A piece can complete several rows, so what remains of it is offered again until the
        // decoder asks for more.
        for (;;) {
            size_t used = 0;
            int32_t status = jbig2Decode(&dec, data + at, end - at, &used, row.data());
            fuzzCheck(used <= end - at, "the decoder took more than it was given");
            at += used;
            if (status == JBIG2_ROW_READY) {
                result.rows.insert(result.rows.end(), row.begin(), row.end());
                continue;
            }
            // Any other status ends decoding at once: the rows so far are kept, and jbig2DecodeEnd
            // is not called.
            if (status != JBIG2_NEED_INPUT) {
                result.status = status;
                return result;
            }
            fuzzCheck(at == end, "the decoder asked for input with input left");
            break;
        }
    }
    // Rows that need no more input (after the marker) still come out.
    for (;;) {
        size_t used = 0;
        int32_t status = jbig2Decode(&dec, nullptr, 0, &used, row.data());
        // The status that stops the draining is dropped; jbig2DecodeEnd gives the result's status.
        if (status != JBIG2_ROW_READY) break;
        result.rows.insert(result.rows.end(), row.begin(), row.end());
    }
    result.status = jbig2DecodeEnd(&dec);
    return result;
}

namespace {

struct Collect {
    std::vector<uint8_t> out;
    uint32_t calls = 0;
    uint32_t failingCall = 0;
};

int32_t collect(void* context, const uint8_t* data, size_t size)
{
    auto* c = static_cast<Collect*>(context);
    // Calls count from 1, so a failingCall of 0 refuses none. The bytes of a refused call are not
    // kept.
    if (++c->calls == c->failingCall) return 0;
    c->out.insert(c->out.end(), data, data + size);
    return 1;
}

}  // namespace

std::vector<uint8_t> jbig2FuzzEncode(int32_t width, const std::vector<uint8_t>& rows, uint32_t gbTemplate,
                                     uint32_t tpgdon, uint32_t failingCall, int32_t* status)
{
    Collect c;
    c.failingCall = failingCall;
    size_t stride = (size_t(width) + 7) / 8;
    std::vector<uint8_t> workspace(jbig2EncoderWorkspaceSize(width, gbTemplate));
    Jbig2Encoder enc;
    *status =
        jbig2EncoderInit(&enc, width, gbTemplate, tpgdon, workspace.data(), workspace.size(), collect, &c);
    // Only whole rows are coded: at width 12 the stride is 2, so 5 bytes make two rows and the
    // last byte is left out.
    for (size_t at = 0; *status == JBIG2_OK && stride != 0 && at + stride <= rows.size(); at += stride) {
        *status = jbig2EncodeRow(&enc, rows.data() + at);
    }
    // Rows of width 0 have no bytes, so here the size of rows gives their number and its contents
    // are not read.
    if (stride == 0) {
        for (size_t y = 0; *status == JBIG2_OK && y < rows.size(); y++)
            *status = jbig2EncodeRow(&enc, nullptr);
    }
    // Skipped after a failure, so the first error stays in *status; the bytes accepted until then
    // are still returned.
    if (*status == JBIG2_OK) *status = jbig2EncodeEnd(&enc);
    return c.out;
}
