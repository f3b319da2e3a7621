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
    uint64_t bits;   // next bits, first in bit 63; past `count` they are 0 or the input's next bits
    uint32_t count;  // valid bits in `bits`
    const uint8_t* next;
    const uint8_t* end;
};

// The row position of a decoder, as locals.
struct RowState {
    uint32_t a0;
    uint32_t b1Index;
    uint32_t* top;  // where the next changing element goes
    uint32_t phase;
    uint32_t run;
};

struct Row {
    uint32_t width;
    const uint32_t* reference;
    uint32_t sentinel;  // index of the reference row's first sentinel
    uint32_t* first;    // the row's first changing element
};

// Changing elements so far; the parity is the colour at a0 (1: black).
inline uint32_t changeCount(const Row& row, const RowState* s)
{
    return static_cast<uint32_t>(s->top - row.first);
}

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

// Adds a changing element (never left of the last one; the element before
// the first is GUARD, so a row may start black). Two at one place inside the
// row are a run of no pixels, which T.6 cannot code and other readers picture
// otherwise: refused. Two at the width are a horizontal mode ending the row
// with a run of 0, as encoders write it: both go, which keeps the parity.
inline int32_t pushChange(RowState* s, uint32_t position, uint32_t width)
{
    if (s->top[-1] != position) {
        *s->top++ = position;
        return T6_OK;
    }
    if (position < width) {
        return T6_ERROR_ZERO_RUN;
    }
    s->top--;
    return T6_OK;
}

// findB1 after a code moved a0 (left of the width) by a few pixels, as
// vertical and horizontal codes do: the new b1 lies zero, one or two steps
// from where the search starts, about equally often on busy pages, so those
// steps are taken without jumps (a jump that goes either way at random costs
// more than the loads), and from two loads made at once: the elements rise,
// so the second one at or left of a0 means the first is too. Farther steps
// are rare. Both loads stay on the row's elements and sentinels: the search
// starts at most one past the first sentinel.
inline uint32_t findB1Near(const uint32_t* reference, uint32_t from, uint32_t a0)
{
    uint32_t steps = uint32_t(reference[from] <= a0) + uint32_t(reference[from + 2] <= a0);
    return findB1(reference, from + 2 * steps, a0);
}

