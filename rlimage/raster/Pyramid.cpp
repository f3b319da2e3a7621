#include "rlimage/raster/Pyramid.h"

#include <string.h>

#include "rlimage/RowIo.h"
#include "rlimage/raster/AreaAverage.h"

namespace rlimage {

namespace {

// A band holds one tile row and its overlap: 1 + 254 + 1 rows.
const int32_t BAND_ROWS = TILE_SIZE + 2 * TILE_OVERLAP;

int32_t tileStart(int32_t index)
{
    return index == 0 ? 0 : index * TILE_SIZE - TILE_OVERLAP;
}

int32_t tileEnd(int32_t index, int32_t side)
{
    int64_t end = int64_t(index + 1) * TILE_SIZE + TILE_OVERLAP;
    return end < side ? int32_t(end) : side;
}

// Bits [from, from + count) of a packed row into dst, pad bits cleared; the
// source needs one readable byte past the last one holding a wanted bit.
void copyBits(const uint8_t* src, int32_t from, int32_t count, uint8_t* dst)
{
    const uint8_t* at = src + from / 8;
    const int shift = from % 8;
    const size_t bytes = rowBytesOf(count);
    for (size_t n = 0; n < bytes; n++) dst[n] = uint8_t((at[n] << shift | at[n + 1] >> (8 - shift)) & 0xFF);
    clearRowTail(dst, count);
}

// The black pixels of a byte's four pairs of columns added to their counts.
// Shifts, not popcount: without a -m flag that is a library call, and this
// is on the thread that feeds every tile encoder.
void addByte(unsigned b, uint64_t* c)
{
    if (b == 0) return;
    c[0] += ((b >> 7) & 1) + ((b >> 6) & 1);
    c[1] += ((b >> 5) & 1) + ((b >> 4) & 1);
    c[2] += ((b >> 3) & 1) + ((b >> 2) & 1);
    c[3] += ((b >> 1) & 1) + (b & 1);
}

}  // namespace

int pyramidLevels(int32_t width, int32_t height)
{
    int32_t side = width > height ? width : height;
    if (side <= 0) return 0;
    int levels = 1;
    while (levelSide(side, levels - 1) > 1) levels++;
    return levels;
}

int32_t levelSide(int32_t side, int shrink)
{
    return int32_t((int64_t(side) + (int64_t(1) << shrink) - 1) >> shrink);
}

int32_t tileCount(int32_t side)
{
    return (side + TILE_SIZE - 1) / TILE_SIZE;
}

// One level's rows, gathered a tile row (and its overlap) at a time and cut into tiles.
class Pyramid::Band {
public:
    Band(int level, int32_t width, int32_t height, bool bilevel, TileSink& sink)
        : level_(level),
          width_(width),
          height_(height),
          bilevel_(bilevel),
          rowBytes_(bilevel ? rowBytesOf(width) + 1 : size_t(width)),
          sink_(sink),
          rows_(size_t(BAND_ROWS) * rowBytes_)
    {
        if (bilevel) tile_.resize(size_t(BAND_ROWS) * rowBytesOf(BAND_ROWS));
    }

    bool add(const uint8_t* row, std::string* error)
    {
        memcpy(&rows_[size_t(y_ - top_) * rowBytes_], row, bilevel_ ? rowBytesOf(width_) : rowBytes_);
        y_++;
        // A side of 254n + 1 ends two tile rows at once: the last one is just the overlap.
        while (tileRow_ < tileCount(height_) && y_ == tileEnd(tileRow_, height_)) {
            if (!cutTiles(error)) return false;
            // The next band starts with the overlap rows this one ends with.
            int32_t next = tileStart(tileRow_ + 1);
            if (next < y_)
                memmove(&rows_[0], &rows_[size_t(next - top_) * rowBytes_], size_t(y_ - next) * rowBytes_);
            top_ = next;
            tileRow_++;
        }
        return true;
    }

private:
    bool cutTiles(std::string* error)
    {
        const int32_t rows = y_ - top_;
        for (int32_t col = 0; col < tileCount(width_); col++) {
            const int32_t x = tileStart(col), w = tileEnd(col, width_) - x;
            if (!bilevel_) {
                if (!sink_.tile(level_, col, tileRow_, false, w, rows, &rows_[size_t(x)], rowBytes_, error))
                    return false;
                continue;
            }
            const size_t stride = rowBytesOf(w);
            for (int32_t r = 0; r < rows; r++)
                copyBits(&rows_[size_t(r) * rowBytes_], x, w, &tile_[size_t(r) * stride]);
            if (!sink_.tile(level_, col, tileRow_, true, w, rows, tile_.data(), stride, error)) return false;
        }
        return true;
    }

