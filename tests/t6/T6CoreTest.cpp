// The T.6 codec on its own: its arguments and statuses, round trips over
// generated images, libtiff's streams kept as data, streaming in pieces, the
// end of block, and the encoder's sink.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>

#include "T6Harness.h"
#include "T6LibtiffStreams.h"

namespace {

// Each test builds a bilevel image, codes or decodes it, and compares statuses, row counts, bytes
// taken and pixels. Images come from makeTestImage by kind, size and seed, so the tables of stored
// streams hold only as long as those images stay the same. Both codec halves follow one order:
// init with a caller-owned workspace, then rows, then the end call. The helpers at file scope
// drive that order in different ways, cutting the input, logging the sink or taking several rows a
// call, and hand back results for the tests to compare. Many tests then call again after an end or
// an error, since the final status must stay.
const ImageKind KINDS[] = {ImageKind::White,   ImageKind::Black, ImageKind::Stripes,  ImageKind::Noise,
                           ImageKind::Drawing, ImageKind::Text,  ImageKind::NearBlank};

// Gives text such as "near-blank 1728x40", used in failure messages and, once cleaned of other
// characters, as the names of the round-trip cases.
std::string describe(ImageKind kind, int32_t width, int32_t height)
{
    return std::string(imageKindName(kind)) + " " + std::to_string(width) + "x" + std::to_string(height);
}

// ---- arguments and statuses

TEST(T6Api, WorkspaceSizesCoverTheWidthsHandled)
{
    // A size of 0 is the answer for a width that can't be handled. The extreme 64-bit values check
    // that the refusal comes without the size sum overflowing into something plausible.
    EXPECT_EQ(t6DecoderWorkspaceSize(-1), 0u);
    EXPECT_EQ(t6DecoderWorkspaceSize(int64_t(T6_MAX_WIDTH) + 1), 0u);
    EXPECT_EQ(t6DecoderWorkspaceSize(INT64_MAX), 0u);
    EXPECT_EQ(t6EncoderWorkspaceSize(-1), 0u);
    EXPECT_EQ(t6EncoderWorkspaceSize(int64_t(T6_MAX_WIDTH) + 1), 0u);
    EXPECT_EQ(t6EncoderWorkspaceSize(INT64_MIN), 0u);
    // Room for two arrays of changing elements (the encoder: and its block),
    // rows of no pixels included.
    for (int64_t width : {int64_t(0), int64_t(1), int64_t(1728), int64_t(T6_MAX_WIDTH)}) {
        // For a width of 1728 this asks for at least 2 * 1732 * 4 = 13856 bytes: two arrays of
        // width + 4 entries, 4 bytes each. At width 0 the four spare entries per array still have
        // to be there.
        EXPECT_GE(t6DecoderWorkspaceSize(width), uint64_t(2 * (width + 4) * 4)) << width;
        EXPECT_GE(t6EncoderWorkspaceSize(width), uint64_t(T6_SINK_BLOCK + 2 * (width + 4) * 4)) << width;
        EXPECT_LT(t6EncoderWorkspaceSize(width), uint64_t(UINT32_MAX)) << width;
    }
}

// A sink that accepts everything: a nonzero return means the block was taken, as in logSink below.
// It serves where init needs a sink but the output doesn't matter.
int32_t ignoreOutput(void*, const uint8_t*, size_t)
{
    return 1;
}

TEST(T6Api, InitRefusesBadArguments)
{
    // One buffer serves both halves. Its 8-byte elements give it an aligned start, so the pointer
    // one byte further on in the decoder checks is certainly misaligned; the + 1 rounds the
    // element count up.
    std::vector<uint64_t> workspace(size_t(t6EncoderWorkspaceSize(64) / 8 + 1));
    void* ws = workspace.data();
    uint64_t decSize = t6DecoderWorkspaceSize(64);
    uint64_t encSize = t6EncoderWorkspaceSize(64);
    T6Decoder dec;
    // Each call spoils a single argument and keeps the others valid, so a refusal can only come
    // from the one changed: width, height below and above the 32-bit range, null workspace, one
    // byte too few, misaligned address.
    EXPECT_EQ(t6DecoderInit(&dec, -1, 1, ws, decSize), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6DecoderInit(&dec, 64, -1, ws, decSize), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6DecoderInit(&dec, 64, int64_t(INT32_MAX) + 1, ws, decSize), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6DecoderInit(&dec, 64, 1, nullptr, decSize), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6DecoderInit(&dec, 64, 1, ws, decSize - 1), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6DecoderInit(&dec, 64, 1, static_cast<uint8_t*>(ws) + 1, decSize), T6_ERROR_ARGUMENT);
    // A decoder whose init failed keeps failing.
    size_t used = 1;
    uint8_t row[8];
    // The row buffer can stand for both input and output here, because a decoder in error must
    // touch neither. The count starts at 1 so that the 0 expected next proves the call stored it.
    EXPECT_EQ(t6Decode(&dec, row, sizeof row, &used, row), T6_ERROR_ARGUMENT);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(t6DecodeEnd(&dec), T6_ERROR_ARGUMENT);

    T6Encoder enc;
    EXPECT_EQ(t6EncoderInit(&enc, -1, ws, encSize, ignoreOutput, nullptr), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6EncoderInit(&enc, 64, ws, encSize - 1, ignoreOutput, nullptr), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6EncoderInit(&enc, 64, nullptr, encSize, ignoreOutput, nullptr), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6EncoderInit(&enc, 64, ws, encSize, nullptr, nullptr), T6_ERROR_ARGUMENT);
    // The last init failed for want of a sink, and its status is what rows and the end must now
    // report. An encoder that forgot the failure would go on to call a null function.
    EXPECT_EQ(t6EncodeRow(&enc, row), T6_ERROR_ARGUMENT);
    EXPECT_EQ(t6EncodeEnd(&enc), T6_ERROR_ARGUMENT);

    // The same objects and workspace now succeed, so a failed init doesn't spoil them for a later
    // one, and the sizes used in the refusals above were right.
    EXPECT_EQ(t6DecoderInit(&dec, 64, 1, ws, decSize), T6_OK);
    EXPECT_EQ(t6EncoderInit(&enc, 64, ws, encSize, ignoreOutput, nullptr), T6_OK);
}

TEST(T6Api, HeightZeroIsDoneAtOnce)
{
    std::vector<uint32_t> workspace(size_t(t6DecoderWorkspaceSize(100) / 4));
    T6Decoder dec;
    // The workspace is given in whole 4-byte elements, so its byte count matches the required size
    // only if that size is a multiple of 4; otherwise init would refuse it and the test would stop
    // here.
    ASSERT_EQ(t6DecoderInit(&dec, 100, 0, workspace.data(), workspace.size() * 4), T6_OK);
    const uint8_t input[] = {0x80};
    uint8_t row[13];
    size_t used = 1;
    // With no rows to decode, the decoder is done before it looks for codes or an end of block.
    // The byte offered starts with a 1 bit, a valid code, and still must not be taken.
    EXPECT_EQ(t6Decode(&dec, input, sizeof input, &used, row), T6_DONE);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(t6DecodeEnd(&dec), T6_DONE);
}

TEST(T6Api, EveryStatusHasItsOwnText)
{
    const int32_t statuses[] = {T6_OK,
                                T6_ROW_READY,
                                T6_NEED_INPUT,
                                T6_DONE,
                                T6_ERROR_ARGUMENT,
                                T6_ERROR_TRUNCATED,
                                T6_ERROR_BAD_CODE,
                                T6_ERROR_EXTENSION,
                                T6_ERROR_EARLY_EOFB,
                                T6_ERROR_LEFT_OF_A0,
                                T6_ERROR_PAST_WIDTH,
                                T6_ERROR_SINK,
                                T6_ERROR_ENDED,
                                T6_ERROR_ZERO_RUN,
                                T6_ERROR_EMPTY_PASS};
    std::vector<std::string> seen;
    for (int32_t status : statuses) {
        // Copying into a std::string makes the search compare characters and not pointers, so two
        // statuses with equal text are caught even if their literals lie at different addresses.
        std::string text = t6StatusText(status);
        EXPECT_EQ(std::find(seen.begin(), seen.end(), text), seen.end()) << text;
        seen.push_back(text);
    }
    // A number that is no status must still give a real string, and one that can't be mistaken for
    // any text in the list.
    EXPECT_EQ(std::find(seen.begin(), seen.end(), t6StatusText(-1000)), seen.end());
}

// ---- round trips

class T6RoundTrip : public ::testing::TestWithParam<std::tuple<ImageKind, int32_t, int32_t>> {};

TEST_P(T6RoundTrip, DecodesWhatItEncoded)
{
    auto [kind, width, height] = GetParam();
    TestImage image = makeTestImage(kind, width, height, 11);
    int32_t status = T6_OK;
    std::vector<uint8_t> stream = t6EncodeImage(image, &status);
    // Stops the case here on an encoder error, since decoding a partial stream would only add
    // misleading failures.
    ASSERT_EQ(status, T6_OK);
    T6Decoded decoded = t6DecodeStream(stream, width, height);
    EXPECT_EQ(decoded.status, T6_DONE) << t6StatusText(decoded.status);
    // At width 0 both pixel arrays are empty and compare equal whatever happens, so for those
    // cases the status and this row count carry the test.
    EXPECT_EQ(decoded.rows, height);
    EXPECT_TRUE(decoded.pixels == image.pixels);
}

// Seven kinds, ten widths and three heights make 210 cases. The small widths sit on either side of
// a byte and of 64 pixels, where a 64-bit word ends and where T.6 run lengths start to need a
// make-up code.
INSTANTIATE_TEST_SUITE_P(Images, T6RoundTrip,
                         ::testing::Combine(::testing::ValuesIn(KINDS),
                                            ::testing::Values(0, 1, 7, 8, 9, 63, 64, 65, 1728, 2550),
                                            ::testing::Values(1, 2, 40)),
                         [](const auto& p) {
                             // Test names may hold only letters, digits and underscores, so
                             // "near-blank 64x40" becomes "near_blank_64x40". Names must also be
                             // unique, which holds because kind, width and height are all in them.
                             std::string name =
                                 describe(std::get<0>(p.param), std::get<1>(p.param), std::get<2>(p.param));
                             for (char& c : name) {
                                 // The cast matters: isalnum is undefined for negative values,
                                 // which a plain char can hold.
                                 c = isalnum(static_cast<unsigned char>(c)) ? c : '_';
                             }
                             return name;
                         });

// ---- libtiff's streams, kept as data

TEST(T6LibtiffData, DecodesLibtiffsStreamsToTheImages)
{
    for (size_t i = 0; i < LIBTIFF_STREAM_COUNT; i++) {
        const LibtiffStream& s = LIBTIFF_STREAMS[i];
        // The image isn't stored beside the stream but made again from its kind, size and seed. A
        // change to the generator therefore fails this test until the stream table is written
        // anew.
        TestImage image = makeTestImage(s.kind, s.width, s.height, s.seed);
        std::vector<uint8_t> stream(s.bytes, s.bytes + s.size);
        // A round trip can't show an error that encoder and decoder share, such as a wrong code in
        // a common table. A stream from another encoder can.
        T6Decoded decoded = t6DecodeStream(stream, s.width, s.height);
        EXPECT_EQ(decoded.status, T6_DONE) << describe(s.kind, s.width, s.height);
        EXPECT_TRUE(decoded.pixels == image.pixels) << describe(s.kind, s.width, s.height);
    }
}

TEST(T6LibtiffData, EncodesTheImagesToLibtiffsBytes)
{
    for (size_t i = 0; i < LIBTIFF_STREAM_COUNT; i++) {
        const LibtiffStream& s = LIBTIFF_STREAMS[i];
        int32_t status = T6_OK;
        std::vector<uint8_t> stream =
            t6EncodeImage(makeTestImage(s.kind, s.width, s.height, s.seed), &status);
        EXPECT_EQ(status, T6_OK);
        // Compares whole streams, so the choice of modes, the end of block and the padding of the
        // last byte must all agree with libtiff, not just the decoded pixels.
        EXPECT_TRUE(stream == std::vector<uint8_t>(s.bytes, s.bytes + s.size))
            << describe(s.kind, s.width, s.height);
    }
}

// The check of copied data (every row decoded, none written) on libtiff's
// streams whole and cut short, and in pieces: it ends as decoding does, in
// the same row.
TEST(T6LibtiffData, TheCheckEndsAsDecodingDoes)
{
    for (size_t i = 0; i < LIBTIFF_STREAM_COUNT; i++) {
        const LibtiffStream& s = LIBTIFF_STREAMS[i];
        // Four quarters are the whole stream and none is an empty one. Two white rows, for
        // example, are two 1 bits and a 24-bit EOFB, 26 bits in 4 bytes; one quarter is a single
        // byte that still holds both rows, so T6_DONE is allowed even for a cut stream.
        for (size_t quarters : {4, 3, 2, 1, 0}) {
            std::vector<uint8_t> stream(s.bytes, s.bytes + s.size * quarters / 4);
            T6Decoded decoded = t6DecodeStream(stream, s.width, s.height);
            // A short page's rows may all lie before the cut, with only EOFB after it.
            EXPECT_TRUE(decoded.status == T6_DONE || (quarters < 4 && decoded.status == T6_ERROR_TRUNCATED));
            for (size_t piece : {0, 1, 7}) {
                // The check is held to what decoding the same bytes gave, not to a fixed answer,
                // because where a cut stream ends depends on the image.
                T6Decoded checked = t6CheckStream(stream, s.width, s.height, piece);
                EXPECT_EQ(checked.status, decoded.status)
                    << describe(s.kind, s.width, s.height) << ", " << piece;
                EXPECT_EQ(checked.rows, decoded.rows) << describe(s.kind, s.width, s.height) << ", " << piece;
            }
        }
    }
}

// ---- streaming

// A small stream of many rows: the text page libtiff coded.
const LibtiffStream& smallStream()
{
    // Takes the first text stream in the table. The reference stays valid for the whole run, since
    // the table is static data.
    for (size_t i = 0; i < LIBTIFF_STREAM_COUNT; i++) {
        if (LIBTIFF_STREAMS[i].kind == ImageKind::Text) {
            return LIBTIFF_STREAMS[i];
        }
    }
    return LIBTIFF_STREAMS[0];
}

TEST(T6Streaming, SplitAtEveryByteGivesTheSameRows)
{
    const LibtiffStream& s = smallStream();
    std::vector<uint8_t> stream(s.bytes, s.bytes + s.size);
    TestImage image = makeTestImage(s.kind, s.width, s.height, s.seed);
    // Guards the choice of stream: with only a few rows the splits would meet too few row
    // boundaries to mean much.
    ASSERT_GT(s.height, 10);
    // Both end values count: a split at 0 makes the first piece empty and a split at the full size
    // makes the second one empty. The assertions inside stop at the first bad split instead of
    // reporting every later one too.
    for (size_t split = 0; split <= stream.size(); split++) {
        T6Decoded decoded = t6DecodeSplit(stream, s.width, s.height, split);
        ASSERT_EQ(decoded.status, T6_DONE) << "split at " << split;
        ASSERT_TRUE(decoded.pixels == image.pixels) << "split at " << split;
        T6Decoded checked = t6CheckSplit(stream, s.width, s.height, split);
        ASSERT_EQ(checked.status, T6_DONE) << "checked, split at " << split;
        ASSERT_EQ(checked.rows, s.height) << "checked, split at " << split;
    }
}

TEST(T6Streaming, PiecesOfAnySizeGiveTheSameRows)
{
    const LibtiffStream& s = smallStream();
    std::vector<uint8_t> stream(s.bytes, s.bytes + s.size);
    TestImage image = makeTestImage(s.kind, s.width, s.height, s.seed);
    for (size_t piece : {1, 2, 3, 7, 8, 9, 41, 43}) {
        T6Decoded decoded = t6DecodeStream(stream, s.width, s.height, piece);
        EXPECT_EQ(decoded.status, T6_DONE) << piece << " bytes at a time";
        EXPECT_TRUE(decoded.pixels == image.pixels) << piece << " bytes at a time";
    }
}

TEST(T6Streaming, RowsOfEveryKindComeOutAByteAtATime)
{
    for (ImageKind kind : KINDS) {
        // The width of 77 is a full 64 pixels and 13 more, ending inside a byte. Fed one byte at a
        // time, any code longer than 8 bits has to be carried from one call to the next.
        TestImage image = makeTestImage(kind, 77, 9, 5);
        int32_t status = T6_OK;
        std::vector<uint8_t> stream = t6EncodeImage(image, &status);
        T6Decoded decoded = t6DecodeStream(stream, image.width, image.height, 1);
        EXPECT_EQ(decoded.status, T6_DONE) << imageKindName(kind);
        EXPECT_TRUE(decoded.pixels == image.pixels) << imageKindName(kind);
    }
}

TEST(T6Streaming, DecoderWritesOnlyWholeRowsAndClearsPadBits)
{
    TestImage image = makeTestImage(ImageKind::Black, 13, 3);
    int32_t status = T6_OK;
    std::vector<uint8_t> stream = t6EncodeImage(image, &status);
    std::vector<uint32_t> workspace(size_t(t6DecoderWorkspaceSize(13) / 4));
    T6Decoder dec;
    ASSERT_EQ(t6DecoderInit(&dec, 13, 3, workspace.data(), workspace.size() * 4), T6_OK);
    // A row of 13 pixels takes 2 bytes; the third is a guard that must keep its 0x11.
    uint8_t row[3] = {0x11, 0x11, 0x11};
    size_t used = 0;
    // The first byte holds less than a row: nothing is written yet.
    EXPECT_EQ(t6Decode(&dec, stream.data(), 1, &used, row), T6_NEED_INPUT);
    // The first row needs 19 bits: 3 for horizontal mode, 8 for a white run of 0 and 8 for a black
    // run of 13. One byte can't complete it, yet the decoder takes the byte and keeps its bits for
    // the next call.
    EXPECT_EQ(used, 1u);
    EXPECT_EQ(row[0], 0x11);
    // Sets the pad bits beforehand, so that finding them 0 afterwards shows the decoder cleared
    // them and didn't merely leave them alone.
    row[1] = 0xFF;
    // The input holds all three rows, but the call returns after the first one; the caller passes
    // what is left in the next call.
    EXPECT_EQ(t6Decode(&dec, stream.data() + 1, stream.size() - 1, &used, row), T6_ROW_READY);
    EXPECT_EQ(row[0], 0xFF);
    EXPECT_EQ(row[1], 0xF8);  // 13 black pixels, then 3 pad bits of 0
    EXPECT_EQ(row[2], 0x11);
}

// ---- end of block, and the state after the end

// The stream without its EOFB: the last 1 bit ends EOFB; the 24 bits up to it go.
std::vector<uint8_t> withoutEofb(const std::vector<uint8_t>& stream)
{
    // Counts bits up to and including the last 1, skipping the zero padding after it.
    size_t lastOne = stream.size() * 8;
    while (lastOne > 0 && ((stream[(lastOne - 1) / 8] >> (7 - (lastOne - 1) % 8)) & 1) == 0) {
        lastOne--;
    }
    // The stream must really end in EOFB: with fewer than 24 bits up to the last 1, this unsigned
    // subtraction would wrap round. Two white rows give 26 bits, so 2 are kept and the result is
    // the single byte 0xC0.
    size_t keep = lastOne - 24;
    std::vector<uint8_t> out((keep + 7) / 8, 0);
    for (size_t bit = 0; bit < keep; bit++) {
        // Copies bit by bit because EOFB seldom starts on a byte boundary. The bits of it that
        // share the last kept byte must become 0, as padding would be.
        out[bit / 8] |= uint8_t(((stream[bit / 8] >> (7 - bit % 8)) & 1) << (7 - bit % 8));
    }
    return out;
}

TEST(T6EndOfBlock, ReadsStreamsWithOrWithoutEofbAndIgnoresWhatFollows)
{
    for (ImageKind kind : {ImageKind::Drawing, ImageKind::Noise, ImageKind::Text}) {
        TestImage image = makeTestImage(kind, 300, 20, 3);
        int32_t status = T6_OK;
        std::vector<uint8_t> stream = t6EncodeImage(image, &status);
        std::vector<uint8_t> bare = withoutEofb(stream);
        ASSERT_LT(bare.size(), stream.size());
        std::vector<uint8_t> trailed = stream;
        for (int i = 0; i < 64; i++) {
            // Adds 1, 38, 75 and so on, wrapping at 256. A decoder that read on past the end of
            // block would meet varied bits here and not a harmless run of zeros.
            trailed.push_back(uint8_t(i * 37 + 1));
        }
        for (const std::vector<uint8_t>* s : {&stream, &bare, &trailed}) {
            for (size_t piece : {size_t(0), size_t(1)}) {
                T6Decoded decoded = t6DecodeStream(*s, image.width, image.height, piece);
                EXPECT_EQ(decoded.status, T6_DONE) << imageKindName(kind) << " " << s->size();
                EXPECT_TRUE(decoded.pixels == image.pixels) << imageKindName(kind) << " " << s->size();
            }
        }
    }
}

TEST(T6EndOfBlock, DoneAndErrorsStick)
{
    TestImage image = makeTestImage(ImageKind::Drawing, 100, 4);
    int32_t status = T6_OK;
    std::vector<uint8_t> stream = t6EncodeImage(image, &status);
    std::vector<uint32_t> workspace(size_t(t6DecoderWorkspaceSize(100) / 4));
    uint8_t row[13];
    size_t used = 0;

    T6Decoder dec;
    ASSERT_EQ(t6DecoderInit(&dec, 100, 4, workspace.data(), workspace.size() * 4), T6_OK);
    size_t at = 0;
    int rows = 0;
    // Here each of the four rows, the last included, comes with T6_ROW_READY, and a further call
    // gives T6_DONE. The bytes taken vary from call to call, so the position must advance by the
    // count returned.
    while ((status = t6Decode(&dec, stream.data() + at, stream.size() - at, &used, row)) == T6_ROW_READY) {
        at += used;
        rows++;
    }
    EXPECT_EQ(rows, 4);
    EXPECT_EQ(status, T6_DONE);
    // Offers the stream again from its start: a decoder that had only run out of input would begin
    // to take it.
    EXPECT_EQ(t6Decode(&dec, stream.data(), stream.size(), &used, row), T6_DONE);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(t6DecodeEnd(&dec), T6_DONE);

    // An extension code, then a valid stream: the error stays.
    ASSERT_EQ(t6DecoderInit(&dec, 100, 4, workspace.data(), workspace.size() * 4), T6_OK);
    const uint8_t extension[] = {0x03, 0xC0};  // 0000001111: uncompressed mode
    EXPECT_EQ(t6Decode(&dec, extension, sizeof extension, &used, row), T6_ERROR_EXTENSION);
    // Sound data after the error must not revive the decoder; only a new init does, as the next
    // part of the test shows.
    EXPECT_EQ(t6Decode(&dec, stream.data(), stream.size(), &used, row), T6_ERROR_EXTENSION);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(t6DecodeEnd(&dec), T6_ERROR_EXTENSION);

    // Input that ends early: truncated, and it stays so.
    ASSERT_EQ(t6DecoderInit(&dec, 100, 4, workspace.data(), workspace.size() * 4), T6_OK);
    EXPECT_EQ(t6Decode(&dec, stream.data(), 2, &used, row), T6_NEED_INPUT);
    // Ending the input is what turns "needs more" into a truncation error. After that even the
    // correct remaining bytes are refused, so the end call belongs after the last piece and not
    // between pieces.
    EXPECT_EQ(t6DecodeEnd(&dec), T6_ERROR_TRUNCATED);
    EXPECT_EQ(t6Decode(&dec, stream.data() + 2, stream.size() - 2, &used, row), T6_ERROR_TRUNCATED);
}

// ---- the encoder

struct SinkLog {
    // One size for each block accepted, in order; a refused call adds nothing. The number of
    // entries is thus also the zero-based index of the call now being made.
    std::vector<size_t> blocks;
    std::vector<uint8_t> bytes;
    // The default can't be reached by a count of calls, so a log left as it is accepts everything.
    size_t failAt = SIZE_MAX;  // the call that fails
};

int32_t logSink(void* context, const uint8_t* data, size_t size)
{
    SinkLog* log = static_cast<SinkLog*>(context);
    if (log->blocks.size() == log->failAt) {
        return 0;
    }
    log->blocks.push_back(size);
    log->bytes.insert(log->bytes.end(), data, data + size);
    return 1;
}

// Encodes with a sink that logs; returns the first failing status or T6_OK.
int32_t encodeLogged(const TestImage& image, SinkLog* log, T6Encoder* enc, std::vector<uint32_t>* workspace)
{
    // The encoder works inside this buffer and the tests go on using it after this function
    // returns, so the caller owns both. The buffer gets its size before init sees its address,
    // since resizing later could move it.
    workspace->assign(size_t(t6EncoderWorkspaceSize(image.width) / 4), 0);
    int32_t status = t6EncoderInit(enc, image.width, workspace->data(), workspace->size() * 4, logSink, log);
    for (int32_t y = 0; y < image.height && status == T6_OK; y++) {
        status = t6EncodeRow(enc, image.row(y));
    }
    // The end is called only when every row went in; otherwise the first failure is returned as it
    // was, and not replaced by what the end would say.
    return status == T6_OK ? t6EncodeEnd(enc) : status;
}

TEST(T6Encoder, HandsOutputOverInFullBlocks)
{
    TestImage image = makeTestImage(ImageKind::Noise, 2000, 400, 2);
    SinkLog log;
    T6Encoder enc;
    std::vector<uint32_t> workspace;
    ASSERT_EQ(encodeLogged(image, &log, &enc, &workspace), T6_OK);
    // Three blocks at least, so that the loop below checks two or more full ones and not nothing
    // at all.
    ASSERT_GE(log.blocks.size(), 3u);
    // Leaves out the last block, which may be shorter. Writing i + 1 on the left avoids
    // subtracting from an unsigned size.
    for (size_t i = 0; i + 1 < log.blocks.size(); i++) {
        EXPECT_EQ(log.blocks[i], size_t(T6_SINK_BLOCK)) << i;
    }
    EXPECT_GT(log.blocks.back(), 0u);
    EXPECT_LE(log.blocks.back(), size_t(T6_SINK_BLOCK));
    // The blocks joined in call order must form one valid stream, which shows that no bytes are
    // lost or repeated where one block ends and the next begins.
    T6Decoded decoded = t6DecodeStream(log.bytes, image.width, image.height);
    EXPECT_TRUE(decoded.pixels == image.pixels);
}

TEST(T6Encoder, AFailedSinkIsAnErrorThatSticks)
{
    TestImage image = makeTestImage(ImageKind::Noise, 2000, 600, 2);  // about five blocks
    // Fails the first, second and fourth call, so the error arises both with and without blocks
    // already delivered.
    for (size_t failAt : {0, 1, 3}) {
        SinkLog log;
        log.failAt = failAt;
        T6Encoder enc;
        std::vector<uint32_t> workspace;
        EXPECT_EQ(encodeLogged(image, &log, &enc, &workspace), T6_ERROR_SINK) << failAt;
        EXPECT_EQ(log.blocks.size(), failAt);
        EXPECT_EQ(t6EncodeRow(&enc, image.row(0)), T6_ERROR_SINK);
        // The sink's error outranks the end: a failed encoder keeps reporting T6_ERROR_SINK and
        // not T6_ERROR_ENDED.
        EXPECT_EQ(t6EncodeEnd(&enc), T6_ERROR_SINK);
        EXPECT_EQ(log.blocks.size(), failAt) << "the sink was called after it failed";
    }
    // A sink failing on the last, small block: the failure shows at the end.
    TestImage small = makeTestImage(ImageKind::Text, 300, 30);
    SinkLog log;
    log.failAt = 0;
    T6Encoder enc;
    std::vector<uint32_t> workspace;
    EXPECT_EQ(encodeLogged(small, &log, &enc, &workspace), T6_ERROR_SINK);
}

TEST(T6Encoder, NothingAfterTheEnd)
{
    TestImage image = makeTestImage(ImageKind::Drawing, 50, 5);
    SinkLog log;
    T6Encoder enc;
    std::vector<uint32_t> workspace;
    ASSERT_EQ(encodeLogged(image, &log, &enc, &workspace), T6_OK);
    size_t size = log.bytes.size();
    // A finished encoder has a status of its own, apart from a sink or argument error. The size
    // compared below shows that neither extra call sent another byte.
    EXPECT_EQ(t6EncodeRow(&enc, image.row(0)), T6_ERROR_ENDED);
    EXPECT_EQ(t6EncodeEnd(&enc), T6_ERROR_ENDED);
    EXPECT_EQ(log.bytes.size(), size);
}

TEST(T6Encoder, IgnoresPadBits)
{
    for (ImageKind kind : KINDS) {
        TestImage image = makeTestImage(kind, 29, 12, 4);
        TestImage padded = image;
        for (int32_t y = 0; y < padded.height; y++) {
            // A width of 29 leaves 3 pad bits in the fourth byte, hence the mask 0x07. The pattern
            // varies by row: 3 in row 0, 0 in row 1, 5 in row 2.
            padded.row(y)[padded.stride - 1] |= uint8_t(y * 5 + 3) & 0x07;
        }
        // Makes sure the padding really changed the bytes; without it the comparison below could
        // pass by comparing an image with itself.
        ASSERT_FALSE(padded.pixels == image.pixels);
        int32_t status = T6_OK;
        std::vector<uint8_t> clean = t6EncodeImage(image, &status);
        EXPECT_TRUE(t6EncodeImage(padded, &status) == clean) << imageKindName(kind);
    }
}

// The word scan's edges, with and without pad bits set: the stream decodes
// to the image, and pad bits change nothing.
TEST(T6Encoder, WordEdgesRoundTripAndIgnorePadBits)
{
    // Most of these widths lie at or next to a multiple of 64, where a scan by 64-bit words has to
    // switch to its next or its last partial word.
    for (int32_t width : {1, 63, 64, 65, 127, 128, 129, 255, 256, 257, 320, 321, 1000}) {
        TestImage image = t6WordEdgeImage(width);
        int32_t status = T6_OK;
        std::vector<uint8_t> clean = t6EncodeImage(image, &status);
        ASSERT_EQ(status, T6_OK) << width;
        T6Decoded decoded = t6DecodeStream(clean, image.width, image.height);
        EXPECT_EQ(decoded.status, T6_DONE) << width;
        EXPECT_TRUE(decoded.pixels == image.pixels) << width;
        // A width that fills its last byte has no pad bits, and the mask would then be 0xFF and
        // blacken eight real pixels. For a width of 65 it is 0xFF >> 1 = 0x7F, the 7 bits after
        // the last pixel.
        if (width % 8 != 0) {
            TestImage padded = image;
            for (int32_t y = 0; y < padded.height; y++) {
                padded.row(y)[padded.stride - 1] |= uint8_t(0xFF >> (width % 8));
            }
            EXPECT_TRUE(t6EncodeImage(padded, &status) == clean) << width;
        }
    }
}

TEST(T6Encoder, EmptyImageIsEofbAlone)
{
    TestImage image = makeTestImage(ImageKind::White, 100, 0);
    int32_t status = T6_OK;
    std::vector<uint8_t> stream = t6EncodeImage(image, &status);
    EXPECT_EQ(status, T6_OK);
    // The 24 bits of EOFB fill three bytes exactly, so there is no padding.
    EXPECT_EQ(stream, (std::vector<uint8_t>{0x00, 0x10, 0x01}));
}

// A row of no pixels is coded as a white row is, a1 on b1 at the width: one
// V0 (a 1 bit) per row, then EOFB (two 000000000001) and the pad bits.
TEST(T6Encoder, RowsOfNoPixelsAreOneV0Each)
{
    for (int32_t height : {0, 1, 5, 8, 13, 300}) {
        std::string bits = std::string(size_t(height), '1') + "000000000001000000000001";
        std::vector<uint8_t> expected((bits.size() + 7) / 8, 0);
        // Packs the text of 0s and 1s with the first bit highest. Five rows give 29 bits, which
        // become the bytes F8 00 80 08, the last 3 bits being padding.
        for (size_t i = 0; i < bits.size(); i++) expected[i / 8] |= uint8_t((bits[i] - '0') << (7 - i % 8));
        int32_t status = T6_OK;
        std::vector<uint8_t> stream = t6EncodeImage(makeTestImage(ImageKind::Black, 0, height), &status);
        EXPECT_EQ(status, T6_OK) << height;
        EXPECT_EQ(stream, expected) << height << " rows";
    }
}

}  // namespace

