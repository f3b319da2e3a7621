/*
 * Copies rows through a ring of slots under one mutex; putter and taker wait on the same condition
 * variable, so each change of state wakes all waiters.
 */
#include "refhost/cli/RowPipe.h"

#include <string.h>

#include <algorithm>

RowPipe::RowPipe(size_t rowBytes, size_t slots)
    : rowBytes_(std::max<size_t>(rowBytes, 1)), slots_(std::max<size_t>(slots, 1)), rows_(rowBytes_ * slots_)
{
}

bool RowPipe::put(const uint8_t* row)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ < slots_ || takeEnded_; });
    if (takeEnded_) return false;
    // The free slot wraps: with 4 slots, first_ 3 and count_ 2, the row goes to slot 1.
    memcpy(&rows_[((first_ + count_) % slots_) * rowBytes_], row, rowBytes_);
    count_++;
    changed_.notify_all();
    return true;
}

void RowPipe::endPut()
{
    std::lock_guard<std::mutex> lock(mutex_);
    putEnded_ = true;
    changed_.notify_all();
}

bool RowPipe::take(uint8_t* row)
{
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [this] { return count_ > 0 || putEnded_ || takeEnded_; });
    // After endPut queued rows still drain; after endTake they are abandoned.
    if (count_ == 0 || takeEnded_) return false;
    memcpy(row, &rows_[first_ * rowBytes_], rowBytes_);
    first_ = (first_ + 1) % slots_;
    count_--;
    changed_.notify_all();
    return true;
}

void RowPipe::endTake()
{
    std::lock_guard<std::mutex> lock(mutex_);
    takeEnded_ = true;
    changed_.notify_all();
}

size_t pipeSlotsFor(size_t rowBytes)
{
    const size_t budget = size_t(1) << 20;
    // Rows of 100 bytes would get 10485 slots, cut to 64; a 1 MiB row gets 1, raised to 2.
    return std::clamp<size_t>(budget / std::max<size_t>(rowBytes, 1), 2, 64);
}
