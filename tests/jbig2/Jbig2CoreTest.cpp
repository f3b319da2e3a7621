// The JBIG2 generic region codec on its own: the MQ coder's known answer,
// round trips through every template with and without typical prediction,
// input cut anywhere, and the statuses of bad calls and short data.
#include <gtest/gtest.h>

#include <string>

#include "Jbig2Harness.h"
#include "refhost/fax/MqCoder.h"

namespace {

// Takes two digits per byte, so "03FF" gives {0x03, 0xFF}. An odd last digit is dropped by the i +
// 1 bound, and std::stoul throws when a pair doesn't start with a hex digit.
std::vector<uint8_t> fromHex(const std::string& hex)
{
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// T.88's test sequence: 256 decisions in one context, and their coding.
const char* const MQ_DECISIONS = "00020051000000C00352872AAAAAAAAA82C02000FCD79EF6BF7FED904F46A3BF";
// 30 bytes, the last two being the marker FF AC that the flush leaves at the end.
const char* const MQ_CODED = "84C73BFCE1A1430402200000410DBB86F4317FFF88FF37471ADB6ADFFFAC";

// The encoder's sink: context is the vector that collects the coding. Returning 1 tells the
// encoder the block was taken; refuse below returns 0 to make it fail.
int32_t appendTo(void* context, const uint8_t* data, size_t size)
{
    auto* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
    return 1;
}

// The decoder's input. It refers to the caller's vector, which must outlive it. peek leaves the
// position alone, while next moves it but never past the end, so `at` tells how many real bytes
// were consumed.
struct BytesSource {
    const std::vector<uint8_t>& bytes;
    size_t at = 0;
    // Past the end, 0xFF: what a reader sees at a marker.
    uint32_t peek() const { return at < bytes.size() ? bytes[at] : 0xFF; }
    uint32_t next() { return at < bytes.size() ? bytes[at++] : 0xFF; }
};

TEST(MqCoder, EncodesTheKnownAnswer)
{
    std::vector<uint8_t> decisions = fromHex(MQ_DECISIONS);
    std::vector<uint8_t> out;
    uint8_t block[7];  // small, so that blocks are handed over on the way
    mq::Encoder e;
    mq::mqEncoderInit(&e, block, sizeof block, appendTo, &out);
    uint8_t context = 0;
    for (size_t i = 0; i < 256; i++) {
        // Decisions are packed with the first in the top bit: i = 14 reads byte 1, which is 0x02,
        // shifted right by 1, and gives 1.
        mq::mqEncode(&e, &context, (decisions[i / 8] >> (7 - i % 8)) & 1);
    }
    // Bytes still held in the coder or in a partly filled block reach the sink only here, so out
    // is complete only after the flush.
    mq::mqEncoderFlush(&e);
    EXPECT_EQ(out, fromHex(MQ_CODED));
    EXPECT_EQ(e.failed, 0u);
}

TEST(MqCoder, DecodesTheKnownAnswer)
{
    std::vector<uint8_t> coded = fromHex(MQ_CODED);
    BytesSource in{coded};
    mq::Decoder d;
    mq::mqDecoderInit(&d, in);
    // The context adapts with each decision, so it must start from the same 0 as in the encoder or
    // the two drift apart.
    uint8_t context = 0;
    // Starts as 32 zero bytes, because the loop only ORs bits in.
    std::vector<uint8_t> decisions(32);
    for (size_t i = 0; i < 256; i++) {
        decisions[i / 8] |= static_cast<uint8_t>(mq::mqDecode(&d, &context, in) << (7 - i % 8));
    }
    EXPECT_EQ(decisions, fromHex(MQ_DECISIONS));
    // Of the 30 bytes, 29 are consumed: the FF of the marker is taken, the AC after it is at most
    // peeked at.
    EXPECT_EQ(in.at, coded.size() - 1) << "the decoder stops at the marker";
}

// A batch of 0 decisions codes as the same decisions one at a time.
TEST(MqCoder, BatchOfZerosCodesAsSingleDecisions)
{
    // From a single decision up to more than a 16-bit count can hold.
    for (uint32_t count : {1u, 2u, 100u, 5000u, 70000u}) {
        std::vector<uint8_t> one, batch;
        uint8_t block[64];
        mq::Encoder a, b;
        mq::mqEncoderInit(&a, block, sizeof block, appendTo, &one);
        uint8_t ca = 0, cb = 0;
        // A 1 first, so that the batch starts from a state of a less probable
        // symbol's making.
        mq::mqEncode(&a, &ca, 1);
        for (uint32_t i = 0; i < count; i++) {
            mq::mqEncode(&a, &ca, 0);
        }
        mq::mqEncoderFlush(&a);
        uint8_t block2[64];
        mq::mqEncoderInit(&b, block2, sizeof block2, appendTo, &batch);
        mq::mqEncode(&b, &cb, 1);
        mq::mqEncodeZeros(&b, &cb, count);
        mq::mqEncoderFlush(&b);
        EXPECT_EQ(one, batch) << count;
        // Equal bytes are not enough: the batch must also leave the context in the same state, or
        // decisions coded after it would differ.
        EXPECT_EQ(ca, cb) << count;
    }
}

// Rows where each differs from the one above (none predicted typical).
TestImage everyRowDifferent(int32_t width, int32_t height)
{
    TestImage image = makeTestImage(ImageKind::White, width, height);
    for (int32_t y = 0; y < height; y++) {
        // The one black pixel moves right by one each row and wraps at the width. Width must be at
        // least 2: at 1 all rows would be equal, and 0 would divide by zero.
        int32_t x = y % width;
        // Pixel 0 is the top bit, so x = 10 sets 0x80 >> 2 = 0x20 in byte 1.
        image.row(y)[x >> 3] |= static_cast<uint8_t>(0x80 >> (x & 7));
    }
    return image;
}

// Every row the same pattern, not white: all typical after the first.
TestImage everyRowEqual(int32_t width, int32_t height)
{
    TestImage line = makeTestImage(ImageKind::Noise, width, 1, 7);
    TestImage image = makeTestImage(ImageKind::White, width, height);
    for (int32_t y = 0; y < height; y++) {
        // Copies whole strides, which works because both images are made with the same width.
        std::copy(line.row(0), line.row(0) + line.stride, image.row(y));
    }
    return image;
}

struct Case {
    std::string name;
    TestImage image;
};

std::vector<Case> roundTripImages()
{
    std::vector<Case> cases;
    // Widths 1 to 70 cover every count of pixels in the last byte and pass the 8, 16, 32 and 64
    // pixel boundaries.
    for (int32_t width = 1; width <= 70; width++) {
        cases.push_back(
            {"noise w" + std::to_string(width), makeTestImage(ImageKind::Noise, width, 9, width)});
        cases.push_back({"text w" + std::to_string(width), makeTestImage(ImageKind::Text, width, 12, width)});
    }
    for (ImageKind kind :
         {ImageKind::Text, ImageKind::Drawing, ImageKind::Noise, ImageKind::NearBlank, ImageKind::Stripes}) {
        cases.push_back({imageKindName(kind), makeTestImage(kind, 1000, 700)});
    }
    cases.push_back({"black", makeTestImage(ImageKind::Black, 333, 50)});
    cases.push_back({"white", makeTestImage(ImageKind::White, 333, 50)});
    cases.push_back({"every row equal", everyRowEqual(129, 40)});
    cases.push_back({"every row different", everyRowDifferent(77, 200)});
    // Images without pixels still have to code to at least the two marker bytes and decode as
    // done.
    cases.push_back({"zero width", makeTestImage(ImageKind::White, 0, 5)});
    cases.push_back({"zero height", makeTestImage(ImageKind::White, 40, 0)});
    return cases;
}

TEST(Jbig2Generic, RoundTripsEveryTemplate)
{
    std::vector<Case> cases = roundTripImages();
    for (uint32_t gbTemplate = 0; gbTemplate < 4; gbTemplate++) {
        for (uint32_t tpgdon = 0; tpgdon < 2; tpgdon++) {
            Jbig2Options options{gbTemplate, tpgdon};
            for (const Case& c : cases) {
                SCOPED_TRACE(c.name + " template " + std::to_string(gbTemplate) + " tpgdon " +
                             std::to_string(tpgdon));
                int32_t status;
                std::vector<uint8_t> coded = jbig2EncodeImage(c.image, options, &status);
                ASSERT_EQ(status, JBIG2_OK);
                // Must stop the test here, since the next two lines index back from the end.
                ASSERT_GE(coded.size(), 2u);
                EXPECT_EQ(coded.end()[-2], 0xFF);
                EXPECT_EQ(coded.end()[-1], 0xAC);
                Jbig2Decoded out = jbig2DecodeStream(coded, c.image.width, c.image.height, options);
                EXPECT_EQ(out.status, JBIG2_DONE);
                EXPECT_EQ(out.rows, c.image.height);
                EXPECT_TRUE(out.pixels == c.image.pixels);
            }
        }
    }
}

// Pad bits in the rows given change nothing in the coding.
TEST(Jbig2Generic, EncoderIgnoresPadBits)
{
    TestImage image = makeTestImage(ImageKind::Text, 61, 40);
    TestImage padded = image;
    for (int32_t y = 0; y < padded.height; y++) {
        // 61 pixels fill seven bytes and the top 5 bits of the eighth, so the low 3 bits, 0x07,
        // belong to no pixel.
        padded.row(y)[padded.stride - 1] |= 0x07;
    }
    int32_t status;
    EXPECT_EQ(jbig2EncodeImage(image, {}, &status), jbig2EncodeImage(padded, {}, &status));
}

// The decoder cut in two at every byte, and fed a byte at a time.
TEST(Jbig2Generic, DecodesInputCutAnywhere)
{
    std::vector<Case> cases;
    cases.push_back({"text", makeTestImage(ImageKind::Text, 90, 60)});
    cases.push_back({"noise", makeTestImage(ImageKind::Noise, 23, 17)});
    cases.push_back({"every row equal", everyRowEqual(40, 20)});
    for (uint32_t gbTemplate = 0; gbTemplate < 4; gbTemplate++) {
        // Typical prediction is off for templates 0 and 2 and on for 1 and 3, which keeps the
        // number of decodes down while both settings meet cut input.
        Jbig2Options options{gbTemplate, gbTemplate % 2};
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name + " template " + std::to_string(gbTemplate));
            int32_t status;
            std::vector<uint8_t> coded = jbig2EncodeImage(c.image, options, &status);
            // Both ends are included, so the cut also falls before the first byte and after the
            // last.
            for (size_t split = 0; split <= coded.size(); split++) {
                Jbig2Decoded out = jbig2DecodeCut(coded, c.image.width, c.image.height, options, {0, split});
                ASSERT_EQ(out.status, JBIG2_DONE) << "split at " << split;
                ASSERT_TRUE(out.pixels == c.image.pixels) << "split at " << split;
            }
            Jbig2Decoded bytes = jbig2DecodeStream(coded, c.image.width, c.image.height, options, 1);
            EXPECT_EQ(bytes.status, JBIG2_DONE);
            EXPECT_TRUE(bytes.pixels == c.image.pixels);
        }
    }
}

