// The generic region decoder, resumable between any two decisions. A decision
// takes at most two bytes (MqCoder.h), so one is made only when two are at
// hand, or the marker is: otherwise the call takes what is left (one byte at
// most, held in the record) and asks for more. Each pixel's context is read
// afresh from the rows, since a call may stop anywhere in a byte.
#include "Jbig2Codec.h"

#include "Jbig2Generic.h"

namespace {

using namespace jbig2;

// The caller's bytes after the one held from the call before.
struct Source {
    const uint8_t* p;
    const uint8_t* end;
    Jbig2Held held;

    size_t available() const { return held.count + size_t(end - p); }
    uint32_t peek() const { return held.count != 0 ? held.byte : *p; }
    uint32_t next()
    {
        if (held.count != 0) {
            held.count = 0;
            return held.byte;
        }
        return *p++;
    }
};

// Whether a decision can be made without running out of input: two bytes, or
// the marker met, or next (0xFF then a byte above 0x8F).
bool ready(const Jbig2Decoder* dec, const Source& in)
{
    if (dec->mq.marker || in.available() >= 2) {
        return true;
    }
    return dec->started && dec->mq.b == 0xFF && in.available() == 1 && in.peek() > 0x8F;
}

template <uint32_t Template>
uint32_t pixelContext(const Jbig2Rows& rows, uint32_t x)
{
    uint32_t j = x >> 3;
    uint32_t now = leftOf(rows.current, j);
    return contextAt<Template>(around(rows.above2, j), around(rows.above1, j), now, x & 7);
}

// Decodes the pixels of the current row from dec->x on while input allows.
template <uint32_t Template>
void decodePixels(Jbig2Decoder* dec, Source& in)
{
    const Jbig2Rows rows = dec->rows;
    uint32_t x = dec->x;
    while (x < dec->width && ready(dec, in)) {
        uint32_t bit = mq::mqDecode(&dec->mq, &dec->contexts[pixelContext<Template>(rows, x)], in);
        rows.current[x >> 3] |= static_cast<uint8_t>(bit << (7 - (x & 7)));
        x++;
    }
    dec->x = x;
}

void decodeRowPixels(Jbig2Decoder* dec, Source& in)
{
    switch (dec->gbTemplate) {
        case 0:
            return decodePixels<0>(dec, in);
        case 1:
            return decodePixels<1>(dec, in);
        case 2:
            return decodePixels<2>(dec, in);
        default:
            return decodePixels<3>(dec, in);
    }
}

// Makes the row's typical-prediction decision; a row that repeats the one
// above is then whole.
void beginRow(Jbig2Decoder* dec, Source& in)
{
    dec->rowBegun = 1;
    if (!dec->tpgdon) {
        return;
    }
    dec->ltp ^= mq::mqDecode(&dec->mq, &dec->contexts[sltpContext(dec->gbTemplate)], in);
    if (dec->ltp) {
        memcpy(dec->rows.current, dec->rows.above1, dec->rows.bytes);
        dec->x = dec->width;
    }
}

// Decodes until a row is whole or the input runs short.
int32_t step(Jbig2Decoder* dec, Source& in, uint8_t* rowOut)
{
    if (!dec->started) {
        if (in.available() < 2) {
            return JBIG2_NEED_INPUT;
        }
        mq::mqDecoderInit(&dec->mq, in);
        dec->started = 1;
    }
    if (!dec->rowBegun) {
        if (!ready(dec, in)) {
            return JBIG2_NEED_INPUT;
        }
        beginRow(dec, in);
    }
    decodeRowPixels(dec, in);
    if (dec->x < dec->width) {
        return JBIG2_NEED_INPUT;
    }
    if (rowOut != nullptr) {
        memcpy(rowOut, dec->rows.current, dec->rows.bytes);
    }
    nextRow(&dec->rows);
    dec->x = 0;
    dec->rowBegun = 0;
    dec->rowsDone++;
    if (dec->rowsDone == dec->height) {
        dec->status = JBIG2_DONE;
    }
    return JBIG2_ROW_READY;
}

}  // namespace

uint64_t jbig2DecoderWorkspaceSize(int64_t width, uint32_t gbTemplate)
{
    return workspaceSize(width, gbTemplate, 0);
}

int32_t jbig2DecoderInit(Jbig2Decoder* dec, int64_t width, int64_t height, uint32_t gbTemplate,
                         uint32_t tpgdon, void* workspace, uint64_t size)
{
    uint64_t needed = jbig2DecoderWorkspaceSize(width, gbTemplate);
    *dec = Jbig2Decoder{};
    if (needed == 0 || size < needed || workspace == nullptr || height < 0 || height > UINT32_MAX) {
        dec->status = JBIG2_ERROR_ARGUMENT;
        return JBIG2_ERROR_ARGUMENT;
    }
    uint8_t* at = static_cast<uint8_t*>(workspace);
    dec->width = static_cast<uint32_t>(width);
    dec->height = static_cast<uint32_t>(height);
    dec->gbTemplate = gbTemplate;
    dec->tpgdon = tpgdon != 0;
    dec->status = height == 0 ? JBIG2_DONE : JBIG2_OK;
    dec->contexts = at;
    memset(at, 0, contextCount(gbTemplate));
    dec->rows = placeRows(at + contextCount(gbTemplate), dec->width);
    return JBIG2_OK;
}

int32_t jbig2Decode(Jbig2Decoder* dec, const uint8_t* input, size_t inputSize, size_t* consumed,
                    uint8_t* rowOut)
{
    *consumed = 0;
    if (dec->status != JBIG2_OK) {
        return dec->status;
    }
    Source in{input, input + inputSize, dec->held};
    int32_t status = step(dec, in, rowOut);
    if (status == JBIG2_NEED_INPUT && in.p != in.end) {
        // At most one byte is left (ready() wants two): it waits for the next.
        dec->held = Jbig2Held{*in.p++, 1};
    } else {
        dec->held = in.held;
    }
    *consumed = size_t(in.p - input);
    return status;
}

int32_t jbig2DecodeEnd(Jbig2Decoder* dec)
{
    if (dec->status == JBIG2_OK) {
        dec->status = JBIG2_ERROR_TRUNCATED;
    }
    return dec->status;
}

const char* jbig2StatusText(int32_t status)
{
    switch (status) {
        case JBIG2_OK:
            return "ok";
        case JBIG2_ROW_READY:
            return "a row is ready";
        case JBIG2_NEED_INPUT:
            return "more input needed";
        case JBIG2_DONE:
            return "done";
        case JBIG2_ERROR_ARGUMENT:
            return "bad argument: width, height, template or workspace";
        case JBIG2_ERROR_TRUNCATED:
            return "the data end before the last row";
        case JBIG2_ERROR_SINK:
            return "the output was not taken";
        case JBIG2_ERROR_ENDED:
            return "a row after the end of the output";
        default:
            return "unknown status";
    }
}
