/*
 * Turns the filter's blocking, callback-driven calls into row-at-a-time reading and writing. A
 * caller describes a file first, because the ImageInfo from that step sizes the pipe and bitmap of
 * the reader opened next. Reader and writer each start a thread that sits inside one filter call
 * while its callback moves rows through the pipe. The status is set on that thread and read by the
 * owner once stop() has joined it, so the join is what makes it visible without a lock. A writer
 * is used as begin, writeRow for the rows, then finish, which adds the resolution after the save
 * has ended.
 */
#include "rlimage/formats/FilterBridge.h"

#include <errno.h>
#include <math.h>
#include <string.h>

#include <thread>

#include "rlimage/files/Files.h"
#include "refhost/StatusText.h"
#include "rlimage/formats/RowPipe.h"
#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefBitmap.h"
#include "refhost/RefCallbacks.h"
#include "refhost/Utf16.h"

namespace rlimage {

namespace {

// What the host's callbacks answer once the conversion loop has stopped
// early; the filter passes it back and the loop has already said why.
const int32_t STATUS_HOST_STOPPED = -100;

std::string compressionText(const FileInfoRecord& record)
{
    // One element longer than the record's field and zeroed, so the text stays terminated even
    // when the name fills the field.
    char16_t name[COMPRESSION_NAME_CHARS + 1] = {};
    memcpy(name, record.compressionName, sizeof record.compressionName);
    std::string text;
    return utf16ToUtf8(name, &text) ? text : std::string("?");
}

void fillInfo(const FileInfoRecord& record, ImageInfo* info)
{
    *info = ImageInfo{};
    info->formatId = record.formatId;
    info->type = record.formatId == FORMAT_ID_RUN_LENGTH ? ImageType::RunLength : ImageType::Group4;
    // Sizes past int32 become -1 (headerSizeProblem says why).
    info->width = record.width > uint32_t(INT32_MAX) ? -1 : int32_t(record.width);
    info->height = record.height > uint32_t(INT32_MAX) ? -1 : int32_t(record.height);
    info->dpiX = record.resolutionX;
    info->dpiY = record.resolutionY;
    info->bitsPerPixel = record.bitsPerPixel;
    info->imageSize = record.imageSize;
    info->compression = compressionText(record);
}

// The thread uses the pipe, the name and info_, so the object must stay in place while it runs;
// the filter is held by reference and must outlive the reader.
class FilterReader : public RowReader {
public:
    FilterReader(const LoadedFilter& filter, const std::u16string& name, const ImageInfo& info)
        : filter_(filter),
          name_(name),
          pipe_(rowBytesOf(info.width), pipeBlockRowsFor(rowBytesOf(info.width), info.height))
    {
        // Set before the thread starts, because run() takes the bitmap's size from it.
        info_ = info;
        thread_ = std::thread(&FilterReader::run, this);
    }

    ~FilterReader() override { stop(); }

    bool readRow(uint8_t* row) override
    {
        if (pipe_.take(row)) {
            clearRowTail(row, info_.width);
            rows_++;
            return true;
        }
        // Joining first makes status_ final before the message is chosen from it.
        stop();
        // The header was read when the file was described: what fails now is its data.
        error_ = "damaged data in row " + std::to_string(rows_ + 1) + " of " + std::to_string(info_.height);
        // rows_ counts rows already handed out: if the pipe ends after 10 of 50, the message names
        // row 11 of 50, and an OK status means the filter simply ended early.
        if (status_ == STATUS_OK) error_ += ": the filter delivered fewer rows than the header gives";
        if (status_ != STATUS_OK && status_ != STATUS_BAD_FORMAT) error_ += ": " + statusText(status_);
        return false;
    }

private:
    static int32_t sink(void* context, int32_t, const uint8_t* row)
    {
        // The row number is ignored, so rows reach the caller in the order the filter delivers
        // them.
        return static_cast<FilterReader*>(context)->pipe_.put(row) ? STATUS_OK : STATUS_HOST_STOPPED;
    }

    void run()
    {
        RefBitmap bitmap;
        refBitmapInit(&bitmap, info_.width, info_.height);
        bitmap.rowSink = sink;
        bitmap.rowSinkContext = this;
        LoadRequest request = refLoadRequest(name_.c_str(), &bitmap);
        status_ = filter_.load(&request);
        // Done on success and failure alike, since readRow learns from the pipe that no more rows
        // follow.
        pipe_.endPut();
    }

