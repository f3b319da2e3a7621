// The T.6 encoder: each row turned into its changing elements (a 64-bit word
// at a time from a word of transitions, stretches of one colour skipped 32
// bytes at a time), then coded against the row above's elements exactly as
// T.6 chooses modes, which is also what libtiff does. Dense rows (noise) and
// sparse ones (drawings, text, blank pages) take different paths where the
// faster choice differs; both write the same bits.
#include "T6Codec.h"

#include "T6Bits.h"
#include "T6Tables.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

using namespace t6;

// Mode codes as code << 4 | length.
constexpr uint32_t PASS_CODE = 0x1 << 4 | 4;        // 0001
constexpr uint32_t HORIZONTAL_CODE = 0x1 << 4 | 3;  // 001
// Indexed by a1 - b1 + 3 for vertical modes, 7 for pass.
constexpr uint32_t PASS_OR_VERTICAL_CODES[8] = {
    0x2 << 4 | 7,  // 0000010  a1 = b1 - 3
    0x2 << 4 | 6,  // 000010
    0x2 << 4 | 3,  // 010
    0x1 << 4 | 1,  // 1        a1 = b1
    0x3 << 4 | 3,  // 011
    0x3 << 4 | 6,  // 000011
    0x3 << 4 | 7,  // 0000011  a1 = b1 + 3
    PASS_CODE,
};

// The same codes at the top of a word, and their lengths.
struct TopCodes {
    uint64_t top[8];
    uint32_t length[8];
};

constexpr TopCodes makeTopCodes()
{
    TopCodes codes{};
    for (uint32_t i = 0; i < 8; i++) {
        uint32_t length = PASS_OR_VERTICAL_CODES[i] & 15;
        codes.top[i] = uint64_t(PASS_OR_VERTICAL_CODES[i] >> 4) << (64 - length);
        codes.length[i] = length;
    }
    return codes;
}

constexpr TopCodes PASS_OR_VERTICAL_TOP = makeTopCodes();

// Bytes past the block's end that a writer may touch: a whole word is
// stored at every code, though only the bytes it completed count as used.
constexpr uint32_t BLOCK_SLACK = 8;

// Output bits of one call, as locals. Every code is followed by one 8-byte
// store and `at` moves over the whole bytes; no branch depends on the code
// lengths. Only the hand-over of a full block takes the state apart (by
// value), so the compiler keeps it in registers across a row.
struct Writer {
    uint64_t bits;   // pending bits, first in bit 63
    uint32_t count;  // below 8 between codes
    uint8_t* at;     // where the pending bits go, before `full` between codes
    uint8_t* full;   // the block's end
    T6Encoder* enc;  // its status takes a failed hand-over
};

// Once the sink has failed, the rest of the output is dropped.
[[gnu::noinline]] void sendBlock(T6Encoder* enc, uint32_t size)
{
    if (enc->status == T6_OK && size != 0 && enc->sink(enc->sinkContext, enc->block, size) != 1) {
        enc->status = T6_ERROR_SINK;
    }
}

// Hands over a full block; the few bytes stored past it start the next.
[[gnu::cold, gnu::noinline]] Writer handOver(Writer w)
{
    sendBlock(w.enc, T6_SINK_BLOCK);
    size_t past = size_t(w.at - w.full);
    memmove(w.enc->block, w.full, past);
    w.at = w.enc->block + past;
    return w;
}

// Stores the bits held, moves past their whole bytes, and hands a full
// block over. Always inlined: left to itself, GCC splits the hand-over off
// into a function that takes the writer's address, and the writer then goes
// to and from the stack at every code (5-10 % of a text page's coding).
[[gnu::always_inline]] inline void advance(Writer& w)
{
    store64(w.at, w.bits);
    w.at += w.count >> 3;
    w.bits <<= w.count & ~7u;
    w.count &= 7;
    if (w.at >= w.full) [[unlikely]] {
        w = handOver(w);
    }
}

// Takes a code of `length` (1..32) bits.
inline void putBits(Writer& w, uint32_t code, uint32_t length)
{
    w.count += length;
    w.bits |= uint64_t(code) << (64 - w.count);
    advance(w);
}

// Takes a code already at the top of a word, the first bit in bit 63: one
// shift fewer on the chain through `bits` than putBits, which dense rows
// show; sparse rows showed no gain from it for their run codes.
inline void putTop(Writer& w, uint64_t top, uint32_t length)
{
    w.bits |= top >> w.count;
    w.count += length;
    advance(w);
}

