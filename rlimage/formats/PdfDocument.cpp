/*
 * Writes bilevel pages into a PDF as they arrive, and copies a file's stored Group 4 data while
 * checking them. For the PDF, begin opens the file and starts the first page, data follow as rows
 * or as coded bytes, and addPage or finish closes the page under way before going on. Group 4
 * pages stream straight into PdfWriter, while a JBIG2 page collects in a Jbig2PdfPage and reaches
 * the PDF only at its end. The copying functions read in pieces, let Group4Check decide how much
 * of each piece passes, and append what it returns at the end.
 */
#include "rlimage/formats/PdfDocument.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <vector>

#include "rlimage/files/Files.h"
#include "rlimage/raster/Group4.h"
#include "rlimage/formats/Pdf.h"
#include "rlimage/formats/PdfJbig2.h"
#include "refhost/fax/T6Codec.h"

namespace rlimage {

namespace {

// Coded data are copied in pieces of this size.
const size_t COPY_BYTES = 1 << 16;
// The latest date a PDF date string holds: 9999-12-31 23:59:59.
const long long LATEST_DATE = 253402300799LL;

// SOURCE_DATE_EPOCH when it is set (so that a document can be made again
// byte for byte), else now. Set but empty counts as unset: a script may
// export it empty to mean "not given".
bool creationTime(int64_t* seconds, std::string* error)
{
    const char* epoch = getenv("SOURCE_DATE_EPOCH");
    if (!epoch || *epoch == 0) {
        *seconds = int64_t(time(nullptr));
        return true;
    }
    char* end = nullptr;
    long long value = strtoll(epoch, &end, 10);
    // Trailing characters fail, as in "12x", where end stops at the x. A value too large for long
    // long comes back as the largest one, which the upper limit refuses.
    if (*end != 0 || value < 0 || value > LATEST_DATE) {
        *error = "SOURCE_DATE_EPOCH is not a number of seconds from 0 to " + std::to_string(LATEST_DATE);
        return false;
    }
    *seconds = value;
    return true;
}

// jbig2Page_ is non-null just while a JBIG2 page is under way, and the methods branch on it.
class PdfDocument : public RowWriter {
public:
    explicit PdfDocument(const PdfOptions& options) : title_(options.title), options_(options) {}
    ~PdfDocument() override
    {
        // Still open only when finish was not reached. Members outlive this body, so buffer_ is
        // there for the last flush.
        if (file_) fclose(file_);
    }

    bool begin(const std::string& path, const ImageInfo& info) override
    {
        PdfInfo about;
        about.producer = std::string("filterhost ") + RLF_VERSION;
        about.title = title_;
        // Comes before the file is opened, so a bad date leaves an existing output file untouched.
        if (!creationTime(&about.creationTime, &error_)) return false;
        file_ = openFile(path, "wb");
        if (!file_) return fail("cannot create: " + systemError());
        // glibc takes a buffer size only with the buffer itself.
        buffer_.resize(COPY_BYTES);
        // Has to precede the first write to the stream, which pdf_.begin makes.
        setvbuf(file_, buffer_.data(), _IOFBF, buffer_.size());
        return (pdf_.begin(file_, about) || fail(pdf_.error())) && startPage(info);
    }

    bool addPage(const ImageInfo& info) override { return endPage() && startPage(info); }

    bool keepsGroup4() const override { return true; }

    bool writeCoded(const uint8_t* data, size_t size) override
    {
        if (jbig2Page_) return jbig2Page_->coded(data, size) || fail(jbig2Page_->error());
        return pdf_.writeImageData(data, size) || fail(pdf_.error());
    }

    bool writeRow(const uint8_t* row) override
    {
        if (jbig2Page_) return jbig2Page_->row(row) || fail(jbig2Page_->error());
        return coder_.row(row) == T6_OK || encodeFailed();
    }

    bool writeCodedPage(std::unique_ptr<Jbig2PdfPage>& page) override
    {
        // Being non-null shows that startPage began a JBIG2 page, which the finished one now
        // replaces. On refusal the caller keeps its page.
        if (!jbig2Page_) return fail("a page coded apart given to a writer of Group 4 pages");
        jbig2Page_ = std::move(page);
        jbig2Ended_ = true;
        return true;
    }

