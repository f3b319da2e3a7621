// The queue between the filter's thread and the conversion loop: rows in
// order at every block size, and either end can stop without the other hanging.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "rlimage/formats/RowPipe.h"

using namespace rlimage;

namespace {

const size_t ROW_BYTES = 5;
const int ROWS = 500;

void fillRow(uint8_t* row, int index)
{
    for (size_t i = 0; i < ROW_BYTES; i++) row[i] = uint8_t(index * 7 + int(i));
}

TEST(RowPipe, RowsArriveInOrderAtEveryBlockSize)
{
    // 7 does not divide 500: the last block goes over part full.
    for (size_t blockRows : {1, 2, 7, 32, 1000}) {
        SCOPED_TRACE(blockRows);
        RowPipe pipe(ROW_BYTES, blockRows);
        std::thread producer([&pipe] {
            uint8_t row[ROW_BYTES];
            for (int i = 0; i < ROWS; i++) {
                fillRow(row, i);
                EXPECT_TRUE(pipe.put(row));
            }
            pipe.endPut();
        });
        uint8_t row[ROW_BYTES], expected[ROW_BYTES];
        int taken = 0;
        while (pipe.take(row)) {
            fillRow(expected, taken++);
            ASSERT_EQ(memcmp(row, expected, ROW_BYTES), 0) << taken;
        }
        producer.join();
        EXPECT_EQ(taken, ROWS);
    }
}

TEST(RowPipe, TakerStoppingReleasesThePutter)
{
    RowPipe pipe(ROW_BYTES, 2);
    int put = 0;
    std::thread producer([&] {
        uint8_t row[ROW_BYTES] = {};
        while (pipe.put(row)) put++;
    });
    uint8_t row[ROW_BYTES];
    for (int i = 0; i < 10; i++) ASSERT_TRUE(pipe.take(row));
    pipe.endTake();
    producer.join();
    EXPECT_GE(put, 10);
    EXPECT_LE(put, 10 + 2 * 2);  // at most the waiting block and the one being filled beyond those taken
    EXPECT_FALSE(pipe.take(row));
}

TEST(RowPipe, PutterEndingEarlyDrainsThenStops)
{
    RowPipe pipe(ROW_BYTES, 8);
    uint8_t row[ROW_BYTES];
    for (int i = 0; i < 3; i++) {
        fillRow(row, i);
        ASSERT_TRUE(pipe.put(row));
    }
    pipe.endPut();
    for (int i = 0; i < 3; i++) {
        uint8_t expected[ROW_BYTES];
        fillRow(expected, i);
        ASSERT_TRUE(pipe.take(row));
        EXPECT_EQ(memcmp(row, expected, ROW_BYTES), 0);
    }
    EXPECT_FALSE(pipe.take(row));
}

TEST(RowPipe, BlocksOfAboutAThirdOfAMegabyte)
{
    EXPECT_EQ(pipeBlockRowsFor(1, 100000), 4096u);
    EXPECT_EQ(pipeBlockRowsFor(12500, 100000), 27u);
    EXPECT_EQ(pipeBlockRowsFor(100000, 100000), 3u);
    EXPECT_EQ(pipeBlockRowsFor(size_t(2) << 20, 100000), 1u);
    EXPECT_EQ(pipeBlockRowsFor(100, 40), 40u);
    EXPECT_EQ(pipeBlockRowsFor(100, 0), 1u);
}

}  // namespace