    void stop()
    {
        // Must come before the join: a filter still delivering rows then gets STATUS_HOST_STOPPED
        // from sink and can return. The joinable test lets readRow and the destructor both call
        // this.
        pipe_.endTake();
        if (thread_.joinable()) thread_.join();
    }

    const LoadedFilter& filter_;
    std::u16string name_;
    RowPipe pipe_;
    int32_t status_ = STATUS_OK;
    int32_t rows_ = 0;  // taken so far
    std::thread thread_;
};

// The header field fltInfo reads the resolution from: negative dots per inch.
// The format's header holds whole dots per inch: a fraction is rounded there.
int16_t resolutionField(double dpi)
{
    long whole = lround(dpi);
    // For example, 299.6 gives -300, while 0.4 and 40000 both give 0, which callers take as "not
    // storable".
    return whole >= 1 && whole <= FORMAT_DPI_MAX ? int16_t(-whole) : 0;
}

// Unlike the reader, it gets its pipe and thread in begin, where the image's size is first known.
class FilterWriter : public RowWriter {
public:
    FilterWriter(const LoadedFilter& filter, ImageType type) : filter_(filter), formatId_(typeFormatId(type))
    {
    }

    ~FilterWriter() override { stop(); }

    bool begin(const std::string& path, const ImageInfo& info) override
    {
        // Converted before the thread exists, so a failure here leaves nothing for stop() to end.
        if (!utf8ToUtf16(path, &name_)) {
            error_ = "the file name is not valid UTF-8";
            return false;
        }
        path_ = path;
        width_ = info.width;
        height_ = info.height;
        dpi_ = info.dpiX;
        size_t rowBytes = rowBytesOf(info.width);
        pipe_.reset(new RowPipe(rowBytes, pipeBlockRowsFor(rowBytes, info.height)));
        thread_ = std::thread(&FilterWriter::run, this);
        return true;
    }

    bool writeRow(const uint8_t* row) override
    {
        if (pipe_->put(row)) return true;
        stop();
        // A refused row with an OK status means that fltSave returned success before taking them
        // all.
        error_ = status_ == STATUS_OK ? "the filter stopped taking rows early" : failure();
        return false;
    }

    bool finish() override
    {
        stop();
        if (status_ != STATUS_OK) error_ = failure();
        // The header is touched only after a successful save, and only once stop() has seen the
        // save thread end.
        return status_ == STATUS_OK && writeResolution();
    }

private:
    static int32_t source(void* context, int32_t, uint8_t* row)
    {
        // If the writer is dropped before all rows are written, the emptied pipe makes this answer
        // STATUS_HOST_STOPPED, which ends the save.
        return static_cast<FilterWriter*>(context)->pipe_->take(row) ? STATUS_OK : STATUS_HOST_STOPPED;
    }

    void run()
    {
        RefBitmap bitmap;
        refBitmapInit(&bitmap, width_, height_);
        bitmap.rowSource = source;
        bitmap.rowSourceContext = this;
        SaveRequest request = refSaveRequest(name_.c_str(), &bitmap, formatId_);
        // errno belongs to each thread, so it is cleared and copied here; the owner's thread could
        // not see it later, and an old value could pass for this save's.
        errno = 0;
        status_ = filter_.save(&request);
        writeErrno_ = errno;
        pipe_->endTake();
    }

    // A failed write in the system's words: the kernel's write() failed on the save thread.
    std::string failure() const
    {
        if (status_ == STATUS_WRITE_FAILED && writeErrno_ != 0)
            return "write failed: " + systemErrorOf(writeErrno_);
        return statusText(status_);
    }

    // fltSave leaves the resolution field 0 (the format's default); the file
    // is ours once it returns.
    bool writeResolution()
    {
        int16_t field = resolutionField(dpi_);
        if (field == 0) return true;
        // Low byte first: 300 dpi is -300, or 0xFED4, stored as D4 FE.
        const uint8_t bytes[2] = {uint8_t(uint16_t(field) & 0xFF), uint8_t(uint16_t(field) >> 8)};
        // Opened for update, because a mode that creates the file would empty the image just
        // saved.
        FILE* file = openFile(path_, "r+b");
        bool written = file && fseek(file, FORMAT_RESOLUTION_OFFSET, SEEK_SET) == 0 &&
                       fwrite(bytes, 1, sizeof bytes, file) == sizeof bytes && fflush(file) == 0;
        if (!written) error_ = "cannot write the resolution into the header: " + systemError();
        // An opened file is closed even after a failed write, but a close error is reported only
        // if nothing failed earlier, so the first message stands.
        if (file && fclose(file) != 0 && written) {
            error_ = "cannot write the resolution into the header: " + systemError();
            written = false;
        }
        return written;
    }