// A check that keeps no rows (a null row) sees what a decode sees: the same
// statuses, the same bytes taken, on a sound stream and on damaged ones.
TEST(T6Streaming, NullRowDecodesWithoutWriting)
{
    TestImage image = makeTestImage(ImageKind::Text, 203, 40);
    int32_t status = T6_OK;
    std::vector<uint8_t> sound = t6EncodeImage(image, &status);
    std::vector<uint8_t> damaged = sound, cut(sound.begin(), sound.begin() + sound.size() / 2);
    // Keeps the first 30 bytes, so some rows come before the damage; the stream must be longer
    // than that. A long run of zeros matches no T.6 code, which is why a bad code is expected and
    // not a truncation.
    std::fill(damaged.begin() + 30, damaged.end(), 0);
    for (const std::vector<uint8_t>* stream : {&sound, &damaged, &cut}) {
        // One list of status and bytes taken per call for each way of decoding: index 0 passes a
        // null row, index 1 a real one. Comparing whole lists shows at which call the two would
        // part.
        std::vector<std::pair<int32_t, size_t>> steps[2];
        for (int keep = 0; keep < 2; keep++) {
            std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(image.width)));
            std::vector<uint8_t> row(image.stride);
            T6Decoder dec;
            ASSERT_EQ(t6DecoderInit(&dec, image.width, image.height, workspace.data(), workspace.size()),
                      T6_OK);
            size_t at = 0, used = 0;
            do {
                // Offers at most 7 bytes a call, fewer at the end, so that rows often span several
                // calls.
                status = t6Decode(&dec, stream->data() + at, std::min<size_t>(7, stream->size() - at), &used,
                                  keep ? row.data() : nullptr);
                at += used;
                steps[keep].push_back({status, used});
            } while (status == T6_ROW_READY || (status == T6_NEED_INPUT && at < stream->size()));
            steps[keep].push_back({t6DecodeEnd(&dec), 0});
        }
        EXPECT_EQ(steps[0], steps[1]);
        // The last entry is the status of the end call, which turns the cut stream's request for
        // input into a truncation. Which status is due is told by the address of the vector, not
        // by its contents.
        EXPECT_EQ(steps[0].back().first, stream == &sound ? T6_DONE
                                         : stream == &cut ? T6_ERROR_TRUNCATED
                                                          : T6_ERROR_BAD_CODE);
    }
}

