// What the reference host's fax module and callbacks do with the bitmap they
// are given, the same for both data types: orientation and word 52 after a
// load, a stride too small for the rows, and a bitmap whose value 0 is dark.
#include <gtest/gtest.h>

#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"
#include "tests/filter/FilterTest.h"
#include "tests/support/TestImages.h"

namespace {

const int32_t WIDTH = 37, HEIGHT = 5;
const int32_t TYPES[] = {FORMAT_ID_RUN_LENGTH, FORMAT_ID_GROUP4};

const char* typeName(int32_t formatId)
{
    return formatId == FORMAT_ID_RUN_LENGTH ? "run length" : "Group 4";
}

int32_t saveImage(const ScratchDir& dir, const TestImage& image, int32_t formatId, HostColour colour0,
                  HostColour colour1)
{
    RefBitmap bitmap;
    refBitmapInit(&bitmap, image.width, image.height);
    bitmap.pixels = const_cast<uint8_t*>(image.pixels.data());
    bitmap.palette[0] = colour0;
    bitmap.palette[1] = colour1;
    std::u16string name = dir.hostName("image.rl");
    SaveRequest request = refSaveRequest(name.c_str(), &bitmap, formatId);
    return filter().save(&request);
}

// Loads image.rl into a reference bitmap with the given stride, orientation
// and word 52; the pixel storage is exactly height * bytesPerRow bytes, so a
// row written past it shows under the sanitizers.
struct Loaded {
    int32_t status;
    RefBitmap bitmap;
    Bytes pixels;
};

Loaded loadImage(const ScratchDir& dir, int32_t bytesPerRow, uint32_t orientation, uint32_t word52)
{
    Loaded out;
    refBitmapInit(&out.bitmap, WIDTH, HEIGHT);
    out.bitmap.record.bytesPerRow = bytesPerRow;
    out.bitmap.record.orientation = orientation;
    out.bitmap.record.word52 = word52;
    out.pixels.assign(size_t(bytesPerRow) * HEIGHT, 0xA5);
    out.bitmap.pixels = out.pixels.data();
    std::u16string name = dir.hostName("image.rl");
    LoadRequest request = refLoadRequest(name.c_str(), &out.bitmap);
    out.status = filter().load(&request);
    return out;
}

const HostColour WHITE = {255, 255, 255, 0}, BLACK = {0, 0, 0, 0};

TEST(HostBitmap, ALoadLeavesOrientationOneAndWord52ZeroForBothTypes)
{
    TestImage image = makeTestImage(ImageKind::Noise, WIDTH, HEIGHT, 7);
    for (int32_t type : TYPES) {
        ScratchDir dir;
        ASSERT_EQ(saveImage(dir, image, type, WHITE, BLACK), STATUS_OK);
        Loaded loaded = loadImage(dir, int32_t(image.stride), 4, 77);
        EXPECT_EQ(loaded.status, STATUS_OK) << typeName(type);
        EXPECT_EQ(loaded.bitmap.record.orientation, 1u) << typeName(type);
        EXPECT_EQ(loaded.bitmap.record.word52, 0u) << typeName(type);
        EXPECT_EQ(loaded.pixels, image.pixels) << typeName(type) << ": rows top-down";

        // Saved again as it was left: the same picture, not turned over.
        TestImage again = image;
        again.pixels = loaded.pixels;
        ASSERT_EQ(saveImage(dir, again, type, WHITE, BLACK), STATUS_OK);
        EXPECT_EQ(loadImage(dir, int32_t(image.stride), 1, 0).pixels, image.pixels) << typeName(type);
        expectKernelClean();
    }
}

TEST(HostBitmap, RowsWiderThanTheStrideAreRefusedBeforeAnyRow)
{
    TestImage image = makeTestImage(ImageKind::Noise, WIDTH, HEIGHT, 8);
    const int32_t shortStride = int32_t(image.stride) - 1;
    for (int32_t type : TYPES) {
        ScratchDir dir;
        ASSERT_EQ(saveImage(dir, image, type, WHITE, BLACK), STATUS_OK);
        Loaded loaded = loadImage(dir, shortStride, 1, 0);
        EXPECT_EQ(loaded.status, STATUS_BAD_FORMAT) << typeName(type);
        EXPECT_EQ(loaded.pixels, Bytes(loaded.pixels.size(), 0xA5)) << typeName(type) << ": no row written";

        RefBitmap bitmap;
        refBitmapInit(&bitmap, WIDTH, HEIGHT);
        bitmap.record.bytesPerRow = shortStride;
        Bytes pixels(size_t(shortStride) * HEIGHT, 0);
        bitmap.pixels = pixels.data();
        std::u16string name = dir.hostName("refused.rl");
        SaveRequest request = refSaveRequest(name.c_str(), &bitmap, type);
        EXPECT_EQ(filter().save(&request), STATUS_BAD_FORMAT) << typeName(type);
        EXPECT_FALSE(std::filesystem::exists(dir.path("refused.rl"))) << typeName(type);
        expectKernelClean();
    }
}

// The fax module checks for itself too, for hosts whose callbacks do not.
TEST(HostBitmap, TheFaxModuleRefusesRowsWiderThanTheStride)
{
    ScratchDir dir;
    RefBitmap bitmap;
    refBitmapInit(&bitmap, WIDTH, HEIGHT);
    bitmap.record.bytesPerRow = (WIDTH + 7) / 8 - 1;
    Bytes pixels(size_t(bitmap.record.bytesPerRow) * HEIGHT, 0);
    bitmap.pixels = pixels.data();
    std::u16string name = dir.hostName("out.g4");
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_CREATE, HOST_PERMIT_WRITE);
    SaveRequest request = {};
    EXPECT_EQ(faxSave(&request, handle, &bitmap.record, 1, 68, 0, 0, 0, 0, 9, 0, 0), STATUS_BAD_FORMAT);
    EXPECT_EQ(kernelHandlePosition(handle), 0) << "nothing written";

    FaxLoadRecord record = {};
    record.width = WIDTH;
    record.height = HEIGHT;
    LoadRequest load = refLoadRequest(name.c_str(), &bitmap);
    EXPECT_EQ(faxLoad(&load, handle, &record, 0, &bitmap.record, refRowCallback, 1, 0), STATUS_BAD_FORMAT);
    EXPECT_EQ(pixels, Bytes(pixels.size(), 0));
    hostClose(handle);
    expectKernelClean();
}

// A bitmap whose value 0 is black: both data types keep its look, so both
// load back (as 1 = black) with every value inverted.
TEST(HostBitmap, ABitmapWhoseZeroIsDarkLooksTheSameInBothTypes)
{
    TestImage image = makeTestImage(ImageKind::Noise, WIDTH, HEIGHT, 9);
    Bytes inverted = image.pixels;
    const uint8_t lastMask = uint8_t(0xFF << (8 - WIDTH % 8));
    for (size_t i = 0; i < inverted.size(); i++) {
        inverted[i] = uint8_t(~inverted[i]);
        if ((i + 1) % image.stride == 0) inverted[i] &= lastMask;
    }
    for (int32_t type : TYPES) {
        ScratchDir dir;
        ASSERT_EQ(saveImage(dir, image, type, BLACK, WHITE), STATUS_OK);
        EXPECT_EQ(loadImage(dir, int32_t(image.stride), 1, 0).pixels, inverted) << typeName(type);
        expectKernelClean();
    }
}

}  // namespace
