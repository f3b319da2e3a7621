/*
 * Runs whole images through the T.6 encoder and decoder in memory, so tests can vary how a stream
 * is cut. Encoding gathers the encoder's output in a vector through a callback. Decoding comes in
 * two forms that walk the same list of cuts: one takes a row per call and keeps its pixels, the
 * other has rows decoded without output and only counts them. Both return the same result type, so
 * a test can hold one against the other. A test image built around 64-pixel boundaries and a
 * repeatable random source supply input.
 */
#include "T6Harness.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

int32_t appendToVector(void* context, const uint8_t* data, size_t size)
{
    std::vector<uint8_t>* out = static_cast<std::vector<uint8_t>*>(context);
    out->insert(out->end(), data, data + size);
    return 1;
}

// Feeds the pieces in order, then ends the input.
T6Decoded decodePieces(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                       const std::vector<size_t>& cuts)
{
    T6Decoded result;
    std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(width)));
    T6Decoder dec;
    result.status = t6DecoderInit(&dec, width, height, workspace.data(), workspace.size());
    if (result.status != T6_OK) {
        return result;
    }
    size_t bytesPerRow = (size_t(width) + 7) / 8;
    std::vector<uint8_t> row(bytesPerRow + 1, 0xA5);  // one byte more, to catch writes past the row
    size_t start = 0;
    // There is one more piece than there are cuts, the last running to the stream's end: cuts {4,
    // 8} in 10 bytes give 0..4, 4..8 and 8..10.
    for (size_t p = 0; p <= cuts.size(); p++) {
        size_t end = p < cuts.size() ? cuts[p] : stream.size();
        int32_t status = T6_OK;
        // A call returns at each finished row, so the rest of the piece is offered again until the
        // decoder asks for more. An empty piece still gets one call.
        while (status != T6_NEED_INPUT) {
            size_t used = 0;
            const uint8_t* at = stream.data() + start;
            status = t6Decode(&dec, at, end - start, &used, row.data());
            EXPECT_LE(used, end - start);
            start += used;
            if (status == T6_ROW_READY) {
                result.rows++;
                result.pixels.insert(result.pixels.end(), row.begin(), row.begin() + long(bytesPerRow));
                EXPECT_EQ(row[bytesPerRow], 0xA5) << "wrote past the row";
            } else if (status == T6_NEED_INPUT) {
                EXPECT_EQ(start, end) << "asked for input with input left";
            } else {
                result.status = status;
                return result;
            }
        }
    }
    result.status = t6DecodeEnd(&dec);
    return result;
}

// Where a stream of `size` bytes is cut into pieces of `piece` (0: none).
std::vector<size_t> cutsEvery(size_t piece, size_t size)
{
    std::vector<size_t> cuts;
    // A piece of 0 must not enter the loop, as the step would never advance. No cut falls on the
    // end itself: size 8 in pieces of 4 gives only {4}.
    for (size_t at = piece; piece != 0 && at < size; at += piece) {
        cuts.push_back(at);
    }
    return cuts;
}

T6Decoded checkPieces(const std::vector<uint8_t>& stream, int32_t width, int32_t height,
                      const std::vector<size_t>& cuts)
{
    T6Decoded result;
    std::vector<uint8_t> workspace(size_t(t6DecoderWorkspaceSize(width)));
    T6Decoder dec;
    result.status = t6DecoderInit(&dec, width, height, workspace.data(), workspace.size());
    if (result.status != T6_OK) return result;
    size_t start = 0;
    int32_t status = dec.status;
    for (size_t p = 0; p <= cuts.size() && status == T6_OK; p++) {
        size_t end = p < cuts.size() ? cuts[p] : stream.size();
        size_t used = 0;
        uint32_t rows = 0;
        status = t6DecodeRows(&dec, stream.data() + start, end - start, &used, nullptr, 0, UINT32_MAX, &rows);
        EXPECT_LE(used, end - start);
        start += used;
        result.rows += int32_t(rows);
        if (status == T6_NEED_INPUT) {
            EXPECT_EQ(start, end) << "asked for input with input left";
            // Wanting more input is normal between pieces; turned back to T6_OK, it lets the loop
            // reach the next one, while other statuses stop it.
            status = T6_OK;
        }
    }
    // The counts summed over the calls must agree with the decoder's own total.
    EXPECT_EQ(uint32_t(result.rows), dec.rowsDone);
    result.status = status == T6_OK ? t6DecodeEnd(&dec) : status;
    return result;
}

}  // namespace

