// A Deep Zoom pyramid of a bilevel image, built in one pass over its rows.
//
// Levels 0 (1 x 1) up to the full size; level L is the image shrunk by
// 2^(top - L), sides rounded up. Tiles are TILE_SIZE square with
// TILE_OVERLAP pixels of each neighbour on every side that has one, cropped
// at the image's edges: tile (col, row) of a level of width w covers columns
// max(0, col*254 - 1) up to min(w, (col+1)*254 + 1), rows likewise. That is
// the layout and the defaults of libvips' dzsave, which Deep Zoom viewers read.
//
// The full size is handed out as bilevel tiles. Each smaller level is grey:
// its pixel (i, j) is the exact share of black among the full-size pixels
// that it stands for, columns i*2^k up to (i+1)*2^k and rows likewise (fewer
// at the right and bottom edges), as in AreaAverage.h's greyOf. Counts come
// from the level above in 2 x 2 sums, so each level costs a quarter of the
// one above. Memory: one band of tile rows per level, about 256 times the
// image's width in bytes in all, never the area.
//
// Pixels made square (AreaAverage.h's squarePixels): the pyramid's full size
// may be larger than the rows it is given on either axis. Full-size column u
// is then input column floor(u * inWidth / width) and row v input row
// floor(v * inHeight / height): each input pixel repeated over the area it
// covers on the page, and every smaller level the exact share of black in
// that area, as for any other image.
#ifndef RLIMAGE_PYRAMID_H
#define RLIMAGE_PYRAMID_H

#include <stddef.h>
#include <stdint.h>

#include <memory>
#include <string>
#include <vector>

namespace rlimage {

enum { TILE_SIZE = 254, TILE_OVERLAP = 1 };

// Where the tiles go.
class TileSink {
public:
    virtual ~TileSink() = default;
    // One tile: `height` rows `stride` bytes apart, packed bits (1 black, as
    // RowIo.h has them) when bilevel, else one grey byte a pixel (0 black).
    // False with *error set stops the pyramid.
    virtual bool tile(int level, int32_t col, int32_t row, bool bilevel, int32_t width, int32_t height,
                      const uint8_t* pixels, size_t stride, std::string* error) = 0;
};

// The number of levels, 1 + ceil(log2(max(width, height))); 0 for an empty image.
int pyramidLevels(int32_t width, int32_t height);
// A level's side from the full side: ceil(side / 2^shrink).
int32_t levelSide(int32_t side, int shrink);
// Tiles along a level's side.
int32_t tileCount(int32_t side);

class Pyramid {
public:
    // width, height > 0: the full size, and the size of the rows given,
    // each side at most the full one.
    Pyramid(int32_t width, int32_t height, TileSink& sink) : Pyramid(width, height, width, height, sink) {}
    Pyramid(int32_t width, int32_t height, int32_t inWidth, int32_t inHeight, TileSink& sink);
    ~Pyramid();
    // The next row (rowBytesOf(inWidth) bytes, pad bits 0). False with
    // error() set when the sink failed; every tile has been handed out once
    // the last row is in.
    bool addRow(const uint8_t* row);
    const std::string& error() const { return error_; }

private:
    class Band;
    class Shrunk;

    bool addFullRow(const uint8_t* row);
    const uint8_t* widen(const uint8_t* row);

    int32_t width_, height_;
    int32_t inWidth_, inHeight_;
    int32_t inRows_ = 0;
    std::vector<uint8_t> wide_;  // a row widened to the full size
    int32_t rowsIn_ = 0;
    std::unique_ptr<Band> full_;
    std::vector<std::unique_ptr<Shrunk>> shrunk_;  // [k - 1]: the level shrunk by 2^k
    std::string error_;
};

}  // namespace rlimage

#endif
