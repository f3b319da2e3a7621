// The reference fax codec module: faxLoad and faxSave over the T.6 codec.
//
// faxLoad decodes the Group 4 data that start at the record's data offset
// into `height` rows of `width` pixels and hands each row to the filter's row
// callback exactly as the run-length path does: flags 0x3, plus 0x4 on the
// first row and 0x8 on the last; 1 goes on, a negative answer is passed up,
// anything else is -9; like that path it leaves the bitmap with the palette
// {white, black}, orientation 1 and word 52 at 0. faxSave encodes the
// reference bitmap's rows (its pixels, or its row source, so a conversion can
// stream), inverted when pixel value 0 is dark, and writes them from the
// handle's position. Both refuse a bitmap whose rows do not fit its bytes per
// row (-9). Failures: a read -7, a short write -5, an allocation -1, damaged
// or short data -9. Memory comes from the kernel, so its books
// show what the codec holds.
#include <stdio.h>
#include <string.h>

#include <algorithm>

#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefBitmap.h"
#include "refhost/fax/T6Codec.h"

namespace {

const char16_t* const TAG = u".\\refhost\\fax";

enum { READ_CHUNK_BYTES = 64 * 1024 };

// A block from the kernel, given back when it goes out of scope.
class HostBlock {
public:
    explicit HostBlock(uint64_t bytes)
        : data_(bytes <= UINT32_MAX ? static_cast<uint8_t*>(hostAlloc(uint32_t(bytes), 1, __LINE__, TAG))
                                    : nullptr)
    {
    }
    ~HostBlock()
    {
        if (data_) hostFree(data_, __LINE__, TAG);
    }
    HostBlock(const HostBlock&) = delete;
    HostBlock& operator=(const HostBlock&) = delete;
    uint8_t* get() const { return data_; }

private:
    uint8_t* data_;
};

struct LoadTarget {
    BitmapRecord* bitmap;
    RowCallback rowCallback;
    uintptr_t context;
    uintptr_t userData;
    int32_t height;
};

// Hands decoded row `index` to the filter: STATUS_OK to go on, else the result.
int32_t deliverRow(const LoadTarget& target, uint8_t* row, int32_t index)
{
    int32_t answer = target.rowCallback(target.context, target.bitmap, row, rowFlags(index, target.height),
                                        index, 1, target.userData);
    if (answer == STATUS_OK) return STATUS_OK;
    return answer < 0 ? answer : int32_t(STATUS_BAD_FORMAT);
}

// Decodes until the last row is out or something fails, reading whenever the
// decoder has used up what it was given (it may still hold rows in its bit
// buffer then, so the end of the file is only an error once it asks for more).
int32_t decodeRows(T6Decoder* decoder, int32_t handle, uint8_t* chunk, uint8_t* row, const LoadTarget& target)
{
    size_t have = 0, at = 0;
    for (int32_t rowsOut = 0; rowsOut < target.height;) {
        size_t used = 0;
        int32_t status = t6Decode(decoder, chunk + at, have - at, &used, row);
        at += std::min(used, have - at);
        if (status == T6_ROW_READY) {
            status = deliverRow(target, row, rowsOut++);
            if (status != STATUS_OK) return status;
            continue;
        }
        // An error, or a decoder that stopped taking input: never spin.
        if (status != T6_NEED_INPUT || at != have) return STATUS_BAD_FORMAT;
        int32_t got = hostRead(handle, chunk, READ_CHUNK_BYTES);
        if (got < 0 || got > READ_CHUNK_BYTES) return STATUS_READ_FAILED;
        if (got == 0) return STATUS_BAD_FORMAT;  // the data end before the last row
        have = size_t(got);
        at = 0;
    }
    return STATUS_OK;
}

struct WriteSink {
    int32_t handle;
    bool failed;
};

int32_t writeBlock(void* context, const uint8_t* data, size_t size)
{
    WriteSink* sink = static_cast<WriteSink*>(context);
    if (hostWrite(sink->handle, data, uint32_t(size)) == int32_t(size)) return 1;
    sink->failed = true;
    return 0;
}

// Whether pixel value 0 is the dark colour, by the run-length path's rule
// (its first-run colour): such a bitmap's bits are inverted on the way out,
// so both data types give the same picture.
bool zeroIsDark(const RefBitmap* bitmap)
{
    const HostColour& c = bitmap->palette[0];
    return (uint32_t(c.red) + c.green + c.blue) / 3 < 127;
}

// Encodes every row of the bitmap: STATUS_OK or the first failure.
int32_t encodeRows(T6Encoder* encoder, const RefBitmap* bitmap, uint8_t* rowBuffer, const WriteSink& sink)
{
    const BitmapRecord& record = bitmap->record;
    const size_t rowBytes = (size_t(record.width) + 7) / 8;
    const bool invert = zeroIsDark(bitmap);
    for (int32_t i = 0; i < record.height; i++) {
        const uint8_t* row = rowBuffer;
        if (bitmap->pixels) {
            row = bitmap->pixels + size_t(i) * size_t(record.bytesPerRow);
        } else {
            int32_t status = bitmap->rowSource ? bitmap->rowSource(bitmap->rowSourceContext, i, rowBuffer)
                                               : int32_t(STATUS_BAD_FORMAT);
            if (status < 1) return status;
        }
        if (invert) {
            for (size_t b = 0; b < rowBytes; b++) rowBuffer[b] = uint8_t(~row[b]);
            row = rowBuffer;
        }
        if (t6EncodeRow(encoder, row) < 0) return sink.failed ? STATUS_WRITE_FAILED : STATUS_BAD_FORMAT;
    }
    if (t6EncodeEnd(encoder) < 0) return sink.failed ? STATUS_WRITE_FAILED : STATUS_BAD_FORMAT;
    return STATUS_OK;
}

}  // namespace

