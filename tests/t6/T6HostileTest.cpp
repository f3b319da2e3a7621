// Damaged and hostile streams: each gives a status and nothing worse (the
// native-asan preset proves the "nothing worse"). Hand-made code sequences,
// one per kind of fault; every prefix of valid streams; random bit flips.
#include <gtest/gtest.h>

#include <string>

#include "T6Harness.h"
#include "T6LibtiffStreams.h"

namespace {

// Codes by name, as T.4 / T.6 write them.
const std::string V0 = "1", VR1 = "011", VR3 = "0000011", VL2 = "000010", VL3 = "0000010";
const std::string PASS = "0001", HORIZONTAL = "001", EOL = "000000000001";
const std::string W0 = "00110101", W2 = "0111", W12 = "001000", W16 = "101010", W17 = "101011";
const std::string W1728 = "010011011", W2560 = "000000011111";
const std::string B0 = "0000110111", B2 = "11", B4 = "011", B5 = "0011", B8 = "000101", B16 = "0000010111";
// Width 16: a row black at 2..3 (changes 2, 4, and a1 = 16 ending it).
const std::string ROW_2_4 = HORIZONTAL + W2 + B2 + V0;

std::string repeat(const std::string& code, int times)
{
    std::string out;
    for (int i = 0; i < times; i++) {
        out += code;
    }
    return out;
}

// '0' and '1' characters to bytes, first bit first, zero padded.
std::vector<uint8_t> bitsToBytes(const std::string& bits)
{
    std::vector<uint8_t> out((bits.size() + 7) / 8, 0);
    for (size_t i = 0; i < bits.size(); i++) {
        // The first character lands in the top bit, so "0000001111" becomes 0x03, 0xC0. The zero
        // padding reaches the decoder too: a sequence can end in up to seven extra zero bits.
        out[i / 8] |= uint8_t((bits[i] == '1' ? 1 : 0) << (7 - i % 8));
    }
    return out;
}

// A code sequence with the outcome it must give. Entries with T6_DONE are legal streams, so a
// decoder that rejects too much fails as well.
struct BadStream {
    const char* name;
    int32_t width;
    int32_t height;
    std::string bits;
    int32_t status;  // what the decoder must answer
    int32_t rows;    // rows that come out before it
};

const BadStream BAD_STREAMS[] = {
    {"vertical code puts a1 left of a0", 16, 2, ROW_2_4 + V0 + VL3, T6_ERROR_LEFT_OF_A0, 1},
    {"vertical code puts a1 left of pixel 0", 16, 2, HORIZONTAL + W0 + B2 + V0 + VL3, T6_ERROR_LEFT_OF_A0, 1},
    {"vertical code puts a1 past the width", 16, 1, VR3, T6_ERROR_PAST_WIDTH, 0},
    {"vertical code steps past the reference row's last change", 16, 2, ROW_2_4 + V0 + V0 + VR1,
     T6_ERROR_PAST_WIDTH, 1},
    {"pass codes step past the reference row's end", 16, 3, ROW_2_4 + PASS + PASS + PASS, T6_ERROR_EMPTY_PASS,
     1},
    {"first run past the width", 16, 1, HORIZONTAL + W17 + B0, T6_ERROR_PAST_WIDTH, 0},
    {"runs summing past the width", 16, 1, HORIZONTAL + W12 + B8, T6_ERROR_PAST_WIDTH, 0},
    {"make-up codes summing past the width", 10000, 1, HORIZONTAL + repeat(W2560, 4) + W0,
     T6_ERROR_PAST_WIDTH, 0},
    {"make-up codes repeated without end", 3000, 1, HORIZONTAL + repeat(W1728, 1000), T6_ERROR_PAST_WIDTH, 0},
    {"uncompressed mode at a row start", 16, 1, "0000001111", T6_ERROR_EXTENSION, 0},
    {"uncompressed mode inside a row", 16, 2, ROW_2_4 + HORIZONTAL + W2 + B2 + "0000001111",
     T6_ERROR_EXTENSION, 1},
    {"another extension code", 16, 1, "0000001000" + V0, T6_ERROR_EXTENSION, 0},
    {"EOFB before the last row", 16, 3, V0 + EOL + EOL, T6_ERROR_EARLY_EOFB, 1},
    {"EOL inside a row", 16, 1, HORIZONTAL + W2 + B2 + EOL + EOL, T6_ERROR_BAD_CODE, 0},
    {"no such white run code", 16, 1, HORIZONTAL + "0000000000001111", T6_ERROR_BAD_CODE, 0},
    {"no such black run code", 16, 1, HORIZONTAL + W2 + "00000000000001111", T6_ERROR_BAD_CODE, 0},
    {"data end before the last row", 16, 2, V0, T6_ERROR_TRUNCATED, 1},
    {"data end inside a horizontal mode", 16, 1, HORIZONTAL + W2, T6_ERROR_TRUNCATED, 0},
    {"data end inside a make-up sequence", 10000, 1, HORIZONTAL + repeat(W2560, 2), T6_ERROR_TRUNCATED, 0},
    {"data end after seven zero bits", 16, 2, V0 + "0000000", T6_ERROR_TRUNCATED, 1},
    {"no data at all", 16, 1, "", T6_ERROR_TRUNCATED, 0},
    {"runs of no pixels at the row start", 16, 1, repeat(HORIZONTAL + W0 + B0, 5) + HORIZONTAL + W16 + B0,
     T6_ERROR_ZERO_RUN, 0},
    {"many runs of no pixels in one place", 16, 1,
     HORIZONTAL + W2 + B0 + repeat(HORIZONTAL + W0 + B0, 200) + V0, T6_ERROR_ZERO_RUN, 0},
    {"a first run of 0 after a change", 16, 2, ROW_2_4 + V0 + HORIZONTAL + B0 + W2 + V0, T6_ERROR_ZERO_RUN,
     1},
    {"vertical code puts a1 on a0", 16, 2, ROW_2_4 + V0 + VL2, T6_ERROR_ZERO_RUN, 1},
    {"vertical code puts a1 on a0 after a black start", 16, 2, HORIZONTAL + W0 + B2 + V0 + V0 + VL2,
     T6_ERROR_ZERO_RUN, 1},
    {"pass from a black run to the end of a white reference", 16, 2, V0 + VL3 + PASS, T6_ERROR_EMPTY_PASS, 1},
    // Rows of no pixels: every code but V0 (and H(0,0)) would put a change past or before them.
    {"no pixels: vertical code past the width", 0, 2, V0 + VR1, T6_ERROR_PAST_WIDTH, 1},
    {"no pixels: vertical code left of pixel 0", 0, 1, VL2, T6_ERROR_LEFT_OF_A0, 0},
    {"no pixels: a pass", 0, 1, PASS, T6_ERROR_EMPTY_PASS, 0},
    {"no pixels: a run of pixels", 0, 1, HORIZONTAL + W2 + B0, T6_ERROR_PAST_WIDTH, 0},
    {"no pixels: EOFB before the last row", 0, 3, V0 + EOL + EOL, T6_ERROR_EARLY_EOFB, 1},
    {"no pixels: data end before the last row", 0, 9, repeat(V0, 8), T6_ERROR_TRUNCATED, 8},
};

TEST(T6Hostile, HandMadeCodeSequencesGetTheirStatus)
{
    for (const BadStream& bad : BAD_STREAMS) {
        std::vector<uint8_t> stream = bitsToBytes(bad.bits);
        for (size_t piece : {size_t(0), size_t(1)}) {
            T6Decoded decoded = t6DecodeStream(stream, bad.width, bad.height, piece);
            EXPECT_EQ(decoded.status, bad.status) << bad.name << ": " << t6StatusText(decoded.status);
            EXPECT_EQ(decoded.rows, bad.rows) << bad.name;
            // The check refuses each in the same row.
            T6Decoded checked = t6CheckStream(stream, bad.width, bad.height, piece);
            EXPECT_EQ(checked.status, bad.status)
                << bad.name << ", checked: " << t6StatusText(checked.status);
            EXPECT_EQ(checked.rows, bad.rows) << bad.name << ", checked";
        }
    }
}

std::vector<uint8_t> hexToBytes(const std::string& hex)
{
    std::vector<uint8_t> out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(uint8_t(std::stoul(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

// Decodes whole, a byte at a time and cut in two at every byte: the same
// answer each way, or the test fails with `name`.
void expectEveryCut(const char* name, const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                    int32_t status, int32_t rows, const std::vector<uint8_t>* pixels = nullptr)
{
    std::vector<T6Decoded> ways = {t6DecodeStream(stream, width, height),
                                   t6DecodeStream(stream, width, height, 1)};
    for (size_t split = 0; split <= stream.size(); split++) {
        ways.push_back(t6DecodeSplit(stream, width, height, split));
    }
    // The check, which writes no rows, the same ways.
    std::vector<T6Decoded> checks = {t6CheckStream(stream, width, height),
                                     t6CheckStream(stream, width, height, 1)};
    for (size_t split = 0; split <= stream.size(); split++) {
        checks.push_back(t6CheckSplit(stream, width, height, split));
    }
    for (size_t i = 0; i < ways.size(); i++) {
        EXPECT_EQ(ways[i].status, status) << name << ", way " << i << ": " << t6StatusText(ways[i].status);
        EXPECT_EQ(ways[i].rows, rows) << name << ", way " << i;
        if (pixels != nullptr) {
            EXPECT_EQ(ways[i].pixels, *pixels) << name << ", way " << i;
        }
        EXPECT_EQ(checks[i].status, status)
            << name << ", check " << i << ": " << t6StatusText(checks[i].status);
        EXPECT_EQ(checks[i].rows, rows) << name << ", check " << i;
    }
}

// The two constructs T.6 cannot code, in minimal streams (the first four
// repeat changes on one pixel, the last two pass with b1 = b2 = the width);
// each is refused in its row, however the stream is cut.
struct UncodableStream {
    const char* name;
    int32_t width;
    int32_t height;
    std::vector<uint8_t> bytes;
    int32_t status;
    int32_t row;  // the row refused: the rows before it come out
};

const UncodableStream UNCODABLE_STREAMS[] = {
    {"H(2,2) H(0,2) V0", 8, 2, hexToBytes("2f935fc0040040"), T6_ERROR_ZERO_RUN, 0},
    {"H(2,2) H(0,2), then other codes", 8, 2, hexToBytes("2f935f05001001"), T6_ERROR_ZERO_RUN, 0},
    {"H(2,2), forty H(0,0), V0", 8, 1,
     bitsToBytes(HORIZONTAL + W2 + B2 + repeat(HORIZONTAL + W0 + B0, 40) + V0 + EOL + EOL), T6_ERROR_ZERO_RUN,
     0},
    {"H(2,2) H(0,2), then others again", 8, 2, hexToBytes("2f935f07001001"), T6_ERROR_ZERO_RUN, 0},
    {"V0 VL3 P in row 3", 8, 4, hexToBytes("23a23a88cb941080080080"), T6_ERROR_EMPTY_PASS, 3},
    {"pass at the width in row 3, 16 wide", 16, 4, hexToBytes("23a23a23a888cbbe0840040040"),
     T6_ERROR_EMPTY_PASS, 3},
};

TEST(T6Hostile, UncodableConstructsAreRefusedInTheirRow)
{
    for (const UncodableStream& u : UNCODABLE_STREAMS) {
        expectEveryCut(u.name, u.bytes, u.width, u.height, u.status, u.row);
    }
}

// Legal, if odd: what encoders write for rows that start black, a last run
// of 0 at the width, passes that reach the width over a real b1.
struct OddStream {
    const char* name;
    int32_t width;
    int32_t height;
    std::string bits;
    std::vector<uint8_t> pixels;
};

const OddStream ODD_STREAMS[] = {
    {"a black row from a white run of 0", 16, 2, HORIZONTAL + W0 + B16 + V0 + V0, {0xFF, 0xFF, 0xFF, 0xFF}},
    {"a row that starts black", 16, 1, HORIZONTAL + W0 + B2 + V0, {0xC0, 0x00}},
    {"only rows that start black",
     8,
     4,
     HORIZONTAL + W0 + B2 + V0 + V0 + VR1 + V0 + HORIZONTAL + W0 + B5 + V0 + V0 + V0 + V0 + EOL + EOL,
     {0xC0, 0xE0, 0xF8, 0xF8}},
    {"a last run of 0 at the width", 16, 1, HORIZONTAL + W2 + B2 + HORIZONTAL + W12 + B0, {0x30, 0x00}},
    {"a pass over a black run", 16, 2, ROW_2_4 + PASS + V0, {0x30, 0x00, 0x00, 0x00}},
    {"a pass to the width over a real b1", 16, 2, HORIZONTAL + W12 + B4 + PASS, {0x00, 0x0F, 0x00, 0x00}},
    {"rows of no pixels", 0, 70, repeat(V0, 70) + EOL + EOL, {}},
    {"a row of no pixels as two runs of 0", 0, 2, HORIZONTAL + W0 + B0 + V0, {}},
};

TEST(T6Hostile, LegalOddStreamsGiveTheRightPixels)
{
    for (const OddStream& odd : ODD_STREAMS) {
        expectEveryCut(odd.name, bitsToBytes(odd.bits), odd.width, odd.height, T6_DONE, odd.height,
                       &odd.pixels);
    }
}

// Every row starting black, as the codec writes it (first runs of 0 and
// vertical codes onto pixel 0): decoded back the same, however it is cut.
TEST(T6Hostile, RowsStartingBlackRoundTrip)
{
    T6Random random{4242};
    TestImage image = makeTestImage(ImageKind::Noise, 40, 24, 5);
    for (int32_t y = 0; y < image.height; y++) {
        uint8_t* row = image.row(y);
        row[0] |= 0x80;
        if (random.below(2) == 0) {
            row[0] |= 0xF0;  // some rows under a row that starts black, for V0 onto pixel 0
        }
    }
    int32_t status = T6_OK;
    std::vector<uint8_t> stream = t6EncodeImage(image, &status);
    ASSERT_EQ(status, T6_OK);
    expectEveryCut("rows starting black", stream, image.width, image.height, T6_DONE, image.height,
                   &image.pixels);
}

// Valid streams to damage: the codec's own, and libtiff's kept as data.
std::vector<std::pair<TestImage, std::vector<uint8_t>>> validStreams()
{
    std::vector<std::pair<TestImage, std::vector<uint8_t>>> out;
    const std::tuple<ImageKind, int32_t, int32_t> sources[] = {
        {ImageKind::Drawing, 120, 40}, {ImageKind::Text, 300, 40}, {ImageKind::Noise, 50, 20},
        {ImageKind::Stripes, 33, 5},   {ImageKind::Black, 100, 4},
    };
    for (auto [kind, width, height] : sources) {
        TestImage image = makeTestImage(kind, width, height, 21);
        int32_t status = T6_OK;
        std::vector<uint8_t> stream = t6EncodeImage(image, &status);
        out.emplace_back(std::move(image), std::move(stream));
    }
    for (size_t i = 0; i < LIBTIFF_STREAM_COUNT; i++) {
        const LibtiffStream& s = LIBTIFF_STREAMS[i];
        // The prefix test decodes a stream of n bytes n times, so its work grows with the square
        // of the size; this limit bounds it for the libtiff streams.
        if (s.size < 2000) {
            // The table holds no pixels, so the image is rebuilt from its kind, size and seed.
            // These must be the ones the stream was made from, or the prefix test compares against
            // the wrong picture.
            out.emplace_back(makeTestImage(s.kind, s.width, s.height, s.seed),
                             std::vector<uint8_t>(s.bytes, s.bytes + s.size));
        }
    }
    return out;
}

// Cuts each stream at every byte length from 0 to one short of the whole.
TEST(T6Hostile, EveryPrefixEndsCleanly)
{
    for (const auto& [image, stream] : validStreams()) {
        size_t rowBytes = image.stride;
        for (size_t size = 0; size < stream.size(); size++) {
            std::vector<uint8_t> prefix(stream.begin(), stream.begin() + long(size));
            T6Decoded decoded = t6DecodeStream(prefix, image.width, image.height);
            // Either the rows were all there (only EOFB cut off) or the input ended early.
            if (decoded.status != T6_DONE) {
                ASSERT_EQ(decoded.status, T6_ERROR_TRUNCATED) << image.width << " wide, " << size << " bytes";
            }
            // Holds in both directions: all rows with an error fails, and so does T6_DONE with
            // rows missing.
            ASSERT_EQ(decoded.rows == image.height, decoded.status == T6_DONE);
            // The rows that came out are the image's first rows.
            ASSERT_TRUE(std::equal(decoded.pixels.begin(), decoded.pixels.end(), image.pixels.begin()))
                << size;
            // The comparison above also passes for empty output, so this ties the number of bytes
            // to the rows reported.
            ASSERT_EQ(decoded.pixels.size(), size_t(decoded.rows) * rowBytes);
        }
    }
}

TEST(T6Hostile, RandomBitFlipsGiveAStatus)
{
    T6Random random{20240601};
    int done = 0, failed = 0;
    for (const auto& [image, stream] : validStreams()) {
        for (int trial = 0; trial < 1500; trial++) {
            std::vector<uint8_t> damaged = stream;
            int flips = 1 + int(random.below(4));
            for (int f = 0; f < flips; f++) {
                uint32_t bit = random.below(uint32_t(damaged.size() * 8));
                damaged[bit / 8] ^= uint8_t(0x80 >> (bit % 8));
            }
            if (random.below(4) == 0) {
                damaged.resize(random.below(uint32_t(damaged.size())));
            }
            size_t piece = random.below(3) == 0 ? 1 + random.below(9) : 0;
            T6Decoded decoded = t6DecodeStream(damaged, image.width, image.height, piece);
            T6Decoded checked = t6CheckStream(damaged, image.width, image.height, piece);
            ASSERT_EQ(checked.status, decoded.status) << "the check and decoding part on trial " << trial;
            ASSERT_EQ(checked.rows, decoded.rows) << "the check and decoding part on trial " << trial;
            ASSERT_TRUE(decoded.status == T6_DONE || decoded.status < 0) << decoded.status;
            ASSERT_LE(decoded.rows, image.height);
            ASSERT_EQ(decoded.status == T6_DONE, decoded.rows == image.height);
            (decoded.status == T6_DONE ? done : failed)++;
        }
    }
    // Damage is mostly caught, and some flips (in EOFB or pad bits) are harmless.
    EXPECT_GT(failed, done);
    EXPECT_GT(done, 0);
}

// Starts from no valid stream at all, with random sizes, so the data and the dimensions have
// nothing to do with each other. Lengths run from 0 to 299 bytes, empty input included.
TEST(T6Hostile, RandomBytesGiveAStatus)
{
    T6Random random{77};
    for (int trial = 0; trial < 3000; trial++) {
        std::vector<uint8_t> junk(random.below(300));
        // Combining two draws with & leaves each bit set about one time in four, and for about
        // half the bytes the mask 0x0F also clears the upper four bits.
        for (uint8_t& byte : junk) {
            // Mostly zero-heavy bytes: long codes, EOLs and extensions come up often.
            byte = uint8_t(random.next() & random.next() & (random.below(2) ? 0xFF : 0x0F));
        }
        int32_t width = 1 + int32_t(random.below(3000));
        int32_t height = 1 + int32_t(random.below(20));
        T6Decoded decoded = t6DecodeStream(junk, width, height, random.below(2) ? 0 : 5);
        ASSERT_TRUE(decoded.status == T6_DONE || decoded.status < 0) << decoded.status;
        // Junk may happen to decode, so either outcome passes as long as T6_DONE comes with
        // exactly the rows asked for.
        ASSERT_EQ(decoded.status == T6_DONE, decoded.rows == height);
    }
}

}  // namespace