// ---- many rows per call

namespace {

// Decodes a stream cut in two at `split` with t6DecodeRows, at most
// `maxRows` rows a call, into rows `stride` bytes apart; the bytes between
// rows must stay as they were. Checks each call's status against its rows.
T6Decoded decodeRowsSplit(const std::vector<uint8_t>& stream, const TestImage& image, size_t split,
                          uint32_t maxRows, size_t stride)
{
    const uint8_t FILL = 0x5A;
    // The extra byte at the end is a guard against writing past the last row, and gives the buffer
    // storage even when there are no rows.
    std::vector<uint8_t> out(stride * size_t(image.height) + 1, FILL);
    std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(image.width)));
    T6Decoder dec;
    EXPECT_EQ(t6DecoderInit(&dec, image.width, image.height, workspace.data(), workspace.size()), T6_OK);
    T6Decoded result;
    size_t parts[2][2] = {{0, split}, {split, stream.size()}};
    for (auto& part : parts) {
        size_t at = part[0];
        int32_t status;
        do {
            size_t used = 0;
            uint32_t rows = 0;
            // Rows delivered so far set where the next ones go, so successive calls fill the
            // buffer without holes whatever number of rows each gives.
            status = t6DecodeRows(&dec, stream.data() + at, part[1] - at, &used,
                                  out.data() + result.rows * stride, stride, maxRows, &rows);
            at += used;
            result.rows += int32_t(rows);
            EXPECT_LE(rows, maxRows);
            if (status == T6_ROW_READY) {
                // T6_ROW_READY means that the call stopped because it reached its limit of rows; a
                // call that gives fewer must say why with another status.
                EXPECT_EQ(rows, maxRows);
            }
            if (status == T6_NEED_INPUT) {
                // T6_NEED_INPUT promises that all bytes offered were taken, so the caller can drop
                // the first part and go on with the second.
                EXPECT_EQ(at, part[1]);
            }
        } while (status == T6_ROW_READY);
        result.status = status;
        // Only a request for input leads on to the second part; done or an error ends the decoding
        // at once.
        if (status != T6_NEED_INPUT) break;
    }
    if (result.status == T6_NEED_INPUT) result.status = t6DecodeEnd(&dec);
    for (int32_t y = 0; y < result.rows; y++) {
        const uint8_t* row = out.data() + size_t(y) * stride;
        // Drops the gap after each row, so the result is packed like the image and can be compared
        // directly.
        result.pixels.insert(result.pixels.end(), row, row + image.stride);
        for (size_t gap = image.stride; gap < stride; gap++) EXPECT_EQ(row[gap], FILL) << "row " << y;
    }
    EXPECT_EQ(out.back(), FILL);
    return result;
}

}  // namespace

