#include "rlimage/Convert.h"

#include <stdio.h>

#include <functional>
#include <memory>
#include <vector>

#include "rlimage/Images.h"
#include "rlimage/files/Files.h"
#include "rlimage/files/Output.h"
#include "rlimage/files/PageNames.h"
#include "rlimage/files/TempFile.h"
#include "rlimage/formats/FilterBridge.h"
#include "rlimage/formats/PagesAhead.h"
#include "rlimage/formats/PdfDocument.h"
#include "rlimage/formats/PdfJbig2.h"

namespace rlimage {

namespace {

// One input, a file by now (a spool when it was not one), and what its first page is.
struct Input {
    std::string name;  // as given, for messages
    std::string path;  // what is read
    ImageInfo first;
};

// A page of the output: page `page` (from 0) of input `input`.
struct PageRef {
    size_t input;
    int32_t page;
};

// Where a page's rows go: false, with *error set, when they were not taken.
using RowSink = std::function<bool(const uint8_t* row, std::string* error)>;

// The loop every conversion is: one row at a time from the reader to the writer.
bool copyRows(RowReader& reader, const RowSink& write, const std::string& in, const std::string& out,
              const std::string& pageNote, Problem* problem)
{
    const ImageInfo& info = reader.info();
    std::vector<uint8_t> row(rowBytesOf(info.width) + 1);
    std::string error;
    for (int32_t y = 0; y < info.height; y++) {
        if (!reader.readRow(row.data())) return fail(problem, reader.status(), in, pageNote + reader.error());
        if (!write(row.data(), &error)) return fail(problem, RLIMAGE_OUTPUT_FAILED, out, error);
    }
    return true;
}

RowSink rowsTo(RowWriter& writer)
{
    return [&writer](const uint8_t* row, std::string* error) {
        if (writer.writeRow(row)) return true;
        *error = writer.error();
        return false;
    };
}

RowSink rowsTo(Jbig2PdfPage& page)
{
    return [&page](const uint8_t* row, std::string* error) {
        if (page.row(row)) return true;
        *error = page.error();
        return false;
    };
}

// A JBIG2 page coded ahead of the writer: all of its work but its place in
// the file, and what the writer says of it, in the order it would say it.
struct CodedAhead {
    std::vector<std::string> opened;  // the reader's warnings on opening the page
    bool begun = false;               // the page got as far as being begun
    ImageInfo info;                   // begun: what the writer is told
    std::vector<std::string> passed;  // warnings from its pixels
    bool failed = false;
    Problem problem;                     // failed: the first fault, as on the writer's thread
    std::unique_ptr<Jbig2PdfPage> page;  // neither failed: complete
};

void tellWarnings(Reporter& reporter, const std::string& file, RowReader& reader)
{
    for (const std::string& warning : reader.takeWarnings()) reporter.warning(file, warning);
}

// What the writer is told about page `index` of `count` it writes; `coded`:
// the page's Group 4 data follow, not its rows.
ImageInfo outputInfo(const ImageInfo& read, const ConvertJob& job, int32_t index, int32_t count, bool coded)
{
    ImageInfo info = read;
    if (job.dpiX != 0) {
        info.dpiX = job.dpiX;
        info.dpiY = job.dpiY;
        info.resolutionInCentimetres = false;  // given in dpi
    }
    info.page = index;
    info.pages = count;
    if (!coded) info.group4 = Group4Data{};
    return info;
}

std::unique_ptr<RowWriter> writerFor(const LoadedFilter& filter, Reporter& reporter, const ConvertJob& job)
{
    if (job.to != ImageType::Pdf) return makeWriter(filter, job.to);
    std::string title = job.title;
    if (title.empty() && job.inputs[0] != "-") title = baseName(job.inputs[0]);
    PdfOptions options{title, job.jbig2, job.jbig2Check, nullptr};
    if (job.jbig2) options.note = [&reporter, &job](const std::string& message) { reporter.note(job.out, message); };
    return makePdfWriter(options);
}

// One conversion under way: its inputs (described once, spooled where they
// are streams) and the pages it writes, in order.
struct Conversion {
    const LoadedFilter& filter;
    Reporter& reporter;
    const ConvertJob& job;
    std::vector<std::unique_ptr<TempFile>> spools;
    std::vector<Input> inputs;
    std::vector<PageRef> pages;

