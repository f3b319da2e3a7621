#include "filter/Common/RleTools.h"

#include <string.h>

#include "host/Services.h"
#include "host/Status.h"

namespace {

const char16_t* const TAG = u".\\Common\\RleTools";

// --- Decoding ---------------------------------------------------------------

uint64_t loadBigEndian64(const uint8_t* p)
{
    uint64_t v;
    memcpy(&v, p, sizeof v);
    return __builtin_bswap64(v);
}

void storeBigEndian64(uint8_t* p, uint64_t v)
{
    v = __builtin_bswap64(v);
    memcpy(p, &v, sizeof v);
}

// ORs a mask (pixel 0 of the word in its most significant bit) into the
// index-th 8-byte word of a row.
inline void orWord(uint8_t* row, uint32_t index, uint64_t mask)
{
    uint8_t* at = row + size_t(index) * 8;
    storeBigEndian64(at, loadBigEndian64(at) | mask);
}

// Sets pixels [start, start + count) of a row to 1; the row is zero where no
// on run has been. Works on whole aligned 8-byte words (the row buffer is
// rounded up to them): unaligned or byte-wise writes into nearby bytes stall
// the next run's read of them, which costs more than the rest of a thin-line
// row. A run of up to 64 pixels touches one word or, rarely, two.
inline void setBits(uint8_t* row, uint32_t start, uint32_t count)
{
    uint32_t word = start >> 6, bit = start & 63;
    if (bit + count <= 64) {
        // count ones without a branch for 0 or 64; the shift is 64 only when
        // there are none
        uint64_t ones = ((uint64_t(1) << (count & 63)) - 1) | (uint64_t(0) - (count >> 6));
        orWord(row, word, ones << ((64 - bit - count) & 63));
        return;
    }
    uint32_t last = (start + count - 1) >> 6;
    orWord(row, word, ~uint64_t(0) >> bit);
    if (last > word + 1) memset(row + size_t(word + 1) * 8, 0xFF, size_t(last - word - 1) * 8);
    orWord(row, last, ~uint64_t(0) << (63 - ((start + count - 1) & 63)));
}

// Masks of the pixels of a 64-pixel word from pixel b on (FROM) and before
// pixel e (BEFORE, e = 1..64), in memory byte order: their AND is a run, with
// neither variable shifts nor byte swaps in the loop.
struct WordMasks {
    uint64_t from[64];
    uint64_t before[65];
};

constexpr uint64_t byteSwapped(uint64_t v)
{
    uint64_t r = 0;
    for (int k = 0; k < 8; k++) r |= ((v >> (8 * k)) & 0xFF) << (56 - 8 * k);
    return r;
}

constexpr WordMasks makeWordMasks()
{
    WordMasks m{};
    for (int b = 0; b < 64; b++) m.from[b] = byteSwapped(~uint64_t(0) >> b);
    for (int e = 1; e <= 64; e++) m.before[e] = byteSwapped(~uint64_t(0) << (64 - e));
    return m;
}

constexpr WordMasks WORD_MASKS = makeWordMasks();

// Paints an on run that lies inside the row. A run inside one word is a
// single OR of two table masks; an empty run mid-word ORs an empty mask, and
// one at pixel 0 of a word wraps round and takes setBits.
inline void paintOnRun(uint8_t* row, uint32_t at, uint32_t count)
{
    uint32_t bit = at & 63;
    if (bit + count - 1 < 64) {
        uint8_t* word = row + size_t(at >> 6) * 8;
        uint64_t v;
        memcpy(&v, word, 8);
        v |= WORD_MASKS.from[bit] & WORD_MASKS.before[bit + count];
        memcpy(word, &v, 8);
    } else {
        setBits(row, at, count);
    }
}

// The decoder's moving parts. decodeRunChunk copies them out of the record
// once, works on the copy (which the compiler keeps in registers: nothing
// takes its address past an inlined helper) and writes it back once.
struct RunCursor {
    uint8_t* row;
    int32_t width;
    int32_t total;  // pixels covered in the current row
    int32_t rowsDone;
    int32_t phase;
    bool nextOn;  // the next run is an on run
};

RunCursor cursorOf(const RunDecoder* d)
{
    return RunCursor{d->row->bytes, d->width, d->runTotal, d->rowsDone, d->phase, !d->lastRunOn};
}

void storeCursor(RunDecoder* d, const RunCursor& c)
{
    d->runTotal = c.total;
    d->rowsDone = c.rowsDone;
    d->phase = c.phase;
    d->lastRunOn = !c.nextOn;
    d->row->byteIndex = c.total >> 3;
    d->row->bitPosition = uint8_t(c.total & 7);
}

uint32_t wordAt(const uint8_t* data, uint32_t at)
{
    uint16_t v;
    memcpy(&v, data + at, 2);  // the stream is little-endian, like every target
    return v;
}

// One row-header word skipped, or the row-end step out of PHASE_RUN.
int32_t nextPhase(int32_t phase, bool headerFlag)
{
    phase++;
    return (!headerFlag || phase > PHASE_ROW_HEADER_LAST) ? int32_t(PHASE_RUN) : phase;
}

// Hands finished row `index` to the host and clears it: DECODE_NEED_MORE
// while rows remain, else the result. It does not see the cursor, so the run
// loop's state stays in registers.
int32_t deliverRow(const RunDecoder* d, int32_t index)
{
    LoadRequest* request = d->request;
    int32_t result = request->rowCallback(request->callbackContext, request->bitmap, d->row->bytes,
                                          rowFlags(index, d->height), index, 1, request->userData);
    if (result != STATUS_OK) return result == DECODE_NEED_MORE ? int32_t(STATUS_BAD_FORMAT) : result;
    memset(d->row->bytes, 0, size_t(d->rowBytes));
    return index + 1 == d->height ? int32_t(STATUS_OK) : int32_t(DECODE_NEED_MORE);
}

// Applies one run, on or off: the one step that moves along a row.
// DECODE_NEED_MORE to go on, else the decoder's result. The run is checked
// against width - total (both within 0..width, or a negative width with total
// 0), so no sum can overflow. Only an off run can end a row.
template <bool On>
inline int32_t applyRun(const RunDecoder* d, RunCursor& c, uint32_t run)
{
    if (__builtin_expect(int64_t(run) > int64_t(c.width) - c.total, 0)) return STATUS_BAD_FORMAT;
    if (On) paintOnRun(c.row, uint32_t(c.total), run);
    c.total += int32_t(run);
    c.nextOn = !On;
    if (On || c.total < c.width) return DECODE_NEED_MORE;
    c.total = 0;
    c.nextOn = false;  // a row starts with an off run
    c.phase = nextPhase(c.phase, d->headerFlag);
    c.rowsDone++;
    return deliverRow(d, c.rowsDone - 1);
}

// Applies one word of the stream: a row-header word or a run.
inline int32_t applyWord(const RunDecoder* d, RunCursor& c, uint32_t word)
{
    if (c.phase != PHASE_RUN) {
        c.phase = nextPhase(c.phase, d->headerFlag);
        return DECODE_NEED_MORE;
    }
    return c.nextOn ? applyRun<true>(d, c, word) : applyRun<false>(d, c, word);
}

// The hot loop: whole (on, off) pairs from byte i on that end inside the row,
// which is all they change. Returns where it stopped; the pair there, if
// any, goes through applyRun. Kept apart, so that its few values stay in
// registers. The sum cannot wrap: at < width <= 2^31 and each run is below
// 2^16.
__attribute__((noinline)) uint32_t paintPairs(uint8_t* row, const uint8_t* data, uint32_t i,
                                              uint32_t byteCount, uint32_t width, int32_t* total)
{
    uint32_t at = uint32_t(*total);
    const uint8_t* p = data + i;
    const uint8_t* last = data + byteCount - 4;  // byteCount >= i + 4 here
    for (; p <= last; p += 4) {
        uint16_t runs[2];
        memcpy(runs, p, 4);  // the stream is little-endian, like every target
        if (at + runs[0] + runs[1] >= width) break;
        paintOnRun(row, at, runs[0]);
        at += uint32_t(runs[0]) + runs[1];
    }
    *total = int32_t(at);
    return uint32_t(p - data);
}

// Whole pairs while the chunk holds them: painted in bulk, the one at a row's
// end (or a damaged one) through applyRun.
inline uint32_t applyPairs(const RunDecoder* d, RunCursor& c, const uint8_t* data, uint32_t i,
                           uint32_t byteCount, int32_t* status)
{
    if (c.width > 0) {
        int32_t total = c.total;
        i = paintPairs(c.row, data, i, byteCount, uint32_t(c.width), &total);
        c.total = total;
    }
    if (i + 3 >= byteCount) return i;
    int32_t s = applyRun<true>(d, c, wordAt(data, i));
    if (s == DECODE_NEED_MORE) s = applyRun<false>(d, c, wordAt(data, i + 2));
    *status = s;
    return i + 4;
}

// --- Encoding ---------------------------------------------------------------

int leadingZeros8(uint32_t byte)
{
    return __builtin_clz(byte) - 24;
}

// The first pixel at or after `pos` whose value is not `colour`, or `width`:
// the partial first byte, then 64-bit words while 8 bytes remain, then bytes.
// Pad bits past the width never count.
uint32_t nextChange(const uint8_t* row, uint32_t pos, uint32_t width, int32_t colour)
{
    const uint32_t rowBytes = (width + 7) / 8;  // width < 2^31, so no wrap
    const uint8_t flip = colour ? 0xFF : 0x00;
    const uint64_t flip64 = colour ? ~uint64_t(0) : 0;
    uint32_t byte = pos >> 3;
    uint32_t found = width;
    uint32_t head = uint8_t((row[byte] ^ flip) << (pos & 7));
    if (head != 0) {
        found = pos + uint32_t(leadingZeros8(head));
    } else {
        for (byte++; byte + 8 <= rowBytes && found == width; byte += 8) {
            uint64_t word = loadBigEndian64(row + byte) ^ flip64;
            if (word != 0) found = byte * 8 + uint32_t(__builtin_clzll(word));
        }
        for (; byte < rowBytes && found == width; byte++) {
            uint32_t v = uint8_t(row[byte] ^ flip);
            if (v != 0) found = byte * 8 + uint32_t(leadingZeros8(v));
        }
    }
    return found < width ? found : width;
}

void putLittleEndian16(uint8_t* p, uint32_t value)
{
    p[0] = uint8_t(value);
    p[1] = uint8_t(value >> 8);
}

int32_t writeRuns(SaveJob* job)
{
    uint32_t bytes = uint32_t(job->runCount) * 2;
    job->runCount = 0;
    return hostWrite(job->outputHandle, job->runBuffer, bytes) == int32_t(bytes)
               ? int32_t(STATUS_OK)
               : int32_t(STATUS_WRITE_FAILED);
}

// Appends one run of at most RUN_MAX, writing the buffer whenever it fills.
int32_t appendRun(SaveJob* job, uint32_t run)
{
    putLittleEndian16(job->runBuffer + 2 * job->runCount, run);
    job->runCount++;
    return job->runCount >= RUN_BUFFER_ENTRIES ? writeRuns(job) : int32_t(STATUS_OK);
}

// A run longer than a 16-bit field goes as pieces of RUN_MAX joined by runs
// of 0 of the other colour, which decode as the same pixels.
int32_t appendLongRun(SaveJob* job, uint32_t run)
{
    for (; run > RUN_MAX; run -= RUN_MAX) {
        int32_t status = appendRun(job, RUN_MAX);
        if (status == STATUS_OK) status = appendRun(job, 0);
        if (status != STATUS_OK) return status;
    }
    return appendRun(job, run);
}

void callRelease(SaveJob* job, SaveRequest* request, uint32_t* word, uint8_t** rowBuffer)
{
    request->releaseCallback(request->bitmap, &job->preparedBitmap, word, rowBuffer, &job->colourRecord);
}

int32_t firstRunColourOf(const uint8_t* colourRecord)
{
    uint32_t sum = uint32_t(colourRecord[8]) + colourRecord[9] + colourRecord[10];
    return sum / 3 < 127 ? 1 : 0;
}

}  // namespace

