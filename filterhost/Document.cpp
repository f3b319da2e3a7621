/*
 * Builds one document from a list of inputs, each of which becomes one page. A page whose Group 4
 * data can be reused is copied as it stands and checked on the way; other pages are decoded to
 * rows, which the writer codes again. A writer is driven in a fixed order: begin, then for each
 * page beginPage, its data and endPage, and last finish. The first failure abandons the whole
 * document, and the target is replaced only after finish has succeeded.
 */
#include "filterhost/Document.h"

#include <limits.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>

#include "filterhost/Files.h"
#include "filterhost/Group4.h"
#include "filterhost/Images.h"
#include "filterhost/Pdf.h"
#ifdef RLF_NATIVE_EXTRAS
#include "filterhost/Tiff.h"
#endif

namespace {

// Coded data are copied in pieces of this size.
const size_t COPY_BYTES = 1 << 16;
// The latest date a PDF date string holds: 9999-12-31 23:59:59.
const long long LATEST_DATE = 253402300799LL;

bool fail(Problem* problem, const std::string& file, const std::string& message)
{
    *problem = Problem{file, message};
    return false;
}

// SOURCE_DATE_EPOCH when it is set (so that a document can be made again
// byte for byte), else now.
bool creationTime(int64_t* seconds, std::string* error)
{
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    if (!epoch) {
        *seconds = int64_t(time(nullptr));
        return true;
    }
    char* end = nullptr;
    long long value = strtoll(epoch, &end, 10);
    // An empty value fails the first test and trailing text such as "12x" the second. A number too
    // large for strtoll comes back as LLONG_MAX, which is over the limit and so is refused as
    // well.
    if (*epoch == 0 || *end != 0 || value < 0 || value > LATEST_DATE) {
        *error = "SOURCE_DATE_EPOCH is not a number of seconds from 0 to " + std::to_string(LATEST_DATE);
        return false;
    }
    *seconds = value;
    return true;
}

// Writes the pages through one PdfWriter. Coded pages go straight to it; rows go to the encoder,
// whose output comes back through sink to the same PdfWriter. The file is open from begin until
// finish, and the object owns it.
class PdfDocument : public DocumentWriter {
public:
    explicit PdfDocument(const std::string& title) : title_(title) {}
    ~PdfDocument() override
    {
        // Reached with an open file only when the document was given up before finish, which sets
        // file_ to null.
        if (file_) fclose(file_);
    }

    bool begin(const std::string& path) override
    {
        PdfInfo info;
        info.producer = std::string("filterhost ") + RLF_VERSION;
        info.title = title_;
        if (!creationTime(&info.creationTime, &error_)) return false;
        file_ = openFile(path, "wb");
        if (!file_) return fail("cannot create: " + systemError());
        // setvbuf must come before any other operation on the stream, so it stands ahead of
        // pdf_.begin, which is given the file.
        setvbuf(file_, nullptr, _IOFBF, COPY_BYTES);
        return pdf_.begin(file_, info) || fail(pdf_.error());
    }

    bool beginPage(const PageFormat& format, bool coded) override
    {
        PdfPage page;
        page.width = format.width;
        page.height = format.height;
        // One resolution given stands for both; none gives the default.
        uint32_t given = format.dpiX ? format.dpiX : format.dpiY;
        // A format of 300 by 0 gives 300 by 300, 0 by 200 gives 200 by 200, and 0 by 0 gives the
        // default both ways.
        page.dpiX = format.dpiX ? format.dpiX : given ? given : uint32_t(DOCUMENT_DEFAULT_DPI);
        page.dpiY = format.dpiY ? format.dpiY : given ? given : uint32_t(DOCUMENT_DEFAULT_DPI);
        // Orientation and polarity from the format describe copied data only. Rows coded here take
        // the fixed values 1 and false.
        page.orientation = coded ? format.orientation : 1;
        page.blackIs1 = coded && format.blackIs1;
        if (!pdf_.beginPage(page)) return fail(pdf_.error());
        encoding_ = !coded;
        if (!encoding_) return true;
        // The size needed depends on the page's width, so the workspace is set up anew for each
        // page. The encoder is handed a pointer into it, so the vector must not be resized while a
        // page is being coded.
        workspace_.assign(size_t(t6EncoderWorkspaceSize(format.width)), 0);
        int32_t status =
            t6EncoderInit(&encoder_, format.width, workspace_.data(), workspace_.size(), sink, this);
        return status == T6_OK || fail(std::string("cannot code the page: ") + t6StatusText(status));
    }