// One run of a horizontal mode: make-up codes, then a terminating code.
int32_t readHorizontalRun(const Row& row, Reader* r, RowState* s)
{
    bool black = (changeCount(row, s) & 1) != 0;
    uint32_t room = row.width - s->a0;
    for (;;) {
        int32_t status = T6_OK;
        uint32_t entry =
            black ? readRunCode(r, BLACK_DECODE, &status) : readRunCode(r, WHITE_DECODE, &status);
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
    int32_t status = pushChange(s, s->a0, row.width);
    if (status != T6_OK) {
        return status;
    }
    if (s->phase == T6_PHASE_RUN1) {
        s->phase = T6_PHASE_RUN2;
        return T6_OK;
    }
    s->phase = T6_PHASE_MODE;
    if (s->a0 == row.width) {
        return T6_ROW_READY;
    }
    s->b1Index = findB1Near(row.reference, s->b1Index, s->a0);
    return T6_OK;
}

// A vertical code, its bits taken: a1 = b1 + kind - MODE_V0 (kept in unsigned
// terms), never left of a0 nor past the width.
inline int32_t readVertical(const Row& row, RowState* s, uint32_t kind)
{
    uint32_t b1 = row.reference[s->b1Index];
    if (b1 + kind < s->a0 + MODE_V0) {
        return T6_ERROR_LEFT_OF_A0;
    }
    uint32_t a1 = b1 + kind - MODE_V0;
    if (a1 > row.width) {
        return T6_ERROR_PAST_WIDTH;
    }
    int32_t status = pushChange(s, a1, row.width);
    if (status != T6_OK) {
        return status;
    }
    s->a0 = a1;
    if (a1 == row.width) {
        return T6_ROW_READY;
    }
    s->b1Index = findB1Near(row.reference, flippedB1Start(s->b1Index), a1);
    return T6_OK;
}

inline int32_t readPass(const Row& row, RowState* s)
{
    // b1 at the width leaves nothing to pass: T.6 cannot code it.
    if (row.reference[s->b1Index] == row.width) {
        return T6_ERROR_EMPTY_PASS;
    }
    // b2 lies right of a0 and at most at the width (a sentinel).
    s->a0 = row.reference[s->b1Index + 1];
    if (s->a0 == row.width) {
        return T6_ROW_READY;
    }
    s->b1Index = findB1(row.reference, s->b1Index + 2, s->a0);
    return T6_OK;
}

// Seven zero bits: an EOL (end of block, if it starts a row) or nothing valid.
int32_t readZeros(const Row& row, Reader* r, const RowState* s)
{
    if (r->count < EOL_BITS) {
        refill(r);
        if (r->count < EOL_BITS) {
            return T6_NEED_INPUT;
        }
    }
    bool eol = (r->bits >> (64 - EOL_BITS)) == EOL_CODE;
    bool rowStart = s->a0 == 0 && changeCount(row, s) == 0;
    return eol && rowStart ? T6_ERROR_EARLY_EOFB : T6_ERROR_BAD_CODE;
}

// Bits the two table lookups of readTwoRuns read at most: a code is never
// longer than its table's index, so the second lookup ends within this.
constexpr uint32_t TWO_RUNS_BITS = RUN_WHITE_BITS + RUN_BLACK_BITS;

// The two runs of a horizontal mode, its mode code taken, when both are
// terminating codes of a run of pixels each, as nearly all are on text: one
// step, with no jump on the colour. Returns false, taking nothing, for any
// other case (make-up codes, bits too few, a bad code, a run of no pixels or
// past the width), which readHorizontalRun then decodes from the same bits.
inline bool readTwoRuns(const Row& row, Reader* r, RowState* s, int32_t* status)
{
    refill(r);
    if (r->count < TWO_RUNS_BITS) {
        return false;
    }
    uint32_t black = changeCount(row, s) & 1;
    const uint16_t* first = black ? BLACK_DECODE.entry : WHITE_DECODE.entry;
    const uint16_t* second = black ? WHITE_DECODE.entry : BLACK_DECODE.entry;
    // Black codes index 13 bits, white ones 12.
    uint32_t entry1 = first[r->bits >> (64 - RUN_WHITE_BITS - black)];
    uint64_t rest = r->bits << (entry1 & 15);
    uint32_t entry2 = second[rest >> (64 - RUN_BLACK_BITS + black)];
    uint32_t a1 = s->a0 + (entry1 >> 4), a2 = a1 + (entry2 >> 4);
    // Entries 1 to 63 << 4 | 15 are terminating codes: a bad code is 0, and
    // make-up codes are runs of 64 and more. The second run must not be 0.
    bool plain = (entry1 - 1 < (64 << 4) - 1) & (entry2 - (1 << 4) - 1 < (63 << 4) - 1) & (a2 <= row.width) &
                 (a1 != s->top[-1]);
    if (!plain) {
        return false;
    }
    skip(r, (entry1 & 15) + (entry2 & 15));
    s->top[0] = a1;
    s->top[1] = a2;
    s->top += 2;
    s->a0 = a2;
    if (a2 == row.width) {
        *status = T6_ROW_READY;
        return true;
    }
    s->b1Index = findB1Near(row.reference, s->b1Index, a2);
    *status = T6_OK;
    return true;
}

// One code of any mode, with every check: lengths against the bits at hand.
int32_t readMode(const Row& row, Reader* r, RowState* s)
{
    if (r->count < MODE_BITS) {
        refill(r);
    }
    uint32_t entry = MODE_DECODE.entry[r->bits >> (64 - MODE_BITS)];
    uint32_t length = entry & 7;
    uint32_t kind = entry >> 3;
    if (length > r->count) {
        return T6_NEED_INPUT;
    }
    if (kind == MODE_ZEROS) {
        return readZeros(row, r, s);
    }
    if (kind == MODE_EXTENSION) {
        return T6_ERROR_EXTENSION;
    }
    skip(r, length);
    if (kind < MODE_PASS) {
        return readVertical(row, s, kind);
    }
    if (kind == MODE_PASS) {
        return readPass(row, s);
    }
    s->phase = T6_PHASE_RUN1;
    s->run = 0;
    return T6_OK;
}

// A run of V0 codes (one bit each, 1), the bulk of text and drawings: each
// puts a1 on b1, and b1 then steps to the next element of the reference row
// (which rises strictly up to the width), so the run copies the reference row
// until the bits at hand end, a bit 0 or the element at the width, which ends
// the row. None of readVertical's checks can fail: b1 lies right of a0 (or at
// 0 when a row starts) and at most at the width. The copy goes COPY_BLOCK
// elements at a time and may run past its end by less than a block: both
// arrays have room for that, and what lies past the end is overwritten or
// never read.
inline int32_t readV0Run(const Row& row, Reader* r, RowState* s)
{
    // b1 at the width: one code ends the row (every row of a blank page).
    const uint32_t* from = row.reference + s->b1Index;
    if (from[0] == row.width) {
        *s->top++ = row.width;
        s->a0 = row.width;
        skip(r, 1);
        return T6_ROW_READY;
    }
    uint32_t ones = ~r->bits == 0 ? 64 : leadingZeros(~r->bits);
    uint32_t n = ones < r->count ? ones : r->count;
    // b1 now lies left of the width, so before the first sentinel. The
    // reference row's elements left of its last change lie left of the width
    // too; that last change may be at the width (a row that ended white), or
    // the first sentinel is the first element there.
    int32_t status = T6_OK;
    if (s->b1Index + n >= row.sentinel) {
        uint32_t last = row.sentinel - 1;
        uint32_t end = row.reference[last] == row.width ? last : row.sentinel;
        if (s->b1Index + n > end) {
            n = end - s->b1Index + 1;
            status = T6_ROW_READY;
        }
    }
    for (uint32_t k = 0; k < n; k += COPY_BLOCK) {
        memcpy(s->top + k, from + k, COPY_BLOCK * sizeof(uint32_t));
    }
    skip(r, n);
    s->top += n;
    s->a0 = s->top[-1];
    s->b1Index += n;
    return status;
}

// Whether the bits start with the code of `length` bits.
inline bool startsWith(uint64_t bits, uint32_t code, uint32_t length)
{
    return (bits >> (64 - length)) == code;
}

// The codes of most pages, one after another: vertical codes, two per table
// lookup (the lookups form the one chain each code waits on, as the length
// of one gives the place of the next, and halving it pays for the rest);
// pass codes; and horizontal modes of two terminating codes. Returns T6_OK,
// taking nothing more, at another code or when the bits at hand run short
// (readMode then takes over), or with a horizontal mode's code taken and its
// runs left to readHorizontalRun; else the status that ended the row or the
// stream. The state is in locals, which stay in registers only while every
// function called here is inlined: one left out of line would take their
// address and put them in memory, which measured 1.4 to 3 times slower.
inline int32_t readCodes(const Row& row, Reader* r, RowState* s)
{
    Reader in = *r;
    RowState v = *s;
    int32_t status = T6_OK;
    for (;;) {
        if (in.count < PAIR_BITS) {
            refill(&in);
            if (in.count < PAIR_BITS) {
                break;
            }
        }
        if ((in.bits >> 62) == 3) {
            status = readV0Run(row, &in, &v);
            if (status != T6_OK) {
                break;
            }
            continue;
        }
        uint32_t entry = PAIR_DECODE.entry[in.bits >> (64 - PAIR_BITS)];
        uint32_t kind1 = entry & 7;
        if (kind1 == PAIR_NONE) {
            if (startsWith(in.bits, 0b001, 3)) {  // horizontal
                skip(&in, 3);
                if (!readTwoRuns(row, &in, &v, &status)) {
                    v.phase = T6_PHASE_RUN1;
                    v.run = 0;
                    break;
                }
            } else if (startsWith(in.bits, 0b0001, 4)) {  // pass
                skip(&in, 4);
                status = readPass(row, &v);
            } else {
                break;
            }
            if (status != T6_OK) {
                break;
            }
            continue;
        }
        status = readVertical(row, &v, kind1);
        if (status != T6_OK) {
            skip(&in, (entry >> 3) & 7);
            break;
        }
        uint32_t kind2 = (entry >> 6) & 7;
        if (kind2 == PAIR_NONE) {
            skip(&in, (entry >> 3) & 7);
            continue;
        }
        skip(&in, entry >> 9);
        status = readVertical(row, &v, kind2);
        if (status != T6_OK) {
            break;
        }
    }
    *r = in;
    *s = v;
    return status;
}

// Reads codes until the row is complete (T6_ROW_READY), the bits run out or
// an error. Every turn either takes a code or returns; the code that brings
// a0 to the width ends the row.
int32_t readRow(const Row& row, Reader* r, RowState* s)
{
    for (;;) {
        int32_t status;
        if (s->phase == T6_PHASE_MODE) {
            status = readCodes(row, r, s);
            if (status == T6_OK && s->phase == T6_PHASE_MODE) {
                status = readMode(row, r, s);
            }
        } else {
            status = readHorizontalRun(row, r, s);
        }
        if (status != T6_OK) {
            return status;
        }
    }
}

// A row being written a 64-pixel word at a time.
struct RowWords {
    uint8_t* row;
    uint32_t stride;    // bytes in the row
    uint32_t lastWord;  // index of the word holding the last pixel
};

// Words first..last-1, all whole, black (they are zero already).
inline void putBlackWords(const RowWords& r, uint32_t first, uint32_t last)
{
    if (first < last) {
        memset(r.row + 8 * first, 0xFF, 8 * (last - first));
    }
}

// The words of a row are built as they lie in memory: byte 0 (pixels 0-7,
// the first in its top bit) is the lowest, so a word is stored as it is,
// with no byte swap. (Every target is little-endian.)
inline void storeWord(uint8_t* at, uint64_t bytes)
{
    memcpy(at, &bytes, sizeof bytes);
}

// A word of pixels; of the last word only the bytes inside the row.
inline void putWord(const RowWords& r, uint32_t index, uint64_t bytes)
{
    if (index < r.lastWord) {
        storeWord(r.row + 8 * index, bytes);
        return;
    }
    for (uint32_t at = 8 * index; at < r.stride; at++) {
        r.row[at] = static_cast<uint8_t>(bytes);
        bytes >>= 8;
    }
}

// Masks of pixels p..63 of a word and of pixels 0..q, p and q in 0..63, as
// words in memory order: two loads, where shifts by a variable would take
// more instructions.
struct PixelMasks {
    uint64_t from[64];
    uint64_t through[64];
};

constexpr PixelMasks makePixelMasks()
{
    PixelMasks masks{};
    for (uint32_t p = 0; p < 64; p++) {
        masks.from[p] = __builtin_bswap64(~uint64_t(0) >> p);
        masks.through[p] = __builtin_bswap64(~uint64_t(0) << (63 - p));
    }
    return masks;
}

inline constexpr PixelMasks PIXEL_MASKS = makePixelMasks();

// The word of a row being built, in a register.
struct HeldWord {
    uint32_t index;
    uint64_t bytes;
};

// A black run start..end-1 (end at most the width) over more than one word,
// or into the last one: ORs it into the words, the held one first (every
// word before the last is written as soon as it is held), and returns its
// last word, written unless it is the row's last, which the caller writes.
HeldWord putLongRun(const RowWords& r, uint32_t start, uint32_t end, HeldWord held)
{
    uint32_t first = start >> 6, last = (end - 1) >> 6;
    uint64_t word = (first == held.index ? held.bytes : 0) | PIXEL_MASKS.from[start & 63];
    if (first == last) {
        word &= PIXEL_MASKS.through[(end - 1) & 63];
    } else {
        putWord(r, first, word);
        putBlackWords(r, first + 1, last);
        word = PIXEL_MASKS.through[(end - 1) & 63];
    }
    if (last < r.lastWord) {
        storeWord(r.row + 8 * last, word);
    }
    return HeldWord{last, word};
}

// Writes a row from its changing elements (rising, at most the width; at
// most the last is at the width); the pad bits of its last byte come out 0.
// Black runs go from each change to black (even index) to the next change,
// or to the width. The row is zeroed first. A black run inside one word
// before the last, which is most of them in text, is one mask ORed into the
// word held in a register, and that word is stored each time, so the run
// costs a few instructions and no jump that is hard to predict; runs over
// words, or into the last word (which may be partial), take the long way.
// Two GUARD marks after the changes end the quick loop without a count (the
// array has room; finishRow puts the sentinels there afterwards). Blank rows
// do not come here (placeRow clears them in runs), but would come out blank.
void renderRow(uint32_t* changes, uint32_t count, uint32_t width, uint8_t* rowOut)
{
    RowWords r = {rowOut, (width + 7) / 8, (width - 1) >> 6};
    memset(rowOut, 0, r.stride);
    changes[count] = GUARD;
    changes[count + 1] = GUARD;
    uint32_t wholeEnd = 64 * r.lastWord;  // a run ending here or before lies before the last word
    HeldWord held = {0, 0};
    const uint32_t* pair = changes;
    for (;; pair += 2) {
        uint32_t start = pair[0], end = pair[1];
        if (end > wholeEnd) {
            break;
        }
        if (((start ^ (end - 1)) >> 6) != 0) {
            held = putLongRun(r, start, end, held);
            continue;
        }
        uint32_t first = start >> 6;
        uint64_t kept = first == held.index ? held.bytes : 0;
        held.bytes = kept | (PIXEL_MASKS.from[start & 63] & PIXEL_MASKS.through[(end - 1) & 63]);
        held.index = first;
        storeWord(rowOut + 8 * first, held.bytes);
    }
    // What is left ends in the last word: pairs, then a run to the width.
    const uint32_t* pairsEnd = changes + (count & ~1u);
    for (; pair < pairsEnd; pair += 2) {
        held = putLongRun(r, pair[0], pair[1], held);
    }
    if ((count & 1) != 0 && *pair < width) {
        held = putLongRun(r, *pair, width, held);
    }
    putWord(r, held.index, held.bytes);
}

// Whether the row just decoded has the changes of the one above.
bool sameAsReference(const T6Decoder* dec)
{
    uint32_t count = dec->codingCount;
    return count == dec->referenceCount &&
           memcmp(dec->coding + FIRST_CHANGE, dec->reference + FIRST_CHANGE, count * sizeof(uint32_t)) == 0;
}

// Writes the row just decoded as row `index` of the call's rows. A row the
// same as the one above, which this call wrote, is copied from it: half the
// rows of a text page are, and a copy costs less than drawing their runs.
// (Blank rows do not come here: placeRow leaves them to clearBlankRows.)
void putRow(T6Decoder* dec, uint8_t* rows, size_t stride, uint32_t index)
{
    uint8_t* out = rows + index * stride;
    if (index > 0 && dec->codingCount > 1 && sameAsReference(dec)) {
        memmove(out, out - stride, (dec->width + 7) / 8);
        return;
    }
    renderRow(dec->coding + FIRST_CHANGE, dec->codingCount, dec->width, out);
}

// Where a call's rows go, and how many rows before the next are blank and
// not yet cleared.
struct RowsOut {
    uint8_t* rows;
    size_t stride;
    uint32_t blanks;
};

// Clears the blank rows before row `end`. They are cleared in runs, packed
// rows in one memset: the C library fills a large block without reading its
// lines first, which a row at a time does: a blank page decodes about 1.4
// times as fast.
void clearBlankRows(const T6Decoder* dec, RowsOut* out, uint32_t end)
{
    size_t rowBytes = (dec->width + 7) / 8;
    uint8_t* at = out->rows + (end - out->blanks) * out->stride;
    if (out->stride == rowBytes) {
        memset(at, 0, out->blanks * rowBytes);
    } else {
        for (uint32_t i = 0; i < out->blanks; i++) {
            memset(at + i * out->stride, 0, rowBytes);
        }
    }
    out->blanks = 0;
}

// A blank row, the most common of all: no change, or one at the width.
inline bool isBlankRow(const uint32_t* changes, uint32_t count, uint32_t width)
{
    return count == 0 || changes[0] == width;
}

// Writes the row just decoded as row `index`, or counts it when it is blank.
// Out of line: inlined, its values crowded the decoding loop's registers,
// and text took 1.3 % more instructions.
[[gnu::noinline]] void placeRow(T6Decoder* dec, RowsOut* out, uint32_t index)
{
    if (isBlankRow(dec->coding + FIRST_CHANGE, dec->codingCount, dec->width)) {
        out->blanks++;
        return;
    }
    clearBlankRows(dec, out, index);
    putRow(dec, out->rows, out->stride, index);
}

// The row position a decoder holds, as locals.
RowState rowStateOf(const T6Decoder* dec)
{
    return RowState{dec->a0, dec->b1Index, dec->coding + FIRST_CHANGE + dec->codingCount, dec->phase,
                    dec->run};
}

// Puts a row left part way back into the decoder (its count is stored apart).
void keepRowState(T6Decoder* dec, const RowState& s)
{
    dec->a0 = s.a0;
    dec->b1Index = s.b1Index;
    dec->phase = s.phase;
    dec->run = s.run;
}

void startRow(T6Decoder* dec)
{
    dec->a0 = 0;
    dec->b1Index = FIRST_CHANGE;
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
    makeReference(dec->reference, dec->codingCount, dec->width);
    dec->referenceCount = dec->codingCount;
    dec->coding[0] = GUARD;
    dec->rowsDone++;
    startRow(dec);
    if (dec->rowsDone == dec->height) {
        dec->status = T6_DONE;
    }
}

}  // namespace

