// The generic region encoder: a row at a time, each byte of pixels coded in
// the contexts read from three 24-bit windows over the rows. Stretches where
// the row and the rows above are white code as one batch of 0 decisions in
// context 0 (mqEncodeZeros): on pages they are most of the pixels, and the
// batch costs one division where the pixels would cost a decision each.
#include "Jbig2Codec.h"

#include "Jbig2Generic.h"

namespace {

using namespace jbig2;

// Bytes j.. where this row and the rows above are 0 one byte either side:
// every pixel there is 0 in context 0.
inline uint32_t whiteBytes(const Jbig2Rows& rows, uint32_t j)
{
    uint32_t n = 0;
    while (j + n < rows.bytes && rows.current[j + n] == 0 && rows.above1[j + n + 1] == 0 &&
           rows.above2[j + n + 1] == 0) {
        n++;
    }
    return n;
}

template <uint32_t Template>
void codePixels(Jbig2Encoder* enc)
{
    const Jbig2Rows rows = enc->rows;
    uint8_t* contexts = enc->contexts;
    mq::Encoder e = enc->mq;
    uint32_t width = enc->width;
    for (uint32_t j = 0; j < rows.bytes; j++) {
        uint32_t r2 = around(rows.above2, j);
        uint32_t r1 = around(rows.above1, j);
        uint32_t now = leftOf(rows.current, j);
        if ((r2 | r1 | now) == 0) {
            uint32_t n = whiteBytes(rows, j);
            uint32_t end = (j + n) * 8 < width ? (j + n) * 8 : width;
            mq::mqEncodeZeros(&e, &contexts[0], end - 8 * j);
            j += n - 1;
            continue;
        }
        uint32_t pixels = width - 8 * j < 8 ? width - 8 * j : 8;
        for (uint32_t p = 0; p < pixels; p++) {
            uint32_t bit = (now >> (7 - p)) & 1;
            mq::mqEncode(&e, &contexts[contextAt<Template>(r2, r1, now, p)], bit);
        }
    }
    enc->mq = e;
}

void codeRow(Jbig2Encoder* enc)
{
    switch (enc->gbTemplate) {
        case 0:
            return codePixels<0>(enc);
        case 1:
            return codePixels<1>(enc);
        case 2:
            return codePixels<2>(enc);
        default:
            return codePixels<3>(enc);
    }
}

}  // namespace

uint32_t jbig2GenericAtPixels(uint32_t gbTemplate, uint8_t* out)
{
    static constexpr int8_t template0[8] = {3, -1, -3, -1, 2, -2, -2, -2};
    static constexpr int8_t others[3][2] = {{3, -1}, {2, -1}, {2, -1}};
    const int8_t* at = gbTemplate == 0 ? template0 : others[(gbTemplate - 1) % 3];
    uint32_t count = gbTemplate == 0 ? 8 : 2;
    memcpy(out, at, count);
    return count;
}

uint64_t jbig2EncoderWorkspaceSize(int64_t width, uint32_t gbTemplate)
{
    return workspaceSize(width, gbTemplate, JBIG2_SINK_BLOCK);
}

int32_t jbig2EncoderInit(Jbig2Encoder* enc, int64_t width, uint32_t gbTemplate, uint32_t tpgdon,
                         void* workspace, uint64_t size, Jbig2Sink sink, void* sinkContext)
{
    uint64_t needed = jbig2EncoderWorkspaceSize(width, gbTemplate);
    if (needed == 0 || size < needed || workspace == nullptr || sink == nullptr) {
        enc->status = JBIG2_ERROR_ARGUMENT;
        return JBIG2_ERROR_ARGUMENT;
    }
    uint8_t* at = static_cast<uint8_t*>(workspace);
    uint32_t w = static_cast<uint32_t>(width);
    enc->width = w;
    enc->gbTemplate = gbTemplate;
    enc->tpgdon = tpgdon != 0;
    enc->status = JBIG2_OK;
    enc->ltp = 0;
    enc->contexts = at;
    memset(at, 0, contextCount(gbTemplate));
    at += contextCount(gbTemplate);
    enc->rows = placeRows(at, w);
    at += rowsSize(w);
    mq::mqEncoderInit(&enc->mq, at, JBIG2_SINK_BLOCK, sink, sinkContext);
    return JBIG2_OK;
}

int32_t jbig2EncodeRow(Jbig2Encoder* enc, const uint8_t* row)
{
    if (enc->status != JBIG2_OK) {
        return enc->status == JBIG2_DONE ? JBIG2_ERROR_ENDED : enc->status;
    }
    Jbig2Rows* rows = &enc->rows;
    if (rows->bytes != 0) {
        memcpy(rows->current, row, rows->bytes);
        uint32_t lastBits = (enc->width - 1) % 8 + 1;
        rows->current[rows->bytes - 1] &= static_cast<uint8_t>(0xFF << (8 - lastBits));
    }
    bool typical = memcmp(rows->current, rows->above1, rows->bytes) == 0;
    if (enc->tpgdon) {
        mq::mqEncode(&enc->mq, &enc->contexts[sltpContext(enc->gbTemplate)], uint32_t(typical) ^ enc->ltp);
        enc->ltp = typical;
    }
    if (!enc->tpgdon || !typical) {
        codeRow(enc);
    }
    nextRow(rows);
    if (enc->mq.failed) {
        enc->status = JBIG2_ERROR_SINK;
    }
    return enc->status;
}

int32_t jbig2EncodeEnd(Jbig2Encoder* enc)
{
    if (enc->status != JBIG2_OK) {
        return enc->status == JBIG2_DONE ? JBIG2_ERROR_ENDED : enc->status;
    }
    mq::mqEncoderFlush(&enc->mq);
    enc->status = enc->mq.failed ? JBIG2_ERROR_SINK : JBIG2_DONE;
    return enc->status == JBIG2_DONE ? JBIG2_OK : enc->status;
}
