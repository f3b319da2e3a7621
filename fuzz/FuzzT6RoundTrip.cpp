// T.6 round trip: arbitrary rows encoded, then decoded.
//
// The last T6_ROUND_TRIP_CONTROLS bytes choose the width, the height, a
// sink call that fails, bytes to append after the stream and four chunk
// lengths; the bytes in front, repeated, are the pixels. An encoding whose
// sink never failed must decode, in the chunks and with whatever follows it,
// to the same rows (pad bits 0); one whose sink failed must report it from
// that call on. T6Fuzz checks each step.
#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/T6Fuzz.h"
#include "refhost/fax/T6Codec.h"

namespace {

// Fewer than the decoding targets: each input is coded and decoded.
enum { MAX_PIXELS = 1 << 14 };

std::vector<Bytes> rowsOf(const SplitInput& in, int64_t width, int64_t height)
{
    size_t rowBytes = size_t((width + 7) / 8);
    std::vector<Bytes> rows(size_t(height), Bytes(rowBytes, 0));
    size_t k = 0;
    for (Bytes& row : rows) {
        for (uint8_t& b : row) b = in.dataSize > 0 ? in.data[k++ % in.dataSize] : 0;
    }
    return rows;
}

std::vector<Bytes> withoutPadBits(std::vector<Bytes> rows, int64_t width)
{
    for (Bytes& row : rows) {
        if (width % 8) row.back() &= uint8_t(0xFF << (8 - width % 8));
    }
    return rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SplitInput in = splitControls(data, size, T6_ROUND_TRIP_CONTROLS);
    int32_t width = 1 + int32_t(controlU16(in, TR_WIDTH) & 0x3FFF);
    int32_t height = boundedHeight(in.controls[TR_HEIGHT], width, MAX_PIXELS);
    int32_t failingSinkCall = in.controls[TR_FAILING_SINK] % 4;
    std::vector<uint32_t> chunks(in.controls.begin() + TR_CHUNKS, in.controls.begin() + TR_CHUNKS + 4);
    if (chunks[0] + chunks[1] + chunks[2] + chunks[3] == 0) chunks[0] = 1;

    std::vector<Bytes> rows = rowsOf(in, width, height);
    int32_t encoded = T6_OK;
    Bytes stream = t6EncodeRows(width, rows, failingSinkCall, &encoded);
    if (encoded != T6_OK) return 0;
    // Whatever follows the end of the stream is never read.
    for (uint32_t i = 0; i < in.controls[TR_TRAILER] % 8u; i++) stream.push_back(uint8_t(0x5A + 0x33 * i));
    T6Decoded decoded = t6DecodeChunked(width, height, stream.data(), stream.size(), chunks);
    fuzzCheckEqual(decoded.status, T6_DONE, "an encoded image does not decode");
    fuzzCheck(decoded.rows == withoutPadBits(rows, width), "an encoded image decodes to other rows");
    return 0;
}