    const int level_;
    const int32_t width_, height_;
    const bool bilevel_;
    const size_t rowBytes_;  // bilevel rows keep a zero byte past their end for copyBits
    TileSink& sink_;
    std::vector<uint8_t> rows_;
    std::vector<uint8_t> tile_;
    int32_t y_ = 0;    // rows of the level received
    int32_t top_ = 0;  // the level's row in rows_[0]
    int32_t tileRow_ = 0;
};

// A level shrunk by 2^k: black counts of its current row, summed from two
// rows of the level above (from the full-size bits when k is 1).
class Pyramid::Shrunk {
public:
    Shrunk(int k, int level, int32_t fullWidth, int32_t fullHeight, TileSink& sink)
        : k_(k),
          fullWidth_(fullWidth),
          fullHeight_(fullHeight),
          width_(levelSide(fullWidth, k)),
          height_(levelSide(fullHeight, k)),
          counts_(k == 1 ? 4 * rowBytesOf(fullWidth) : size_t(width_)),
          grey_(size_t(width_)),
          band_(level, width_, height_, false, sink)
    {
    }

    // Adds a full-size row; true when this level's row is complete.
    bool addBits(const uint8_t* row, bool last)
    {
        const size_t bytes = rowBytesOf(fullWidth_);
        size_t n = 0;
        // Drawings are mostly white: eight white bytes are passed over at once.
        for (; n + 8 <= bytes; n += 8) {
            uint64_t word;
            memcpy(&word, row + n, sizeof word);
            if (word == 0) continue;
            for (size_t i = n; i < n + 8; i++) addByte(row[i], &counts_[4 * i]);
        }
        for (; n < bytes; n++) addByte(row[n], &counts_[4 * n]);
        return ++finerRows_ == 2 || last;
    }

    // Adds the completed row of the level above; true when this level's row is complete.
    bool addCounts(const Shrunk& finer)
    {
        const uint64_t* f = finer.counts_.data();
        const size_t pairs = size_t(finer.width_) / 2;
        for (size_t i = 0; i < pairs; i++) counts_[i] += f[2 * i] + f[2 * i + 1];
        if (finer.width_ % 2) counts_[pairs] += f[2 * pairs];
        return ++finerRows_ == 2 || finer.row_ == finer.height_;
    }

    // Turns the counts into this level's next grey row and passes it to its tiles.
    bool emitRow(std::string* error)
    {
        const uint64_t side = uint64_t(1) << k_;
        const uint64_t top = uint64_t(row_) * side;
        const uint64_t rows = top + side <= uint64_t(fullHeight_) ? side : uint64_t(fullHeight_) - top;
        const int32_t whole = fullWidth_ >> k_;  // columns standing for 2^k full columns
        if (rows == side) {
            // A power of two: the rounded share is a shift. Plain pointers, since a
            // byte stored through the vector might alias its own members and the
            // loop would load them again for every pixel.
            const int shift = 2 * k_ + 1;
            const uint64_t half = uint64_t(1) << (2 * k_);
            const uint64_t* counts = counts_.data();
            uint8_t* grey = grey_.data();
            if (k_ <= 11) {
                // 510 * 4^11 fits 32 bits: a loop the compiler can make wide.
                const uint32_t half32 = uint32_t(half);
                for (size_t i = 0; i < size_t(whole); i++)
                    grey[i] = uint8_t(255 - ((510 * uint32_t(counts[i]) + half32) >> shift));
            } else {
                for (size_t i = 0; i < size_t(whole); i++)
                    grey[i] = uint8_t(255 - ((510 * counts[i] + half) >> shift));
            }
        } else {
            for (int32_t i = 0; i < whole; i++) grey_[size_t(i)] = greyOf(counts_[size_t(i)], rows * side);
        }
        if (whole < width_) {
            const uint64_t columns = uint64_t(fullWidth_) - uint64_t(whole) * side;
            grey_[size_t(whole)] = greyOf(counts_[size_t(whole)], rows * columns);
        }
        row_++;
        return band_.add(grey_.data(), error);
    }