    bool writeCoded(const uint8_t* data, size_t size) override
    {
        return pdf_.writeImageData(data, size) || fail(pdf_.error());
    }

    bool writeRow(const uint8_t* row) override
    {
        return t6EncodeRow(&encoder_, row) == T6_OK || encodeFailed();
    }

    bool endPage() override
    {
        // The encoder is ended before the page, so that what it still has to write passes through
        // sink while the page's image is open. A copied page started no encoder and skips this.
        if (encoding_ && t6EncodeEnd(&encoder_) != T6_OK) return encodeFailed();
        return pdf_.endPage() || fail(pdf_.error());
    }

    bool finish() override
    {
        // The steps run in order and stop at the first failure, but the file is closed either way.
        // Closing counts too, since buffered data may fail to be written only then.
        bool written = pdf_.finish() && fflush(file_) == 0 && !ferror(file_);
        bool closed = fclose(file_) == 0;
        file_ = nullptr;
        if (!pdf_.error().empty()) return fail(pdf_.error());
        return (written && closed) || fail("write failed: " + systemError());
    }

private:
    // Static because the encoder takes a plain function and a context pointer; the context is the
    // document itself. Returns 1 on success and 0 on failure.
    static int32_t sink(void* context, const uint8_t* data, size_t size)
    {
        return static_cast<PdfDocument*>(context)->pdf_.writeImageData(data, size) ? 1 : 0;
    }

    bool encodeFailed()
    {
        // When sink fails, the encoder reports a failure of its own, but the cause is in the
        // PdfWriter. Its message therefore goes first, and the encoder's status is used only when
        // there is none.
        return fail(pdf_.error().empty()
                        ? std::string("cannot code the page: ") + t6StatusText(encoder_.status)
                        : pdf_.error());
    }

    bool fail(const std::string& message)
    {
        // Keeps the first message, so a later failure that follows from it cannot hide the cause.
        if (error_.empty()) error_ = message;
        return false;
    }

