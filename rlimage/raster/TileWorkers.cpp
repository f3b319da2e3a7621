#include "rlimage/raster/TileWorkers.h"

#include <string.h>

#include <new>
#include <stdexcept>
#include <system_error>

#include "rlimage/RowIo.h"

namespace rlimage {

TileWorkers::TileWorkers(TileSink& sink, int threads) : sink_(sink), limit_(2 * size_t(threads))
{
    if (threads <= 1) return;
    try {
        for (int t = 1; t < threads; t++) workers_.emplace_back(&TileWorkers::work, this);
    } catch (const std::system_error&) {
        // The threads that did start do the work; with none, the caller's thread does.
    }
}

TileWorkers::~TileWorkers()
{
    stop(true);
}

bool TileWorkers::tile(int level, int32_t col, int32_t row, bool bilevel, int32_t width, int32_t height,
                       const uint8_t* pixels, size_t stride, std::string* error)
{
    if (workers_.empty()) return sink_.tile(level, col, row, bilevel, width, height, pixels, stride, error);
    const size_t rowBytes = bilevel ? rowBytesOf(width) : size_t(width);
    std::vector<uint8_t> copy;
    bool full = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (failed_) {
            *error = error_;
            return false;
        }
        full = queue_.size() >= limit_;
        if (!full && !spare_.empty()) {
            copy.swap(spare_.back());
            spare_.pop_back();
        }
    }
    if (full) return encodeHere(level, col, row, bilevel, width, height, pixels, stride, error);
    // Copied outside the lock: the workers only wait for it to be queued.
    copy.resize(rowBytes * size_t(height));
    for (int32_t y = 0; y < height; y++)
        memcpy(&copy[size_t(y) * rowBytes], pixels + size_t(y) * stride, rowBytes);
    std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) {  // while the copy was made
        *error = error_;
        return false;
    }
    queue_.push_back(Tile{level, col, row, bilevel, width, height, rowBytes, std::move(copy)});
    queued_.notify_one();
    return true;
}

// The queue is full: rather than wait, the caller's thread encodes this tile
// itself, so that no core idles where the workers are fewer than the cores.
bool TileWorkers::encodeHere(int level, int32_t col, int32_t row, bool bilevel, int32_t width, int32_t height,
                             const uint8_t* pixels, size_t stride, std::string* error)
{
    if (pass(Tile{level, col, row, bilevel, width, height, stride, {}}, pixels, error)) return true;
    std::lock_guard<std::mutex> lock(mutex_);
    if (!failed_) {
        failed_ = true;
        error_ = *error;
        queue_.clear();
    }
    *error = error_;
    return false;
}

// A tile through the sink: what it throws becomes a failure here, since an
// exception leaving a worker's function ends the program (and the caller's
// thread then fails the same way).
bool TileWorkers::pass(const Tile& tile, const uint8_t* pixels, std::string* error)
{
    try {
        return sink_.tile(tile.level, tile.col, tile.row, tile.bilevel, tile.width, tile.height, pixels,
                          tile.stride, error);
    } catch (const std::bad_alloc&) {
        *error = "out of memory";
    } catch (const std::exception& e) {
        *error = e.what();
    }
    return false;
}

void TileWorkers::work()
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        queued_.wait(lock, [&] { return !queue_.empty() || closing_; });
        if (queue_.empty()) return;  // closing, and nothing left to do
        Tile tile = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        std::string error;
        const bool written = pass(tile, tile.pixels.data(), &error);
        lock.lock();
        if (!written && !failed_) {
            failed_ = true;
            error_ = error;
            queue_.clear();  // the pyramid fails: the rest are not wanted
        }
        spare_.push_back(std::move(tile.pixels));
    }
}

void TileWorkers::stop(bool drop)
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        closing_ = true;
        if (drop) queue_.clear();
        queued_.notify_all();
    }
    for (std::thread& worker : workers_) worker.join();
    workers_.clear();
}

bool TileWorkers::finish(std::string* error)
{
    stop(false);
    if (failed_) *error = error_;
    return !failed_;
}

}  // namespace rlimage
