#include "rlimage/raster/AreaAverage.h"

#include <string.h>

namespace rlimage {

namespace {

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

uint8_t greyOf(uint64_t black, uint64_t covered)
{
    // black <= covered <= 2^62 for any image filterhost takes, so 510 * black cannot wrap.
    uint64_t share = (510 * black + covered) / (2 * covered);
    return uint8_t(255 - share);
}

void fitWithin(int32_t width, int32_t height, int32_t limit, int32_t* outWidth, int32_t* outHeight)
{
    if (width <= 0 || height <= 0) {
        *outWidth = *outHeight = 0;
        return;
    }
    if (width <= limit && height <= limit) {
        *outWidth = width;
        *outHeight = height;
        return;
    }
    int64_t longer = width > height ? width : height;
    int64_t shorter = width > height ? height : width;
    int64_t scaled = (shorter * limit * 2 + longer) / (2 * longer);
    int32_t other = int32_t(scaled < 1 ? 1 : scaled);
    *outWidth = width > height ? limit : other;
    *outHeight = width > height ? other : limit;
}

AreaAverager::AreaAverager(int32_t width, int32_t height, int32_t outWidth, int32_t outHeight)
    : height_(height),
      outHeight_(outHeight),
      columnStart_(size_t(outWidth) + 1),
      black_(size_t(outWidth)),
      grey_(size_t(outWidth)),
      wordSpan_((size_t(width) + 63) / 64)
{
    for (size_t i = 0; i < columnStart_.size(); i++)
        columnStart_[i] = uint64_t(i) * uint64_t(width) / uint64_t(outWidth);
    size_t span = 0;
    for (size_t n = 0; n < wordSpan_.size(); n++) {
        while (span + 1 < black_.size() && columnStart_[span + 1] <= 64 * n) span++;
        wordSpan_[n] = span;
    }
}

uint64_t AreaAverager::rowStart(int64_t j) const
{
    return uint64_t(j) * uint64_t(height_) / uint64_t(outHeight_);
}

// Word by word, and only the words that hold black: a drawing is mostly
// white, so most of a row costs one load and a test.
void AreaAverager::countRow(const uint8_t* row)
{
    const size_t columns = black_.size();
    for (size_t n = 0; n < wordSpan_.size(); n++) {
        const uint64_t word = loadBigEndian(row + 8 * n);
        if (word == 0) continue;
        const uint64_t first = 64 * n, last = first + 64;
        for (size_t i = wordSpan_[n]; i < columns && columnStart_[i] < last; i++) {
            const uint64_t from = (columnStart_[i] > first ? columnStart_[i] : first) - first;
            const uint64_t to = (columnStart_[i + 1] < last ? columnStart_[i + 1] : last) - first;
            const uint64_t mask = (~uint64_t(0) >> from) & (to == 64 ? ~uint64_t(0) : ~(~uint64_t(0) >> to));
            black_[i] += uint64_t(popcount64(word & mask));
        }
    }
}

bool AreaAverager::addRow(const uint8_t* row)
{
    const size_t columns = black_.size();
    countRow(row);
    inputRow_++;
    if (outputRow_ >= outHeight_ || uint64_t(inputRow_) < rowStart(outputRow_ + 1)) return false;
    uint64_t rows = rowStart(outputRow_ + 1) - rowStart(outputRow_);
    for (size_t i = 0; i < columns; i++) {
        grey_[i] = greyOf(black_[i], rows * (columnStart_[i + 1] - columnStart_[i]));
    }
    memset(black_.data(), 0, columns * sizeof black_[0]);
    outputRow_++;
    return true;
}

}  // namespace rlimage
