// JBIG2 generic regions coded and decoded: the same rows.
//
// The last JBIG2_ROUND_TRIP_CONTROLS bytes choose the width, the height, the
// template and typical prediction, a failing sink call and four chunk
// lengths; the bytes in front, repeated, are the pixels (none: white). The
// coded data decode whole and in the chunks to the rows; cut short before
// the marker, they are truncated; a failed sink is the encoder's status.
#include <algorithm>

#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Jbig2Fuzz.h"
#include "refhost/fax/Jbig2Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SplitInput in = splitControls(data, size, JBIG2_ROUND_TRIP_CONTROLS);
    int32_t width = int32_t(1 + controlU16(in, JR_WIDTH) % 4096);
    int32_t height = boundedHeight(in.controls[JR_HEIGHT], width, CONTROL_MAX_PIXELS);
    uint32_t gbTemplate = in.controls[JR_MODE] & 3, tpgdon = (in.controls[JR_MODE] >> 2) & 1;
    uint32_t failingCall = in.controls[JR_FAILING_SINK] % 4;
    std::vector<uint32_t> chunks(in.controls.begin() + JR_CHUNKS, in.controls.begin() + JR_CHUNKS + 4);

    size_t stride = (size_t(width) + 7) / 8;
    std::vector<uint8_t> rows(stride * size_t(height));
    for (size_t i = 0; i < rows.size() && in.dataSize != 0; i++) rows[i] = in.data[i % in.dataSize];
    for (size_t y = 0; width % 8 != 0 && y < size_t(height); y++)
        rows[y * stride + stride - 1] &= uint8_t(0xFF00 >> (width % 8));

    int32_t status = JBIG2_OK;
    std::vector<uint8_t> coded = jbig2FuzzEncode(width, rows, gbTemplate, tpgdon, failingCall, &status);
    if (failingCall != 0) {
        // Noise needs more than a block; a sink refused after the last call is never called.
        fuzzCheck(status == JBIG2_OK || status == JBIG2_ERROR_SINK, "a failed sink gives another status");
        return 0;
    }
    fuzzCheckEqual(status, JBIG2_OK, "the encoder failed");
    fuzzCheck(coded.size() >= 2 && coded.end()[-2] == 0xFF && coded.end()[-1] == 0xAC,
              "no marker at the end");
    Jbig2FuzzResult whole = jbig2FuzzDecode(width, height, gbTemplate, tpgdon, coded.data(), coded.size(),
                                            {uint32_t(coded.size())});
    fuzzCheckEqual(whole.status, JBIG2_DONE, "the coding does not decode");
    fuzzCheck(whole.rows == rows, "the coding decodes to other rows");
    Jbig2FuzzResult pieces =
        jbig2FuzzDecode(width, height, gbTemplate, tpgdon, coded.data(), coded.size(), chunks);
    fuzzCheckEqual(pieces.status, JBIG2_DONE, "the coding in chunks does not decode");
    fuzzCheck(pieces.rows == rows, "the coding in chunks decodes to other rows");
    size_t cut = (chunks[0] | chunks[1] << 8) % coded.size();
    if (cut + 2 <= coded.size() && height > 0) {
        Jbig2FuzzResult shorter =
            jbig2FuzzDecode(width, height, gbTemplate, tpgdon, coded.data(), cut, chunks);
        fuzzCheck(shorter.status == JBIG2_ERROR_TRUNCATED || shorter.status == JBIG2_DONE,
                  "cut data end otherwise than truncated");
        fuzzCheck(std::equal(shorter.rows.begin(), shorter.rows.end(), rows.begin()),
                  "cut data give other rows");
    }
    return 0;
}
