// A bounded queue of rows between two threads.
//
// The filter drives both of its paths itself: fltLoad pushes rows into a
// callback, fltSave pulls them from one. So that any reader can feed any
// writer row by row, the filter's side runs on its own thread and meets the
// conversion loop here. Either end may stop early; the other then sees false.
#ifndef RLFILTER_CLI_ROWPIPE_H
#define RLFILTER_CLI_ROWPIPE_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <vector>

class RowPipe {
public:
    // Room for `slots` rows of `rowBytes` bytes (at least one of each).
    RowPipe(size_t rowBytes, size_t slots);

    // Waits for room and queues a copy of the row; false once the taker has stopped.
    bool put(const uint8_t* row);
    // No more rows will come.
    void endPut();
    // Waits for a row and copies it out; false once the putter has ended and
    // every queued row has been taken.
    bool take(uint8_t* row);
    // The taker wants no more rows.
    void endTake();

private:
    size_t rowBytes_;
    size_t slots_;
    std::vector<uint8_t> rows_;
    size_t first_ = 0;   // slot of the oldest queued row
    size_t count_ = 0;   // rows queued
    bool putEnded_ = false;
    bool takeEnded_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Slots for rows of `rowBytes` bytes: about 1 MB in all, 2 to 64 rows.
size_t pipeSlotsFor(size_t rowBytes);

#endif
