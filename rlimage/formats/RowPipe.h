// A bounded queue of rows between two threads.
//
// The filter drives both of its paths itself: fltLoad pushes rows into a
// callback, fltSave pulls them from one. So that any reader can feed any
// writer row by row, the filter's side runs on its own thread and meets the
// conversion loop here. Either end may stop early; the other then sees false.
//
// Rows travel in blocks: the putter fills one, the taker empties another,
// and a third waits between them. Handing over single rows made the two
// threads meet on the lock for every row, which cost more than the rows.
#ifndef RLIMAGE_ROWPIPE_H
#define RLIMAGE_ROWPIPE_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <mutex>
#include <vector>

namespace rlimage {

class RowPipe {
public:
    // Blocks of `blockRows` rows of `rowBytes` bytes (at least one of each).
    RowPipe(size_t rowBytes, size_t blockRows);

    // Queues a copy of the row, waiting for room; false once the taker has stopped.
    bool put(const uint8_t* row);
    // No more rows will come; the rows put so far still reach the taker.
    void endPut();
    // Copies out the next row, waiting for one; false once the putter has
    // ended and every row has been taken, or after endTake.
    bool take(uint8_t* row);
    // The taker wants no more rows.
    void endTake();

private:
    struct Block {
        std::vector<uint8_t> rows;
        size_t count = 0;
    };

    bool publish();  // hands the putter's block over
    bool fetch();    // takes the waiting block

    size_t rowBytes_;
    size_t blockRows_;
    Block filling_;    // the putter's own
    Block draining_;   // the taker's own
    size_t next_ = 0;  // the next row of draining_ to take
    Block waiting_;    // between them, under the mutex
    bool waitingFull_ = false;
    bool putEnded_ = false;
    bool takeEnded_ = false;
    std::mutex mutex_;
    std::condition_variable changed_;
};

// Rows per block for an image of `height` rows of `rowBytes` bytes: about
// 1 MB for the three blocks, 1 to 4096 rows each, and no more than the image
// has (a batch of small files must not clear a megabyte for each).
size_t pipeBlockRowsFor(size_t rowBytes, int32_t height);

}  // namespace rlimage

#endif
