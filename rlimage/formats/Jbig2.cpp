// Template 0 with typical prediction: on the bench's pages and real scans the
// larger neighbourhood codes smallest (Jbig2 in bench/run.sh has the sizes of
// all four), and typical prediction costs one decision a row while it saves
// the coding of every blank or repeated row.
#include "rlimage/formats/Jbig2.h"

#include <math.h>
#include <stdio.h>

#include "refhost/fax/Jbig2Codec.h"
#include "rlimage/files/Files.h"

namespace rlimage {

namespace {

const uint8_t PAGE_INFORMATION = 48, IMMEDIATE_LOSSLESS_GENERIC = 39, END_OF_PAGE = 49, END_OF_FILE = 51;
const size_t STREAM_BUFFER_BYTES = 1 << 16;

// Always 11 bytes with the length in the last four, directly before the segment's data;
// Jbig2Writer relies on that to find the field again.
void appendSegmentHeader(std::vector<uint8_t>* out, uint32_t segment, uint8_t type, uint32_t length)
{
    appendU32(out, segment);
    out->push_back(type);
    out->push_back(0);  // no referred-to segments
    out->push_back(1);  // page 1
    appendU32(out, length);
}

// 300 dpi gives 300 / 0.0254 = 11811. Zero, negative and NaN dpi, and values from 4e9 a metre up,
// give 0 for unknown.
uint32_t pixelsPerMetre(double dpi)
{
    double perMetre = dpi / 0.0254;
    return dpi > 0 && perMetre < 4e9 ? uint32_t(lround(perMetre)) : 0;
}

// The encoder's sink, with the FILE as its context; a short write counts as a refusal (0).
int32_t writeTo(void* context, const uint8_t* data, size_t size)
{
    return fwrite(data, 1, size, static_cast<FILE*>(context)) == size ? 1 : 0;
}

// Streams one page: begin writes the headers with an unknown region length, writeRow feeds the
// encoder, which writes through writeTo, and finish fills in the length and adds the closing
// segments.
class Jbig2Writer : public RowWriter {
public:
    ~Jbig2Writer() override
    {
        if (file_) fclose(file_);
    }

    bool begin(const std::string& path, const ImageInfo& info) override
    {
        file_ = openFile(path, "wb");
        if (!file_) return fail("cannot create: " + systemError());
        buffer_.resize(STREAM_BUFFER_BYTES);
        // Has to precede any other operation on the stream. The destructor's body closes the file
        // before buffer_ is freed.
        setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
        height_ = uint32_t(info.height);
        workspace_.resize(size_t(jbig2EncoderWorkspaceSize(info.width, JBIG2_TEMPLATE)));
        int32_t status = jbig2EncoderInit(&encoder_, info.width, JBIG2_TEMPLATE, JBIG2_TPGDON,
                                          workspace_.data(), workspace_.size(), writeTo, file_);
        if (status != JBIG2_OK) return fail(std::string("cannot code the page: ") + jbig2StatusText(status));
        std::vector<uint8_t> head;
        appendJbig2FileHeader(&head);
        appendJbig2PageInfo(&head, 0, info.width, info.height, info.dpiX, info.dpiY);
        appendJbig2RegionStart(&head, 1, info.width, info.height, JBIG2_UNKNOWN_LENGTH);
        // The length's place: 4 bytes before the region's information (17 bytes),
        // flags and adaptive pixels.
        uint8_t at[8];
        regionFixed_ = 17 + 1 + jbig2GenericAtPixels(JBIG2_TEMPLATE, at);
        // Comes to 50: file header 13, page information 11 + 19, then the 7 bytes of the region's
        // header that stand before its length.
        lengthAt_ = long(head.size() - regionFixed_ - 4);
        return put(head);
    }

    bool writeRow(const uint8_t* row) override
    {
        return jbig2EncodeRow(&encoder_, row) == JBIG2_OK || coderFailed();
    }