    bool readyInputs(Problem* problem);
    bool convertPages(size_t from, size_t to, const std::string& out, OutputTarget* target, Problem* problem);

private:
    bool openPage(const Input& input, int32_t page, bool keepsGroup4, ImageInfo* info,
                  std::unique_ptr<RowReader>* reader, Problem* problem);
    std::unique_ptr<PagesAhead> checkAhead(size_t from, size_t to, bool keepsGroup4) const;
    std::unique_ptr<WorkAhead<CodedAhead>> codeAhead(size_t from, size_t to, const std::string& out);
    bool codePage(size_t i, size_t from, size_t to, const std::string& out, CodedAhead* done);
    bool codePixels(const Input& input, RowReader* reader, const ImageInfo& info, Jbig2PdfPage& coder,
                    const std::string& out, const std::string& pageNote, CodedAhead* done);
    bool placeCoded(CodedAhead& done, const Input& input, RowWriter& writer, bool first, OutputTarget* target,
                    const std::string& out, Problem* problem);
    bool writePixels(const Input& input, RowReader* reader, RowWriter& writer, const ImageInfo& info,
                     bool coded, CheckedPage* checked, const std::string& out, const std::string& pageNote,
                     Problem* problem);
};

std::string pageNoteOf(const Input& input, int32_t page)
{
    return input.first.pages > 1 ? "page " + std::to_string(page + 1) + ": " : std::string();
}

// Page `page` of `input`: *reader set, or left empty for a rl-g4 file whose
// Group 4 data a writer that keeps them copies (its reader would start
// decoding at once).
bool Conversion::openPage(const Input& input, int32_t page, bool keepsGroup4, ImageInfo* info,
                          std::unique_ptr<RowReader>* reader, Problem* problem)
{
    if (keepsGroup4 && isFormatType(input.first.type) && input.first.group4.usable) {
        *info = input.first;
        return true;
    }
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    *reader = openDescribed(filter, input.path, input.first, page, job.threshold, &error, &status);
    if (!*reader) return fail(problem, status, input.name, pageNoteOf(input, page) + error);
    *info = (*reader)->info();
    return true;
}

// Pages [from, to) of inputs whose first page holds Group 4 data in one
// piece (rl-g4 files, Group 4 TIFFs) checked ahead of the writer, on the
// job's threads; none for a single page or a single thread.
std::unique_ptr<PagesAhead> Conversion::checkAhead(size_t from, size_t to, bool keepsGroup4) const
{
    const unsigned threads = threadsFor(job.threads);
    if (!keepsGroup4 || to - from < 2 || threads < 2) return nullptr;
    std::vector<PageToCheck> checks(to - from);
    for (size_t i = from; i < to; i++) {
        const Input& input = inputs[pages[i].input];
        if (input.first.group4.usable)
            checks[i - from] = PageToCheck{true, input.path, pages[i].page, input.first, job.threshold};
    }
    return std::unique_ptr<PagesAhead>(new PagesAhead(filter, std::move(checks), threads));
}

// Pages [from, to) of a JBIG2 document coded ahead of the writer, on the
// job's threads; none for a single page or a single thread.
std::unique_ptr<WorkAhead<CodedAhead>> Conversion::codeAhead(size_t from, size_t to, const std::string& out)
{
    const unsigned threads = threadsFor(job.threads);
    if (!job.jbig2 || job.to != ImageType::Pdf || to - from < 2 || threads < 2) return nullptr;
    WorkAhead<CodedAhead>::Make make = [this, from, to, out](size_t page, CodedAhead* done) {
        return codePage(from + page, from, to, out, done);
    };
    return std::unique_ptr<WorkAhead<CodedAhead>>(
        new WorkAhead<CodedAhead>(std::vector<bool>(to - from, true), threads, make));
}

// Page i of the list, on a worker: opened with its own reader, and coded as
// the writer's thread would code it, each failure as it would report it.
bool Conversion::codePage(size_t i, size_t from, size_t to, const std::string& out, CodedAhead* done)
{
    const Input& input = inputs[pages[i].input];
    const int32_t page = pages[i].page;
    const std::string pageNote = pageNoteOf(input, page);
    std::unique_ptr<RowReader> reader;
    ImageInfo read;
    done->failed = true;
    if (!openPage(input, page, true, &read, &reader, &done->problem)) return true;
    if (reader) done->opened = reader->takeWarnings();
    const bool coded = read.group4.usable;
    done->info = outputInfo(read, job, int32_t(i - from), int32_t(to - from), coded);
    std::string error = outputSizeProblem(job.to, done->info.width, done->info.height);
    if (!error.empty()) return !fail(&done->problem, RLIMAGE_TOO_LARGE, input.name, pageNote + error);
    done->begun = true;
    std::unique_ptr<Jbig2PdfPage> coder(new Jbig2PdfPage);
    if (!coder->begin(done->info, job.jbig2Check) ||
        !codePixels(input, reader.get(), done->info, *coder, out, pageNote, done) || !coder->end()) {
        if (done->problem.status == RLIMAGE_OK)
            fail(&done->problem, RLIMAGE_OUTPUT_FAILED, out, coder->error());
        return true;
    }
    done->failed = false;
    done->page = std::move(coder);
    return true;
}

// writePixels for a page coded apart: *done's problem set for a fault of the input.
bool Conversion::codePixels(const Input& input, RowReader* reader, const ImageInfo& info, Jbig2PdfPage& coder,
                            const std::string& out, const std::string& pageNote, CodedAhead* done)
{
    if (!info.group4.usable) {
        bool copied = copyRows(*reader, rowsTo(coder), input.name, out, pageNote, &done->problem);
        done->passed = reader->takeWarnings();
        return copied;
    }
    std::string error, warning;
    bool coderFailed = false;
    CodedSink sink = [&coder](const uint8_t* data, size_t size) { return coder.coded(data, size); };
    if (passGroup4(input.path, info, sink, &error, &coderFailed, &warning)) {
        if (!warning.empty()) done->passed.push_back(pageNote + warning);
        return true;
    }
    if (!coderFailed) fail(&done->problem, RLIMAGE_INPUT_DAMAGED, input.name, pageNote + error);
    return false;
}

// A page coded ahead into the writer, with what it said on its way.
bool Conversion::placeCoded(CodedAhead& done, const Input& input, RowWriter& writer, bool first,
                            OutputTarget* target, const std::string& out, Problem* problem)
{
    for (const std::string& warning : done.opened) reporter.warning(input.name, warning);
    if (!done.begun) return fail(problem, done.problem.status, done.problem.file, done.problem.message);
    bool begun = first ? writer.begin(target->writePath(), done.info) : writer.addPage(done.info);
    if (!begun) return fail(problem, RLIMAGE_OUTPUT_FAILED, out, writer.error());
    for (const std::string& warning : done.passed) reporter.warning(input.name, warning);
    if (done.failed) return fail(problem, done.problem.status, done.problem.file, done.problem.message);
    return writer.writeCodedPage(done.page) || fail(problem, RLIMAGE_OUTPUT_FAILED, out, writer.error());
}

// Whether a page checked ahead was checked as the writer now sees it.
bool checkedAs(const ImageInfo& checked, const ImageInfo& info)
{
    const Group4Data &a = checked.group4, &b = info.group4;
    return checked.width == info.width && checked.height == info.height && a.usable == b.usable &&
           a.offset == b.offset && a.size == b.size && a.reversed == b.reversed;
}

// A page's pixels into the writer: its Group 4 data as they stand (coded;
// checked ahead when `checked` is given), else its rows from the reader.
bool Conversion::writePixels(const Input& input, RowReader* reader, RowWriter& writer, const ImageInfo& info,
                             bool coded, CheckedPage* checked, const std::string& out,
                             const std::string& pageNote, Problem* problem)
{
    if (coded) {
        std::string error, warning;
        bool writerFailed = false;
        bool copied = false;
        if (checked) {
            copied = checked->ok && writer.writeCoded(checked->bytes.data(), checked->bytes.size());
            writerFailed = checked->ok && !copied;
            error = checked->error;
            warning = checked->warning;
        } else {
            copied = copyGroup4(input.path, info, writer, &error, &writerFailed, &warning);
        }
        if (copied) {
            if (!warning.empty()) reporter.warning(input.name, pageNote + warning);
            return true;
        }
        return writerFailed ? fail(problem, RLIMAGE_OUTPUT_FAILED, out, writer.error())
                            : fail(problem, RLIMAGE_INPUT_DAMAGED, input.name, pageNote + error);
    }
    bool copied = copyRows(*reader, rowsTo(writer), input.name, out, pageNote, problem);
    tellWarnings(reporter, input.name, *reader);
    return copied;
}

// Pages [from, to) of the list into the output `target` has examined and opened.
bool Conversion::convertPages(size_t from, size_t to, const std::string& out, OutputTarget* target,
                              Problem* problem)
{
    {
        // Closed before the output is placed.
        std::unique_ptr<RowWriter> writer = writerFor(filter, reporter, job);
        // Stopped before the writer closes, on every way out. JBIG2 pages
        // decode their Group 4 data as they re-code them: they are coded
        // ahead instead, since checking ahead would only decode them twice.
        std::unique_ptr<PagesAhead> ahead = checkAhead(from, to, writer->keepsGroup4() && !job.jbig2);
        std::unique_ptr<WorkAhead<CodedAhead>> coding = codeAhead(from, to, out);
        for (size_t i = from; i < to; i++) {
            const Input& input = inputs[pages[i].input];
            CodedAhead done;
            if (coding && coding->take(i - from, &done)) {
                if (!placeCoded(done, input, *writer, i == from, target, out, problem)) return false;
                continue;
            }
            const int32_t page = pages[i].page;
            const std::string pageNote = pageNoteOf(input, page);
            // Closed at the end of each page: the input may be the target.
            std::unique_ptr<RowReader> reader;
            ImageInfo read;
            if (!openPage(input, page, writer->keepsGroup4(), &read, &reader, problem)) return false;
            if (reader) tellWarnings(reporter, input.name, *reader);
            const bool coded = writer->keepsGroup4() && read.group4.usable;
            ImageInfo info = outputInfo(read, job, int32_t(i - from), int32_t(to - from), coded);
            std::string error = outputSizeProblem(job.to, info.width, info.height);
            if (!error.empty()) return fail(problem, RLIMAGE_TOO_LARGE, input.name, pageNote + error);
            std::string note = isFormatType(job.to) ? formatResolutionNote(info) : std::string();
            if (!note.empty()) reporter.warning(input.name, pageNote + note);
            bool begun = i == from ? writer->begin(target->writePath(), info) : writer->addPage(info);
            if (!begun) return fail(problem, RLIMAGE_OUTPUT_FAILED, out, writer->error());
            CheckedPage checked;
            const bool held =
                coded && ahead && ahead->take(i - from, &checked) && checkedAs(checked.info, read);
            if (!writePixels(input, reader.get(), *writer, info, coded, held ? &checked : nullptr, out,
                             pageNote, problem)) {
                return false;
            }
        }
        if (!writer->finish()) return fail(problem, RLIMAGE_OUTPUT_FAILED, out, writer->error());
    }
    std::string error;
    return target->complete(&error) || fail(problem, RLIMAGE_OUTPUT_FAILED, out, error);
}

// Every input a file that can be read more than once (standard input and
// other streams spooled, "-" only once however often it is given), and its
// first page described.
bool Conversion::readyInputs(Problem* problem)
{
    std::string error, standardInput;
    rlimage_status status = RLIMAGE_OK;
    for (const std::string& name : job.inputs) {
        Input input{name, name, ImageInfo{}};
        if (name == "-" && !standardInput.empty()) {
            input.path = standardInput;
        } else if (needsSpool(name)) {
            spools.emplace_back(new TempFile);
            if (!spoolInput(name, reporter.in(), spools.back().get(), &error))
                return fail(problem, RLIMAGE_INPUT_UNREADABLE, name, error);
            input.path = spools.back()->path();
            if (name == "-") standardInput = input.path;
        }
        if (!describeImage(filter, input.path, &input.first, &error, &status))
            return fail(problem, status, name, error);
        inputs.push_back(input);
    }
    return true;
}


std::string severalInputs(ImageType to)
{
    return std::string(
               "several inputs go into one file only of a type that holds several pages (pdf, tiff, "
               "pbm), not ") +
           typeName(to) + "; write one file per page with %d in OUT";
}

}  // namespace

bool convertFile(const LoadedFilter& filter, Reporter& reporter, const ConvertJob& job, Problem* problem)
{
    std::string error;
    const bool perPage = pagePattern(job.out, &error);
    if (!error.empty()) return fail(problem, RLIMAGE_BAD_REQUEST, job.out, error);
    // The target first: a wrong OUT costs no work, and its temporary exists
    // before the inputs are read. Per-page names are examined page by page.
    OutputTarget target;
    if (!perPage && (!target.examine(job.out, reporter.out(), &error) || !target.open(writerStreams(job.to), &error))) {
        return fail(problem, RLIMAGE_OUTPUT_FAILED, job.out, error);
    }
    Conversion conversion{filter, reporter, job, {}, {}, {}};
    if (!conversion.readyInputs(problem)) return false;
    const std::vector<Input>& inputs = conversion.inputs;
    std::vector<PageRef>& pages = conversion.pages;
    for (size_t i = 0; i < inputs.size(); i++) {
        const int32_t count = inputs[i].first.pages;
        if (job.page > count) {
            return fail(problem, RLIMAGE_NO_SUCH_PAGE, inputs[i].name, noSuchPageText(count, job.page - 1));
        }
        const int32_t first = job.page > 0 ? job.page - 1 : 0, last = job.page > 0 ? job.page : count;
        for (int32_t page = first; page < last; page++) pages.push_back(PageRef{i, page});
    }
    if (!perPage) {
        if (pages.size() > 1 && !typeHoldsPages(job.to)) {
            return inputs.size() > 1 ? fail(problem, RLIMAGE_BAD_REQUEST, job.out, severalInputs(job.to))
                                     : fail(problem, RLIMAGE_BAD_REQUEST, inputs[0].name,
                                            severalPagesText(inputs[0].first.pages, "write one file per page with %d in OUT"));
        }
        return conversion.convertPages(0, pages.size(), job.out, &target, problem);
    }
    for (size_t i = 0; i < pages.size(); i++) {
        OutputTarget pageTarget;
        // Numbered as the input's pages (page 3 alone is still 3); with several
        // inputs, through the document: the first input's pages, then the next's.
        int32_t number = inputs.size() == 1 ? pages[i].page + 1 : int32_t(i + 1);
        std::string out = pageFileName(job.out, number);
        if (!pageTarget.examine(out, reporter.out(), &error) || !pageTarget.open(writerStreams(job.to), &error)) {
            return fail(problem, RLIMAGE_OUTPUT_FAILED, out, error);
        }
        if (!conversion.convertPages(i, i + 1, out, &pageTarget, problem))
            return false;
    }
    return true;
}

}  // namespace rlimage