extern "C" {

int32_t HOSTCALL faxLoad(LoadRequest*, int32_t handle, FaxLoadRecord* record, uintptr_t context,
                         BitmapRecord* bitmap, RowCallback rowCallback, int32_t, uintptr_t userData)
{
    if (record->width > INT32_MAX || record->height > INT32_MAX || record->dataOffset > INT32_MAX) {
        return STATUS_BAD_FORMAT;
    }
    if (!refRowsFit(bitmap)) return STATUS_BAD_FORMAT;
    // The rows come top-down in the palette below, as from the run-length path.
    const HostColour colours[2] = {{255, 255, 255, 0}, {0, 0, 0, 0}};
    hostSetPalette(bitmap, colours, 2);
    bitmap->word52 = 0;
    bitmap->orientation = 1;
    LoadTarget target = {bitmap, rowCallback, context, userData, int32_t(record->height)};
    if (target.height == 0) return STATUS_OK;  // an empty image: nothing to read
    uint64_t workspaceBytes = t6DecoderWorkspaceSize(record->width);
    if (workspaceBytes == 0) return STATUS_BAD_FORMAT;  // wider than the codec takes
    if (hostSeek(handle, int32_t(record->dataOffset), HOST_SEEK_SET) != int32_t(record->dataOffset)) {
        return STATUS_READ_FAILED;
    }
    // A callback may read the bitmap's bytes per row (at least (width + 7) / 8, checked above); one
    // byte at least, as the host's own row buffers have, so rows of width 0 still have one.
    uint64_t rowBytes = std::max<uint64_t>(
        {(uint64_t(record->width) + 7) / 8, uint64_t(std::max(bitmap->bytesPerRow, 0)), uint64_t(1)});
    HostBlock workspace(workspaceBytes), row(rowBytes), chunk(READ_CHUNK_BYTES);
    if (!workspace.get() || !row.get() || !chunk.get()) return STATUS_NO_MEMORY;
    hostFill(row.get(), 0, uint32_t(rowBytes));
    T6Decoder decoder;
    if (t6DecoderInit(&decoder, record->width, record->height, workspace.get(), workspaceBytes) < 0) {
        return STATUS_BAD_FORMAT;
    }
    return decodeRows(&decoder, handle, chunk.get(), row.get(), target);
}

int32_t HOSTCALL faxSave(SaveRequest*, int32_t handle, BitmapRecord* bitmap, int32_t, int32_t, uint32_t,
                         uint32_t, uint32_t, int32_t, int32_t, int32_t, int32_t)
{
    const RefBitmap* ref = refBitmapOf(bitmap);
    if (!ref || !refRowsFit(bitmap)) return STATUS_BAD_FORMAT;
    uint64_t workspaceBytes = t6EncoderWorkspaceSize(bitmap->width);
    if (workspaceBytes == 0) return STATUS_BAD_FORMAT;  // wider than the codec takes
    // One byte at least: a row source fills a byte of a row of width 0, as the host's buffers allow.
    HostBlock workspace(workspaceBytes),
        rowBuffer(std::max<uint64_t>((uint64_t(uint32_t(bitmap->width)) + 7) / 8, 1));
    if (!workspace.get() || !rowBuffer.get()) return STATUS_NO_MEMORY;
    WriteSink sink = {handle, false};
    T6Encoder encoder;
    if (t6EncoderInit(&encoder, bitmap->width, workspace.get(), workspaceBytes, writeBlock, &sink) < 0) {
        return STATUS_BAD_FORMAT;
    }
    return encodeRows(&encoder, ref, rowBuffer.get(), sink);
}

}  // extern "C"