    // Ends the rows (all written, or given up) and waits for fltSave to return.
    void stop()
    {
        // Also guards pipe_, which is null until begin has made it.
        if (!thread_.joinable()) return;
        pipe_->endPut();
        thread_.join();
    }

    const LoadedFilter& filter_;
    int32_t formatId_;
    std::string path_;
    std::u16string name_;
    double dpi_ = 0;
    int32_t width_ = 0;
    int32_t height_ = 0;
    std::unique_ptr<RowPipe> pipe_;
    int32_t status_ = STATUS_OK;
    int writeErrno_ = 0;
    std::thread thread_;
};

// A rl-g4 file's Group 4 data follow its header of 4 + 2 * wordsToFollow
// bytes (fltInfo has checked the header) to the end of the file.
Group4Data formatGroup4Data(int32_t handle)
{
    Group4Data data;
    uint8_t head[4];
    if (hostSeek(handle, 0, 0) != 0 || hostRead(handle, head, sizeof head) != int32_t(sizeof head))
        return data;
    data.usable = true;
    // The word count is little-endian: bytes 98 and 0 give 98 words, so the data start at 4 + 196
    // = 200.
    data.offset = 4 + 2 * uint64_t(head[2] | head[3] << 8);
    return data;
}

// The header's size in words, as it stands, when ImageInfo cannot hold it.
// fltInfo's record has the header's own unsigned fields.
std::string headerSizeProblem(const FileInfoRecord& record)
{
    // Tests the record, not ImageInfo, where a width of 3000000000 has already become -1. Widths
    // up to INT32_MAX pass here, even those above the quoted limit.
    if (record.width > uint32_t(INT32_MAX)) {
        return "rows of " + std::to_string(record.width) + " pixels are wider than filterhost takes (" +
               std::to_string(int(IMAGE_WIDTH_MAX)) + ")";
    }
    if (record.height > uint32_t(INT32_MAX)) {
        return std::to_string(record.height) + " rows are more than filterhost takes (" +
               std::to_string(INT32_MAX) + ")";
    }
    return std::string();
}

}  // namespace

int32_t describeWithFilter(const LoadedFilter& filter, const std::string& path, ImageInfo* info,
                           std::string* tooLarge)
{
    std::u16string name;
    if (!utf8ToUtf16(path, &name)) return STATUS_OPEN_FAILED;
    int32_t handle = hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ);
    if (handle == HOST_INVALID_HANDLE) return STATUS_OPEN_FAILED;
    FileInfoRecord record;
    memset(&record, 0, sizeof record);
    FilterInfoRequest request = refInfoRequest(handle, &record);
    int32_t status = filter.info(&request);
    if (status == STATUS_OK) fillInfo(record, info);
    *tooLarge = status == STATUS_OK ? headerSizeProblem(record) : std::string();
    // Follows fillInfo, which resets the whole of *info, and precedes hostClose, because it reads
    // through the same handle.
    if (status == STATUS_OK && info->type == ImageType::Group4) info->group4 = formatGroup4Data(handle);
    hostClose(handle);
    return status;
}

std::unique_ptr<RowReader> openFilterReader(const LoadedFilter& filter, const std::string& path,
                                            const ImageInfo& info)
{
    std::u16string name;
    utf8ToUtf16(path, &name);  // describeWithFilter has converted it already
    return std::unique_ptr<RowReader>(new FilterReader(filter, name, info));
}

std::string formatResolutionNote(const ImageInfo& info)
{
    // Written as a negation so that NaN, like zero and negative values, counts as no resolution.
    if (!(info.dpiX > 0)) return std::string();
    // Uses the writer's own conversion, so the warning matches what lands in the header.
    if (resolutionField(info.dpiX) == 0) {
        return "the format holds 1 to " + std::to_string(int(FORMAT_DPI_MAX)) + " dpi; " + decimalText(info.dpiX) +
               " dpi is written as the format's default";
    }
    // A vertical value of 0 counts as not given; 300 x 200 is reported as written at 300 dpi.
    if (info.dpiY != 0 && info.dpiY != info.dpiX) {
        return "the format holds one resolution; " + decimalText(info.dpiX) + " x " + decimalText(info.dpiY) +
               " dpi is written as " + std::to_string(lround(info.dpiX)) + " dpi";
    }
    return std::string();
}

std::unique_ptr<RowWriter> makeFilterWriter(const LoadedFilter& filter, ImageType type)
{
    return std::unique_ptr<RowWriter>(new FilterWriter(filter, type));
}

}  // namespace rlimage
