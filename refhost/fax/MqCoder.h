// MqCoder: the MQ adaptive binary arithmetic coder of ITU-T T.88 (JBIG2),
// Annex E, in its software conventions (the decoder's C register inverted).
//
// A context is one byte of state: its probability estimate's index in the
// 47-entry table (bits 1..6) and its more probable symbol (bit 0). Every
// context starts at 0 (index 0, more probable symbol 0). The coder holds no
// table of contexts itself: its user keeps as many as its model needs.
//
// Encoder: mqEncoderInit, then mqEncode for each decision, then mqEncoderFlush,
// which ends the data with the marker 0xFF 0xAC. Bytes go to `block` (the
// caller's, `capacity` bytes); a full block is handed to `sink`, which
// returns 1 when it took every byte. A failed hand-over sets `failed` and
// drops the rest.
//
// The encoder's steps are always inlined: out of line, each takes the
// encoder's address, which keeps its registers in memory around every
// decision (a quarter of a dense page's time).
//
// Decoder: bytes come from a source the decoder's user provides (next and
// peek), since only it knows how its input is cut; mqDecode takes at most two
// bytes from it per decision, so a user that has two bytes ready (or has seen
// the marker) never runs dry inside a decision. After the marker no byte is
// taken: the coder reads 1 bits from then on, as T.88 has it.
#ifndef RLFILTER_REFHOST_FAX_MQCODER_H
#define RLFILTER_REFHOST_FAX_MQCODER_H

#include <stddef.h>
#include <stdint.h>