// Takes a code written as code << 4 | length.
inline void putCode(Writer& w, uint32_t entry)
{
    putBits(w, entry >> 4, entry & 15);
}

// A run as T.4 codes it: 2560 make-ups while 2624 or more remain, one make-up
// for the multiple of 64 left, then the terminating code. Always inlined:
// called out of line, it takes the writer's address, which puts the writer
// in memory around every horizontal mode (5 % of the time on every page).
[[gnu::always_inline]] inline void putRun(Writer& w, const EncodeTable& table, uint32_t run)
{
    if (run >= 64) [[unlikely]] {
        while (run >= 2624) {
            putCode(w, table.entry[63 + 2560 / 64]);
            run -= 2560;
        }
        putCode(w, table.entry[63 + run / 64]);
        run &= 63;
    }
    putCode(w, table.entry[run]);
}

// Set bits of a word, without the popcnt instruction that generic x86-64
// builds do not assume.
inline uint32_t bitCount(uint64_t v)
{
    v -= (v >> 1) & 0x5555555555555555u;
    v = (v & 0x3333333333333333u) + ((v >> 2) & 0x3333333333333333u);
    v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<uint32_t>((v * 0x0101010101010101u) >> 56);
}

// Appends the changes in one word of pixels; `before` is the pixel before
// the word (0 or 1) and `valid` marks the pixels inside the row. `Dense`
// takes the lowest bit, the last change, first: clearing it is one step,
// where the highest takes a count, a shift and a mask, and that step is the
// chain that bounds dense rows; the count of bits it needs first costs more
// than it saves on words with a change or two.
template <bool Dense>
inline uint32_t takeChanges(uint64_t pixels, uint64_t before, uint64_t valid, uint32_t base,
                            uint32_t* changes, uint32_t count)
{
    uint64_t differ = (pixels ^ (pixels >> 1 | before << 63)) & valid;
    if constexpr (Dense) {
        uint32_t total = count + bitCount(differ);
        uint32_t* at = changes + total;
        while (differ != 0) {
            *--at = base + 63 - static_cast<uint32_t>(__builtin_ctzll(differ));
            differ &= differ - 1;
        }
        return total;
    } else {
        while (differ != 0) {
            uint32_t at = leadingZeros(differ);
            changes[count++] = base + at;
            differ ^= (uint64_t(1) << 63) >> at;
        }
        return count;
    }
}

// The first word at or after `w` (below `words`, in steps of four) holding a
// pixel that is not `colour` (0 or all ones), skipping stretches without
// changes, common on pages: this scan is most of the time a blank row takes.
// 0 and all ones read the same either way round, so there is no byte swap.
inline uint32_t skipSameColour(const uint8_t* row, uint32_t w, uint32_t words, uint64_t colour)
{
#if defined(__SSE2__)
    __m128i fill = _mm_set1_epi32(static_cast<int>(colour));
    while (w + 4 <= words) {
        __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * w));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(row + 8 * w + 16));
        __m128i same = _mm_and_si128(_mm_cmpeq_epi8(a, fill), _mm_cmpeq_epi8(b, fill));
        if (_mm_movemask_epi8(same) != 0xFFFF) {
            break;
        }
        w += 4;
    }
#else
    while (w + 4 <= words) {
        uint64_t v[4];
        memcpy(v, row + 8 * w, sizeof v);
        if (((v[0] ^ colour) | (v[1] ^ colour) | (v[2] ^ colour) | (v[3] ^ colour)) != 0) {
            break;
        }
        w += 4;
    }
#endif
    return w;
}

// Changing elements of a packed row: the positions where the colour differs
// from the pixel before (pixel -1 counting as white). Pad bits are ignored.
template <bool Dense>
uint32_t findChanges(const uint8_t* row, uint32_t width, uint32_t* changes)
{
    uint32_t count = 0;
    uint64_t last = 0;  // the last pixel seen, 0 or 1
    uint32_t words = width / 64;
    for (uint32_t w = skipSameColour(row, 0, words, 0); w < words;) {
        uint64_t pixels = load64(row + 8 * w);
        count = takeChanges<Dense>(pixels, last, ~uint64_t(0), 64 * w, changes, count);
        last = pixels & 1;
        w = skipSameColour(row, w + 1, words, 0 - last);
    }
    uint32_t rest = width % 64;
    if (rest != 0) {
        uint64_t pixels = loadPartial(row + 8 * words, (rest + 7) / 8);
        count = takeChanges<Dense>(pixels, last, topBits(rest), 64 * words, changes, count);
    }
    return count;
}