RowBitBuffer* createRowBitBuffer(int32_t size)
{
    RowBitBuffer* row = static_cast<RowBitBuffer*>(hostAlloc(1, sizeof(RowBitBuffer), __LINE__, TAG));
    if (!row) return nullptr;
    // Whole 8-byte words, for setBits; the host only ever sees `size` bytes.
    uint32_t words = uint32_t((uint64_t(uint32_t(size)) + 7) / 8);
    row->bytes = static_cast<uint8_t*>(hostAlloc(words, 8, __LINE__, TAG));
    if (!row->bytes) {
        hostFree(row, __LINE__, TAG);
        return nullptr;
    }
    hostFill(row->bytes, 0, words * 8);
    row->bitPosition = 0;
    row->byteIndex = 0;
    return row;
}

void destroyRowBitBuffer(RunDecoder* decoder)
{
    RowBitBuffer* row = decoder->row;
    if (!row) return;
    if (row->bytes) {
        hostFree(row->bytes, __LINE__, TAG);
        row->bytes = nullptr;
    }
    hostFree(row, __LINE__, TAG);
    decoder->row = nullptr;
}

int32_t initRunDecoder(RunDecoder* decoder, LoadRequest* request, const RasterHeader& header)
{
    BitmapRecord* bitmap = request->bitmap;
    *decoder = RunDecoder{};
    decoder->request = request;
    decoder->rowBytes = bitmap->bytesPerRow;
    decoder->width = bitmap->width;
    decoder->height = bitmap->height;
    decoder->row = createRowBitBuffer(decoder->rowBytes);
    if (!decoder->row) return STATUS_NO_MEMORY;
    decoder->headerFlag = rasterHasRowHeaders(header);
    // Rows with headers skip 4 words before the first row too.
    decoder->phase = decoder->headerFlag ? int32_t(PHASE_ROW_HEADER_FIRST) : int32_t(PHASE_RUN);
    decoder->lastRunOn = true;
    // A decoder of no rows is done at once: one that waited for words handed
    // the host a row 0 of an empty bitmap when fed some.
    decoder->status = decoder->height > 0 ? int32_t(DECODE_NEED_MORE) : int32_t(STATUS_OK);
    return STATUS_OK;
}

