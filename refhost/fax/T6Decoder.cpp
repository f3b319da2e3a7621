// The T.6 decoder: a state machine over codes, resumable between any two of
// them. Each call copies the bit buffer and the row position into locals,
// decodes codes while whole ones are at hand, and writes them back; a code
// is taken only when all of its bits are, so a stream may be cut anywhere.
#include "T6Codec.h"

#include "T6Bits.h"
#include "T6Tables.h"

namespace {

using namespace t6;

struct Reader {
    uint64_t bits;       // next bits, first in bit 63; past `count` they are 0 or the input's next bits
    uint32_t count;      // valid bits in `bits`
    const uint8_t* next;
    const uint8_t* end;
};

// The row position of a decoder, as locals.
struct RowState {
    uint32_t a0;
    uint32_t b1Index;
    uint32_t count;      // changing elements so far; its parity is the colour at a0
    uint32_t phase;
    uint32_t run;
};

struct Row {
    uint32_t width;
    const uint32_t* reference;
    uint32_t* coding;
};

// Tops the buffer up to 57..63 bits while 8 bytes remain, else a byte at a
// time up to 56..63 (the count stays below 64 for the shifts). The fast path
// also ORs in part of the byte after those it counts: they are that byte's
// own bits, so ORing the byte in again later changes nothing.
inline void refill(Reader* r)
{
    if (r->end - r->next >= 8) {
        r->bits |= load64(r->next) >> r->count;
        uint32_t bytes = (63 - r->count) >> 3;
        r->next += bytes;
        r->count += 8 * bytes;
        return;
    }
    while (r->count < 56 && r->next != r->end) {
        r->bits |= uint64_t(*r->next++) << (56 - r->count);
        r->count += 8;
    }
}

inline void skip(Reader* r, uint32_t length)
{
    r->bits <<= length;
    r->count -= length;
}

// The next run code of a colour: its table entry, or 0 with *status set
// (T6_NEED_INPUT when the bits at hand are too few to tell).
template <uint32_t IndexBits>
inline uint32_t readRunCode(Reader* r, const RunTable<IndexBits>& table, int32_t* status)
{
    if (r->count < IndexBits) {
        refill(r);
    }
    uint32_t entry = table.entry[r->bits >> (64 - IndexBits)];
    uint32_t length = entry & 15;
    if (length == 0 || length > r->count) {
        bool decided = length == 0 && r->count >= IndexBits;
        *status = decided ? T6_ERROR_BAD_CODE : T6_NEED_INPUT;
        return 0;
    }
    skip(r, length);
    return entry;
}

// Adds a changing element. Two at the same place are a run of no pixels:
// both go, which keeps the elements rising and the colour parity right.
inline void pushChange(uint32_t* coding, RowState* s, uint32_t position)
{
    uint32_t* top = coding + s->count;
    if (top[-1] == position) {
        s->count--;
    } else {
        *top = position;
        s->count++;
    }
}

// One run of a horizontal mode: make-up codes, then a terminating code.
int32_t readHorizontalRun(const Row& row, Reader* r, RowState* s)
{
    bool black = (s->count & 1) != 0;
    uint32_t room = row.width - s->a0;
    for (;;) {
        int32_t status = T6_OK;
        uint32_t entry = black ? readRunCode(r, BLACK_DECODE, &status)
                               : readRunCode(r, WHITE_DECODE, &status);
        if (entry == 0) {
            return status;
        }
        uint32_t part = entry >> 4;
        s->run += part;
        if (s->run > room) {
            return T6_ERROR_PAST_WIDTH;
        }
        if (part < 64) {
            break;
        }
    }
    // a1 and a2 are both measured from the end of the run before.
    s->a0 += s->run;
    s->run = 0;
    pushChange(row.coding, s, s->a0);
    if (s->phase == T6_PHASE_RUN1) {
        s->phase = T6_PHASE_RUN2;
        return T6_OK;
    }
    s->phase = T6_PHASE_MODE;
    if (s->a0 < row.width) {
        s->b1Index = findB1(row.reference, s->b1Index, s->a0);
    }
    return T6_OK;
}

int32_t readVertical(const Row& row, RowState* s, uint32_t kind)
{
    uint32_t b1 = row.reference[s->b1Index];
    // a1 = b1 + kind - MODE_V0, kept in unsigned terms.
    if (b1 + kind < s->a0 + MODE_V0) {
        return T6_ERROR_LEFT_OF_A0;
    }
    uint32_t a1 = b1 + kind - MODE_V0;
    if (a1 >= row.width) {
        if (a1 > row.width) {
            return T6_ERROR_PAST_WIDTH;
        }
        pushChange(row.coding, s, a1);
        s->a0 = a1;
        return T6_OK;
    }
    pushChange(row.coding, s, a1);
    s->a0 = a1;
    s->b1Index = findB1(row.reference, flippedB1Start(s->b1Index), a1);
    return T6_OK;
}

void readPass(const Row& row, RowState* s)
{
    // b2 lies right of a0 and at most at the width (a sentinel).
    s->a0 = row.reference[s->b1Index + 1];
    if (s->a0 < row.width) {
        s->b1Index = findB1(row.reference, s->b1Index + 2, s->a0);
    }
}

// Seven zero bits: an EOL (end of block, if it starts a row) or nothing valid.
int32_t readZeros(Reader* r, const RowState* s)
{
    if (r->count < EOL_BITS) {
        refill(r);
        if (r->count < EOL_BITS) {
            return T6_NEED_INPUT;
        }
    }
    bool eol = (r->bits >> (64 - EOL_BITS)) == EOL_CODE;
    bool rowStart = s->a0 == 0 && s->count == 0;
    return eol && rowStart ? T6_ERROR_EARLY_EOFB : T6_ERROR_BAD_CODE;
}

// The modes other than vertical, from their table entry.
int32_t readOtherMode(const Row& row, Reader* r, RowState* s, uint32_t kind, uint32_t length)
{
    if (kind == MODE_ZEROS) {
        return readZeros(r, s);
    }
    if (kind == MODE_EXTENSION) {
        return T6_ERROR_EXTENSION;
    }
    skip(r, length);
    if (kind == MODE_PASS) {
        readPass(row, s);
        return T6_OK;
    }
    s->phase = T6_PHASE_RUN1;
    s->run = 0;
    return T6_OK;
}

// Reads codes until the row is complete (T6_ROW_READY), the bits run out or
// an error. Every turn either takes a code or returns. Vertical modes, by far
// the most frequent, take the shortest way round.
int32_t readRow(const Row& row, Reader* r, RowState* s)
{
    for (;;) {
        int32_t status;
        if (s->phase != T6_PHASE_MODE) {
            status = readHorizontalRun(row, r, s);
        } else {
            if (s->a0 == row.width) {
                return T6_ROW_READY;
            }
            if (r->count < MODE_BITS) {
                refill(r);
            }
            uint32_t entry = MODE_DECODE.entry[r->bits >> (64 - MODE_BITS)];
            uint32_t length = entry & 7;
            uint32_t kind = entry >> 3;
            if (length > r->count) {
                return T6_NEED_INPUT;
            }
            if (kind < MODE_PASS) {
                skip(r, length);
                status = readVertical(row, s, kind);
            } else {
                status = readOtherMode(row, r, s, kind, length);
            }
        }
        if (status != T6_OK) {
            return status;
        }
    }
}

// Sets pixels start..end-1 of a zeroed row black. A run inside one of the
// row's 64-pixel words is one read-modify-write of that word: runs sharing a
// word then hit the same address, which the processor forwards from store to
// load (overlapping unaligned words would stall instead). Other runs, and the
// row's last bytes, are written a byte at a time with a memset between.
inline void fillBlack(uint8_t* row, uint32_t stride, uint32_t start, uint32_t end)
{
    uint32_t word = start >> 6;
    uint32_t shift = start & 63;
    uint32_t length = end - start;
    if (shift + length < 64 && 8 * word + 8 <= stride) {
        uint8_t* at = row + 8 * word;
        store64(at, load64(at) | (topBits(length) >> shift));
        return;
    }
    uint32_t first = start >> 3;
    shift = start & 7;
    if (length == 0) {
        return;
    }
    uint32_t last = (end - 1) >> 3;
    uint8_t lastMask = static_cast<uint8_t>(0xFF << (7 - ((end - 1) & 7)));
    if (first == last) {
        row[first] |= static_cast<uint8_t>(0xFF >> shift) & lastMask;
        return;
    }
    row[first] |= static_cast<uint8_t>(0xFF >> shift);
    memset(row + first + 1, 0xFF, last - first - 1);
    row[last] |= lastMask;
}

// Writes a row from its changing elements (rising, at most the width); the
// pad bits of its last byte come out 0.
void renderRow(const uint32_t* changes, uint32_t count, uint32_t width, uint8_t* rowOut)
{
    uint32_t stride = (width + 7) / 8;
    memset(rowOut, 0, stride);
    uint32_t i = 0;
    for (; i + 1 < count; i += 2) {
        fillBlack(rowOut, stride, changes[i], changes[i + 1]);
    }
    if (i < count) {
        fillBlack(rowOut, stride, changes[i], width);
    }
}

void startRow(T6Decoder* dec)
{
    dec->a0 = 0;
    dec->b1Index = 0;
    dec->codingCount = 0;
    dec->phase = T6_PHASE_MODE;
    dec->run = 0;
}

// The row just decoded becomes the reference of the next.
void finishRow(T6Decoder* dec)
{
    uint32_t* done = dec->coding;
    dec->coding = dec->reference;
    dec->reference = done;
    putSentinels(dec->reference, dec->codingCount, dec->width);
    dec->rowsDone++;
    startRow(dec);
    if (dec->rowsDone == dec->height) {
        dec->status = T6_DONE;
    }
}

uint64_t arrayEntries(int64_t width)
{
    return uint64_t(width) + ARRAY_SLACK;
}

}  // namespace

