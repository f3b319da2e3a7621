// Tiles encoded on several threads while the pyramid is built on the caller's.
//
// A TileWorkers is a TileSink in front of another: tile() copies the tile's
// pixels (the pyramid's band moves on at once) and queues it; each of the
// worker threads takes the next tile and hands it to the sink behind, which
// therefore must take tiles from several threads at once. The caller's
// thread is one of the threads: it builds the pyramid, and when the queue
// is full (two tiles a thread) it encodes the tile itself instead of
// waiting, so no core idles. Every tile is encoded alone, so what the sink
// makes of it does not depend on the threads or their order. Memory grows
// by a few tiles a thread, never by a level. With one thread there are no
// workers and tiles go straight through on the caller's.
//
// The first failure stops the work: later tile() calls return false with
// it, tiles still queued are dropped, and finish() reports it. The
// destructor drops what is queued and waits for the tiles being encoded, so
// nothing writes into the sink's folder once it is gone.
#ifndef RLIMAGE_TILEWORKERS_H
#define RLIMAGE_TILEWORKERS_H

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rlimage/raster/Pyramid.h"

namespace rlimage {

class TileWorkers : public TileSink {
public:
    // threads >= 1, the caller's among them; fewer run when the system refuses to start more.
    TileWorkers(TileSink& sink, int threads);
    ~TileWorkers() override;
    TileWorkers(const TileWorkers&) = delete;
    TileWorkers& operator=(const TileWorkers&) = delete;

    bool tile(int level, int32_t col, int32_t row, bool bilevel, int32_t width, int32_t height,
              const uint8_t* pixels, size_t stride, std::string* error) override;
    // Waits until every queued tile is through; false with *error set by the first failure.
    bool finish(std::string* error);

private:
    struct Tile {
        int level;
        int32_t col, row;
        bool bilevel;
        int32_t width, height;
        size_t stride;
        std::vector<uint8_t> pixels;
    };

    void work();
    bool pass(const Tile& tile, const uint8_t* pixels, std::string* error);
    bool encodeHere(int level, int32_t col, int32_t row, bool bilevel, int32_t width, int32_t height,
                    const uint8_t* pixels, size_t stride, std::string* error);
    void stop(bool drop);

    TileSink& sink_;
    std::mutex mutex_;
    std::condition_variable queued_;  // a tile waits, or the workers are told to stop
    std::deque<Tile> queue_;
    std::vector<std::vector<uint8_t>> spare_;  // pixel buffers of tiles done, for the next ones
    size_t limit_ = 0;
    bool closing_ = false;
    bool failed_ = false;
    std::string error_;
    std::vector<std::thread> workers_;
};

}  // namespace rlimage

#endif