    void clear()
    {
        memset(counts_.data(), 0, counts_.size() * sizeof counts_[0]);
        finerRows_ = 0;
    }

private:
    const int k_;
    const int32_t fullWidth_, fullHeight_;
    const int32_t width_, height_;
    std::vector<uint64_t> counts_;
    std::vector<uint8_t> grey_;
    Band band_;
    int finerRows_ = 0;
    int32_t row_ = 0;  // rows of this level emitted
};

Pyramid::Pyramid(int32_t width, int32_t height, int32_t inWidth, int32_t inHeight, TileSink& sink)
    : width_(width), height_(height), inWidth_(inWidth), inHeight_(inHeight)
{
    const int top = pyramidLevels(width, height) - 1;
    full_.reset(new Band(top, width, height, true, sink));
    for (int k = 1; k <= top; k++) shrunk_.emplace_back(new Shrunk(k, top - k, width, height, sink));
    if (inWidth_ != width_) wide_.resize(rowBytesOf(width_));
}

Pyramid::~Pyramid() = default;

// Input pixel x covers full-size columns ceil(x * width / inWidth) up to that of x + 1.
const uint8_t* Pyramid::widen(const uint8_t* row)
{
    if (wide_.empty()) return row;
    memset(wide_.data(), 0, wide_.size());
    const uint64_t in = uint64_t(inWidth_), out = uint64_t(width_);
    for (int32_t x = 0; x < inWidth_; x++) {
        if (row[x / 8] == 0) {
            x |= 7;  // a white byte: on to the next
            continue;
        }
        if (!(row[x / 8] & (0x80 >> (x % 8)))) continue;
        const uint64_t from = (uint64_t(x) * out + in - 1) / in, to = (uint64_t(x + 1) * out + in - 1) / in;
        for (uint64_t u = from; u < to; u++) wide_[u / 8] |= uint8_t(0x80 >> (u % 8));
    }
    return wide_.data();
}

bool Pyramid::addRow(const uint8_t* row)
{
    // Input row y covers full-size rows ceil(y * height / inHeight) up to that of y + 1.
    const uint64_t in = uint64_t(inHeight_), out = uint64_t(height_), y = uint64_t(inRows_++);
    const uint64_t repeats = ((y + 1) * out + in - 1) / in - (y * out + in - 1) / in;
    const uint8_t* full = widen(row);
    for (uint64_t n = 0; n < repeats; n++) {
        if (!addFullRow(full)) return false;
    }
    return true;
}

bool Pyramid::addFullRow(const uint8_t* row)
{
    if (!full_->add(row, &error_)) return false;
    rowsIn_++;
    bool complete = !shrunk_.empty() && shrunk_[0]->addBits(row, rowsIn_ == height_);
    for (size_t i = 0; complete; i++) {
        if (!shrunk_[i]->emitRow(&error_)) return false;
        complete = i + 1 < shrunk_.size() && shrunk_[i + 1]->addCounts(*shrunk_[i]);
        shrunk_[i]->clear();
    }
    return true;
}

}  // namespace rlimage
