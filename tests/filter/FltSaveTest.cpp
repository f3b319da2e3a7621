// fltSave through the filter's export: the save job's paths, the callbacks'
// arguments and order, what a host may hand out, and the bytes of saved files
// loaded back through fltLoad.
#include <gtest/gtest.h>

#include <string.h>

#include <algorithm>
#include <filesystem>
#include <string>

#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"
#include "tests/filter/SaveHost.h"

namespace {

// Three distinct words show which stage last wrote the request's inOutWord. ORIGINAL_WORD is there
// before the save, the other two are stored by the host's callbacks. In the table, RELEASE_WORD
// ends up in the request only once the file is open and the run buffer allocated; failures between
// prepare and that point leave PREPARE_WORD, although ReleaseCallback has run.
constexpr uint32_t ORIGINAL_WORD = 0x0BAD0BAD, PREPARE_WORD = 0x11111111, RELEASE_WORD = 0x22222222;
// The top bit is set, so this value shows whether the word is widened to the log's 64-bit
// arguments without sign extension.
constexpr uint32_t FIRST_WORD = 0xF1F2F3F4;

// 1000 pixels alternating from white: 1001 runs a row.
Image stripes(int32_t height)
{
    // Value 1 sits at odd x, so a row is 1000 one-pixel runs. The last pixel has value 1 and a
    // row's list closes on a run of the first colour, which adds a zero-length run: 1001. All rows
    // are alike, so the bytes alone cannot show row order; PathTable checks rowIndex for that.
    Image image(1000, height);
    for (int32_t y = 0; y < height; y++) {
        for (int32_t x = 1; x < image.width; x += 2) image.set(x, y, 1);
    }
    return image;
}

struct PathCase {
    const char* what;
    int32_t height;
    // Called after kernelReset() and after the default request is built, so it can both arm kernel
    // faults and override single fields.
    void (*arrange)(SaveHost&, SaveRequest&);
    int32_t status;
    bool prepared;      // PrepareCallback ran, so ReleaseCallback must run once too
    bool opened;        // hostOpen was asked to create the file
    // A count of 0 differs from -1: the file was created but nothing was written, as when the run
    // buffer cannot be allocated. A block is 4096 bytes, or 2048 two-byte runs. Rows 0 and 1 give
    // 2002 runs, so row 2 fills the first block; the 1864 runs left at the end make 3728 bytes,
    // and a short write stores 3727 of them.
    int64_t fileBytes;  // -1: no file
    // Includes the row that failed. With failRow 5, rows 0 to 5 are asked for, which makes 6,
    // while only the blocks filled in rows 2 and 4 are in the file; the 909 runs still buffered
    // are dropped.
    size_t rowsAsked;
    uint32_t finalWord;
};

// Eight rows of 1001 runs: three full blocks at rows 2, 4 and 6, then 1864 runs.
const PathCase pathCases[] = {
    {"bits per pixel 2, orientation 4", 8,
     [](SaveHost& h, SaveRequest& r) {
         // Two conditions at once show their order: the bitmap is turned before the bit depth is
         // refused, so PathTable expects one reorient call here even though PrepareCallback never
         // runs.
         r.bitsPerPixel = 2;
         h.bitmap.record.orientation = 4;
     },
     STATUS_BAD_BITS_PER_PIXEL, false, false, -1, 0, ORIGINAL_WORD},
    {"PrepareCallback fails with -3", 8, [](SaveHost& h, SaveRequest&) { h.prepareResult = -3; }, -3, true,
     false, -1, 0, PREPARE_WORD},
    {"PrepareCallback returns 0", 8, [](SaveHost& h, SaveRequest&) { h.prepareResult = 0; }, 0, true, false,
     -1, 0, PREPARE_WORD},
    {"prepared bitmap left null", 8, [](SaveHost& h, SaveRequest&) { h.leavePreparedNull = true; },
     STATUS_NO_MEMORY, true, false, -1, 0, PREPARE_WORD},
    {"colour record left null", 8, [](SaveHost& h, SaveRequest&) { h.leaveColoursNull = true; },
     STATUS_NO_MEMORY, true, false, -1, 0, PREPARE_WORD},
    {"row buffer left null", 8, [](SaveHost& h, SaveRequest&) { h.leaveRowBufferNull = true; },
     STATUS_NO_MEMORY, true, false, -1, 0, PREPARE_WORD},
    {"prepared bitmap of negative width", 8,
     [](SaveHost& h, SaveRequest&) {
         // Start from a valid bitmap and then spoil one field. The order matters because
         // prepareOther() sets up otherBitmap, whose width is overwritten next. The refusal must
         // come before the file is created.
         h.prepareOther(Image(4, 2));
         h.otherBitmap.record.width = -4;
     },
     STATUS_BAD_FORMAT, true, false, -1, 0, PREPARE_WORD},
    {"prepared bitmap of negative height", 8,
     [](SaveHost& h, SaveRequest&) {
         // As above for the height. A height of -1 is refused, whereas the last table entry shows
         // that 0 is accepted and saves a bare header.
         h.prepareOther(Image(4, 2));
         h.otherBitmap.record.height = -1;
     },
     STATUS_BAD_FORMAT, true, false, -1, 0, PREPARE_WORD},
    {"the file cannot be created", 8, [](SaveHost&, SaveRequest&) { kernelFailOpen(1); },
     STATUS_CREATE_FAILED, true, true, -1, 0, PREPARE_WORD},
    {"no file name", 8, [](SaveHost&, SaveRequest& r) { r.fileName = nullptr; }, STATUS_CREATE_FAILED, true,
     true, -1, 0, PREPARE_WORD},
    {"the run buffer cannot be had", 8, [](SaveHost&, SaveRequest&) { kernelFailAllocation(1); },
     STATUS_NO_MEMORY, true, true, 0, 0, PREPARE_WORD},
    {"short header write", 8, [](SaveHost&, SaveRequest&) { kernelShortWrite(1); }, STATUS_WRITE_FAILED, true,
     true, 1023, 0, RELEASE_WORD},
    {"short write of the second block, in row 4", 8, [](SaveHost&, SaveRequest&) { kernelShortWrite(3); },
     STATUS_WRITE_FAILED, true, true, 1024 + 4096 + 4095, 5, RELEASE_WORD},
    {"short write of the remainder", 8, [](SaveHost&, SaveRequest&) { kernelShortWrite(5); },
     STATUS_WRITE_FAILED, true, true, 1024 + 3 * 4096 + 3727, 8, RELEASE_WORD},
    {"GetRowCallback fails with -2 on row 5", 8, [](SaveHost& h, SaveRequest&) { h.failRow = 5; }, -2, true,
     true, 1024 + 2 * 4096, 6, RELEASE_WORD},
    {"saved", 8, [](SaveHost&, SaveRequest&) {}, STATUS_OK, true, true, 1024 + 2 * 8008, 8, RELEASE_WORD},
    {"bits per pixel 0 is not more than 1", 8, [](SaveHost&, SaveRequest& r) { r.bitsPerPixel = 0; },
     STATUS_OK, true, true, 1024 + 2 * 8008, 8, RELEASE_WORD},
    {"orientation 4 is turned first", 8, [](SaveHost& h, SaveRequest&) { h.bitmap.record.orientation = 4; },
     STATUS_OK, true, true, 1024 + 2 * 8008, 8, RELEASE_WORD},
    {"height 0", 0, [](SaveHost&, SaveRequest&) {}, STATUS_OK, true, true, 1024, 0, RELEASE_WORD},
};

// Runs one save per table entry and checks the same things after each: status, callback counts,
// the word handed back, the kernel calls, the rows asked for and the file on disk.
TEST(FltSave, PathTable)
{
    for (const PathCase& c : pathCases) {
        SCOPED_TRACE(c.what);
        ScratchDir dir;
        std::u16string name = dir.hostName("path.rl");
        SaveHost host(stripes(c.height));
        host.bitmap.record.firstWord = FIRST_WORD;
        host.prepareStoresWord = PREPARE_WORD;
        host.releaseStoresWord = RELEASE_WORD;
        SaveRequest request = host.request(name);
        request.inOutWord = ORIGINAL_WORD;
        // Clears counts, log and faults from the previous case. It has to precede arrange(), which
        // may arm a new fault.
        kernelReset();
        c.arrange(host, request);
        // Read before the save, because turning the bitmap may change the orientation field.
        bool turned = host.bitmap.record.orientation != 1;

        EXPECT_EQ(filter().save(&request), c.status);
        EXPECT_EQ(host.prepareCalls, c.prepared ? 1 : 0);
        EXPECT_EQ(host.releaseCalls, host.prepareCalls);
        EXPECT_EQ(request.inOutWord, c.finalWord);
        // Without a PrepareCallback there is no release either, so releaseArgs would hold nothing
        // to compare.
        if (c.prepared) {
            EXPECT_EQ(host.releaseArgs.inOutWord, PREPARE_WORD) << "the word PrepareCallback left";
        }

        ASSERT_EQ(kernelCallCount(KERNEL_OPEN), c.opened ? 1 : 0);
        KernelLogEntry open;
        if (c.opened && kernelLogEntry(logIndexOf(KERNEL_OPEN), &open)) {
            EXPECT_EQ(open.args[0], 0x102);
            EXPECT_EQ(open.args[1], 0x80);
        }
        ASSERT_EQ(kernelCallCount(KERNEL_REORIENT), turned ? 1 : 0);
        KernelLogEntry reorient;
        if (turned && kernelLogEntry(logIndexOf(KERNEL_REORIENT), &reorient)) {
            EXPECT_EQ(reorient.args[0], 0) << "no destination";
            EXPECT_EQ(reorient.args[1], int64_t(uintptr_t(&host.bitmap.record)));
            // The host's firstWord is passed through as an unsigned value, hence the cast from
            // uint32_t straight to int64_t.
            EXPECT_EQ(reorient.args[2], int64_t(FIRST_WORD));
            EXPECT_EQ(reorient.args[3], 1);
        }

        ASSERT_EQ(host.rowCalls.size(), c.rowsAsked);
        for (size_t i = 0; i < host.rowCalls.size(); i++) {
            EXPECT_EQ(host.rowCalls[i].rowIndex, int32_t(i));
            EXPECT_EQ(host.rowCalls[i].inOutWord, PREPARE_WORD);
        }

        // The scratch directory is new for each case, so a file found here comes from this save.
        bool exists = std::filesystem::exists(dir.path("path.rl"));
        EXPECT_EQ(exists, c.fileBytes >= 0);
        if (exists && c.fileBytes >= 0) {
            Bytes file = readFile(dir.path("path.rl"));
            // Built as the complete file even for failing cases: what a broken-off save leaves
            // must be a prefix of it. The size check comes first and stops the test on a mismatch,
            // which keeps std::equal from reading past the end of the expected bytes.
            Bytes whole = savedFile(1000, c.height, naiveRuns(host.image, 0));
            ASSERT_EQ(int64_t(file.size()), c.fileBytes);
            EXPECT_TRUE(std::equal(file.begin(), file.end(), whole.begin()))
                << "not what was meant to be written";
        }
        expectKernelClean();
    }
}

// Flattens the kernel log into one string, so a test can compare the order of kernel services and
// host callbacks in a single check. Callbacks appear through their event text, writes carry their
// byte count, as in "write1024 ", and services without a case here are left out.
std::string logScript()
{
    std::string script;
    KernelLogEntry entry;
    // The loop has no known length; it stops when kernelLogEntry() reports that there is no entry
    // at that index.
    for (int32_t i = 0; kernelLogEntry(i, &entry); i++) {
        switch (entry.service) {
            case KERNEL_OPEN:
                script += "open ";
                break;
            case KERNEL_ALLOC:
                script += "alloc ";
                break;
            case KERNEL_WRITE:
                script += "write" + std::to_string(entry.args[1]) + " ";
                break;
            case KERNEL_CLOSE:
                script += "close ";
                break;
            case KERNEL_FREE:
                script += "free ";
                break;
            case KERNEL_EVENT:
                script += std::string(entry.text) + " ";
                break;
            default:
                break;
        }
    }
    return script;
}

TEST(FltSave, CallbackArgumentsAndOrder)
{
    ScratchDir dir;
    std::u16string name = dir.hostName("order.rl");
    // Small enough for one block: a 20-pixel row has at most 21 runs, so three rows need at most
    // 126 bytes and the data goes out in one write after the last row.
    SaveHost host(randomImage(20, 3, 5));
    host.prepareStoresWord = PREPARE_WORD;
    host.releaseStoresWord = RELEASE_WORD;
    SaveRequest request = host.request(name);
    request.inOutWord = ORIGINAL_WORD;
    // Two different values, so swapped arguments would show in the callback checks below.
    request.word20 = 0x20202020;
    request.word24 = 0x24242424;
    BitmapRecord* bitmap = &host.bitmap.record;
    kernelReset();
    ASSERT_EQ(filter().save(&request), STATUS_OK);

    const PrepareCall& p = host.prepareArgs;
    EXPECT_EQ(p.bitmap, bitmap);
    EXPECT_EQ(p.bitsPerPixel, 1);
    EXPECT_EQ(p.inOutWord, ORIGINAL_WORD);
    EXPECT_EQ(p.one, 1);
    EXPECT_EQ(p.word20, 0x20202020u);
    EXPECT_EQ(p.word24, 0x24242424u);
    ASSERT_EQ(host.rowCalls.size(), 3u);
    for (int32_t i = 0; i < 3; i++) {
        const GetRowCall& g = host.rowCalls[size_t(i)];
        EXPECT_EQ(g.bitmap, bitmap);
        EXPECT_EQ(g.prepared, host.handedPrepared);
        EXPECT_EQ(g.rowBuffer, host.handedRowBuffer);
        EXPECT_EQ(g.rowIndex, i);
        EXPECT_EQ(g.one, 1);
        EXPECT_EQ(g.inOutWord, PREPARE_WORD);
        EXPECT_EQ(g.word20, 0x20202020u);
        EXPECT_EQ(g.word24, 0x24242424u);
        EXPECT_EQ(g.colourRecord, host.handedColours);
    }
    const ReleaseCall& r = host.releaseArgs;
    EXPECT_EQ(r.bitmap, bitmap);
    EXPECT_EQ(r.prepared, host.handedPrepared);
    // ReleaseCallback receives the word PrepareCallback left; the word it stores itself is seen
    // only in the request afterwards.
    EXPECT_EQ(r.inOutWord, PREPARE_WORD);
    EXPECT_EQ(r.rowBuffer, host.handedRowBuffer);
    EXPECT_EQ(r.colourRecord, host.handedColours);
    EXPECT_EQ(request.inOutWord, RELEASE_WORD);

    // Each run takes two bytes. The expected script also fixes the clean-up order: release first,
    // then close, then free.
    std::string data = std::to_string(2 * naiveRuns(host.image, 0).size());
    EXPECT_EQ(logScript(),
              "prepare open alloc write1024 getRow getRow getRow write" + data + " release close free ");
    expectKernelClean();
}

// PrepareCallback may hand back a bitmap of another size than the one in the request. Header, row
// count and runs must then come from the prepared one.
TEST(FltSave, HeaderAndDataFollowThePreparedBitmap)
{
    struct {
        int32_t width, height;
        Image prepared;
    } cases[] = {
        {10, 7, randomImage(20, 3, 11)},  // wider, fewer rows
        {40, 9, randomImage(5, 12, 12)},  // narrower, more rows
        {40, 9, Image(0, 4)},             // no pixels at all
    };
    for (auto& c : cases) {
        SCOPED_TRACE(std::to_string(c.prepared.width) + " x " + std::to_string(c.prepared.height));
        ScratchDir dir;
        std::u16string name = dir.hostName("other.rl");
        // The source has its own size and seed, so using it by mistake would give a different
        // file.
        SaveHost host(randomImage(c.width, c.height, 10));
        host.prepareOther(c.prepared);
        SaveRequest request = host.request(name);
        kernelReset();
        ASSERT_EQ(filter().save(&request), STATUS_OK);
        EXPECT_TRUE(readFile(dir.path("other.rl")) ==
                    savedFile(c.prepared.width, c.prepared.height, naiveRuns(c.prepared, 0)));
        // A prepared bitmap of width 0 still has its rows asked for, four in the last case.
        ASSERT_EQ(host.rowCalls.size(), size_t(c.prepared.height));
        for (const GetRowCall& g : host.rowCalls) EXPECT_EQ(g.prepared, &host.otherBitmap.record);
        expectKernelClean();
    }
}

// The first run's colour depends on red + green + blue of colour 0: up to 380 gives 1, from 381
// gives 0. So 127, 127, 126 gives 1 and 127, 127, 127 gives 0. Colour 1 has no influence.
TEST(FltSave, FirstRunColourFromTheColourRecord)
{
    struct {
        HostColour colour0, colour1;
        int firstRunColour;
    } cases[] = {
        {{0, 0, 0, 0}, {255, 255, 255, 0}, 1},
        {{255, 255, 255, 0}, {0, 0, 0, 0}, 0},
        {{127, 127, 127, 0}, {0, 0, 0, 0}, 0},
        {{127, 127, 126, 0}, {0, 0, 0, 0}, 1},
        {{255, 125, 0, 0}, {0, 0, 0, 0}, 1},              // sum 380
        {{255, 126, 0, 0}, {0, 0, 0, 0}, 0},              // sum 381
        {{127, 127, 126, 255}, {255, 255, 255, 255}, 1},  // bytes 11 to 15 do not count
        {{255, 255, 255, 0}, {255, 255, 255, 0}, 0},
    };
    for (auto& c : cases) {
        const HostColour& k = c.colour0;
        SCOPED_TRACE(std::to_string(k.red) + ", " + std::to_string(k.green) + ", " + std::to_string(k.blue));
        ScratchDir dir;
        std::u16string name = dir.hostName("colour.rl");
        SaveHost host(Image::fromBits("00000000"));
        host.colour0 = c.colour0;
        host.colour1 = c.colour1;
        SaveRequest request = host.request(name);
        ASSERT_EQ(filter().save(&request), STATUS_OK);
        Runs runs = runsOf(readFile(dir.path("colour.rl")), 1024);
        // Eight pixels of value 0 are a single run if runs start with 0. If they start with 1, an
        // empty run comes first and another closes the row, giving 0, 8, 0.
        EXPECT_EQ(runs, c.firstRunColour ? Runs({0, 8, 0}) : Runs({8}));
    }
    expectKernelClean();
}

// Saves `image` with the reference host, pixel value 0 painted `colour0`.
Bytes saveReference(const ScratchDir& dir, Image& image, HostColour colour0, HostColour colour1)
{
    // The same fixed name is used by loadReference() and the info test, so these must be given the
    // directory of an earlier save.
    std::u16string name = dir.hostName("saved.rl");
    RefBitmap bitmap = refBitmapOver(image);
    bitmap.palette[0] = colour0;
    bitmap.palette[1] = colour1;
    SaveRequest request = refSaveRequest(name.c_str(), &bitmap, FORMAT_ID_RUN_LENGTH);
    // EXPECT, since the ASSERT macros return without a value and cannot be used in a function that
    // returns one.
    EXPECT_EQ(filter().save(&request), STATUS_OK);
    return readFile(dir.path("saved.rl"));
}

Image loadReference(const ScratchDir& dir, int32_t width, int32_t height)
{
    std::u16string name = dir.hostName("saved.rl");
    // The bitmap is laid over this image, so the load writes straight into its pixels. The caller
    // supplies the saved size; it is not read from the file here.
    Image loaded(width, height);
    RefBitmap bitmap = refBitmapOver(loaded);
    LoadRequest request = refLoadRequest(name.c_str(), &bitmap);
    EXPECT_EQ(filter().load(&request), STATUS_OK);
    return loaded;
}

TEST(FltSave, SavedFilesHoldTheRunsAndLoadBack)
{
    const HostColour white{255, 255, 255, 0}, black{0, 0, 0, 0};
    // 7, 8 and 9 lie around a byte of packed pixels. 65535 is the largest number a two-byte run
    // can hold, and 70000 is a row wider than that.
    for (int32_t width : {1, 7, 8, 9, 65535, 70000}) {
        int32_t height = width > 1000 ? 5 : 40;
        for (int firstRunColour : {0, 1}) {
            SCOPED_TRACE("width " + std::to_string(width) + ", first-run colour " +
                         std::to_string(firstRunColour));
            // The seed depends on the width alone, so both first-run colours are tried on the same
            // picture.
            Image image = randomImage(width, height, uint32_t(width) + 100);
            ScratchDir dir;
            // Black as colour 0 has the sum 0, which makes runs start with value 1; white has 765
            // and makes them start with 0.
            Bytes file = firstRunColour ? saveReference(dir, image, black, white)
                                        : saveReference(dir, image, white, black);
            EXPECT_TRUE(file == savedFile(width, height, naiveRuns(image, firstRunColour)));

            // A row's first run always loads as bit 0, so colour 1 loads inverted.
            Image loaded = loadReference(dir, width, height);
            // Counted rather than checked one by one, so a bad load of 70000 x 5 pixels reports
            // one failure instead of up to 350000.
            int64_t wrong = 0;
            for (int32_t y = 0; y < height; y++) {
                for (int32_t x = 0; x < width; x++)
                    wrong += loaded.pixel(x, y) != (image.pixel(x, y) ^ firstRunColour);
            }
            EXPECT_EQ(wrong, 0) << "pixels that did not load back";
            expectKernelClean();
        }
    }
}

TEST(FltSave, InfoOnASavedFile)
{
    ScratchDir dir;
    Image image = randomImage(9, 4, 3);
    saveReference(dir, image, HostColour{255, 255, 255, 0}, HostColour{0, 0, 0, 0});
    std::u16string name = dir.hostName("saved.rl");
    // The info request takes an open handle instead of a name, so the test opens the file and
    // closes it again itself.
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ);
    FileInfoRecord info;
    // Starts from zeros, so the non-zero values checked below must have been filled in by the
    // call.
    memset(&info, 0, sizeof info);
    FilterInfoRequest request = refInfoRequest(handle, &info);
    EXPECT_EQ(filter().info(&request), STATUS_OK);
    hostClose(handle);
    EXPECT_EQ(info.formatId, FORMAT_ID_RUN_LENGTH);
    EXPECT_EQ(std::u16string(info.compressionName), u"Run Length");
    EXPECT_EQ(info.resolutionX, 126u);
    EXPECT_EQ(info.resolutionY, 126u);
    // The width comes back in pixels, 9, not rounded up to whole bytes.
    EXPECT_EQ(info.width, 9u);
    EXPECT_EQ(info.height, 4u);
    EXPECT_EQ(info.bitsPerPixel, 1u);
    expectKernelClean();
}

}  // namespace
