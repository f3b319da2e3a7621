// TileWorkers (the pyramid's tiles on several threads) against sinks that
// record, fail or throw: every tile arrives once with its own pixels, the
// first failure stops the rest and is what finish() reports, a throw is a
// failure rather than the end of the program. The native-tsan build runs it
// under ThreadSanitizer.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <mutex>
#include <new>
#include <thread>
#include <tuple>
#include <vector>

#include "rlimage/raster/TileWorkers.h"

using namespace rlimage;

namespace {

using Key = std::tuple<int, int32_t, int32_t>;

// Records each tile's pixels; fails (or throws) at tile number `failAt`.
class RecordingSink : public TileSink {
public:
    enum class Fault { None, Fails, Throws };
    explicit RecordingSink(Fault fault = Fault::None, int failAt = -1,
                           std::chrono::milliseconds delay = std::chrono::milliseconds(0))
        : fault_(fault), failAt_(failAt), delay_(delay)
    {
    }

    bool tile(int level, int32_t col, int32_t row, bool bilevel, int32_t width, int32_t height,
              const uint8_t* pixels, size_t stride, std::string* error) override
    {
        const size_t rowBytes = bilevel ? size_t(width + 7) / 8 : size_t(width);
        std::this_thread::sleep_for(delay_);
        std::vector<uint8_t> copy;
        for (int32_t y = 0; y < height; y++)
            copy.insert(copy.end(), pixels + size_t(y) * stride, pixels + size_t(y) * stride + rowBytes);
        std::lock_guard<std::mutex> lock(mutex_);
        if (calls_++ == failAt_) {
            if (fault_ == Fault::Throws) throw std::bad_alloc();
            *error = "disk full";
            return false;
        }
        EXPECT_TRUE(tiles_.emplace(Key{level, col, row}, copy).second) << "tile " << col << " twice";
        return true;
    }
    std::map<Key, std::vector<uint8_t>> tiles() const
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return tiles_;
    }

private:
    const Fault fault_;
    const int failAt_;
    const std::chrono::milliseconds delay_;
    mutable std::mutex mutex_;
    int calls_ = 0;
    std::map<Key, std::vector<uint8_t>> tiles_;
};

// Tile n: 20 x 9 grey pixels (or bilevel) from a buffer that is overwritten
// straight after, with a stride wider than the rows, as the pyramid's band.
bool feed(TileSink& sink, int count, std::string* error)
{
    std::vector<uint8_t> band(9 * 32);
    for (int n = 0; n < count; n++) {
        for (size_t i = 0; i < band.size(); i++) band[i] = uint8_t(n * 31 + int(i));
        if (!sink.tile(n % 3, n, 0, n % 2 == 0, 20, 9, band.data(), 32, error)) return false;
    }
    return true;
}

TEST(TileWorkers, EveryTileOnceWithItsOwnPixels)
{
    RecordingSink direct;
    std::string error;
    ASSERT_TRUE(feed(direct, 200, &error));
    for (int threads : {1, 2, 8}) {
        SCOPED_TRACE(std::to_string(threads) + " threads");
        RecordingSink recorded;
        TileWorkers workers(recorded, threads);
        ASSERT_TRUE(feed(workers, 200, &error)) << error;
        ASSERT_TRUE(workers.finish(&error)) << error;
        EXPECT_TRUE(recorded.tiles() == direct.tiles());
    }
}

TEST(TileWorkers, TheFirstFailureStopsTheRest)
{
    for (RecordingSink::Fault fault : {RecordingSink::Fault::Fails, RecordingSink::Fault::Throws}) {
        for (int threads : {2, 8}) {
            SCOPED_TRACE(std::to_string(threads) + " threads");
            RecordingSink failing(fault, 40);
            std::string error;
            bool finished = false;
            {
                TileWorkers workers(failing, threads);
                const bool fed = feed(workers, 5000, &error);
                finished = workers.finish(&error);
                EXPECT_FALSE(fed);
            }
            EXPECT_FALSE(finished);
            EXPECT_EQ(error, fault == RecordingSink::Fault::Throws ? "out of memory" : "disk full");
            EXPECT_LT(failing.tiles().size(), size_t(1000));  // of 5000: those in flight finish, no more
        }
    }
}

// Destroyed while tiles wait (the pyramid's input failed): those queued are
// dropped, those being encoded are finished before the destructor returns.
TEST(TileWorkers, DestroyedWithTilesQueued)
{
    RecordingSink recorded(RecordingSink::Fault::None, -1, std::chrono::milliseconds(20));
    std::string error;
    {
        TileWorkers workers(recorded, 2);  // one worker and four waiting; the sixth on this thread
        ASSERT_TRUE(feed(workers, 6, &error));
    }
    const size_t done = recorded.tiles().size();
    EXPECT_GE(done, size_t(2));
    EXPECT_LT(done, size_t(6));
}

}  // namespace
