// The JBIG2 generic region decoder on arbitrary bytes.
//
// The last JBIG2_DECODE_CONTROLS bytes choose the width, the height, the
// template and typical prediction, and four chunk lengths; the bytes in front
// are the coded data. They are decoded whole and in the chunks: both must end
// alike with the same rows (the decoder is resumable at any byte), and when
// every row came out, coding them and decoding that must give them again.
#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/Jbig2Fuzz.h"
#include "refhost/fax/Jbig2Codec.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SplitInput in = splitControls(data, size, JBIG2_DECODE_CONTROLS);
    int32_t width = int32_t(controlU16(in, JD_WIDTH) % 4096);
    int32_t height = boundedHeight(in.controls[JD_HEIGHT], width, CONTROL_MAX_PIXELS);
    uint32_t gbTemplate = in.controls[JD_MODE] & 3, tpgdon = (in.controls[JD_MODE] >> 2) & 1;
    std::vector<uint32_t> chunks(in.controls.begin() + JD_CHUNKS, in.controls.begin() + JD_CHUNKS + 4);

    Jbig2FuzzResult whole =
        jbig2FuzzDecode(width, height, gbTemplate, tpgdon, in.data, in.dataSize, {uint32_t(in.dataSize)});
    Jbig2FuzzResult pieces = jbig2FuzzDecode(width, height, gbTemplate, tpgdon, in.data, in.dataSize, chunks);
    fuzzCheckEqual(pieces.status, whole.status, "chunks change how decoding ends");
    fuzzCheck(pieces.rows == whole.rows, "chunks change the rows");
    if (whole.status != JBIG2_DONE) return 0;
    fuzzCheckEqual(int64_t(whole.rows.size()), int64_t(height) * ((width + 7) / 8),
                   "rows missing at the end");

    int32_t encoded = JBIG2_OK;
    std::vector<uint8_t> coded = jbig2FuzzEncode(width, whole.rows, gbTemplate, tpgdon, 0, &encoded);
    fuzzCheckEqual(encoded, JBIG2_OK, "decoded rows do not code");
    if (width == 0) return 0;
    Jbig2FuzzResult again =
        jbig2FuzzDecode(width, height, gbTemplate, tpgdon, coded.data(), coded.size(), chunks);
    fuzzCheckEqual(again.status, JBIG2_DONE, "re-coded rows do not decode");
    fuzzCheck(again.rows == whole.rows, "re-coded rows decode to others");
    return 0;
}