// Data cut short before the marker end in truncation, every row before the
// cut whole; the decoder never asks for more than it was given.
TEST(Jbig2Generic, ShortDataAreTruncated)
{
    TestImage image = makeTestImage(ImageKind::Text, 200, 150);
    int32_t status;
    std::vector<uint8_t> coded = jbig2EncodeImage(image, {}, &status);
    // At least the two marker bytes are missing each time. Size 0 is tried too, and even data
    // lacking nothing but the marker must count as truncated.
    for (size_t size = 0; size + 2 <= coded.size(); size += 7) {
        std::vector<uint8_t> cut(coded.begin(), coded.begin() + long(size));
        Jbig2Decoded out = jbig2DecodeStream(cut, image.width, image.height, {}, 3);
        EXPECT_EQ(out.status, JBIG2_ERROR_TRUNCATED) << size;
        EXPECT_LT(out.rows, image.height);
        // Compares only as far as the decoder's output goes, so rows it never finished are not
        // expected.
        EXPECT_TRUE(std::equal(out.pixels.begin(), out.pixels.end(), image.pixels.begin())) << size;
    }
}

TEST(Jbig2Generic, BadCallsGiveStatuses)
{
    // Too small for any codec here, which is what makes both inits below fail.
    uint8_t workspace[1];
    Jbig2Decoder dec;
    Jbig2Encoder enc;
    std::vector<uint8_t> out;
    EXPECT_EQ(jbig2DecoderWorkspaceSize(-1, 0), 0u);
    EXPECT_EQ(jbig2DecoderWorkspaceSize(JBIG2_MAX_WIDTH + 1, 0), 0u);
    // Templates run from 0 to 3, so 4 is the first one refused; a size of 0 is the error value.
    EXPECT_EQ(jbig2EncoderWorkspaceSize(10, 4), 0u);
    EXPECT_EQ(jbig2DecoderInit(&dec, 10, 10, 0, 1, workspace, sizeof workspace), JBIG2_ERROR_ARGUMENT);
    EXPECT_EQ(jbig2DecodeEnd(&dec), JBIG2_ERROR_ARGUMENT) << "a failed init sticks";
    EXPECT_EQ(jbig2EncoderInit(&enc, 10, 0, 1, workspace, sizeof workspace, appendTo, &out),
              JBIG2_ERROR_ARGUMENT);
    // The error of the failed init must come back before the row is looked at: 10 pixels take two
    // bytes and workspace has one.
    EXPECT_EQ(jbig2EncodeRow(&enc, workspace), JBIG2_ERROR_ARGUMENT);

    std::vector<uint8_t> space(jbig2EncoderWorkspaceSize(16, 1));
    // A new init on the same encoder clears the error that stuck above.
    ASSERT_EQ(jbig2EncoderInit(&enc, 16, 1, 1, space.data(), space.size(), appendTo, &out), JBIG2_OK);
    uint8_t row[2] = {0x12, 0x34};
    EXPECT_EQ(jbig2EncodeRow(&enc, row), JBIG2_OK);
    EXPECT_EQ(jbig2EncodeEnd(&enc), JBIG2_OK);
    // After a proper end the status is ENDED, not ARGUMENT, for a further row and for a second end
    // alike.
    EXPECT_EQ(jbig2EncodeRow(&enc, row), JBIG2_ERROR_ENDED);
    EXPECT_EQ(jbig2EncodeEnd(&enc), JBIG2_ERROR_ENDED);
}