namespace mq {

struct QeEntry {
    uint16_t qe;
    uint8_t nextMps;  // index after a more probable symbol that renormalised
    uint8_t nextLps;  // index after a less probable symbol
    uint8_t swap;     // 1: a less probable symbol swaps the more probable one
};

// Table E.1.
inline constexpr QeEntry QE_TABLE[47] = {
    {0x5601, 1, 1, 1},   {0x3401, 2, 6, 0},   {0x1801, 3, 9, 0},   {0x0AC1, 4, 12, 0},  {0x0521, 5, 29, 0},
    {0x0221, 38, 33, 0}, {0x5601, 7, 6, 1},   {0x5401, 8, 14, 0},  {0x4801, 9, 14, 0},  {0x3801, 10, 14, 0},
    {0x3001, 11, 17, 0}, {0x2401, 12, 18, 0}, {0x1C01, 13, 20, 0}, {0x1601, 29, 21, 0}, {0x5601, 15, 14, 1},
    {0x5401, 16, 14, 0}, {0x5101, 17, 15, 0}, {0x4801, 18, 16, 0}, {0x3801, 19, 17, 0}, {0x3401, 20, 18, 0},
    {0x3001, 21, 19, 0}, {0x2801, 22, 19, 0}, {0x2401, 23, 20, 0}, {0x2201, 24, 21, 0}, {0x1C01, 25, 22, 0},
    {0x1801, 26, 23, 0}, {0x1601, 27, 24, 0}, {0x1401, 28, 25, 0}, {0x1201, 29, 26, 0}, {0x1101, 30, 27, 0},
    {0x0AC1, 31, 28, 0}, {0x09C1, 32, 29, 0}, {0x08A1, 33, 30, 0}, {0x0521, 34, 31, 0}, {0x0441, 35, 32, 0},
    {0x02A1, 36, 33, 0}, {0x0221, 37, 34, 0}, {0x0141, 38, 35, 0}, {0x0111, 39, 36, 0}, {0x0085, 40, 37, 0},
    {0x0049, 41, 38, 0}, {0x0025, 42, 39, 0}, {0x0015, 43, 40, 0}, {0x0009, 44, 41, 0}, {0x0005, 45, 42, 0},
    {0x0001, 45, 43, 0}, {0x5601, 46, 46, 0},
};

typedef int32_t (*Sink)(void* context, const uint8_t* data, size_t size);

struct Encoder {
    uint32_t a;
    uint32_t c;
    uint32_t ct;
    uint32_t b;      // the byte at BP, not yet written (none before the first)
    uint32_t haveB;  // 0 until the first byte exists
    uint8_t* block;
    uint32_t used;
    uint32_t capacity;
    uint32_t failed;
    Sink sink;
    void* sinkContext;
};

inline void mqEncoderInit(Encoder* e, uint8_t* block, uint32_t capacity, Sink sink, void* sinkContext)
{
    *e = Encoder{0x8000, 0, 12, 0, 0, block, 0, capacity, 0, sink, sinkContext};
}

// Hands a block over: 1 when the sink failed. Cold, once per block; its
// arguments go by value so that an encoder held in locals stays in registers.
[[gnu::noinline]] inline uint32_t mqHandOver(Sink sink, void* sinkContext, const uint8_t* block,
                                             uint32_t used)
{
    return used != 0 && sink(sinkContext, block, used) != 1 ? 1 : 0;
}

inline void mqSendBlock(Encoder* e)
{
    if (e->failed == 0) {
        e->failed = mqHandOver(e->sink, e->sinkContext, e->block, e->used);
    }
    e->used = 0;
}

// BP = BP + 1: the byte at BP is final.
[[gnu::always_inline]] inline void mqPushByte(Encoder* e, uint32_t next)
{
    if (e->haveB) {
        if (e->used == e->capacity) [[unlikely]] {
            mqSendBlock(e);
        }
        e->block[e->used++] = static_cast<uint8_t>(e->b);
    }
    e->b = next;
    e->haveB = 1;
}

// BYTEOUT, Figure E.8: after 0xFF only 7 bits go into a byte (bit stuffing),
// so no carry reaches a written 0xFF and no marker appears in the data.
[[gnu::always_inline]] inline void mqByteOut(Encoder* e)
{
    if (e->b == 0xFF && e->haveB) {
        mqPushByte(e, e->c >> 20);
        e->c &= 0xFFFFF;
        e->ct = 7;
        return;
    }
    if (e->c >= 0x8000000) {
        e->b++;  // the carry
        if (e->b == 0xFF) {
            e->c &= 0x7FFFFFF;
            mqPushByte(e, e->c >> 20);
            e->c &= 0xFFFFF;
            e->ct = 7;
            return;
        }
    }
    mqPushByte(e, e->c >> 19);
    e->c &= 0x7FFFF;
    e->ct = 8;
}

// RENORME, Figure E.8: A doubled until it reaches 0x8000, a byte out each
// time CT runs down. The doublings are counted at once (a less probable
// symbol takes several, and on dense pages that loop was a tenth of the
// time); a byte goes out where the one-at-a-time loop would put it.
[[gnu::always_inline]] inline void mqRenormE(Encoder* e)
{
    uint32_t shifts = static_cast<uint32_t>(__builtin_clz(e->a)) - 16;
    while (shifts >= e->ct) {
        e->a <<= e->ct;
        e->c <<= e->ct;
        shifts -= e->ct;
        mqByteOut(e);
    }
    e->a <<= shifts;
    e->c <<= shifts;
    e->ct -= shifts;
}

// ENCODE, CODEMPS and CODELPS (Figures E.3 to E.7).
[[gnu::always_inline]] inline void mqEncode(Encoder* e, uint8_t* context, uint32_t bit)
{
    uint32_t state = *context;
    const QeEntry& q = QE_TABLE[state >> 1];
    e->a -= q.qe;
    if (bit == (state & 1)) {
        if ((e->a & 0x8000) != 0) {
            e->c += q.qe;
            return;
        }
        if (e->a < q.qe) {
            e->a = q.qe;
        } else {
            e->c += q.qe;
        }
        *context = static_cast<uint8_t>(q.nextMps << 1 | (state & 1));
    } else {
        if (e->a < q.qe) {
            e->c += q.qe;
        } else {
            e->a = q.qe;
        }
        *context = static_cast<uint8_t>(q.nextLps << 1 | ((state & 1) ^ q.swap));
    }
    mqRenormE(e);
}

// `count` decisions of the more probable symbol 0 in one context: those that
// renormalise nothing only move A and C (C + A stays), so they go at once.
inline void mqEncodeZeros(Encoder* e, uint8_t* context, uint32_t count)
{
    while (count != 0) {
        uint32_t state = *context;
        if ((state & 1) != 0) {
            mqEncode(e, context, 0);
            count--;
            continue;
        }
        uint32_t qe = QE_TABLE[state >> 1].qe;
        uint32_t quiet = (e->a - 0x8000) / qe;  // decisions before A drops below 0x8000
        if (quiet >= count) {
            e->a -= count * qe;
            e->c += count * qe;
            return;
        }
        e->a -= quiet * qe;
        e->c += quiet * qe;
        mqEncode(e, context, 0);
        count -= quiet + 1;
    }
}

// FLUSH and SETBITS (Figures E.11, E.12), then the marker 0xFF 0xAC, and the
// block handed over.
inline void mqEncoderFlush(Encoder* e)
{
    uint32_t top = e->c + e->a;
    e->c |= 0xFFFF;
    if (e->c >= top) {
        e->c -= 0x8000;
    }
    e->c <<= e->ct;
    mqByteOut(e);
    e->c <<= e->ct;
    mqByteOut(e);
    if (e->b != 0xFF) {
        mqPushByte(e, 0xFF);
    }
    mqPushByte(e, 0xAC);
    mqPushByte(e, 0);  // writes the 0xAC; the 0 is never written
    mqSendBlock(e);
}

struct Decoder {
    uint32_t a;
    uint32_t c;
    uint32_t ct;
    uint32_t b;       // the last byte taken
    uint32_t marker;  // 1 once a marker was met: nothing more is taken
};

// BYTEIN, Figure E.19. Source: uint32_t next() takes a byte, peek() shows it.
template <typename Source>
inline void mqByteIn(Decoder* d, Source& in)
{
    if (d->marker) {
        d->ct = 8;
        return;
    }
    if (d->b == 0xFF) {
        if (in.peek() > 0x8F) {
            d->marker = 1;
            d->ct = 8;
            return;
        }
        d->b = in.next();
        d->c += 0xFE00 - (d->b << 9);
        d->ct = 7;
        return;
    }
    d->b = in.next();
    d->c += 0xFF00 - (d->b << 8);
    d->ct = 8;
}

// INITDEC, Figure E.20: takes two bytes (or one and the marker after it).
template <typename Source>
inline void mqDecoderInit(Decoder* d, Source& in)
{
    *d = Decoder{0, 0, 0, 0, 0};
    d->b = in.next();
    d->c = (d->b ^ 0xFF) << 16;
    mqByteIn(d, in);
    d->c <<= 7;
    d->ct -= 7;
    d->a = 0x8000;
}

template <typename Source>
inline void mqRenormD(Decoder* d, Source& in)
{
    do {
        if (d->ct == 0) {
            mqByteIn(d, in);
        }
        d->a <<= 1;
        d->c <<= 1;
        d->ct--;
    } while ((d->a & 0x8000) == 0);
}

// DECODE with MPS_EXCHANGE and LPS_EXCHANGE (Figures E.15 to E.17).
template <typename Source>
inline uint32_t mqDecode(Decoder* d, uint8_t* context, Source& in)
{
    uint32_t state = *context;
    const QeEntry& q = QE_TABLE[state >> 1];
    uint32_t mps = state & 1;
    uint32_t bit;
    d->a -= q.qe;
    if ((d->c >> 16) < d->a) {
        if ((d->a & 0x8000) != 0) {
            return mps;
        }
        if (d->a < q.qe) {
            bit = mps ^ 1;
            *context = static_cast<uint8_t>(q.nextLps << 1 | (mps ^ q.swap));
        } else {
            bit = mps;
            *context = static_cast<uint8_t>(q.nextMps << 1 | mps);
        }
    } else {
        d->c -= d->a << 16;
        if (d->a < q.qe) {
            bit = mps;
            *context = static_cast<uint8_t>(q.nextMps << 1 | mps);
        } else {
            bit = mps ^ 1;
            *context = static_cast<uint8_t>(q.nextLps << 1 | (mps ^ q.swap));
        }
        d->a = q.qe;
    }
    mqRenormD(d, in);
    return bit;
}

}  // namespace mq

#endif
