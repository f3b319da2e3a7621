// Group 4 data checked on their way through: T.6 data that are copied into
// another file as they stand are decoded as they pass (the decoder's workspace,
// no row ever written), so damaged data or too few rows fail the
// conversion instead of landing silently in the output.
//
//   Group4Check check; check.begin(width, height)
//   check.take(data, size) for each piece, in order; false: damaged
//   check.end(); false: the data ended before the last row
// Failures stick; error() says which row of how many.
#ifndef RLFILTER_CLI_GROUP4_H
#define RLFILTER_CLI_GROUP4_H

#include <stddef.h>
#include <stdint.h>

#include <string>
#include <vector>

#include "refhost/fax/T6Codec.h"

class Group4Check {
public:
    bool begin(int32_t width, int32_t height);
    bool take(const uint8_t* data, size_t size);
    bool end();
    const std::string& error() const { return error_; }

private:
    bool fail(int32_t status);

    T6Decoder decoder_ = {};
    std::vector<uint8_t> workspace_;
    std::string error_;
};

// Reverses the bit order of each byte: FillOrder 2 (least significant bit
// first) to the most-significant-first order every reader of the copy expects.
void reverseBitOrder(uint8_t* data, size_t size);

#endif
