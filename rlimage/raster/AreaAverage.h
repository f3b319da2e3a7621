// Bilevel rows shrunk to grey by exact area averages, streaming.
//
// An output of w x h pixels from an input of W x H: output column i covers
// the input columns floor(i*W/w) up to, not including, floor((i+1)*W/w), and
// rows likewise, so every output pixel covers whole input pixels and at least
// one. Its grey is 255 - round(255 * black / covered), halves rounded up:
// white stays 255 and a pixel holding any black is darker than white, so thin
// lines never vanish. A side may also grow (w > W, for pixels made square,
// below): each output column then covers the one input column floor(i*W/w),
// and rows likewise, so an input row may complete several alike output rows.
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
// when it fits already. Either side 0 gives 0 x 0. Sides up to 2^40.
void fitWithin(int64_t width, int64_t height, int32_t limit, int32_t* outWidth, int32_t* outHeight);

// Pixels made square: a page whose two resolutions differ (a fax's 204 x 98
// dpi) takes the larger one on both axes, the other side stretched by their
// ratio (rounded, at least 1), so that a picture of it has the page's shape.
// dpi is that resolution, 0 when the pixels are square already or either
// resolution is unknown (0); the size is then the page's own. Sides are
// capped at 2^40: a caller refuses what it cannot hold.
struct SquarePixels {
    int64_t width = 0, height = 0;
    double dpi = 0;
};
SquarePixels squarePixels(int32_t width, int32_t height, double dpiX, double dpiY);

class AreaAverager {
public:
    AreaAverager(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight);
    // Adds the next input row; the number of output rows that completed (0
    // when none, more than 1 only where rows grow), all alike, which
    // greyRow() then holds (outWidth bytes) until the next call.
    int32_t addRow(const uint8_t* row);
    const uint8_t* greyRow() const { return grey_.data(); }

private:
    uint64_t rowStart(int64_t j) const;
    uint64_t rowEnd(int64_t j) const;
    void countRow(const uint8_t* row);

    int32_t height_, outHeight_;
    std::vector<uint64_t> columnStart_;  // per output column, its first input column
    std::vector<uint64_t> columnEnd_;    // and the one past its last
    std::vector<uint64_t> black_;        // per output column, in the current output row
    std::vector<uint8_t> grey_;
    std::vector<size_t> wordSpan_;  // per 64-bit word of a row: the first column span that reaches it
    int32_t inputRow_ = 0;
    int32_t outputRow_ = 0;
};

}  // namespace rlimage

#endif