// All ones when x < y, else 0: the sign of the difference, which positions
// (at most T6_MAX_WIDTH + 3) leave room for.
inline uint32_t lessMask(uint32_t x, uint32_t y)
{
    return static_cast<uint32_t>(static_cast<int32_t>(x - y) >> 31);
}

// Codes one row's elements against the reference row's, as T.6 chooses
// modes. After a pass or vertical mode, nearly all of a page's codes, b1 lies
// at most one step past a known start, so it is picked from the elements
// already loaded: b0, b1 and b2. `Masked` codes those two modes without a
// branch on which of them it is, the better choice where the choice is close
// to a coin toss (dense rows, noise); elsewhere the branches predict well and
// cost less than the longer chain of dependent steps. Masks stand where the
// compiler would turn conditional moves back into branches.
// Not inlined: on its own the compiler keeps the loop's state in registers.
template <bool Masked>
[[gnu::noinline]] Writer codeRow(Writer w, uint32_t width, const uint32_t* reference, const uint32_t* coding)
{
    uint32_t a0 = 0;
    const uint32_t* a = coding + FIRST_CHANGE;     // at a1; its parity tells the colour at a0
    const uint32_t* b = reference + FIRST_CHANGE;  // at b1; b[-1] is b0, 0 before the first
    for (;;) {
        uint32_t a1 = a[0], b0 = b[-1], b1 = b[0], b2 = b[1];
        uint32_t offset = a1 + 3 - b1;  // a vertical mode's, when at most 6
        bool pass = b2 < a1;
        bool horizontal;
        if constexpr (Masked) {
            // One test, where the compiler would split the two into branches.
            uint32_t far = lessMask(b1 + 3, a1) | lessMask(a1 + 3, b1);
            horizontal = (far & ~lessMask(b2, a1)) != 0;
        } else {
            horizontal = !pass && offset > 6;
        }
        if (horizontal) {
            uint32_t a2 = a[1];
            bool black = ((a - coding - FIRST_CHANGE) & 1) != 0;
            putCode(w, HORIZONTAL_CODE);
            putRun(w, black ? BLACK_ENCODE : WHITE_ENCODE, a1 - a0);
            putRun(w, black ? WHITE_ENCODE : BLACK_ENCODE, a2 - a1);
            a0 = a2;
            a += 2;
            if (a0 >= width) {
                break;
            }
            b = reference + findB1(reference, uint32_t(b - reference), a0);
            continue;
        }
        // Pass: the element after b2 lies right of it, with b1's parity.
        // Vertical with a1 left of b1: b0 if it lies right of a1, else the
        // one after b1. Vertical with a1 at or right of b1: b2, or the one
        // after it when a1 is on b2.
        if constexpr (Masked) {
            // A pass has a1 right of b2, so right of b1. Right of b1 the step
            // is 1, 2 on a pass, 3 with a1 on b2; left of it, -1 or 1. Each
            // from compares made side by side: the step is the loop's chain.
            uint32_t passMask = lessMask(b2, a1);
            uint32_t stepLeft = 1u + 2u * lessMask(a1, b0);
            uint32_t stepRight = 2u + lessMask(a1, b2) + uint32_t(b2 == a1);
            uint32_t step = stepRight ^ ((stepRight ^ stepLeft) & lessMask(a1, b1));
            uint32_t mode = offset ^ ((offset ^ 7) & passMask);
            putTop(w, PASS_OR_VERTICAL_TOP.top[mode], PASS_OR_VERTICAL_TOP.length[mode]);
            b += int32_t(step);
            a += 1u + passMask;
            a0 = a1 ^ ((a1 ^ b2) & passMask);
        } else if (pass) {
            putCode(w, PASS_CODE);
            b += 2;
            a0 = b2;
        } else {
            putCode(w, PASS_OR_VERTICAL_CODES[offset]);
            if (a1 < b1) {
                b += b0 > a1 ? -1 : 1;
            } else {
                b += b2 > a1 ? 1 : 3;
            }
            a++;
            a0 = a1;
        }
        if (a0 >= width) {
            break;
        }
    }
    return w;
}

