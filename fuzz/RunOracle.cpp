#include "fuzz/RunOracle.h"

#include "host/Status.h"

namespace {

struct WordReader {
    const uint8_t* data;
    size_t words;
    size_t next = 0;
    bool take(uint32_t* word)
    {
        if (next == words) return false;
        *word = uint32_t(data[2 * next]) | uint32_t(data[2 * next + 1]) << 8;
        next++;
        return true;
    }
};

void setPixel(Bytes& row, int64_t x)
{
    row[size_t(x / 8)] |= uint8_t(0x80 >> (x % 8));
}

// One row: false when the words ran out; *overflow when its runs pass the width.
bool decodeRow(WordReader& in, int32_t width, bool rowHeaders, Bytes& row, bool* overflow)
{
    uint32_t word = 0;
    for (int i = 0; rowHeaders && i < 4; i++) {
        if (!in.take(&word)) return false;
    }
    int64_t x = 0;
    bool on = false;  // the colour of the run about to be read: a row starts with an off run
    for (;;) {
        if (!in.take(&word)) return false;
        if (x + word > width) {
            *overflow = true;
            return true;
        }
        for (uint32_t i = 0; on && i < word; i++) setPixel(row, x + i);
        x += word;
        // A row ends on an off run that reaches the width exactly.
        if (x == width && !on) return true;
        on = !on;
    }
}

}  // namespace

OracleResult oracleDecode(const uint8_t* data, size_t size, int32_t width, int32_t height,
                          int32_t bytesPerRow, bool rowHeaders, const RowAnswer& answer)
{
    OracleResult result;
    WordReader in{data, size / 2};
    for (int32_t r = 0; r < height; r++) {
        Bytes row(size_t(bytesPerRow), 0);
        bool overflow = false;
        if (!decodeRow(in, width, rowHeaders, row, &overflow)) {
            result.end = ORACLE_OUT_OF_DATA;
            return result;
        }
        if (overflow) {
            result.status = STATUS_BAD_FORMAT;
            return result;
        }
        result.rows.push_back(row);
        int32_t reply = answerAt(answer, r);
        if (reply != 1) {
            result.hostAnswer = reply;
            // A negative answer is passed on; any other is damaged data.
            result.status = reply < 0 ? reply : int32_t(STATUS_BAD_FORMAT);
            return result;
        }
    }
    return result;
}