TEST(T6ManyRows, AnySplitAndRowCountGiveTheSameRows)
{
    const LibtiffStream& s = smallStream();
    std::vector<uint8_t> stream(s.bytes, s.bytes + s.size);
    TestImage image = makeTestImage(s.kind, s.width, s.height, s.seed);
    // From one row a call up to the whole page in a single call. In the last case the limit equals
    // the height, so the closing status has to be T6_DONE and not T6_ROW_READY.
    for (uint32_t maxRows : {1u, 2u, 7u, uint32_t(s.height)}) {
        for (size_t split = 0; split <= stream.size(); split++) {
            // The three bytes added to the stride leave a gap after each row, in which the helper
            // looks for stray writes.
            T6Decoded decoded = decodeRowsSplit(stream, image, split, maxRows, image.stride + 3);
            ASSERT_EQ(decoded.status, T6_DONE) << maxRows << " rows a call, split at " << split;
            ASSERT_TRUE(decoded.pixels == image.pixels) << maxRows << " rows a call, split at " << split;
        }
    }
}

TEST(T6ManyRows, RowsOfEveryKindAndWidth)
{
    for (ImageKind kind : KINDS) {
        for (int32_t width : {1, 63, 64, 65, 200}) {
            TestImage image = makeTestImage(kind, width, 12, 9);
            int32_t status = T6_OK;
            std::vector<uint8_t> stream = t6EncodeImage(image, &status);
            // Twelve rows at five a call don't divide evenly, so the last call returns fewer rows
            // than its limit. The cut in mid-stream also makes a batch stop early and resume.
            T6Decoded decoded = decodeRowsSplit(stream, image, stream.size() / 2, 5, image.stride);
            EXPECT_EQ(decoded.status, T6_DONE) << describe(kind, width, 12);
            EXPECT_TRUE(decoded.pixels == image.pixels) << describe(kind, width, 12);
        }
    }
}

