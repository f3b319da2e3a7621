/*
 * Each thread copies rows through a block of its own without locking, and takes the mutex to swap
 * it with the waiting one. This needs a single putter and a single taker, as filling_, draining_
 * and next_ are unguarded. Either end flag also wakes a blocked partner.
 */
#include "rlimage/formats/RowPipe.h"

#include <string.h>

#include <algorithm>
#include <utility>

namespace rlimage {

RowPipe::RowPipe(size_t rowBytes, size_t blockRows)
    : rowBytes_(std::max<size_t>(rowBytes, 1)), blockRows_(std::max<size_t>(blockRows, 1))
{
    for (Block* block : {&filling_, &draining_, &waiting_}) block->rows.resize(rowBytes_ * blockRows_);
}

bool RowPipe::put(const uint8_t* row)
{
    memcpy(&filling_.rows[filling_.count * rowBytes_], row, rowBytes_);
    filling_.count++;
    // A false is final: the block stays full, with no room for another row.
    return filling_.count < blockRows_ || publish();
}

void RowPipe::endPut()
{
    // The partly filled block goes first, or fetch could see the end without it.
    if (filling_.count > 0) publish();
    std::lock_guard<std::mutex> lock(mutex_);
    putEnded_ = true;
    changed_.notify_all();
}

bool RowPipe::take(uint8_t* row)
{
    if (next_ == draining_.count && !fetch()) return false;
    memcpy(row, &draining_.rows[next_ * rowBytes_], rowBytes_);
    next_++;
    return true;
}

void RowPipe::endTake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    takeEnded_ = true;
    changed_.notify_all();
}

bool RowPipe::publish()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return !waitingFull_ || takeEnded_; });
    if (takeEnded_) return false;
    std::swap(waiting_, filling_);
    waitingFull_ = true;
    // The block swapped in still carries its old count.
    filling_.count = 0;
    changed_.notify_all();
    return true;
}

bool RowPipe::fetch()
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return waitingFull_ || putEnded_ || takeEnded_; });
    if (!waitingFull_ || takeEnded_) return false;
    std::swap(draining_, waiting_);
    waitingFull_ = false;
    next_ = 0;
    changed_.notify_all();
    return true;
}

size_t pipeBlockRowsFor(size_t rowBytes, int32_t height)
{
    const size_t blockBudget = (size_t(1) << 20) / 3;
    // Rows of 310 bytes give 349525 / 310 = 1127; rows above the budget give 0, raised to 1.
    size_t rows = std::clamp<size_t>(blockBudget / std::max<size_t>(rowBytes, 1), 1, 4096);
    return std::min(rows, size_t(std::max(height, 1)));
}

}  // namespace rlimage
