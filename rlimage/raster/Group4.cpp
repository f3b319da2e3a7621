#include "rlimage/raster/Group4.h"

#include <errno.h>
#include <string.h>
#include <sys/types.h>

#include <algorithm>
#include <limits>

#include "rlimage/RowIo.h"

namespace rlimage {

namespace {

struct ReversedBytes {
    uint8_t table[256];
    ReversedBytes()
    {
        for (int b = 0; b < 256; b++) {
            int r = 0;
            for (int bit = 0; bit < 8; bit++) r |= ((b >> bit) & 1) << (7 - bit);
            table[b] = uint8_t(r);
        }
    }
};

const ReversedBytes REVERSED;

// Strip bytes read at once.
const size_t PIECE_BYTES = 64 * 1024;

// Rows decoded at once, in about this many bytes (at least one row): many rows
// a call cost less to hand over, and a row the same as the one above it in a
// call is copied rather than drawn.
const size_t BLOCK_BYTES = 64 * 1024;

}  // namespace

bool Group4Check::begin(int32_t width, int32_t height)
{
    uint64_t size = t6DecoderWorkspaceSize(width);
    if (size == 0 || height < 0) return fail(T6_ERROR_ARGUMENT);
    workspace_.assign(size_t(size), 0);
    int32_t status = t6DecoderInit(&decoder_, width, height, workspace_.data(), size);
    if (status != T6_OK) return fail(status);
    rowsDone_ = height == 0;
    return true;
}

bool Group4Check::take(const uint8_t* data, size_t size, size_t* pass)
{
    *pass = 0;
    if (!error_.empty()) return false;
    const uint64_t before = taken_;
    taken_ += size;
    if (rowsDone_) {
        judgeTail(data, size, 0);
        return true;
    }
    // Every row the bytes hold in one call: a check writes none.
    size_t used = 0;
    uint32_t rows = 0;
    int32_t status = t6DecodeRows(&decoder_, data, size, &used, nullptr, 0, UINT32_MAX, &rows);
    if (status < 0) return fail(status);
    if (status != T6_DONE) {
        *pass = size;
        return true;
    }
    rowsDone_ = true;
    // The decoder keeps the bits it took but has not decoded; the last row
    // ends where they start. It takes a code as soon as its bits are in, so
    // a row still open after the pieces before this one ends inside it.
    const uint64_t endBit = (before + used) * 8 - decoder_.input.count;
    if (endBit < before * 8) return fail(T6_ERROR_ARGUMENT);
    const size_t whole = size_t(endBit / 8 - before);
    lastBitCount_ = uint32_t(endBit % 8);
    lastBits_ = lastBitCount_ > 0 ? uint8_t(data[whole] & (0xFF00 >> lastBitCount_)) : 0;
    *pass = whole;
    judgeTail(data + whole, size - whole, lastBitCount_);
    return true;
}

// An EOL is 11 zero bits and a 1, with any zero bits before it as fill; the
// end of block is two of them. Any other 1 bit is a code: more data.
void Group4Check::judgeTail(const uint8_t* data, size_t size, uint32_t fromBit)
{
    const uint32_t EOL_ZEROS = 11;
    for (size_t i = 0; i < size && !continued_; i++, fromBit = 0) {
        uint32_t bits = uint32_t(data[i] << fromBit) & 0xFF;
        if (bits == 0) {
            zeros_ = std::min(zeros_ + 8 - fromBit, EOL_ZEROS);
            continue;
        }
        for (uint32_t bit = fromBit; bit < 8; bit++) {
            if (((data[i] >> (7 - bit)) & 1) == 0) {
                zeros_ = std::min(zeros_ + 1, EOL_ZEROS);
            } else if (zeros_ == EOL_ZEROS) {
                zeros_ = 0;
            } else {
                continued_ = true;
                break;
            }
        }
    }
}

bool Group4Check::end(std::vector<uint8_t>* last)
{
    last->clear();
    if (!error_.empty()) return false;
    if (!rowsDone_) return fail(t6DecodeEnd(&decoder_));
    // The last row's bits, EOFB (two EOLs), zero bits up to the byte.
    const uint32_t EOFB = 0x001001, EOFB_BITS = 24;
    uint64_t bits = uint64_t(lastBits_ >> (8 - lastBitCount_)) << EOFB_BITS | EOFB;
    uint32_t count = lastBitCount_ + EOFB_BITS;
    const uint32_t pad = (8 - count % 8) % 8;
    bits <<= pad;
    count += pad;
    for (uint32_t at = count; at > 0; at -= 8) last->push_back(uint8_t(bits >> (at - 8)));
    return true;
}

bool Group4Check::fail(int32_t status)
{
    if (!error_.empty()) return false;
    if (status == T6_ERROR_ARGUMENT) {
        error_ = "Group 4 data of a size the decoder does not take";
    } else if (status == T6_ERROR_TRUNCATED) {
        error_ = "the Group 4 data end in row " + std::to_string(decoder_.rowsDone + 1) + " of " +
                 std::to_string(decoder_.height);
    } else {
        // The row being decoded when it failed, counted from 1.
        error_ = "damaged Group 4 data in row " + std::to_string(decoder_.rowsDone + 1) + " of " +
                 std::to_string(decoder_.height) + " (" + t6StatusText(status) + ")";
    }
    return false;
}

int32_t Group4Encoder::begin(int32_t width, T6Sink sink, void* context)
{
    uint64_t size = t6EncoderWorkspaceSize(width);
    if (size == 0) return T6_ERROR_ARGUMENT;  // a width no T.6 stream can have
    workspace_.assign(size_t(size), 0);
    return t6EncoderInit(&encoder_, width, workspace_.data(), size, sink, context);
}

void reverseBitOrder(uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; i++) data[i] = REVERSED.table[data[i]];
}