    bool finish() override
    {
        // Must come before settleLength, which takes the file position as the end of the coded
        // data.
        if (jbig2EncodeEnd(&encoder_) != JBIG2_OK) return coderFailed();
        std::vector<uint8_t> tail;
        if (!settleLength(&tail)) return false;
        appendJbig2EmptySegment(&tail, 2, END_OF_PAGE);
        appendJbig2EmptySegment(&tail, 3, END_OF_FILE);
        // ferror also catches a failure from an earlier write. The close below is a separate step
        // so that it happens even after one.
        bool written = put(tail) && fflush(file_) == 0 && !ferror(file_);
        bool closed = fclose(file_) == 0;
        file_ = nullptr;
        return (written && closed) || fail("write failed: " + systemError());
    }

private:
    // The region's length into its header, where it fits; else it stays
    // unknown and the row count follows the data.
    bool settleLength(std::vector<uint8_t>* tail)
    {
        long end = ftell(file_);
        // Counts everything behind the length field, fixed part included: with the field at 50, an
        // end at 1054 gives 1000. A position ftell cannot tell becomes an unknown length.
        uint64_t length = end < 0 ? UINT64_MAX : uint64_t(end - lengthAt_ - 4);
        if (length >= JBIG2_UNKNOWN_LENGTH) {
            // First into the tail, so that the row count directly follows the coded data, ahead of
            // end of page.
            appendU32(tail, height_);
            return true;
        }
        std::vector<uint8_t> field;
        appendU32(&field, uint32_t(length));
        // The seek back to the end matters: without it the tail would overwrite the start of the
        // region.
        return (fseek(file_, lengthAt_, SEEK_SET) == 0 && put(field) && fseek(file_, end, SEEK_SET) == 0) ||
               fail("write failed: " + systemError());
    }

    bool put(const std::vector<uint8_t>& bytes)
    {
        return fwrite(bytes.data(), 1, bytes.size(), file_) == bytes.size() ||
               fail("write failed: " + systemError());
    }

    bool coderFailed()
    {
        // The system's error is used only when the sink refused bytes; other statuses are the
        // encoder's own.
        return fail(encoder_.status == JBIG2_ERROR_SINK
                        ? "write failed: " + systemError()
                        : std::string("cannot code the page: ") + jbig2StatusText(encoder_.status));
    }

    bool fail(const std::string& message)
    {
        // The first message wins, so when put fails inside settleLength, the second call to fail
        // there does not replace it.
        if (error_.empty()) error_ = message;
        return false;
    }

    FILE* file_ = nullptr;
    std::vector<char> buffer_;  // file_'s; outlives it
    std::vector<uint8_t> workspace_;
    // Works in workspace_'s memory from begin on, so that vector must not be resized while rows
    // are coded.
    Jbig2Encoder encoder_{};
    uint32_t height_ = 0;
    uint32_t regionFixed_ = 0;
    long lengthAt_ = 0;
};

}  // namespace

void appendU32(std::vector<uint8_t>* out, uint32_t value)
{
    // Highest byte first: 300 becomes 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) out->push_back(uint8_t(value >> shift));
}

void appendJbig2FileHeader(std::vector<uint8_t>* out)
{
    static const uint8_t id[8] = {0x97, 'J', 'B', '2', 0x0D, 0x0A, 0x1A, 0x0A};
    out->insert(out->end(), id, id + 8);
    out->push_back(0x01);  // sequential, page count known
    appendU32(out, 1);
}

void appendJbig2PageInfo(std::vector<uint8_t>* out, uint32_t segment, int32_t width, int32_t height,
                         double dpiX, double dpiY)
{
    // 19 is the four 4-byte numbers, the flags byte and two striping bytes below; it must change
    // with them.
    appendSegmentHeader(out, segment, PAGE_INFORMATION, 19);
    appendU32(out, uint32_t(width));
    appendU32(out, uint32_t(height));
    appendU32(out, pixelsPerMetre(dpiX));
    appendU32(out, pixelsPerMetre(dpiY));
    out->push_back(0x01);  // eventually lossless; white; OR
    out->push_back(0);     // not striped
    out->push_back(0);
}

void appendJbig2RegionStart(std::vector<uint8_t>* out, uint32_t segment, int32_t width, int32_t height,
                            uint32_t codedLength)
{
    uint8_t at[8];
    uint32_t atBytes = jbig2GenericAtPixels(JBIG2_TEMPLATE, at);
    uint32_t fixed = 17 + 1 + atBytes;
    // Unknown is passed through as it is, because adding the fixed part would wrap it to a small,
    // false length.
    uint32_t length = codedLength == JBIG2_UNKNOWN_LENGTH ? JBIG2_UNKNOWN_LENGTH : fixed + codedLength;
    appendSegmentHeader(out, segment, IMMEDIATE_LOSSLESS_GENERIC, length);
    appendU32(out, uint32_t(width));
    appendU32(out, uint32_t(height));
    appendU32(out, 0);
    appendU32(out, 0);
    out->push_back(0);  // OR onto the white page
    // Template 0 with typical prediction gives 0x08.
    out->push_back(uint8_t(JBIG2_TEMPLATE << 1 | (JBIG2_TPGDON ? 0x08 : 0)));
    out->insert(out->end(), at, at + atBytes);
}

void appendJbig2EmptySegment(std::vector<uint8_t>* out, uint32_t segment, uint8_t type)
{
    appendSegmentHeader(out, segment, type, 0);
}

std::unique_ptr<RowWriter> makeJbig2Writer()
{
    return std::unique_ptr<RowWriter>(new Jbig2Writer);
}

}  // namespace rlimage