    std::string title_;
    FILE* file_ = nullptr;
    PdfWriter pdf_;
    bool encoding_ = false;
    T6Encoder encoder_ = {};
    std::vector<uint8_t> workspace_;
};

// Where a page's Group 4 data lie in its file, when they can be copied.
struct CodedData {
    // While false, addPage decodes the page to rows and the other fields are not used.
    bool usable = false;
    uint64_t offset = 0;
    uint64_t size = UINT64_MAX;  // UINT64_MAX: to the end of the file
    bool reversed = false;       // FillOrder 2
};

// The format's Group 4 data start after its header of 4 + 2 * wordsToFollow
// bytes (fltInfo has checked the header already).
bool formatDataOffset(const std::string& path, uint64_t* offset, std::string* error)
{
    // The count is stored low byte first: bytes 2 and 3 holding 16 and 0 mean 16 words, so the
    // data start at 4 + 2 * 16 = 36.
    FILE* file = openFile(path, "rb");
    uint8_t head[4];
    bool read = file && fread(head, 1, sizeof head, file) == sizeof head;
    if (file) fclose(file);
    if (!read) *error = "cannot read the header: " + systemError();
    *offset = read ? 4 + 2 * uint64_t(head[2] | head[3] << 8) : 0;
    return read;
}

// Decides how the page of `path` travels, and fills its format.
bool planPage(const std::string& path, const ImageInfo& info, PageFormat* format, CodedData* coded,
              std::string* error)
{
    format->width = info.width;
    format->height = info.height;
    format->dpiX = info.dpiX;
    format->dpiY = info.dpiY;
    // The size stays at UINT64_MAX, as the data run to the end of the file.
    if (info.type == ImageType::Group4) {
        coded->usable = true;
        return formatDataOffset(path, &coded->offset, error);
    }
#ifdef RLF_NATIVE_EXTRAS
    if (info.type == ImageType::Tiff) {
        TiffLayout layout;
        if (!readTiffLayout(path, &layout, error)) return false;
        if (layout.pages > 1) {
            *error = "has " + std::to_string(layout.pages) +
                     " pages; filterhost reads only single-page TIFFs into a document so far";
            return false;
        }
        // The layout is copied even when the strip cannot be used; addPage looks at usable before
        // it relies on the rest.
        coded->usable = layout.group4Strip;
        coded->offset = layout.offset;
        coded->size = layout.size;
        coded->reversed = layout.reversed;
        format->orientation = layout.orientation;
        format->blackIs1 = layout.minIsBlack;
    }
#endif
    return true;
}

FILE* openAt(const std::string& path, uint64_t offset, std::string* error)
{
    FILE* file = openFile(path, "rb");
    // fseek takes a long, which has 32 bits on some platforms, so the offset is compared with
    // LONG_MAX before the cast. The caller must close the file returned.
    if (file && offset <= uint64_t(LONG_MAX) && fseek(file, long(offset), SEEK_SET) == 0) return file;
    *error = "cannot read the Group 4 data: " + systemError();
    if (file) fclose(file);
    return nullptr;
}

// Copies a page's Group 4 data to the writer, checking them as they pass.
// False with *error set, or with *writerFailed when the writer failed.
bool copyCoded(const std::string& path, const PageFormat& format, const CodedData& coded,
               DocumentWriter& writer, std::string* error, bool* writerFailed)
{
    FILE* file = openAt(path, coded.offset, error);
    if (!file) return false;
    Group4Check check;
    bool ok = check.begin(format.width, format.height);
    std::vector<uint8_t> piece(COPY_BYTES);
    // With a known size of 100000 the reads ask for 65536 and then 34464 bytes. With UINT64_MAX
    // nothing is subtracted, and the loop ends when a read returns nothing.
    for (uint64_t left = coded.size; ok && left > 0;) {
        size_t got = fread(piece.data(), 1, size_t(std::min<uint64_t>(left, piece.size())), file);
        if (got == 0) break;
        if (coded.size != UINT64_MAX) left -= got;
        // Reversed in place before both the check and the writer, so the two see the same bytes.
        if (coded.reversed) reverseBitOrder(piece.data(), got);
        // Each piece is checked before it is written, so one that fails the check never reaches
        // the writer.
        ok = check.take(piece.data(), got);
        *writerFailed = ok && !writer.writeCoded(piece.data(), got);
        ok = ok && !*writerFailed;
    }
    // A read that returns nothing may mean the end of the file or an error; ferror tells them
    // apart.
    bool unreadable = ok && ferror(file);
    if (unreadable) *error = "cannot read the Group 4 data: " + systemError();
    fclose(file);
    // The check is ended only if all went well so far. It has the last word on whether the data
    // made a whole page, also when the file ended early.
    ok = ok && !unreadable && check.end();
    if (!ok && error->empty()) *error = check.error();
    return ok;
}

// Returns an empty string when the image can be a page, else the reason. The dimensions are tested
// first, so an image without pixels is not answered with advice about a threshold.
std::string pageRefusal(const ImageInfo& info, int threshold)
{
    if (info.width <= 0 || info.height <= 0) {
        return "an image of " + std::to_string(info.width) + " x " + std::to_string(info.height) +
               " pixels cannot be a page";
    }
    if (!info.bilevel && threshold < 0) return notBilevel(info);
    return sizeProblem(info.width, info.height);
}

bool addPage(const LoadedFilter& filter, const DocumentJob& job, const std::string& name,
             const std::string& path, DocumentWriter& writer, Problem* problem)
{
    std::string error;
    ImageInfo info;
    if (!describeImage(filter, path, &info, &error)) return fail(problem, name, error);
    if (!(error = pageRefusal(info, job.threshold)).empty()) return fail(problem, name, error);
    PageFormat format;
    CodedData coded;
    if (!planPage(path, info, &format, &coded, &error)) return fail(problem, name, error);
    // Must follow planPage, which fills in the input's own resolution.
    if (job.dpiX) {
        format.dpiX = job.dpiX;
        format.dpiY = job.dpiY;
    }
    // The second argument settles which call the writer expects next: writeCoded when true,
    // writeRow when false. The branches below test the same flag.
    if (!writer.beginPage(format, coded.usable)) return fail(problem, job.out, writer.error());
    if (coded.usable) {
        bool writerFailed = false;
        if (!copyCoded(path, format, coded, writer, &error, &writerFailed)) {
            // Both files can fail during a copy, so the flag decides which is named: the output
            // with the writer's message, or the input with the reason from copyCoded.
            return writerFailed ? fail(problem, job.out, writer.error()) : fail(problem, name, error);
        }
    } else {
        std::unique_ptr<RowReader> reader = openImage(filter, path, job.threshold, &error);
        if (!reader) return fail(problem, name, error);
        std::vector<uint8_t> row(rowBytesOf(info.width) + 1);
        for (int32_t y = 0; y < info.height; y++) {
            if (!reader->readRow(row.data())) return fail(problem, name, reader->error());
            if (!writer.writeRow(row.data())) return fail(problem, job.out, writer.error());
        }
    }
    return writer.endPage() || fail(problem, job.out, writer.error());
}

std::unique_ptr<DocumentWriter> makeDocument(const DocumentJob& job)
{
#ifdef RLF_NATIVE_EXTRAS
    if (job.to == ImageType::Tiff) return makeTiffDocument();
#endif
    std::string title = job.title;
    // Without a title, the first input's base name is used, unless that input is standard input.
    // The job must have at least one input.
    if (title.empty() && job.inputs[0] != "-") title = baseName(job.inputs[0]);
    return makePdfDocument(title);
}

}  // namespace