int32_t decodeRunChunk(RunDecoder* d, const uint8_t* data, uint32_t byteCount)
{
    if (d->status != DECODE_NEED_MORE) return d->status;
    RunCursor c = cursorOf(d);
    int32_t status = DECODE_NEED_MORE;
    uint32_t i = 0;
    if (d->hasCarryByte && byteCount > 0) {
        d->hasCarryByte = false;
        status = applyWord(d, c, uint32_t(d->carryByte) | uint32_t(data[0]) << 8);
        i = 1;
    }
    while (status == DECODE_NEED_MORE && i + 1 < byteCount) {
        if (c.phase == PHASE_RUN && c.nextOn && i + 3 < byteCount) {
            i = applyPairs(d, c, data, i, byteCount, &status);
        } else {  // a row header, an off run, or a last word alone
            status = applyWord(d, c, wordAt(data, i));
            i += 2;
        }
    }
    if (status == DECODE_NEED_MORE && i < byteCount) {
        d->carryByte = data[i];
        d->hasCarryByte = true;
    }
    storeCursor(d, c);
    d->status = status;
    return status;
}

int32_t beginSaveJob(SaveJob* job, SaveRequest* request)
{
    BitmapRecord* bitmap = request->bitmap;
    *job = SaveJob{};
    job->outputHandle = HOST_INVALID_HANDLE;
    job->request = request;
    if (bitmap->orientation != 1) hostReorient(nullptr, bitmap, bitmap->firstWord, 1);
    if (request->bitsPerPixel > 1) return STATUS_BAD_BITS_PER_PIXEL;

    uint32_t word = request->inOutWord;
    uint8_t* rowBuffer = nullptr;
    int32_t status =
        request->prepareCallback(bitmap, &job->preparedBitmap, request->bitsPerPixel, &word, &rowBuffer, 1,
                                 request->word20, request->word24, &job->colourRecord);
    request->inOutWord = word;
    bool runLength = request->formatId == FORMAT_ID_RUN_LENGTH;
    if (status >= 1 && (!job->preparedBitmap || !job->colourRecord || (runLength && !rowBuffer))) {
        status = STATUS_NO_MEMORY;
    } else if (status >= 1 && (job->preparedBitmap->width < 0 || job->preparedBitmap->height < 0)) {
        status = STATUS_BAD_FORMAT;
    }
    if (status >= 1) {
        job->rowBuffer = rowBuffer;
        job->outputHandle = hostOpen(request->fileName, HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
        if (job->outputHandle == HOST_INVALID_HANDLE) status = STATUS_CREATE_FAILED;
    }
    if (status >= 1) {
        job->runBuffer = static_cast<uint8_t*>(hostAlloc(RUN_BUFFER_ENTRIES, 2, __LINE__, TAG));
        if (!job->runBuffer) status = STATUS_NO_MEMORY;
    }
    if (status < 1) {
        callRelease(job, request, &word, &rowBuffer);
        if (job->outputHandle != HOST_INVALID_HANDLE) hostClose(job->outputHandle);
        return status;
    }
    job->width = job->preparedBitmap->width;
    job->height = job->preparedBitmap->height;
    job->firstRunColour = firstRunColourOf(job->colourRecord);
    return STATUS_OK;
}

void endSaveJob(SaveJob* job, SaveRequest* request)
{
    uint32_t word = request->inOutWord;
    uint8_t* rowBuffer = job->rowBuffer;
    callRelease(job, request, &word, &rowBuffer);
    request->inOutWord = word;
    hostClose(job->outputHandle);
    if (job->runBuffer) {
        hostFree(job->runBuffer, __LINE__, TAG);
        job->runBuffer = nullptr;
    }
}

int32_t encodeRow(SaveJob* job)
{
    const uint32_t width = uint32_t(job->width);
    job->runColour = job->firstRunColour;
    for (uint32_t pos = 0; pos < width;) {
        uint32_t next = nextChange(job->rowBuffer, pos, width, job->runColour);
        int32_t status = appendLongRun(job, next - pos);
        if (status != STATUS_OK) return status;
        job->runColour ^= 1;
        pos = next;
    }
    // Every row ends with a run of the first colour, 0 long if need be.
    return job->runColour == job->firstRunColour ? appendRun(job, 0) : int32_t(STATUS_OK);
}

int32_t encodeAllRows(SaveJob* job, SaveRequest* request)
{
    for (int32_t i = 0; i < job->height; i++) {
        int32_t status =
            request->getRowCallback(request->bitmap, job->preparedBitmap, job->rowBuffer, i, 1,
                                    request->inOutWord, request->word20, request->word24, job->colourRecord);
        if (status < 1) return status;
        status = encodeRow(job);
        if (status < 1) return status;
    }
    return job->runCount != 0 ? writeRuns(job) : int32_t(STATUS_OK);
}
