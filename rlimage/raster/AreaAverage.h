// Bilevel rows shrunk to grey by exact area averages, streaming.
//
// An output of w x h pixels from an input of W x H (w <= W, h <= H): output
// column i covers the input columns floor(i*W/w) up to, not including,
// floor((i+1)*W/w), and rows likewise, so every output pixel covers whole
// input pixels and at least one. Its grey is 255 - round(255 * black /
// covered), halves rounded up: white stays 255 and a pixel holding any black
// is darker than white, so thin lines never vanish.
//
// Input rows come in order, packed as RowIo.h has them, each followed by
// ROW_SLACK readable bytes (the counts load whole words). Black is counted
// per column span with population counts, never pixel by pixel. Memory: a
// count per output column, whatever the input's area.
#ifndef RLIMAGE_AREAAVERAGE_H
#define RLIMAGE_AREAAVERAGE_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

namespace rlimage {

// Bytes a row buffer needs past rowBytesOf(width): rows are read in whole 64-bit words.
enum { ROW_SLACK = 8 };

// 255 - round(255 * black / covered); covered > 0.
uint8_t greyOf(uint64_t black, uint64_t covered);

// The largest size within limit x limit with the input's proportions (the
// longer side `limit`, the other rounded, at least 1); the input's own size
// when it fits already. Either side 0 gives 0 x 0.
void fitWithin(int32_t width, int32_t height, int32_t limit, int32_t* outWidth, int32_t* outHeight);

class AreaAverager {
public:
    AreaAverager(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight);
    // Adds the next input row; true when that completed an output row, which
    // greyRow() then holds (outWidth bytes) until the next call.
    bool addRow(const uint8_t* row);
    const uint8_t* greyRow() const { return grey_.data(); }

private:
    uint64_t rowStart(int64_t j) const;
    void countRow(const uint8_t* row);

    int32_t height_, outHeight_;
    std::vector<uint64_t> columnStart_;  // outWidth + 1 boundaries
    std::vector<uint64_t> black_;        // per output column, in the current output row
    std::vector<uint8_t> grey_;
    std::vector<size_t> wordSpan_;  // per 64-bit word of a row: the first column span it touches
    int32_t inputRow_ = 0;
    int32_t outputRow_ = 0;
};

}  // namespace rlimage

#endif