std::unique_ptr<DocumentWriter> makePdfDocument(const std::string& title)
{
    return std::unique_ptr<DocumentWriter>(new PdfDocument(title));
}

bool convertDocument(const LoadedFilter& filter, Console& console, const DocumentJob& job, Problem* problem)
{
    std::string error;
    TempFile spooled;  // standard input, when it is one of the inputs
    TempFile output;
    if (!output.create(job.out == "-" ? std::string() : job.out, &error))
        return fail(problem, job.out, error);
    {
        // Declared after `output`, so the writer has closed the file before it is moved or removed.
        std::unique_ptr<DocumentWriter> writer = makeDocument(job);
        if (!writer->begin(output.path())) return fail(problem, job.out, writer->error());
        for (const std::string& name : job.inputs) {
            // Standard input can be read only once, so it is spooled at its first mention. If "-"
            // is listed again, the path is already set and the same temporary file gives another
            // page.
            if (name == "-" && spooled.path().empty() && !spoolToTemp(console.in(), &spooled, &error)) {
                return fail(problem, name, error);
            }
            if (!addPage(filter, job, name, name == "-" ? spooled.path() : name, *writer, problem))
                return false;
        }
        if (!writer->finish()) return fail(problem, job.out, writer->error());
    }
    // Reached only when every page was added and the writer finished, so an existing target
    // survives any earlier failure.
    bool placed =
        job.out == "-" ? sendFile(output.path(), console.out(), &error) : output.moveTo(job.out, &error);
    return placed || fail(problem, job.out, error);
}
