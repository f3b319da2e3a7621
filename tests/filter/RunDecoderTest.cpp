// The run decoder on its own: the stream's rules, rows and flags, and
// indifference to where the chunks are cut.
#include <gtest/gtest.h>

#include <string.h>

#include <random>

#include "filter/Common/RleTools.h"
#include "host/Status.h"
#include "tests/filter/FilterTest.h"

namespace {

// Ties a RunDecoder's setup and cleanup to a scope. The header sets only the row header flag; the
// picture's size comes from the recorder's request. That request is passed by address, so tests
// declare the recorder first and it outlives the decoder. Do not copy a Decoder: both copies would
// call destroyRowBitBuffer for the same state.
struct Decoder {
    RunDecoder state;
    Decoder(RowRecorder& recorder, bool rowHeaders)
    {
        HeaderFields fields;
        fields.rowHeaderFlag = rowHeaders ? 1 : 0;
        RasterHeader header;
        // The temporary from headerBytes lives until the end of this statement, long enough for
        // the copy.
        memcpy(header.bytes, headerBytes(fields).data(), sizeof header.bytes);
        EXPECT_EQ(initRunDecoder(&state, &recorder.request, header), STATUS_OK);
    }
    ~Decoder() { destroyRowBitBuffer(&state); }
    // Can be called repeatedly: the state carries a partly read row from one chunk to the next.
    int32_t feed(const Bytes& bytes) { return decodeRunChunk(&state, bytes.data(), uint32_t(bytes.size())); }
};

// A stream of 16-bit runs, the status after feeding it whole, and the rows delivered by then as
// bytes, flags and index. In the expected flags 0x3 is set for every row, 0x4 is added for the
// first and 0x8 for the last, so a lone row has 0xF and a middle row 0x3.
struct ExampleCase {
    const char* what;
    int32_t width, height;
    Bytes stream;
    int32_t result;
    std::vector<DeliveredRow> rows;
};

// Runs alternate off and on, starting with off, and the leftmost pixel is the high bit. In width
// 10, runs 3, 4, 3 set pixels 3 to 6, giving 0x1E 0x00. A row ends only when an off run reaches
// the width, so 0, 8 in width 8 is still waiting while 0, 8, 0 is complete.
TEST(RunDecoder, Examples)
{
    const ExampleCase cases[] = {
        {"3, 4, 3 in width 10", 10, 1, words({3, 4, 3}), STATUS_OK, {{{0x1E, 0x00}, 0xF, 0}}},
        {"three rows",
         4,
         3,
         words({4, 0, 4, 0, 1, 2, 1}),
         STATUS_OK,
         {{{0x00}, 0x7, 0}, {{0xF0}, 0x3, 1}, {{0x60}, 0xB, 2}}},
        {"an on run to the width waits for its off run", 8, 1, words({0, 8}), DECODE_NEED_MORE, {}},
        {"... which a 0 completes", 8, 1, words({0, 8, 0}), STATUS_OK, {{{0xFF}, 0xF, 0}}},
        {"... and a 1 overflows", 8, 1, words({0, 8, 1}), STATUS_BAD_FORMAT, {}},
        {"runs past the width", 10, 1, words({5, 20}), STATUS_BAD_FORMAT, {}},
        {"width 0 rows are single 0 runs", 0, 2, words({0, 0}), STATUS_OK, {{{}, 0x7, 0}, {{}, 0xB, 1}}},
        {"negative width fails at the first run", -5, 1, words({0}), STATUS_BAD_FORMAT, {}},
        {"long off run from bit 3",
         40,
         1,
         words({3, 2, 20, 5, 10}),
         STATUS_OK,
         {{{0x18, 0x00, 0x00, 0x7C, 0x00}, 0xF, 0}}},
        {"off run of exactly 16 from bit 5",
         32,
         1,
         words({5, 0, 16, 11, 0}),
         STATUS_OK,
         {{{0x00, 0x00, 0x07, 0xFF}, 0xF, 0}}},
        {"on run across many bytes",
         70,
         1,
         words({1, 67, 2}),
         STATUS_OK,
         {{{0x7F, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF0}, 0xF, 0}}},
        {"data after the last row is not read",
         8,
         1,
         words({8, 0xFFFF, 0xFFFF}),
         STATUS_OK,
         {{{0x00}, 0xF, 0}}},
        {"a row cut short needs more", 16, 2, words({16, 3}), DECODE_NEED_MORE, {{{0x00, 0x00}, 0x7, 0}}},
    };
    for (const ExampleCase& c : cases) {
        RowRecorder recorder(c.width, c.height);
        Decoder decoder(recorder, false);
        EXPECT_EQ(decoder.feed(c.stream), c.result) << c.what;
        // Stops on a count mismatch, since the loop below indexes both lists with the same i.
        ASSERT_EQ(recorder.rows.size(), c.rows.size()) << c.what;
        for (size_t i = 0; i < c.rows.size(); i++) {
            EXPECT_EQ(recorder.rows[i].row, c.rows[i].row) << c.what << ", row " << i;
            EXPECT_EQ(recorder.rows[i].flags, c.rows[i].flags) << c.what << ", row " << i;
            EXPECT_EQ(recorder.rows[i].index, c.rows[i].index) << c.what << ", row " << i;
        }
    }
    expectKernelClean();
}

// The first row is answered with 1, which lets decoding go on, and the second with the value under
// test. That answer comes back from the decoder unchanged, except DECODE_NEED_MORE, which becomes
// STATUS_BAD_FORMAT because the caller could not tell it from a request for more input.
TEST(RunDecoder, RowCallbackResultsStopTheDecoder)
{
    struct {
        int32_t answer;
        int32_t result;
    } cases[] = {{0, 0}, {2, 2}, {-3, -3}, {-100, -100}, {DECODE_NEED_MORE, STATUS_BAD_FORMAT}};
    for (auto c : cases) {
        RowRecorder recorder(8, 3);
        recorder.answers = {1, c.answer};
        Decoder decoder(recorder, false);
        EXPECT_EQ(decoder.feed(words({8, 8, 8})), c.result) << c.answer;
        EXPECT_EQ(recorder.rows.size(), 2u) << "no row after the one refused";
        // Feeding a stopped decoder repeats the earlier result and delivers no further row.
        EXPECT_EQ(decoder.feed(words({8})), c.result) << "the decoder stays stopped";
        EXPECT_EQ(recorder.rows.size(), 2u);
    }
    expectKernelClean();
}

// With no rows to wait for, the decoder is complete before any chunk is fed.
TEST(RunDecoder, HeightZeroIsCompleteAtOnce)
{
    RowRecorder recorder(8, 0);
    Decoder decoder(recorder, false);
    EXPECT_TRUE(runDecoderComplete(&decoder.state));
}

// A stream of random rows, with or without row headers, and the rows it holds
// worked out pixel by pixel.
struct RandomStream {
    Bytes bytes;
    std::vector<Bytes> rows;
};

// Draws runs and paints them into the expected row at the same time, so the expected rows do not
// depend on the decoder. Row headers are filled with random bytes and left out of the rows, which
// the decoder must match by skipping them. The same seed gives the same stream.
RandomStream randomStream(int32_t width, int32_t height, bool rowHeaders, uint32_t seed)
{
    std::mt19937 random(seed);
    RandomStream s;
    const size_t rowBytes = (size_t(width) + 7) / 8;
    for (int32_t r = 0; r < height; r++) {
        if (rowHeaders) {
            for (int k = 0; k < 4; k++)
                s.bytes.push_back(uint8_t(random())), s.bytes.push_back(uint8_t(random()));
        }
        Bytes row(rowBytes, 0);
        int32_t at = 0;
        bool on = false;  // the colour of the next run
        std::vector<uint32_t> runs;
        for (bool rowDone = false; !rowDone;) {
            // About a third of the draws are forced to 0 to exercise empty runs. The rest stay
            // below min(width - at + 1, 40), so a run is at most 39 and never passes the width.
            // Once at equals width the bound is 1 and the draw can only be 0, which supplies the
            // closing off run after an on run.
            uint32_t run = random() % 3 == 0 ? 0 : random() % std::min(width - at + 1, 40);
            for (uint32_t k = 0; k < run && on; k++) row[(at + k) / 8] |= uint8_t(0x80 >> ((at + k) % 8));
            at += int32_t(run);
            runs.push_back(run);
            rowDone = at == width && !on;  // a row ends on an off run
            on = !on;
        }
        // Low byte first, the order in which the decoder reads its words.
        for (uint32_t run : runs) s.bytes.push_back(uint8_t(run)), s.bytes.push_back(uint8_t(run >> 8));
        s.rows.push_back(row);
    }
    return s;
}

// Feeds the stream in pieces that end at the given offsets: cuts of 20 and 50 feed bytes 0 to 19,
// then 20 to 49. Cuts must not decrease, and the last must be the stream's length or the final
// status will not be STATUS_OK. A repeated cut, or a first cut of 0, feeds an empty chunk.
std::vector<Bytes> decodeInPieces(const RandomStream& s, int32_t width, bool rowHeaders,
                                  const std::vector<size_t>& cuts)
{
    RowRecorder recorder(width, int32_t(s.rows.size()));
    Decoder decoder(recorder, rowHeaders);
    size_t from = 0;
    int32_t status = DECODE_NEED_MORE;
    for (size_t cut : cuts) {
        // Checked before each piece, so a decoder that finishes or fails too early is caught at
        // that point.
        EXPECT_EQ(status, DECODE_NEED_MORE);
        status = decodeRunChunk(&decoder.state, s.bytes.data() + from, uint32_t(cut - from));
        from = cut;
    }
    EXPECT_EQ(status, STATUS_OK);
    return recorder.rowBytes();
}

TEST(RunDecoder, SplitAnywhereGivesTheSameRows)
{
    for (bool rowHeaders : {false, true}) {
        const int32_t width = 21;
        RandomStream s = randomStream(width, 6, rowHeaders, 7);
        const size_t n = s.bytes.size();
        ASSERT_EQ(decodeInPieces(s, width, rowHeaders, {n}), s.rows);
        // Cut 0 starts with an empty chunk, and odd cuts split a word between two chunks.
        for (size_t cut = 0; cut < n; cut++) {
            ASSERT_EQ(decodeInPieces(s, width, rowHeaders, {cut, n}), s.rows) << "cut at " << cut;
        }
        std::vector<size_t> everyByte;
        for (size_t i = 1; i <= n; i++) everyByte.push_back(i);
        EXPECT_EQ(decodeInPieces(s, width, rowHeaders, everyByte), s.rows) << "a byte at a time";
    }
    expectKernelClean();
}

TEST(RunDecoder, RandomStreamsMatchThePixelWalk)
{
    for (uint32_t seed = 1; seed <= 40; seed++) {
        int32_t width = int32_t(seed * 37 % 301);
        bool rowHeaders = seed % 2 == 0;
        RandomStream s = randomStream(width, 9, rowHeaders, seed);
        std::vector<size_t> cuts;
        // Seed 4, for example, has row headers, width 148 and cuts at 5, 10, 15 and so on. The
        // loop stops short of the stream's end, which is then added once as the last cut.
        for (size_t at = seed % 5 + 1; at < s.bytes.size(); at += seed % 13 + 1) cuts.push_back(at);
        cuts.push_back(s.bytes.size());
        EXPECT_EQ(decodeInPieces(s, width, rowHeaders, cuts), s.rows) << "seed " << seed;
    }
    expectKernelClean();
}

TEST(RunDecoder, RowHeaderCutsLeaveTheRestPending)
{
    // Each row: 4 header words, then one run of the width. Cut after 1, 2, 3
    // and 4 words of the second row's header.
    Bytes stream = words({9, 9, 9, 9, 8, 7, 7, 7, 7, 8});
    // A row is 5 words, so 6 to 9 cut inside the second header and 5 cuts exactly between the
    // rows. A header word taken for a run would overflow the width of 8, since 7 + 7 and 7 + 8
    // both exceed it, and the status would show it.
    for (size_t cutWords : {6, 7, 8, 9, 5}) {
        RowRecorder recorder(8, 2);
        Decoder decoder(recorder, true);
        Bytes first(stream.begin(), stream.begin() + 2 * cutWords);
        Bytes rest(stream.begin() + 2 * cutWords, stream.end());
        EXPECT_EQ(decoder.feed(first), DECODE_NEED_MORE);
        EXPECT_EQ(decoder.feed(rest), STATUS_OK) << cutWords;
        EXPECT_EQ(recorder.rows.size(), 2u);
    }
    expectKernelClean();
}

}  // namespace