bool Group4Strips::begin(FILE* file, int32_t width, bool reversed)
{
    uint64_t size = t6DecoderWorkspaceSize(width);
    if (size == 0) return false;
    file_ = file;
    width_ = width;
    reversed_ = reversed;
    workspace_.assign(size_t(size), 0);
    piece_.resize(PIECE_BYTES);
    rowBytes_ = rowBytesOf(width);
    blockRows_ = uint32_t(std::max<size_t>(1, BLOCK_BYTES / rowBytes_));
    block_.resize(blockRows_ * rowBytes_);
    return true;
}

bool Group4Strips::startStrip(uint64_t offset, uint64_t size, int32_t rows)
{
    used_ = have_ = 0;
    given_ = ready_ = 0;
    left_ = size;
    if (t6DecoderInit(&decoder_, width_, rows, workspace_.data(), workspace_.size()) != T6_OK) return false;
    // An offset past what a file position holds reads as the strip's bytes ending at once.
    if (offset > uint64_t(std::numeric_limits<off_t>::max()) || fseeko(file_, off_t(offset), SEEK_SET) != 0)
        left_ = 0;
    return true;
}

int32_t Group4Strips::next(uint8_t* row)
{
    if (given_ == ready_) {
        int32_t status = decodeBlock();
        if (ready_ == 0) return status;
    }
    memcpy(row, block_.data() + given_ * rowBytes_, rowBytes_);
    given_++;
    return T6_ROW_READY;
}

// Decodes the next rows into the block. When none come, the status says why;
// rows decoded before an error or the end are handed out first, and the next
// call meets the error again (it sticks) or the end.
int32_t Group4Strips::decodeBlock()
{
    given_ = ready_ = 0;
    for (;;) {
        if (used_ == have_ && left_ > 0) refill();
        size_t used = 0;
        uint32_t rows = 0;
        int32_t status =
            t6DecodeRows(&decoder_, piece_.data() + used_, have_ - used_, &used,
                         block_.data() + ready_ * rowBytes_, rowBytes_, blockRows_ - ready_, &rows);
        used_ += used;
        ready_ += rows;
        // Done: asked for a row past the strip's, which its data cannot give.
        if (status == T6_DONE) return ready_ > 0 ? T6_ROW_READY : T6_ERROR_TRUNCATED;
        if (status != T6_NEED_INPUT) return status;
        if (used_ == have_ && left_ == 0) return ready_ > 0 ? T6_ROW_READY : t6DecodeEnd(&decoder_);
    }
}

void Group4Strips::refill()
{
    size_t want = size_t(std::min<uint64_t>(left_, piece_.size()));
    have_ = fread(piece_.data(), 1, want, file_);
    used_ = 0;
    // A short read ends the strip: a damaged byte count or a cut file.
    left_ = have_ < want ? 0 : left_ - have_;
    if (have_ < want && ferror(file_) && readError_ == 0) readError_ = errno != 0 ? errno : EIO;
    if (reversed_) reverseBitOrder(piece_.data(), have_);
}

}  // namespace rlimage
