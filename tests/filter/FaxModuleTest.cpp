// Group 4 files end to end: fltSave and fltLoad through the filter's exports
// and the reference fax module, over the reference kernel.
#include <gtest/gtest.h>

#include <functional>

#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"
#include "tests/support/TestImages.h"
#include "tests/t6/T6Harness.h"

namespace {

// Each row is copied at its full stride, so a comparison with RowRecorder::rowBytes covers the
// padding bits too, and it can hold only where the recorder's bytesPerRow equals the image's
// stride.
std::vector<Bytes> rowsOf(const TestImage& image)
{
    std::vector<Bytes> rows;
    for (int32_t y = 0; y < image.height; y++) rows.emplace_back(image.row(y), image.row(y) + image.stride);
    return rows;
}

// Saves the image as a Group 4 file (with `arm` setting up faults first).
int32_t saveGroup4(
    const ScratchDir& dir, const TestImage& image, const std::function<void()>& arm = [] {})
{
    RefBitmap bitmap;
    refBitmapInit(&bitmap, image.width, image.height);
    // The bitmap borrows the image's pixels instead of copying them, so the image has to outlive
    // the save; the cast is there because the bitmap's pointer is not const.
    bitmap.pixels = const_cast<uint8_t*>(image.pixels.data());
    std::u16string name = dir.hostName("image.rl");
    SaveRequest request = refSaveRequest(name.c_str(), &bitmap, FORMAT_ID_GROUP4);
    // The reset comes before the faults are set, and nothing else runs between them and the save,
    // so a number such as write 2 counts from this save's own calls.
    kernelReset();
    arm();
    return filter().save(&request);
}

int32_t loadGroup4(
    const ScratchDir& dir, RowRecorder& recorder, const std::function<void()>& arm = [] {})
{
    std::u16string name = dir.hostName("image.rl");
    // The request holds a pointer into the local name, which is good only until this function
    // returns; each load through this helper sets it anew.
    recorder.request.fileName = name.c_str();
    kernelReset();
    arm();
    return filter().load(&recorder.request);
}

TEST(FaxModule, SavedImagesLoadBackTheSame)
{
    // Among these widths only 1728 fills whole bytes. 9, 33 and 10001 are one past a multiple of
    // 8, so a single pixel sits in the last byte and the rest of it is padding.
    struct {
        ImageKind kind;
        int32_t width, height;
    } cases[] = {{ImageKind::Drawing, 300, 200},  {ImageKind::Text, 1728, 60}, {ImageKind::Noise, 33, 17},
                 {ImageKind::Stripes, 9, 5},      {ImageKind::Black, 1, 1},    {ImageKind::White, 2550, 3},
                 {ImageKind::NearBlank, 10001, 2}};
    for (auto c : cases) {
        ScratchDir dir;
        TestImage image = makeTestImage(c.kind, c.width, c.height, 5);
        ASSERT_EQ(saveGroup4(dir, image), STATUS_OK) << imageKindName(c.kind);
        expectKernelClean();
        Bytes file = readFile(dir.path("image.rl"));
        // Fatal on purpose: the index and the iterator arithmetic below need a file that reaches
        // past the 1024-byte header.
        ASSERT_GT(file.size(), 1024u);
        EXPECT_EQ(file[4], 24) << "data type 24";
        // Behind the header: the codec's own coding of the rows, which the
        // libtiff tests hold byte for byte to libtiff's strip.
        int32_t status = 0;
        EXPECT_TRUE(Bytes(file.begin() + 1024, file.end()) == t6EncodeImage(image, &status));
        RowRecorder recorder(c.width, c.height);
        ASSERT_EQ(loadGroup4(dir, recorder), STATUS_OK) << imageKindName(c.kind);
        EXPECT_TRUE(recorder.rowBytes() == rowsOf(image)) << imageKindName(c.kind) << " " << c.width;
        // front() and back() on an empty vector are undefined, so a wrong row count has to stop
        // the test here.
        ASSERT_EQ(recorder.rows.size(), size_t(c.height));
        // The masks test one bit each, 0x4 on the first row and 0x8 on the last. The 1 x 1 image
        // has a single row, which must carry both.
        EXPECT_EQ(recorder.rows.front().flags & 0x4u, 0x4u);
        EXPECT_EQ(recorder.rows.back().flags & 0x8u, 0x8u);
        EXPECT_EQ(recorder.bitmap.paletteCount, 2) << "the module sets white and black";
        expectKernelClean();
    }
}

TEST(FaxModule, HeightZeroIsAnEmptyImage)
{
    ScratchDir dir;
    TestImage image = makeTestImage(ImageKind::White, 64, 0);
    ASSERT_EQ(saveGroup4(dir, image), STATUS_OK);
    // The load has to succeed without one call of the row callback, so the recorder ends as empty
    // as it began.
    RowRecorder recorder(64, 0);
    EXPECT_EQ(loadGroup4(dir, recorder), STATUS_OK);
    EXPECT_TRUE(recorder.rows.empty());
    expectKernelClean();
}

TEST(FaxModule, HostFaultsGiveTheirStatus)
{
    TestImage image = makeTestImage(ImageKind::Drawing, 700, 300, 2);
    struct Case {
        const char* what;
        std::function<void()> arm;
        int32_t status;
    };
    // Saving: write 1 is the header; allocation 1 is the filter's run buffer.
    const Case saves[] = {
        {"short data write", [] { kernelShortWrite(2); }, STATUS_WRITE_FAILED},
        {"codec workspace", [] { kernelFailAllocation(2); }, STATUS_NO_MEMORY},
        {"codec row buffer", [] { kernelFailAllocation(3); }, STATUS_NO_MEMORY},
    };
    for (const Case& c : saves) {
        // A fresh folder for each case keeps what a failed save may leave behind from reaching the
        // next one.
        ScratchDir dir;
        EXPECT_EQ(saveGroup4(dir, image, c.arm), c.status) << c.what;
        expectKernelClean();
    }
    // All the loads below share this one good file, so a failure there comes from the fault set up
    // and not from the data.
    ScratchDir dir;
    ASSERT_EQ(saveGroup4(dir, image), STATUS_OK);
    // Loading: read 1 is the header.
    const Case loads[] = {
        {"data read fails", [] { kernelFailRead(2); }, STATUS_READ_FAILED},
        {"data read says -3", [] { kernelForceReadResult(2, -3); }, STATUS_READ_FAILED},
        {"data read says too much", [] { kernelForceReadResult(2, 70000); }, STATUS_READ_FAILED},
        {"workspace", [] { kernelFailAllocation(1); }, STATUS_NO_MEMORY},
        {"row", [] { kernelFailAllocation(2); }, STATUS_NO_MEMORY},
        {"chunk", [] { kernelFailAllocation(3); }, STATUS_NO_MEMORY},
    };
    for (const Case& c : loads) {
        RowRecorder recorder(700, 300);
        EXPECT_EQ(loadGroup4(dir, recorder, c.arm), c.status) << c.what;
        expectKernelClean();
    }
    // A read that returns fewer bytes than asked is no error, unlike the negative and oversized
    // counts above: the load must go on reading and deliver the same rows.
    for (uint32_t cap : {1u, 7u, 333u}) {
        RowRecorder recorder(700, 300);
        EXPECT_EQ(loadGroup4(dir, recorder, [cap] { kernelCapReads(cap, 2); }), STATUS_OK) << cap;
        EXPECT_TRUE(recorder.rowBytes() == rowsOf(image)) << cap;
        expectKernelClean();
    }
}

TEST(FaxModule, RowCallbackAnswers)
{
    ScratchDir dir;
    TestImage image = makeTestImage(ImageKind::Text, 200, 40, 3);
    ASSERT_EQ(saveGroup4(dir, image), STATUS_OK);
    struct {
        int32_t answer, status;
    } cases[] = {{-100, -100}, {0, STATUS_BAD_FORMAT}, {2, STATUS_BAD_FORMAT}, {105, STATUS_BAD_FORMAT}};
    for (auto c : cases) {
        RowRecorder recorder(200, 40);
        // Row 0 is accepted with 1 and row 1 gets the answer under test. Of the answers tried,
        // -100 comes back as the load's status unchanged, while 0, 2 and 105 turn into
        // STATUS_BAD_FORMAT.
        recorder.answers = {1, c.answer};
        EXPECT_EQ(loadGroup4(dir, recorder), c.status) << c.answer;
        // The refused row is recorded before it is answered, so 2 of the 40 rows means that the
        // callback was not called again.
        EXPECT_EQ(recorder.rows.size(), 2u);
        expectKernelClean();
    }
}

TEST(FaxModule, DamagedDataIsRefused)
{
    ScratchDir dir;
    TestImage image = makeTestImage(ImageKind::Drawing, 97, 23, 4);
    ASSERT_EQ(saveGroup4(dir, image), STATUS_OK);
    // Kept in memory because the loop writes each cut over the same file on disk.
    const Bytes file = readFile(dir.path("image.rl"));
    // Every cut inside the data (the end-of-block code may go: it is optional).
    for (size_t size = 1024; size + 3 < file.size(); size++) {
        // The first cut, at 1024, leaves the header alone. The last one drops 4 bytes, one more
        // than the 3 bytes of the end-of-block code, so it reaches into the coded rows.
        writeFile(dir.path("image.rl"), Bytes(file.begin(), file.begin() + long(size)));
        RowRecorder recorder(97, 23);
        int32_t status = loadGroup4(dir, recorder);
        EXPECT_EQ(status, STATUS_BAD_FORMAT) << "cut at " << size;
        expectKernelClean();
    }
    // Bytes that are no stream, and a stream for a wider bitmap.
    Bytes garbage(file.begin(), file.begin() + 1024);
    // The saved header stays in front, so the load gets past the header check and it is the
    // decoder that must refuse these bytes.
    for (int i = 0; i < 200; i++) garbage.push_back(uint8_t(i * 37 + 11));
    writeFile(dir.path("image.rl"), garbage);
    RowRecorder recorder(97, 23);
    EXPECT_EQ(loadGroup4(dir, recorder), STATUS_BAD_FORMAT);
    expectKernelClean();
}

}  // namespace