T6Decoded t6CheckStream(const std::vector<uint8_t>& stream, int32_t width, int32_t height, size_t piece)
{
    return checkPieces(stream, width, height, cutsEvery(piece, stream.size()));
}

T6Decoded t6CheckSplit(const std::vector<uint8_t>& stream, int32_t width, int32_t height, size_t split)
{
    // The split is used unchecked as the first piece's end, so it must not exceed the stream's
    // size. At 0 or the full size one piece is empty.
    return checkPieces(stream, width, height, {split});
}

std::vector<uint8_t> t6EncodeImage(const TestImage& image, int32_t* status)
{
    std::vector<uint8_t> out;
    std::vector<uint8_t> workspace(size_t(t6EncoderWorkspaceSize(image.width)));
    T6Encoder enc;
    *status = t6EncoderInit(&enc, image.width, workspace.data(), workspace.size(), appendToVector, &out);
    for (int32_t y = 0; y < image.height && *status == T6_OK; y++) {
        *status = t6EncodeRow(&enc, image.row(y));
    }
    if (*status == T6_OK) {
        *status = t6EncodeEnd(&enc);
    }
    if (*status != T6_OK) {
        // Rows coded before the failure may already have been appended, so the partial stream is
        // dropped.
        out.clear();
    }
    return out;
}

T6Decoded t6DecodeStream(const std::vector<uint8_t>& stream, int32_t width, int32_t height, size_t piece)
{
    return decodePieces(stream, width, height, cutsEvery(piece, stream.size()));
}

T6Decoded t6DecodeSplit(const std::vector<uint8_t>& stream, int32_t width, int32_t height, size_t split)
{
    return decodePieces(stream, width, height, {split});
}

TestImage t6WordEdgeImage(int32_t width)
{
    TestImage image = makeTestImage(ImageKind::White, width, 14);
    TestImage noise = makeTestImage(ImageKind::Noise, width, 14, 5);
    auto black = [&](int32_t y, int32_t from, int32_t to) {
        // Clipping to the row lets callers pass spans that lie partly or wholly outside the image.
        for (int32_t x = std::max(from, 0); x < std::min(to, width); x++) {
            image.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
        }
    };
    auto copyNoise = [&](int32_t y) { std::copy(noise.row(y), noise.row(y) + image.stride, image.row(y)); };
    // Running past the width includes a boundary at the row's very end: at width 64, edge 64 still
    // marks pixel 63 in row 1.
    for (int32_t edge = 64; edge < width + 64; edge += 64) {
        black(1, edge - 1, edge);  // the last pixel of a word
        black(2, edge, edge + 1);  // the first of the next
        black(3, edge - 1, edge + 1);
    }
    black(4, 0, width);
    black(5, 0, 256);
    // Pixels 256 to 319, one whole word, stay white between two black stretches.
    black(5, 320, width);
    black(6, 64, 320);
    copyNoise(8);  // under a blank row
    copyNoise(9);
    black(10, width / 3, width / 3 + 1);  // sparse under dense
    copyNoise(11);
    black(12, 0, width);  // all black under dense
    copyNoise(13);
    return image;
}

uint64_t T6Random::next()
{
    uint64_t z = (state += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

uint32_t T6Random::below(uint32_t limit)
{
    // Scales the upper 32 bits to the range instead of taking a remainder: an upper half of
    // 0x80000000 with limit 10 gives 5. The product is 64 bits wide and cannot overflow.
    return uint32_t((next() >> 32) * limit >> 32);
}