    bool finish() override
    {
        // The file is closed even after a failure, so begin must have opened it. Clearing file_
        // keeps the destructor from closing it again, and the general message at the end yields to
        // an earlier one.
        bool written = endPage() && (pdf_.finish() || fail(pdf_.error()));
        written = written && fflush(file_) == 0 && !ferror(file_);
        bool closed = fclose(file_) == 0;
        file_ = nullptr;
        return (written && closed) || fail("write failed: " + systemError());
    }

private:
    bool startPage(const ImageInfo& info)
    {
        const bool coded = info.group4.usable;
        PdfPage page;
        page.width = info.width;
        page.height = info.height;
        // One resolution given stands for both; none gives the default.
        double given = info.dpiX > 0 ? info.dpiX : info.dpiY;
        // With dpiX 0 and dpiY 300 both become 300; with neither, both become 126. PdfWriter
        // refuses a resolution of 0.
        page.dpiX = info.dpiX > 0 ? info.dpiX : given > 0 ? given : double(DOCUMENT_DEFAULT_DPI);
        page.dpiY = info.dpiY > 0 ? info.dpiY : given > 0 ? given : double(DOCUMENT_DEFAULT_DPI);
        page.orientation = coded ? info.group4.orientation : 1;
        page.blackIs1 = coded && info.group4.blackIs1;
        if (options_.jbig2) return startJbig2Page(page, info);
        if (!pdf_.beginPage(page)) return fail(pdf_.error());
        // Set anew for each page, since copied and encoded pages may alternate; a leftover true
        // would end the encoder on a copied page.
        encoding_ = !coded;
        if (!encoding_) return true;
        int32_t status = coder_.begin(info.width, sink, this);
        return status == T6_OK || fail(std::string("cannot code the page: ") + t6StatusText(status));
    }

    // The image object waits for the page's end: its filter is the smaller coding's.
    bool startJbig2Page(const PdfPage& page, const ImageInfo& info)
    {
        page_ = page;
        pageIndex_++;
        jbig2Page_.reset(new Jbig2PdfPage);
        jbig2Ended_ = false;
        return jbig2Page_->begin(info, options_.check) || fail(jbig2Page_->error());
    }

    bool endJbig2Page()
    {
        // Taking the page out leaves jbig2Page_ null and frees the page on every return.
        std::unique_ptr<Jbig2PdfPage> coded = std::move(jbig2Page_);
        if (!jbig2Ended_ && !coded->end()) return fail(coded->error());
        page_.jbig2 = coded->choseJbig2();
        // JBIG2 holds the data as they stand, min-is-black or not, as 1 for black.
        if (page_.jbig2) page_.blackIs1 = false;
        if (!page_.jbig2 && options_.note) {
            options_.note("page " + std::to_string(pageIndex_) + ": Group 4, " + std::to_string(coded->group4Bytes()) +
                          " bytes, smaller than JBIG2's " + std::to_string(coded->jbig2Bytes()));
        }
        if (!pdf_.beginPage(page_)) return fail(pdf_.error());
        auto write = [this](const uint8_t* data, size_t size) { return pdf_.writeImageData(data, size); };
        // An empty pdf_ error means that the replay itself failed, not the writing.
        if (!coded->replay(write)) return fail(pdf_.error().empty() ? coded->error() : pdf_.error());
        return pdf_.endPage() || fail(pdf_.error());
    }

    bool endPage()
    {
        if (jbig2Page_) return endJbig2Page();
        // The encoder ends first, because whatever it still sends through sink must land before
        // pdf_.endPage closes the stream and counts its length.
        if (encoding_ && coder_.end() != T6_OK) return encodeFailed();
        return pdf_.endPage() || fail(pdf_.error());
    }

    static int32_t sink(void* context, const uint8_t* data, size_t size)
    {
        return static_cast<PdfDocument*>(context)->pdf_.writeImageData(data, size) ? 1 : 0;
    }

    bool encodeFailed()
    {
        // A write that fails inside sink surfaces as an encoder failure, so the PDF's own message,
        // the real cause, goes first.
        return fail(pdf_.error().empty()
                        ? std::string("cannot code the page: ") + t6StatusText(coder_.status())
                        : pdf_.error());
    }