// The rows before damage are whole; the error sticks for both kinds of call.
TEST(T6ManyRows, ErrorsComeAfterTheWholeRowsAndStick)
{
    TestImage image = makeTestImage(ImageKind::Text, 203, 40);
    int32_t status = T6_OK;
    std::vector<uint8_t> stream = t6EncodeImage(image, &status);
    T6Decoded sound = decodeRowsSplit(stream, image, 0, 40, image.stride);
    ASSERT_EQ(sound.status, T6_DONE);
    std::fill(stream.begin() + stream.size() / 2, stream.end(), 0);
    T6Decoded damaged = decodeRowsSplit(stream, image, 0, 40, image.stride);
    EXPECT_EQ(damaged.status, T6_ERROR_BAD_CODE);
    ASSERT_GT(damaged.rows, 0);
    // Damage must leave some rows and lose others; otherwise the comparison below would be of
    // nothing, or of an undamaged image.
    ASSERT_LT(damaged.rows, 40);
    // Compares only as many bytes as the damaged stream gave, which must be the start of the sound
    // result. A half-decoded row counted as whole would show here.
    EXPECT_TRUE(std::equal(damaged.pixels.begin(), damaged.pixels.end(), sound.pixels.begin()));

    std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(image.width)));
    std::vector<uint8_t> rows(image.pixels.size());
    T6Decoder dec;
    ASSERT_EQ(t6DecoderInit(&dec, image.width, image.height, workspace.data(), workspace.size()), T6_OK);
    size_t used = 0;
    // Starts at 7 so that the 0 expected after the refusal shows the call reset it.
    uint32_t count = 7;
    EXPECT_EQ(t6DecodeRows(&dec, stream.data(), stream.size(), &used, rows.data(), image.stride, 0, &count),
              T6_ERROR_ARGUMENT);
    EXPECT_EQ(count, 0u);
    // Asking for no rows isn't a harmless empty call: it puts the decoder in error for good, and a
    // correct one-row call then fails too. A caller must make sure that its limit is at least 1.
    EXPECT_EQ(t6Decode(&dec, stream.data(), stream.size(), &used, rows.data()), T6_ERROR_ARGUMENT);
    EXPECT_EQ(used, 0u);
}

