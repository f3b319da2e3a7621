/*
 * Checks Group 4 data by decoding them as they pass, in pieces of whatever size. Call begin once,
 * take for each piece in order, then end, which is where missing rows show. The first failure
 * stays in error_ and makes later take and end calls return false. Apart from that,
 * reverseBitOrder flips the bits of each byte in place.
 */
#include "filterhost/Group4.h"

namespace {

struct ReversedBytes {
    uint8_t table[256];
    ReversedBytes()
    {
        for (int b = 0; b < 256; b++) {
            int r = 0;
            // Bit n moves to bit 7 - n, so 0x12 becomes 0x48.
            for (int bit = 0; bit < 8; bit++) r |= ((b >> bit) & 1) << (7 - bit);
            table[b] = uint8_t(r);
        }
    }
};

const ReversedBytes REVERSED;

}  // namespace

bool Group4Check::begin(int32_t width, int32_t height)
{
    uint64_t size = t6DecoderWorkspaceSize(width);
    if (size == 0 || height < 0) return fail(T6_ERROR_ARGUMENT);
    workspace_.assign(size_t(size), 0);
    int32_t status = t6DecoderInit(&decoder_, width, height, workspace_.data(), size);
    return status == T6_OK || fail(status);
}

bool Group4Check::take(const uint8_t* data, size_t size)
{
    if (!error_.empty()) return false;
    for (;;) {
        size_t used = 0;
        // One call may stop before the piece is used up, so the loop goes on from the first unused
        // byte until the decoder wants more input or is done. Whatever follows the end of the data
        // is ignored.
        int32_t status = t6Decode(&decoder_, data, size, &used, nullptr);
        data += used;
        size -= used;
        if (status < 0) return fail(status);
        if (status == T6_NEED_INPUT || status == T6_DONE) return true;
    }
}

bool Group4Check::end()
{
    if (!error_.empty()) return false;
    int32_t status = t6DecodeEnd(&decoder_);
    return status == T6_DONE || fail(status);
}

bool Group4Check::fail(int32_t status)
{
    if (!error_.empty()) return false;
    if (status == T6_ERROR_ARGUMENT) {
        error_ = "Group 4 data of a size the decoder does not take";
    } else if (status == T6_ERROR_TRUNCATED) {
        // rowsDone counts complete rows: with 10 done, the data ended in row 11.
        error_ = "the Group 4 data end in row " + std::to_string(decoder_.rowsDone + 1) + " of " +
                 std::to_string(decoder_.height);
    } else {
        // The row being decoded when it failed, counted from 1.
        error_ = "damaged Group 4 data in row " + std::to_string(decoder_.rowsDone + 1) + " of " +
                 std::to_string(decoder_.height) + " (" + t6StatusText(status) + ")";
    }
    return false;
}

void reverseBitOrder(uint8_t* data, size_t size)
{
    for (size_t i = 0; i < size; i++) data[i] = REVERSED.table[data[i]];
}
