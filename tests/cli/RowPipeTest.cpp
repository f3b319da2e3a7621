// The queue between the filter's thread and the conversion loop: rows in
// order at every capacity, and either end can stop without the other hanging.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "refhost/cli/RowPipe.h"

namespace {

const size_t ROW_BYTES = 5;
const int ROWS = 500;

void fillRow(uint8_t* row, int index)
{
    for (size_t i = 0; i < ROW_BYTES; i++) row[i] = uint8_t(index * 7 + int(i));
}

TEST(RowPipe, RowsArriveInOrderAtEveryCapacity)
{
    for (size_t slots : {1, 2, 3, 64}) {
        SCOPED_TRACE(slots);
        RowPipe pipe(ROW_BYTES, slots);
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
    EXPECT_LE(put, 12);  // at most the two queued rows beyond those taken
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

TEST(RowPipe, SlotsForAboutOneMegabyte)
{
    EXPECT_EQ(pipeSlotsFor(1), 64u);
    EXPECT_EQ(pipeSlotsFor(12500), 64u);
    EXPECT_EQ(pipeSlotsFor(100000), 10u);
    EXPECT_EQ(pipeSlotsFor(size_t(2) << 20), 2u);
}

}  // namespace