// Calls of both kinds mixed on one decoder, and the last row: one call
// gives it with T6_DONE, after which both kinds say T6_DONE and take nothing.
TEST(T6ManyRows, MixesWithOneRowCallsAndEndsDone)
{
    TestImage image = makeTestImage(ImageKind::Drawing, 150, 9);
    int32_t status = T6_OK;
    std::vector<uint8_t> stream = t6EncodeImage(image, &status);
    std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(image.width)));
    std::vector<uint8_t> rows(image.pixels.size());
    T6Decoder dec;
    ASSERT_EQ(t6DecoderInit(&dec, image.width, image.height, workspace.data(), workspace.size()), T6_OK);
    size_t at = 0, used = 0;
    uint32_t count = 0;
    EXPECT_EQ(t6DecodeRows(&dec, stream.data(), stream.size(), &used, rows.data(), image.stride, 3, &count),
              T6_ROW_READY);
    EXPECT_EQ(count, 3u);
    at += used;
    // The three calls share the nine rows as 3, 1 and 5, each writing where the one before it
    // stopped. Both kinds of call must leave the decoder in the same state between rows for this
    // to work.
    EXPECT_EQ(t6Decode(&dec, stream.data() + at, stream.size() - at, &used, rows.data() + 3 * image.stride),
              T6_ROW_READY);
    at += used;
    // The limit of 100 is more than the five rows left; the decoder stops at the height it was
    // given at init and writes no further.
    EXPECT_EQ(t6DecodeRows(&dec, stream.data() + at, stream.size() - at, &used,
                           rows.data() + 4 * image.stride, image.stride, 100, &count),
              T6_DONE);
    EXPECT_EQ(count, 5u);
    EXPECT_TRUE(rows == image.pixels);
    at += used;
    EXPECT_EQ(t6DecodeRows(&dec, stream.data() + at, stream.size() - at, &used, rows.data(), image.stride, 1,
                           &count),
              T6_DONE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(used, 0u);
    EXPECT_EQ(t6Decode(&dec, stream.data() + at, stream.size() - at, &used, rows.data()), T6_DONE);
    EXPECT_EQ(t6DecodeEnd(&dec), T6_DONE);
}
