// The T.6 codec against libtiff, both ways: the encoder writes libtiff's
// bytes (EOFB and pad bits included), and the decoder turns libtiff's stream
// and its own back into the original pixels.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "T6Harness.h"
#include "T6LibtiffStreams.h"
#include "tests/support/LibtiffPeer.h"

namespace {

std::vector<uint8_t> libtiffStream(const TestImage& image)
{
    return libtiffEncodeG4(image.pixels.data(), image.width, image.height, image.stride);
}

// The three directions for one image.
void expectSameAsLibtiff(const TestImage& image)
{
    std::vector<uint8_t> theirs = libtiffStream(image);
    ASSERT_FALSE(theirs.empty()) << "libtiff failed";
    int32_t status = T6_OK;
    std::vector<uint8_t> ours = t6EncodeImage(image, &status);
    ASSERT_EQ(status, T6_OK);
    EXPECT_EQ(ours.size(), theirs.size());
    EXPECT_TRUE(ours == theirs) << "encoder output differs from libtiff's";

    T6Decoded fromTheirs = t6DecodeStream(theirs, image.width, image.height);
    EXPECT_EQ(fromTheirs.status, T6_DONE) << t6StatusText(fromTheirs.status);
    EXPECT_TRUE(fromTheirs.pixels == image.pixels) << "libtiff's stream decoded wrong";

    T6Decoded fromOurs = t6DecodeStream(ours, image.width, image.height);
    EXPECT_EQ(fromOurs.status, T6_DONE) << t6StatusText(fromOurs.status);
    EXPECT_TRUE(fromOurs.pixels == image.pixels) << "own stream decoded wrong";
}

class T6VersusLibtiff : public ::testing::TestWithParam<std::tuple<ImageKind, int32_t, int32_t>> {};

TEST_P(T6VersusLibtiff, SameBytesAndPixels)
{
    auto [kind, width, height] = GetParam();
    expectSameAsLibtiff(makeTestImage(kind, width, height, 3));
}

const ImageKind KINDS[] = {ImageKind::White,   ImageKind::Black, ImageKind::Stripes,  ImageKind::Noise,
                           ImageKind::Drawing, ImageKind::Text,  ImageKind::NearBlank};

INSTANTIATE_TEST_SUITE_P(Images, T6VersusLibtiff,
                         ::testing::Combine(::testing::ValuesIn(KINDS),
                                            ::testing::Values(1, 2, 7, 8, 9, 31, 32, 33, 1728, 2550, 10001),
                                            ::testing::Values(1, 2, 300)),
                         [](const auto& p) {
                             std::string name = std::string(imageKindName(std::get<0>(p.param))) + "_" +
                                                std::to_string(std::get<1>(p.param)) + "x" +
                                                std::to_string(std::get<2>(p.param));
                             std::replace(name.begin(), name.end(), '-', '_');
                             return name;
                         });

// Every run length of both colours from 1 to 2700, coded in horizontal mode:
// rows of white and black runs of each length, each row under a white one
// (so no vertical mode applies), until the lengths are used up.
TestImage everyRunLength()
{
    const int32_t width = 6000;
    std::vector<std::vector<int32_t>> rows(1);
    int32_t used = 0;
    for (int32_t run = 1; run <= 2700; run++) {
        if (used + 2 * run > width - 8) {
            rows.emplace_back();
            used = 0;
        }
        rows.back().push_back(run);
        used += 2 * run;
    }
    TestImage image = makeTestImage(ImageKind::White, width, int32_t(2 * rows.size()));
    for (size_t r = 0; r < rows.size(); r++) {
        uint8_t* row = image.row(int32_t(2 * r + 1));
        int32_t x = 0;
        for (int32_t run : rows[r]) {
            for (int32_t i = run; i < 2 * run; i++) {
                row[(x + i) / 8] |= uint8_t(0x80 >> ((x + i) % 8));
            }
            x += 2 * run;
        }
    }
    return image;
}

TEST(T6VersusLibtiffCodes, EveryRunLength)
{
    expectSameAsLibtiff(everyRunLength());
}

// The same image cut into rows of varying width starting at every bit offset:
// long runs straddling make-up boundaries, runs ending at the row's end.
TEST(T6VersusLibtiffCodes, RunsUpToTheRowEnd)
{
    for (int32_t width : {63, 64, 65, 2559, 2560, 2561, 2623, 2624, 2625, 5184, 5185}) {
        TestImage image = makeTestImage(ImageKind::White, width, 6);
        for (int32_t x = width / 2; x < width; x++) {
            image.row(1)[x / 8] |= uint8_t(0x80 >> (x % 8));  // black to the end
        }
        for (int32_t x = 0; x < width; x++) {
            image.row(3)[x / 8] |= uint8_t(0x80 >> (x % 8));  // all black
        }
        image.row(4)[0] |= 0x80;  // one black pixel at the start
        expectSameAsLibtiff(image);
    }
}

// The word scan's edges and rows switching between dense and sparse.
TEST(T6VersusLibtiffCodes, WordEdges)
{
    for (int32_t width : {1, 63, 64, 65, 127, 128, 129, 255, 256, 257, 320, 321, 1000, 10001}) {
        SCOPED_TRACE(width);
        expectSameAsLibtiff(t6WordEdgeImage(width));
    }
}

TEST(T6LibtiffDataFile, StillMatchesLibtiff)
{
    for (size_t i = 0; i < LIBTIFF_STREAM_COUNT; i++) {
        const LibtiffStream& s = LIBTIFF_STREAMS[i];
        std::vector<uint8_t> now = libtiffStream(makeTestImage(s.kind, s.width, s.height, s.seed));
        EXPECT_TRUE(now == std::vector<uint8_t>(s.bytes, s.bytes + s.size))
            << "T6LibtiffStreams.cpp is stale: run t6_make_libtiff_streams (" << i << ")";
    }
}

// The peer itself: libtiff decodes the codec's streams to the same pixels.
TEST(T6VersusLibtiffCodes, LibtiffDecodesOurStreams)
{
    for (ImageKind kind : KINDS) {
        TestImage image = makeTestImage(kind, 1728, 100, 8);
        int32_t status = T6_OK;
        std::vector<uint8_t> ours = t6EncodeImage(image, &status);
        std::vector<uint8_t> pixels(image.pixels.size());
        ASSERT_TRUE(libtiffDecodeG4(ours, image.width, image.height, pixels.data())) << imageKindName(kind);
        EXPECT_TRUE(pixels == image.pixels) << imageKindName(kind);
    }
}

}  // namespace
