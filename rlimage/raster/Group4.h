// Group 4 data checked on their way through: T.6 data that are copied into
// another file as they stand are decoded as they pass (the decoder's workspace,
// no row ever written), so damaged data or too few rows fail the
// conversion instead of landing silently in the output. The copy ends with
// the page's last row: data past it (rows a header no longer counts, left
// there when a page was cropped by its header) would otherwise travel into
// the output, where any tool that decodes to the end of the stream shows
// them. The last row ends at a bit, so the copy's last byte is made here:
// that row's bits, then EOFB, then zero bits up to the byte.
//
//   Group4Check check; check.begin(width, height)
//   check.take(data, size, &pass) for each piece, in order: its first `pass`
//     bytes go into the copy as they stand; false: damaged
//   ... until the data end or check.settled()
//   check.end(&last): `last` ends the copy; false: the data ended before the last row
//   check.continued(): data other than end-of-line codes and zero bits
//     followed the last row (and were left out)
// Failures stick; error() says which row of how many.
#ifndef RLIMAGE_GROUP4_H
#define RLIMAGE_GROUP4_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#include <string>
#include <vector>

#include "refhost/fax/T6Codec.h"

namespace rlimage {

class Group4Check {
public:
    bool begin(int32_t width, int32_t height);
    bool take(const uint8_t* data, size_t size, size_t* pass);
    // Every row is in and what follows has shown itself as more data: nothing
    // later can change the copy or the verdict.
    bool settled() const { return rowsDone_ && continued_; }
    bool end(std::vector<uint8_t>* last);
    bool continued() const { return continued_; }
    const std::string& error() const { return error_; }

private:
    bool fail(int32_t status);
    void judgeTail(const uint8_t* data, size_t size, uint32_t fromBit);

    T6Decoder decoder_ = {};
    std::vector<uint8_t> workspace_;
    std::string error_;
    uint64_t taken_ = 0;  // bytes handed to take so far
    bool rowsDone_ = false;
    uint8_t lastBits_ = 0;       // the last row's bits in its last byte, at the top
    uint32_t lastBitCount_ = 0;  // 0..7
    uint32_t zeros_ = 0;         // zero bits since the tail's last 1 bit (or its start), up to an EOL's
    bool continued_ = false;
};

// The rows of Group 4 strips decoded as the strips are read from a file, a
// piece at a time, so memory stays a few rows and one piece whatever a
// strip's size. Each strip is a T.6 stream of its own:
//
//   Group4Strips strips; strips.begin(file, width, reversed)
//   strips.startStrip(offset, size, rows) for each strip, then
//   strips.next(row) for each of its rows
//
// next gives T6_ROW_READY or a decoder's error (T6_ERROR_TRUNCATED when the
// strip's bytes, or the file, end before its last row; readFailed() then
// says whether the file could not be read, and readError() gives the errno,
// kept from the failed read: rows decoded before it come out first). Rows
// are decoded a block at a time, many per call. Each strip starts afresh.
class Group4Strips {
public:
    bool begin(FILE* file, int32_t width, bool reversed);
    bool startStrip(uint64_t offset, uint64_t size, int32_t rows);
    int32_t next(uint8_t* row);
    bool readFailed() const { return readError_ != 0; }
    int readError() const { return readError_; }

private:
    void refill();
    int32_t decodeBlock();

    FILE* file_ = nullptr;
    int32_t width_ = 0;
    bool reversed_ = false;
    int readError_ = 0;
    T6Decoder decoder_ = {};
    std::vector<uint8_t> workspace_;
    std::vector<uint8_t> piece_;
    size_t used_ = 0, have_ = 0;  // of piece_
    uint64_t left_ = 0;           // bytes of the strip not yet read
    size_t rowBytes_ = 0;
    uint32_t blockRows_ = 0;
    std::vector<uint8_t> block_;      // rows decoded ahead
    uint32_t given_ = 0, ready_ = 0;  // rows of block_ handed out, decoded
};

// Rows coded with the project's T.6 encoder, the coded bytes handed to `sink`
// in blocks as they come: the encoder and its workspace, for the writers that
// code pages (PDF, TIFF).
//
//   Group4Encoder coder; coder.begin(width, sink, context)
//   coder.row(row) for each row, then coder.end()
// Each returns T6_OK or the encoder's status, which sticks (status()).
class Group4Encoder {
public:
    int32_t begin(int32_t width, T6Sink sink, void* context);
    int32_t row(const uint8_t* row) { return t6EncodeRow(&encoder_, row); }
    int32_t end() { return t6EncodeEnd(&encoder_); }
    int32_t status() const { return encoder_.status; }

private:
    T6Encoder encoder_ = {};
    std::vector<uint8_t> workspace_;
};

// Reverses the bit order of each byte: FillOrder 2 (least significant bit
// first) to the most-significant-first order every reader of the copy expects.
void reverseBitOrder(uint8_t* data, size_t size);

}  // namespace rlimage

#endif
