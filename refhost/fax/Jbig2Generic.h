// What the generic region encoder and decoder share: each template's
// neighbourhood as three stretches of pixels (see Jbig2Codec.h), the context
// number built from them in T.88's bit order (so that the typical-prediction
// context, fixed by T.88 in that order, shares its statistics with the pixel
// context of the same number, as other decoders expect), and the row buffers.
#ifndef RLFILTER_REFHOST_FAX_JBIG2GENERIC_H
#define RLFILTER_REFHOST_FAX_JBIG2GENERIC_H

#include <stdint.h>
#include <string.h>

#include "Jbig2Codec.h"

namespace jbig2 {

// Pixels x+lo..x+hi of the rows above; x-n0..x-1 of the current row.
template <uint32_t Template>
struct Geometry;

template <>
struct Geometry<0> {
    static constexpr int lo2 = -2, hi2 = 2, lo1 = -3, hi1 = 3, n0 = 4;
    static constexpr uint32_t contexts = 1u << 16, sltp = 0x9B25;
};
template <>
struct Geometry<1> {
    static constexpr int lo2 = -1, hi2 = 2, lo1 = -2, hi1 = 3, n0 = 3;
    static constexpr uint32_t contexts = 1u << 13, sltp = 0x0795;
};
template <>
struct Geometry<2> {
    static constexpr int lo2 = -1, hi2 = 1, lo1 = -2, hi1 = 2, n0 = 2;
    static constexpr uint32_t contexts = 1u << 10, sltp = 0x00E5;
};
// No row y-2: its stretch is empty.
template <>
struct Geometry<3> {
    static constexpr int lo2 = 0, hi2 = -1, lo1 = -3, hi1 = 2, n0 = 4;
    static constexpr uint32_t contexts = 1u << 10, sltp = 0x0195;
};

// A row's bits around byte j: pixel 8j + p at bit 15 - p, the byte before
// and the one after included (the buffers' margins make both exist).
inline uint32_t around(const uint8_t* row, uint32_t j)
{
    const uint8_t* at = row + j;
    return uint32_t(at[-1]) << 16 | uint32_t(at[0]) << 8 | at[1];
}

// The current row's byte j - 1 and j: pixel 8j + p at bit 7 - p.
inline uint32_t leftOf(const uint8_t* row, uint32_t j)
{
    const uint8_t* at = row + j;
    return uint32_t(at[-1]) << 8 | at[0];
}

// The context of pixel 8j + p from the rows' bits around byte j (`now`: the
// current row's byte j - 1 and j, pixel 8j + p at bit 7 - p, bits from p on
// unused).
template <uint32_t Template>
inline uint32_t contextAt(uint32_t r2, uint32_t r1, uint32_t now, uint32_t p)
{
    using G = Geometry<Template>;
    constexpr int n1 = G::hi1 - G::lo1 + 1, n2 = G::hi2 - G::lo2 + 1;
    uint32_t c = (now >> (8 - p)) & ((1u << G::n0) - 1);
    c |= ((r1 >> (15 - G::hi1 - p)) & ((1u << n1) - 1)) << G::n0;
    if constexpr (n2 > 0) {
        c |= ((r2 >> (15 - G::hi2 - p)) & ((1u << n2) - 1)) << (G::n0 + n1);
    }
    return c;
}

inline uint32_t contextCount(uint32_t gbTemplate)
{
    static constexpr uint32_t counts[4] = {Geometry<0>::contexts, Geometry<1>::contexts,
                                           Geometry<2>::contexts, Geometry<3>::contexts};
    return counts[gbTemplate];
}

// The typical-prediction decision's context.
inline uint32_t sltpContext(uint32_t gbTemplate)
{
    static constexpr uint32_t contexts[4] = {Geometry<0>::sltp, Geometry<1>::sltp, Geometry<2>::sltp,
                                             Geometry<3>::sltp};
    return contexts[gbTemplate];
}

inline uint32_t rowBytes(uint32_t width)
{
    return (width + 7) / 8;
}

// Each row buffer: one zero byte before the row and one after.
inline uint64_t rowsSize(uint32_t width)
{
    return 3 * (uint64_t(rowBytes(width)) + 2);
}

inline Jbig2Rows placeRows(uint8_t* at, uint32_t width)
{
    uint32_t stride = rowBytes(width) + 2;
    memset(at, 0, 3 * size_t(stride));
    return Jbig2Rows{at + 1, at + stride + 1, at + 2 * stride + 1, rowBytes(width)};
}

// The current row becomes the one above; the oldest, cleared, the current.
inline void nextRow(Jbig2Rows* rows)
{
    uint8_t* oldest = rows->above2;
    rows->above2 = rows->above1;
    rows->above1 = rows->current;
    rows->current = oldest;
    memset(oldest, 0, rows->bytes);
}

// A width and template the coders take; their workspace's size, 0 if not.
inline uint64_t workspaceSize(int64_t width, uint32_t gbTemplate, uint64_t extra)
{
    if (width < 0 || width > JBIG2_MAX_WIDTH || gbTemplate > 3) {
        return 0;
    }
    return contextCount(gbTemplate) + rowsSize(static_cast<uint32_t>(width)) + extra;
}

}  // namespace jbig2

#endif