    bool fail(const std::string& message)
    {
        // The first message stays; later ones are mostly its consequences.
        if (error_.empty()) error_ = message;
        return false;
    }

    std::string title_;
    std::vector<char> buffer_;  // file_'s; outlives it
    FILE* file_ = nullptr;
    PdfWriter pdf_;
    bool encoding_ = false;
    Group4Encoder coder_;
    PdfOptions options_;
    std::unique_ptr<Jbig2PdfPage> jbig2Page_;  // the page under way, with JBIG2
    bool jbig2Ended_ = false;                  // jbig2Page_ was coded apart, and is complete
    // The JBIG2 page's description, kept from its start until its filter is known.
    PdfPage page_;
    int pageIndex_ = 0;
};

FILE* openAt(const std::string& path, uint64_t offset, std::string* error)
{
    FILE* file = openFile(path, "rb");
    // fseek takes a long, so an offset beyond its range is refused rather than cut. The caller
    // closes the file returned.
    if (file && offset <= uint64_t(LONG_MAX) && fseek(file, long(offset), SEEK_SET) == 0) return file;
    *error = "cannot read the Group 4 data: " + systemError();
    if (file) fclose(file);
    return nullptr;
}

}  // namespace

std::unique_ptr<RowWriter> makePdfWriter(const PdfOptions& options)
{
    return std::unique_ptr<RowWriter>(new PdfDocument(options));
}

bool passGroup4(const std::string& path, const ImageInfo& info, const CodedSink& sink, std::string* error,
                bool* sinkFailed, std::string* warning)
{
    *sinkFailed = false;
    // As the readers refuse it: the decoder's own refusal would not say the size.
    *error = sizeProblem(info.width, info.height);
    if (!error->empty()) return false;
    const Group4Data& coded = info.group4;
    FILE* file = openAt(path, coded.offset, error);
    if (!file) return false;
    Group4Check check;
    bool ok = check.begin(info.width, info.height);
    std::vector<uint8_t> piece(COPY_BYTES);
    // A size of UINT64_MAX means unknown: left never shrinks, and the loop runs until the data end
    // or the check has settled. A known size of 100000 is read as 65536 bytes, then 34464.
    for (uint64_t left = coded.size; ok && left > 0 && !check.settled();) {
        size_t got = fread(piece.data(), 1, size_t(std::min<uint64_t>(left, piece.size())), file);
        if (got == 0) break;
        if (coded.size != UINT64_MAX) left -= got;
        // Precedes the check, so that decoder and sink both see the corrected bit order.
        if (coded.reversed) reverseBitOrder(piece.data(), got);
        size_t pass = 0;
        ok = check.take(piece.data(), got, &pass);
        *sinkFailed = ok && pass > 0 && !sink(piece.data(), pass);
        ok = ok && !*sinkFailed;
    }
    // A read error also ends the loop with 0 bytes. Telling it apart here, before the file is
    // closed, keeps it from being reported as damaged data.
    bool unreadable = ok && ferror(file);
    if (unreadable) *error = "cannot read the Group 4 data: " + systemError();
    fclose(file);
    std::vector<uint8_t> last;
    ok = ok && !unreadable && check.end(&last);
    // A sink that failed in the loop stays the reason.
    if (ok) *sinkFailed = !sink(last.data(), last.size());
    ok = ok && !*sinkFailed;
    // Only a fault found by the check is described here; a failed sink is told through *sinkFailed
    // alone.
    if (!ok && error->empty() && !*sinkFailed) *error = check.error();
    if (ok && check.continued()) {
        *warning = "the Group 4 data continue past row " + std::to_string(info.height) +
                   ", the page's last: only its " + std::to_string(info.height) +
                   (info.height == 1 ? " row is" : " rows are") + " copied";
    }
    return ok;
}

bool copyGroup4(const std::string& path, const ImageInfo& info, RowWriter& writer, std::string* error,
                bool* writerFailed, std::string* warning)
{
    // The writer must already stand in a page begun with the same info, which set its orientation
    // and bit sense.
    CodedSink sink = [&writer](const uint8_t* data, size_t size) { return writer.writeCoded(data, size); };
    return passGroup4(path, info, sink, error, writerFailed, warning);
}

}  // namespace rlimage
