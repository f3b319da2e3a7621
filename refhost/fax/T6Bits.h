// Word-at-a-time helpers shared by the T.6 decoder and encoder. Rows and
// coded data are both most-significant-bit first, so a big-endian 64-bit load
// puts pixel (or bit) 0 of the 8 bytes in bit 63.
#ifndef RLFILTER_REFHOST_FAX_T6BITS_H
#define RLFILTER_REFHOST_FAX_T6BITS_H

#include <stdint.h>
#include <string.h>

namespace t6 {

inline uint64_t load64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

inline void store64(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof v);
}

inline void store32(uint8_t* p, uint32_t v)
{
    v = __builtin_bswap32(v);
    memcpy(p, &v, sizeof v);
}

// A word whose top n bits are set, n in 0..63.
inline uint64_t topBits(uint32_t n)
{
    return (~uint64_t(0) << 1) << (63 - n);
}

// Leading zeros of a non-zero word.
inline uint32_t leadingZeros(uint64_t v)
{
    return static_cast<uint32_t>(__builtin_clzll(v));
}

// The first `n` (1..7) bytes at p as the top of a word, the rest zero.
inline uint64_t loadPartial(const uint8_t* p, uint32_t n)
{
    uint64_t v = 0;
    for (uint32_t i = 0; i < n; i++) {
        v |= uint64_t(p[i]) << (56 - 8 * i);
    }
    return v;
}

// Changing elements live in arrays of width + ARRAY_SLACK entries. Index 0
// holds no change: in a reference row it holds 0, where a search for b1 may
// start (one before the old b1 at index FIRST_CHANGE) and which it at once
// steps over; in a row being decoded, GUARD, which no change equals. From
// FIRST_CHANGE on come up to width + 1 rising positions in 0..width, then
// SENTINELS copies of the width. Steps along a reference row reach b2 at most
// two past the first sentinel, so three of them would do; the decoder's
// search for b1 looks two past a start at most one past the first sentinel,
// so it needs a fourth. The decoder copies runs of changes COPY_BLOCK at a
// time, so an array has room for one more block past the sentinels, which
// such a copy may read or write. Before a decoded row becomes a reference,
// the decoder may put two GUARD marks where its sentinels will go.
inline constexpr uint32_t FIRST_CHANGE = 1;
inline constexpr uint32_t SENTINELS = 4;
inline constexpr uint32_t COPY_BLOCK = 16;
inline constexpr uint32_t ARRAY_SLACK = FIRST_CHANGE + SENTINELS + COPY_BLOCK;

// Entries of one changing-element array for rows of `width` pixels.
inline uint64_t arrayEntries(int64_t width)
{
    return uint64_t(width) + ARRAY_SLACK;
}
inline constexpr uint32_t GUARD = 0xFFFFFFFFu;

// Readies an array holding `count` changes as a reference row.
inline void makeReference(uint32_t* elements, uint32_t count, uint32_t width)
{
    elements[0] = 0;
    for (uint32_t i = 0; i < SENTINELS; i++) {
        elements[FIRST_CHANGE + count + i] = width;
    }
}

// The one step along a reference row: the index of b1 for coding position
// a0, the first changing element right of a0 whose index has the parity of
// `from` (changes to black sit at odd indexes, so the parity says which
// colour b1 changes to). The search needs a0 < width: the sentinels, which
// hold the width, then stop it. a0 never moves left, so every search starts
// where the last one ended (or one before it, when the colour has flipped).
inline uint32_t findB1(const uint32_t* reference, uint32_t from, uint32_t a0)
{
    while (reference[from] <= a0) {
        from += 2;
    }
    return from;
}

// Where the search for b1 starts after a0 moved to a1 and the colour flipped:
// the element before the old b1 has the new parity and may lie right of a1
// (before the first change, index 0 holds 0, so no branch is needed).
inline uint32_t flippedB1Start(uint32_t b1Index)
{
    return b1Index - 1;
}

}  // namespace t6

#endif
