// fltLoad of run-length files through the filter's export and the reference kernel.
#include <gtest/gtest.h>

#include <functional>

#include "host/Status.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"

namespace {

// The first argument is taken by value and extended, so the caller's own bytes stay as they were;
// an empty second part, as threeRows passes without row headers, adds nothing.
Bytes concat(Bytes a, const Bytes& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

HeaderFields runLengthHeader(uint32_t width, uint32_t height, bool rowHeaders = false)
{
    HeaderFields fields;
    fields.width = width;
    fields.height = height;
    fields.rowHeaderFlag = rowHeaders ? 1 : 0;
    return fields;
}

// Three rows of width 12; with row headers each row starts with 4 junk words.
Bytes threeRows(bool rowHeaders)
{
    // Read as runs, these words would fail at once, since the first, 65535, is already past the
    // width of 12. A loader that does not skip all 8 bytes cannot get the right rows.
    Bytes junk = rowHeaders ? words({0xFFFF, 1, 0x8000, 12}) : Bytes{};
    Bytes data;
    data = concat(concat(data, junk), words({12}));
    data = concat(concat(data, junk), words({0, 12, 0}));
    data = concat(concat(data, junk), words({1, 2, 3, 4, 2}));
    return concat(headerBytes(runLengthHeader(12, 3, rowHeaders)), data);
}
// Runs alternate from colour 0, so 1, 2, 3, 4, 2 gives 0 11 000 1111 00, which is 0x63 0xC0 with
// the last four bits as zero padding. The row 0, 12, 0 opens with an empty run and so is all ones:
// 0xFF 0xF0.
const std::vector<Bytes> THREE_ROWS = {{0x00, 0x00}, {0xFF, 0xF0}, {0x63, 0xC0}};

struct Load {
    int32_t status;
    std::vector<DeliveredRow> rows;
};

// Loads `file` into `recorder`, with `arm` setting up faults once the file is written.
int32_t loadInto(
    RowRecorder& recorder, const Bytes& file, const std::function<void()>& arm = [] {})
{
    ScratchDir dir;
    writeFile(dir.path("image.rl"), file);
    std::u16string name = dir.hostName("image.rl");
    // The name is a local, so the pointer is good for this load only; a later load has to set it
    // again.
    recorder.request.fileName = name.c_str();
    // Resetting after the file is written and before the faults are set makes read 1 the header
    // and read 2 the first data.
    kernelReset();
    arm();
    int32_t status = filter().load(&recorder.request);
    return status;
}

TEST(FltLoad, LoadsRowsWithIndexesAndFlags)
{
    for (bool rowHeaders : {false, true}) {
        RowRecorder recorder(12, 3);
        EXPECT_EQ(loadInto(recorder, threeRows(rowHeaders)), STATUS_OK);
        EXPECT_EQ(recorder.rowBytes(), THREE_ROWS) << rowHeaders;
        ASSERT_EQ(recorder.rows.size(), 3u);
        // 0x3 is on all three rows, 0x4 is added on the first and 0x8 on the last: 0x7, 0x3, 0xB.
        EXPECT_EQ(recorder.rows[0].flags, 0x7u);
        EXPECT_EQ(recorder.rows[1].flags, 0x3u);
        EXPECT_EQ(recorder.rows[2].flags, 0xBu);
        EXPECT_EQ(recorder.rows[2].index, 2);
        expectKernelClean();
    }
}

TEST(FltLoad, NullNameTouchesNothing)
{
    // The recorder's request starts zeroed and loadInto is left out, since it would fill in a
    // name.
    RowRecorder recorder(8, 1);
    kernelReset();
    EXPECT_EQ(filter().load(&recorder.request), STATUS_NO_FILE_NAME);
    for (int service = 0; service < KERNEL_SERVICE_COUNT; service++) {
        EXPECT_EQ(kernelCallCount(KernelService(service)), 0) << "no host call at all: service " << service;
    }
}

TEST(FltLoad, FailureTable)
{
    Bytes header = headerBytes(runLengthHeader(12, 3));
    // The last word is the final run of 2. Without it the third row stops at 1 + 2 + 3 + 4 = 10 of
    // its 12 pixels, and with only one byte gone half a word is left over. Both must be refused,
    // not padded out.
    Bytes file = threeRows(false);
    struct Case {
        const char* what;
        Bytes file;
        std::function<void()> arm;
        int32_t status;
    } cases[] = {
        {"open fails", file, [] { kernelFailOpen(1); }, STATUS_OPEN_FAILED},
        {"535 bytes", Bytes(header.begin(), header.begin() + 535), [] {}, STATUS_READ_FAILED},
        {"512-byte header, short file", Bytes(512, 0), [] {}, STATUS_READ_FAILED},
        {"header read fails", file, [] { kernelFailRead(1); }, STATUS_READ_FAILED},
        {"data read fails", file, [] { kernelFailRead(2); }, STATUS_READ_FAILED},
        {"data read answers -5", file, [] { kernelForceReadResult(2, -5); }, STATUS_READ_FAILED},
        {"data read claims more than asked", file, [] { kernelForceReadResult(2, 2049); },
         STATUS_READ_FAILED},
        {"not the format", Bytes(1200, 'x'), [] {}, STATUS_BAD_FORMAT},
        {"header only", header, [] {}, STATUS_BAD_FORMAT},
        {"data end early", Bytes(file.begin(), file.end() - 2), [] {}, STATUS_BAD_FORMAT},
        {"data end inside a word", Bytes(file.begin(), file.end() - 1), [] {}, STATUS_BAD_FORMAT},
        {"runs past the width", concat(header, words({13})), [] {}, STATUS_BAD_FORMAT},
        {"row object allocation fails", file, [] { kernelFailAllocation(1); }, STATUS_NO_MEMORY},
        {"row bytes allocation fails", file, [] { kernelFailAllocation(2); }, STATUS_NO_MEMORY},
        {"chunk allocation fails", file, [] { kernelFailAllocation(3); }, STATUS_NO_MEMORY},
    };
    for (auto& c : cases) {
        RowRecorder recorder(12, 3);
        EXPECT_EQ(loadInto(recorder, c.file, c.arm), c.status) << c.what;
        // Every failure has to give back what was allocated and opened before it, wherever the
        // load stopped.
        expectKernelClean();
    }
    RowRecorder recorder(12, 3);
    // A path that does not exist, rather than an injected fault; it goes straight to the filter
    // because loadInto would replace the name.
    recorder.request.fileName = u"/no/such/folder/image.rl";
    EXPECT_EQ(filter().load(&recorder.request), STATUS_OPEN_FAILED);
    expectKernelClean();
}

TEST(FltLoad, BitmapsTheRowsCannotFitAreRefusedBeforeAnyData)
{
    // A row needs its width over 8, rounded up, in bytes: 17 pixels take 3, one more than the 2
    // given. Width 0x7FFFFFFF takes 0x10000000, so 0x0FFFFFFF is one short, and adding 7 to that
    // width overflows a signed 32-bit integer, so the check has to be made in a way that survives
    // it.
    struct {
        const char* what;
        int32_t width, height, bytesPerRow;
    } cases[] = {
        {"negative width", -1, 3, 2},
        {"bytes per row too small", 17, 3, 2},
        {"no bytes per row", 12, 3, 0},
        {"negative bytes per row", 12, 3, -4},
        {"width near 2^31", 0x7FFFFFFF, 3, 1},
        {"bytes per row just short at 2^31", 0x7FFFFFFF, 3, 0x0FFFFFFF},
        {"negative height", 12, -1, 2},
    };
    for (auto c : cases) {
        RowRecorder recorder(c.width, c.height, c.bytesPerRow);
        EXPECT_EQ(loadInto(recorder, threeRows(false)), STATUS_BAD_FORMAT) << c.what;
        // The recorder starts with a palette count of 0, so a load that set the palette before
        // checking the bitmap would show here.
        EXPECT_EQ(recorder.bitmap.paletteCount, 0) << c.what << ": refused before anything is set";
        EXPECT_EQ(kernelCallCount(KERNEL_READ), 1) << c.what << ": the header read only";
        EXPECT_TRUE(recorder.rows.empty()) << c.what;
        expectKernelClean();
    }
}

TEST(FltLoad, HeightZeroIsAnEmptyImage)
{
    // The same header without data is an error when the height is 3, as the failure table has it;
    // with no rows to fill, nothing is missing.
    RowRecorder recorder(12, 0);
    EXPECT_EQ(loadInto(recorder, headerBytes(runLengthHeader(12, 0))), STATUS_OK);
    EXPECT_TRUE(recorder.rows.empty());
    expectKernelClean();
}

TEST(FltLoad, SetsPaletteAndOrientationOnTheBitmap)
{
    RowRecorder recorder(12, 3);
    // Both fields start with values other than the expected ones, so the checks below pass only if
    // the load really writes them.
    recorder.bitmap.record.orientation = 4;
    recorder.bitmap.record.word52 = 77;
    ASSERT_EQ(loadInto(recorder, threeRows(false)), STATUS_OK);
    ASSERT_EQ(recorder.bitmap.paletteCount, 2);
    // Entry 0 is the colour of a 0 bit, the one the first run of a row has, and entry 1 that of a
    // 1 bit.
    const HostColour& white = recorder.bitmap.palette[0];
    const HostColour& black = recorder.bitmap.palette[1];
    EXPECT_EQ(white.red + white.green + white.blue, 3 * 255);
    EXPECT_EQ(black.red + black.green + black.blue, 0);
    EXPECT_EQ(recorder.bitmap.record.orientation, 1u);
    EXPECT_EQ(recorder.bitmap.record.word52, 0u);
}

TEST(FltLoad, StopsAfterTheLastRowAndReadsNoFurther)
{
    Bytes data;
    // Each word is one complete row of 8 pixels, so two words serve the bitmap and the other 2998
    // are surplus, which must be neither read to the end nor treated as an error.
    for (int i = 0; i < 3000; i++) data = concat(data, words({8}));
    RowRecorder recorder(8, 2);
    EXPECT_EQ(loadInto(recorder, concat(headerBytes(runLengthHeader(8, 2)), data)), STATUS_OK);
    EXPECT_EQ(recorder.rows.size(), 2u);
    EXPECT_EQ(kernelCallCount(KERNEL_READ), 2) << "the header and one chunk";
    expectKernelClean();
}

TEST(FltLoad, RowCallbackAnswers)
{
    struct {
        int32_t answer, status;
    } cases[] = {{-100, -100}, {0, STATUS_BAD_FORMAT}, {2, STATUS_BAD_FORMAT}, {105, STATUS_BAD_FORMAT}};
    for (auto c : cases) {
        RowRecorder recorder(12, 3);
        // The first row is accepted so that the answer under test falls in the middle of the
        // image, with a third row still to come that must not be delivered.
        recorder.answers = {1, c.answer};
        EXPECT_EQ(loadInto(recorder, threeRows(false)), c.status) << c.answer;
        EXPECT_EQ(recorder.rows.size(), 2u) << "exactly the rows delivered so far";
        expectKernelClean();
    }
}

TEST(FltLoad, ShortReadsGiveTheSameRows)
{
    // A long image, so rows and row headers straddle reads of every size.
    for (bool rowHeaders : {false, true}) {
        Bytes data;
        for (uint32_t r = 0; r < 700; r++) {
            // The runs of a row add up to 29. For r = 5 they are 5, 8, 2, 1, 13. off is at most 12
            // and on at most 8, so rest is at least 9 and the unsigned subtraction cannot wrap.
            uint32_t off = r % 13, on = r * 7 % 9, rest = 29 - off - on;
            // These four words differ from row to row and include 0xFFFF, so a reader that loses
            // its place by even a word soon meets runs that do not fit.
            if (rowHeaders) data = concat(data, words({r, 0xFFFF, 0, r * 3}));
            data = concat(data, rest >= 3 ? words({off, on, 2, 1, rest - 3}) : words({off, on, rest}));
        }
        HeaderFields fields = runLengthHeader(29, 700, rowHeaders);
        Bytes file = concat(headerBytes(fields), data);
        RowRecorder whole(29, 700);
        // The uncapped load is the yardstick for the capped ones, so there is nothing to compare
        // if it fails.
        ASSERT_EQ(loadInto(whole, file), STATUS_OK);
        // All three caps are odd, so 16-bit words are split between two reads and the loader has
        // to carry the odd byte over. With a cap of 1 that happens to each word.
        for (uint32_t cap : {1u, 7u, 2047u}) {
            RowRecorder capped(29, 700);
            // From the second read on: the header stays one read of 536 bytes.
            EXPECT_EQ(loadInto(capped, file, [cap] { kernelCapReads(cap, 2); }), STATUS_OK) << cap;
            EXPECT_EQ(capped.rowBytes(), whole.rowBytes()) << cap;
            KernelLogEntry first;
            // Log entries count from 0. The file has to be opened before it can be read, so entry
            // 1 is the header read.
            ASSERT_TRUE(kernelLogEntry(1, &first));
            EXPECT_EQ(first.service, KERNEL_READ);
            EXPECT_EQ(first.result, 536);
            expectKernelClean();
        }
    }
}

// The services a load calls, with the tag of each allocation and release.
std::vector<std::string> serviceTrail()
{
    // Opens, reads and other calls are left out, so the trail shows only the order in which things
    // are taken and given back. An allocation that was made to fail is in the log too.
    std::vector<std::string> trail;
    for (int32_t i = 0; i < kernelLogSize(); i++) {
        KernelLogEntry e;
        kernelLogEntry(i, &e);
        if (e.service == KERNEL_ALLOC) trail.push_back(std::string("alloc ") + e.text);
        if (e.service == KERNEL_FREE) trail.push_back(std::string("free ") + e.text);
        if (e.service == KERNEL_CLOSE) trail.push_back("close");
    }
    return trail;
}

TEST(FltLoad, AllocationTagsAndCleanUpOrder)
{
    const std::string tools = ".\\Common\\RleTools", rle = ".\\Common\\Rle";
    RowRecorder ok(12, 3);
    ASSERT_EQ(loadInto(ok, threeRows(false)), STATUS_OK);
    // A good load allocates the row object, its bytes and the chunk, then frees in the reverse
    // order by tag and closes the file last.
    std::vector<std::string> expected = {"alloc " + tools, "alloc " + tools, "alloc " + rle, "free " + rle,
                                         "free " + tools,  "free " + tools,  "close"};
    EXPECT_EQ(serviceTrail(), expected);
    for (int32_t i = 0; i < kernelLogSize(); i++) {
        KernelLogEntry e;
        kernelLogEntry(i, &e);
        // The line is the third argument of an allocation but the second of a release, as in
        // hostAlloc and hostFree.
        if (e.service == KERNEL_ALLOC) {
            EXPECT_GT(e.args[2], 0) << "the line of the call";
        } else if (e.service == KERNEL_FREE) {
            EXPECT_GT(e.args[1], 0) << "the line of the call";
        }
    }

    RowRecorder noChunk(12, 3);
    ASSERT_EQ(loadInto(noChunk, threeRows(false), [] { kernelFailAllocation(3); }), STATUS_NO_MEMORY);
    expected = {"alloc " + tools, "alloc " + tools, "alloc " + rle,
                "close",          "free " + tools,  "free " + tools};
    EXPECT_EQ(serviceTrail(), expected) << "a missing chunk closes the file before the row goes";

    RowRecorder noRow(12, 3);
    ASSERT_EQ(loadInto(noRow, threeRows(false), [] { kernelFailAllocation(2); }), STATUS_NO_MEMORY);
    // The second alloc is the one that failed, so there is a single block to free, and here the
    // file is closed after it, not before as in the case above.
    expected = {"alloc " + tools, "alloc " + tools, "free " + tools, "close"};
    EXPECT_EQ(serviceTrail(), expected);
    expectKernelClean();
}

}  // namespace
