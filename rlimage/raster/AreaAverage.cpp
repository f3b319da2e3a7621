/*
 * Shrinks or enlarges a bilevel picture to grey by exact area averages, holding one row of
 * counters instead of the image. The sizing helpers choose the output's dimensions; the averager
 * then takes packed input rows top first, adds each row's black pixels to the counters of the
 * columns they fall in, and turns the counters into grey when an output row's last input row has
 * arrived. addRow depends on that order, since the input row count alone decides when an output
 * row ends.
 */
#include "rlimage/raster/AreaAverage.h"

#include <math.h>
#include <string.h>

namespace rlimage {

namespace {

// Puts pixel 0 in the top bit on a machine of either byte order, so the masks in countRow can
// count from the left.
uint64_t loadBigEndian(const uint8_t* bytes)
{
    uint64_t word = 0;
    for (int i = 0; i < 8; i++) word = word << 8 | bytes[i];
    return word;
}

int popcount64(uint64_t word)
{
    return __builtin_popcountll(word);
}

}  // namespace

// Rounds halves of the black share up: 1 black of 2 covered gives (510 + 2) / 4 = 128, so grey
// 127. covered must not be 0.
uint8_t greyOf(uint64_t black, uint64_t covered)
{
    // black <= covered <= 2^62 for any image filterhost takes, so 510 * black cannot wrap.
    uint64_t share = (510 * black + covered) / (2 * covered);
    return uint8_t(255 - share);
}

void fitWithin(int64_t width, int64_t height, int32_t limit, int32_t* outWidth, int32_t* outHeight)
{
    if (width <= 0 || height <= 0) {
        *outWidth = *outHeight = 0;
        return;
    }
    if (width <= limit && height <= limit) {
        *outWidth = int32_t(width);
        *outHeight = int32_t(height);
        return;
    }
    int64_t longer = width > height ? width : height;
    int64_t shorter = width > height ? height : width;
    // Exact for any size a preview meets; only sides far past 2^40 lose their low bits.
    while (limit > 0 && shorter > (int64_t(1) << 61) / limit) {
        shorter >>= 1;
        longer >>= 1;
    }
    // Rounds to nearest, and a thin side never vanishes: 10000 x 3 at limit 1000 gives 16000 /
    // 20000 = 0, raised to 1.
    int64_t scaled = (shorter * limit * 2 + longer) / (2 * longer);
    int32_t other = int32_t(scaled < 1 ? 1 : scaled);
    *outWidth = width > height ? limit : other;
    *outHeight = width > height ? other : limit;
}

SquarePixels squarePixels(int32_t width, int32_t height, double dpiX, double dpiY)
{
    SquarePixels square;
    square.width = width;
    square.height = height;
    // Written as negated comparisons so that a NaN resolution also leaves the size unchanged.
    if (!(dpiX > 0) || !(dpiY > 0) || dpiX == dpiY) return square;
    const double dpi = dpiX > dpiY ? dpiX : dpiY;
    const auto stretched = [](int32_t side, double ratio) {
        const double cap = double(int64_t(1) << 40);
        const double scaled = floor(double(side) * ratio + 0.5);
        return side <= 0      ? int64_t(side)
               : scaled < 1   ? int64_t(1)
               : scaled < cap ? int64_t(scaled)
                              : int64_t(cap);
    };
    // Only the side with the lower resolution grows: 1100 rows at 204 x 98 become floor(1100 * 204
    // / 98 + 0.5) = 2290.
    if (dpiX < dpi) square.width = stretched(width, dpi / dpiX);
    if (dpiY < dpi) square.height = stretched(height, dpi / dpiY);
    square.dpi = dpi;
    return square;
}

AreaAverager::AreaAverager(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight)
    : height_(height),
      outHeight_(outHeight),
      columnStart_(size_t(outWidth)),
      columnEnd_(size_t(outWidth)),
      black_(size_t(outWidth)),
      grey_(size_t(outWidth)),
      wordSpan_((size_t(width) + 63) / 64)
{
    for (size_t i = 0; i < columnStart_.size(); i++) {
        columnStart_[i] = uint64_t(i) * uint64_t(width) / uint64_t(outWidth);
        const uint64_t next = uint64_t(i + 1) * uint64_t(width) / uint64_t(outWidth);
        // When enlarging, a span can come out empty and is widened to one pixel, so neighbours
        // share it: width 2 to 5 gives starts 0, 0, 0, 1, 1.
        columnEnd_[i] = next > columnStart_[i] ? next : columnStart_[i] + 1;
    }
    size_t span = 0;
    for (size_t n = 0; n < wordSpan_.size(); n++) {
        while (span + 1 < black_.size() && columnEnd_[span] <= 64 * n) span++;
        wordSpan_[n] = span;
    }
}

uint64_t AreaAverager::rowStart(int64_t j) const
{
    return uint64_t(j) * uint64_t(height_) / uint64_t(outHeight_);
}

uint64_t AreaAverager::rowEnd(int64_t j) const
{
    const uint64_t start = rowStart(j), next = rowStart(j + 1);
    return next > start ? next : start + 1;
}

// Word by word, and only the words that hold black: a drawing is mostly
// white, so most of a row costs one load and a test.
void AreaAverager::countRow(const uint8_t* row)
{
    const size_t columns = black_.size();
    for (size_t n = 0; n < wordSpan_.size(); n++) {
        // Loads whole words, so the row's buffer must be readable up to a multiple of 8 bytes,
        // even past the packed width.
        const uint64_t word = loadBigEndian(row + 8 * n);
        if (word == 0) continue;
        const uint64_t first = 64 * n, last = first + 64;
        for (size_t i = wordSpan_[n]; i < columns && columnStart_[i] < last; i++) {
            const uint64_t from = (columnStart_[i] > first ? columnStart_[i] : first) - first;
            const uint64_t to = (columnEnd_[i] < last ? columnEnd_[i] : last) - first;
            // Keeps bits from up to, not including, to; 64 is handled apart because shifting a
            // 64-bit value by 64 is undefined.
            const uint64_t mask = (~uint64_t(0) >> from) & (to == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> to));
            black_[i] += uint64_t(popcount64(word & mask));
        }
    }
}

// Returns how many output rows this input row completed, all with the content of grey_: height 2
// to 5 returns 3, then 2.
int32_t AreaAverager::addRow(const uint8_t* row)
{
    const size_t columns = black_.size();
    countRow(row);
    inputRow_++;
    if (outputRow_ >= outHeight_ || uint64_t(inputRow_) < rowEnd(outputRow_)) return 0;
    // Shrinking, one output row ends here; growing, every one that covers
    // just this input row does, and they are alike.
    const uint64_t rows = rowEnd(outputRow_) - rowStart(outputRow_);
    for (size_t i = 0; i < columns; i++) {
        grey_[i] = greyOf(black_[i], rows * (columnEnd_[i] - columnStart_[i]));
    }
    memset(black_.data(), 0, columns * sizeof black_[0]);
    int32_t completed = 0;
    while (outputRow_ < outHeight_ && rowEnd(outputRow_) <= uint64_t(inputRow_)) {
        outputRow_++;
        completed++;
    }
    return completed;
}

}  // namespace rlimage