// A sink that takes nothing. It ignores its context, so the test can pass nullptr.
int32_t refuse(void*, const uint8_t*, size_t)
{
    return 0;
}

TEST(Jbig2Generic, FailedSinkSticks)
{
    // 2000 by 400 pixels are 100000 bytes of noise, which hardly compress, so the sink is called
    // long before the last row.
    TestImage image = makeTestImage(ImageKind::Noise, 2000, 400);
    std::vector<uint8_t> space(jbig2EncoderWorkspaceSize(image.width, 0));
    Jbig2Encoder enc;
    ASSERT_EQ(jbig2EncoderInit(&enc, image.width, 0, 1, space.data(), space.size(), refuse, nullptr),
              JBIG2_OK);
    int32_t status = JBIG2_OK;
    // Stops at the first row that fails, so status keeps that row's error for the check below.
    for (int32_t y = 0; y < image.height && status == JBIG2_OK; y++) {
        status = jbig2EncodeRow(&enc, image.row(y));
    }
    EXPECT_EQ(status, JBIG2_ERROR_SINK) << "noise fills a block before the end";
    EXPECT_EQ(jbig2EncodeEnd(&enc), JBIG2_ERROR_SINK);
}

TEST(Jbig2Generic, AtPixelsOfEachTemplate)
{
    uint8_t at[8];
    ASSERT_EQ(jbig2GenericAtPixels(0, at), 8u);
    // Pairs of signed bytes, x then y, relative to the pixel being coded: 03FF is (3, -1), FDFF is
    // (-3, -1), 02FE is (2, -2) and FEFE is (-2, -2). The other templates checked here have a
    // single pair.
    EXPECT_EQ(std::vector<uint8_t>(at, at + 8), fromHex("03FFFDFF02FEFEFE"));
    ASSERT_EQ(jbig2GenericAtPixels(1, at), 2u);
    EXPECT_EQ(std::vector<uint8_t>(at, at + 2), fromHex("03FF"));
    ASSERT_EQ(jbig2GenericAtPixels(3, at), 2u);
    EXPECT_EQ(std::vector<uint8_t>(at, at + 2), fromHex("02FF"));
}

}  // namespace