extern "C" {

uint64_t t6DecoderWorkspaceSize(int64_t width)
{
    if (width < 1 || width > T6_MAX_WIDTH) {
        return 0;
    }
    return 2 * arrayEntries(width) * sizeof(uint32_t);
}

int32_t t6DecoderInit(T6Decoder* dec, int64_t width, int64_t height, void* workspace, uint64_t size)
{
    uint64_t needed = t6DecoderWorkspaceSize(width);
    bool aligned = (reinterpret_cast<uintptr_t>(workspace) & (alignof(uint32_t) - 1)) == 0;
    *dec = T6Decoder{};
    if (needed == 0 || height < 0 || height > INT32_MAX || workspace == nullptr || !aligned ||
        size < needed) {
        dec->status = T6_ERROR_ARGUMENT;
        return dec->status;
    }
    uint32_t* arrays = static_cast<uint32_t*>(workspace);
    uint32_t entries = static_cast<uint32_t>(arrayEntries(width));
    arrays[0] = GUARD;
    arrays[entries] = GUARD;
    dec->width = static_cast<uint32_t>(width);
    dec->height = static_cast<uint32_t>(height);
    dec->reference = arrays + 1;
    dec->coding = arrays + entries + 1;
    // The first row is coded against an imaginary white row.
    putSentinels(dec->reference, 0, dec->width);
    startRow(dec);
    dec->status = dec->height == 0 ? T6_DONE : T6_OK;
    return T6_OK;
}

int32_t t6Decode(T6Decoder* dec, const uint8_t* input, size_t inputSize, size_t* consumed,
                 uint8_t* rowOut)
{
    *consumed = 0;
    if (dec->status != T6_OK) {
        return dec->status;
    }
    Reader r = {dec->input.bits, dec->input.count, input, input + inputSize};
    RowState s = {dec->a0, dec->b1Index, dec->codingCount, dec->phase, dec->run};
    Row row = {dec->width, dec->reference, dec->coding};
    int32_t status = readRow(row, &r, &s);
    // Drop the look-ahead bits of bytes not counted as taken.
    dec->input.bits = r.bits & topBits(r.count);
    dec->input.count = r.count;
    dec->a0 = s.a0;
    dec->b1Index = s.b1Index;
    dec->codingCount = s.count;
    dec->phase = s.phase;
    dec->run = s.run;
    *consumed = static_cast<size_t>(r.next - input);
    if (status == T6_ROW_READY) {
        renderRow(dec->coding, dec->codingCount, dec->width, rowOut);
        finishRow(dec);
    } else if (status < 0) {
        dec->status = status;
    }
    return status;
}

int32_t t6DecodeEnd(T6Decoder* dec)
{
    if (dec->status == T6_OK) {
        dec->status = T6_ERROR_TRUNCATED;
    }
    return dec->status;
}

const char* t6StatusText(int32_t status)
{
    switch (status) {
    case T6_OK: return "ok";
    case T6_ROW_READY: return "a row is ready";
    case T6_NEED_INPUT: return "more input needed";
    case T6_DONE: return "done";
    case T6_ERROR_ARGUMENT: return "bad argument: width, height or workspace";
    case T6_ERROR_TRUNCATED: return "the data end before the last row";
    case T6_ERROR_BAD_CODE: return "bits that are no T.6 code";
    case T6_ERROR_EXTENSION: return "an extension code (uncompressed mode): not supported";
    case T6_ERROR_EARLY_EOFB: return "end of block before the last row";
    case T6_ERROR_LEFT_OF_A0: return "a code moves left of the coding position";
    case T6_ERROR_PAST_WIDTH: return "a change or run beyond the end of the row";
    case T6_ERROR_SINK: return "the output was not taken";
    case T6_ERROR_ENDED: return "a row after the end of the output";
    }
    return "unknown status";
}

}