// Rows whose runs average under this many pixels are coded masked.
constexpr uint32_t MASKED_RUN = 4;
// Rows below one whose runs average under this many pixels are scanned dense.
constexpr uint32_t DENSE_SCAN_RUN = 16;

Writer openWriter(T6Encoder* enc)
{
    return Writer{enc->bits, enc->bitCount, enc->block + enc->blockUsed, enc->block + T6_SINK_BLOCK, enc};
}

int32_t closeWriter(T6Encoder* enc, const Writer& w)
{
    enc->bits = w.bits;
    enc->bitCount = w.count;
    enc->blockUsed = static_cast<uint32_t>(w.at - enc->block);
    return enc->status;
}

}  // namespace

extern "C" {

uint64_t t6EncoderWorkspaceSize(int64_t width)
{
    if (width < 0 || width > T6_MAX_WIDTH) {
        return 0;
    }
    return T6_SINK_BLOCK + BLOCK_SLACK + 2 * arrayEntries(width) * sizeof(uint32_t);
}

int32_t t6EncoderInit(T6Encoder* enc, int64_t width, void* workspace, uint64_t size, T6Sink sink,
                      void* sinkContext)
{
    uint64_t needed = t6EncoderWorkspaceSize(width);
    bool aligned = (reinterpret_cast<uintptr_t>(workspace) & (alignof(uint32_t) - 1)) == 0;
    *enc = T6Encoder{};
    if (needed == 0 || workspace == nullptr || !aligned || size < needed || sink == nullptr) {
        enc->status = T6_ERROR_ARGUMENT;
        return enc->status;
    }
    uint8_t* bytes = static_cast<uint8_t*>(workspace);
    uint32_t* arrays = reinterpret_cast<uint32_t*>(bytes + T6_SINK_BLOCK + BLOCK_SLACK);
    uint32_t entries = static_cast<uint32_t>(arrayEntries(width));
    enc->width = static_cast<uint32_t>(width);
    enc->block = bytes;
    enc->reference = arrays;
    enc->coding = arrays + entries;
    enc->coding[0] = 0;
    enc->sink = sink;
    enc->sinkContext = sinkContext;
    // The first row is coded against an imaginary white row.
    makeReference(enc->reference, 0, enc->width);
    enc->status = T6_OK;
    return T6_OK;
}

int32_t t6EncodeRow(T6Encoder* enc, const uint8_t* row)
{
    if (enc->status != T6_OK) {
        return enc->status == T6_DONE ? T6_ERROR_ENDED : enc->status;
    }
    // Rows look like the row above: its count says which way to scan.
    uint32_t* changes = enc->coding + FIRST_CHANGE;
    uint32_t count = uint64_t(enc->referenceCount) * DENSE_SCAN_RUN > enc->width
                         ? findChanges<true>(row, enc->width, changes)
                         : findChanges<false>(row, enc->width, changes);
    makeReference(enc->coding, count, enc->width);
    Writer w = openWriter(enc);
    if (count == 0 && enc->referenceCount == 0) {
        // A blank row under a blank row, most of a sparse page: one vertical
        // code, a1 on b1 at the width. Coded here, the writer's state stays
        // in registers rather than going to and from codeRow through memory.
        putCode(w, PASS_OR_VERTICAL_CODES[3]);
    } else if (uint64_t(count) * MASKED_RUN > enc->width) {
        w = codeRow<true>(w, enc->width, enc->reference, enc->coding);
    } else {
        w = codeRow<false>(w, enc->width, enc->reference, enc->coding);
    }
    uint32_t* done = enc->coding;
    enc->coding = enc->reference;
    enc->reference = done;
    enc->referenceCount = count;
    return closeWriter(enc, w);
}

int32_t t6EncodeEnd(T6Encoder* enc)
{
    if (enc->status != T6_OK) {
        return enc->status == T6_DONE ? T6_ERROR_ENDED : enc->status;
    }
    Writer w = openWriter(enc);
    putCode(w, EOL_CODE << 4 | EOL_BITS);
    putCode(w, EOL_CODE << 4 | EOL_BITS);
    // The last bits, zero padded, are already in the byte at `at`.
    w.at += w.count != 0 ? 1 : 0;
    w.bits = 0;
    w.count = 0;
    sendBlock(enc, static_cast<uint32_t>(w.at - enc->block));
    w.at = enc->block;
    closeWriter(enc, w);
    if (enc->status == T6_OK) {
        enc->status = T6_DONE;
        return T6_OK;
    }
    return enc->status;
}
}
