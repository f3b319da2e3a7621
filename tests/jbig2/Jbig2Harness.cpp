/*
 * Drives the row-by-row JBIG2 coder over whole images held in memory. Encoding pushes rows in and
 * collects bytes through a callback; decoding offers the stream piece by piece and gathers each
 * row as it is reported ready. The codec's state and workspace are locals of each call, so calls
 * share nothing. Decoding in equal pieces just computes the cuts and hands over to the general
 * function.
 */
#include "Jbig2Harness.h"

#include <gtest/gtest.h>

namespace {

int32_t appendTo(void* context, const uint8_t* data, size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
    return 1;
}

}  // namespace

std::vector<uint8_t> jbig2EncodeImage(const TestImage& image, Jbig2Options options, int32_t* status)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> workspace(jbig2EncoderWorkspaceSize(image.width, options.gbTemplate));
    Jbig2Encoder enc;
    *status = jbig2EncoderInit(&enc, image.width, options.gbTemplate, options.tpgdon, workspace.data(),
                               workspace.size(), appendTo, &out);
    for (int32_t y = 0; y < image.height && *status == JBIG2_OK; y++) {
        *status = jbig2EncodeRow(&enc, image.row(y));
    }
    if (*status == JBIG2_OK) {
        *status = jbig2EncodeEnd(&enc);
    }
    // Earlier rows may already have reached out through appendTo, so a late failure must drop
    // them.
    if (*status != JBIG2_OK) {
        out.clear();
    }
    return out;
}

Jbig2Decoded jbig2DecodeCut(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                            Jbig2Options options, const std::vector<size_t>& cuts)
{
    Jbig2Decoded result;
    size_t stride = (size_t(width) + 7) / 8;
    std::vector<uint8_t> workspace(jbig2DecoderWorkspaceSize(width, options.gbTemplate));
    // The extra byte keeps the buffer non-empty even at width 0; only stride bytes are copied out.
    std::vector<uint8_t> row(stride + 1);
    Jbig2Decoder dec;
    result.status = jbig2DecoderInit(&dec, width, height, options.gbTemplate, options.tpgdon,
                                     workspace.data(), workspace.size());
    if (result.status != JBIG2_OK) {
        return result;
    }
    for (size_t piece = 0; piece < cuts.size(); piece++) {
        size_t at = cuts[piece];
        size_t end = piece + 1 < cuts.size() ? cuts[piece + 1] : stream.size();
        for (;;) {
            size_t used = 0;
            int32_t status = jbig2Decode(&dec, stream.data() + at, end - at, &used, row.data());
            // Checked before at moves: past end, the unsigned end - at would wrap to a huge size.
            if (used > end - at) {
                ADD_FAILURE() << "took " << used << " of " << end - at << " bytes";
                result.status = JBIG2_ERROR_ARGUMENT;
                return result;
            }
            at += used;
            // Call again even when the piece is used up, as bytes already taken may yield more
            // rows.
            if (status == JBIG2_ROW_READY) {
                result.pixels.insert(result.pixels.end(), row.begin(), row.begin() + long(stride));
                result.rows++;
                continue;
            }
            if (status == JBIG2_NEED_INPUT && at != end) {
                ADD_FAILURE() << "asked for input with " << end - at << " bytes left";
                result.status = JBIG2_ERROR_ARGUMENT;
                return result;
            }
            // JBIG2_DONE leaves here too, so later pieces and jbig2DecodeEnd are skipped.
            if (status != JBIG2_NEED_INPUT) {
                result.status = status;
                return result;
            }
            break;
        }
    }
    result.status = jbig2DecodeEnd(&dec);
    return result;
}

Jbig2Decoded jbig2DecodeStream(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                               Jbig2Options options, size_t piece)
{
    std::vector<size_t> cuts{0};
    // 10 bytes with piece 4 give cuts 0, 4, 8; piece 0 would never advance, hence the test.
    for (size_t at = piece; piece != 0 && at < stream.size(); at += piece) {
        cuts.push_back(at);
    }
    return jbig2DecodeCut(stream, width, height, options, cuts);
}