extern "C" {

uint64_t t6DecoderWorkspaceSize(int64_t width)
{
    if (width < 0 || width > T6_MAX_WIDTH) {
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
    dec->width = static_cast<uint32_t>(width);
    dec->height = static_cast<uint32_t>(height);
    dec->reference = arrays;
    dec->coding = arrays + entries;
    // The first row is coded against an imaginary white row.
    makeReference(dec->reference, 0, dec->width);
    dec->coding[0] = GUARD;
    startRow(dec);
    dec->status = dec->height == 0 ? T6_DONE : T6_OK;
    return T6_OK;
}

int32_t t6DecodeRows(T6Decoder* dec, const uint8_t* input, size_t inputSize, size_t* consumed, uint8_t* rows,
                     size_t stride, uint32_t maxRows, uint32_t* rowsOut)
{
    *consumed = 0;
    *rowsOut = 0;
    if (dec->status == T6_OK && maxRows == 0) {
        dec->status = T6_ERROR_ARGUMENT;
    }
    if (dec->status != T6_OK) {
        return dec->status;
    }
    Reader r = {dec->input.bits, dec->input.count, input, input + inputSize};
    RowState s = rowStateOf(dec);
    RowsOut out = {rows, stride, 0};
    uint32_t done = 0;
    int32_t status;
    for (;;) {
        Row row = {dec->width, dec->reference, FIRST_CHANGE + dec->referenceCount,
                   dec->coding + FIRST_CHANGE};
        status = readRow(row, &r, &s);
        dec->codingCount = changeCount(row, &s);
        if (status != T6_ROW_READY) {
            keepRowState(dec, s);
            break;
        }
        if (rows) {
            placeRow(dec, &out, done);
        }
        finishRow(dec);
        done++;
        if (dec->status == T6_DONE || done == maxRows) {
            status = dec->status == T6_DONE ? T6_DONE : T6_ROW_READY;
            break;
        }
        s = rowStateOf(dec);
    }
    if (rows) {
        clearBlankRows(dec, &out, done);
    }
    // Drop the look-ahead bits of bytes not counted as taken.
    dec->input.bits = r.bits & topBits(r.count);
    dec->input.count = r.count;
    *consumed = static_cast<size_t>(r.next - input);
    *rowsOut = done;
    if (status < 0) {
        dec->status = status;
    }
    return status;
}

int32_t t6Decode(T6Decoder* dec, const uint8_t* input, size_t inputSize, size_t* consumed, uint8_t* rowOut)
{
    uint32_t rows = 0;
    int32_t status = t6DecodeRows(dec, input, inputSize, consumed, rowOut, 0, 1, &rows);
    // One row per call: the last comes out as T6_ROW_READY, then T6_DONE.
    return rows == 1 ? T6_ROW_READY : status;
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
        case T6_OK:
            return "ok";
        case T6_ROW_READY:
            return "a row is ready";
        case T6_NEED_INPUT:
            return "more input needed";
        case T6_DONE:
            return "done";
        case T6_ERROR_ARGUMENT:
            return "bad argument: width, height or workspace";
        case T6_ERROR_TRUNCATED:
            return "the data end before the last row";
        case T6_ERROR_BAD_CODE:
            return "bits that are no T.6 code";
        case T6_ERROR_EXTENSION:
            return "an extension code (uncompressed mode): not supported";
        case T6_ERROR_EARLY_EOFB:
            return "end of block before the last row";
        case T6_ERROR_LEFT_OF_A0:
            return "a code moves left of the coding position";
        case T6_ERROR_PAST_WIDTH:
            return "a change or run beyond the end of the row";
        case T6_ERROR_SINK:
            return "the output was not taken";
        case T6_ERROR_ENDED:
            return "a row after the end of the output";
        case T6_ERROR_ZERO_RUN:
            return "a run of no pixels inside a row";
        case T6_ERROR_EMPTY_PASS:
            return "a pass mode with nothing left to pass";
    }
    return "unknown status";
}
}
