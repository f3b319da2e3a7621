#include "filterhost/Convert.h"

#include <stdio.h>

#include <memory>
#include <vector>

#include "filterhost/Files.h"
#include "filterhost/FilterBridge.h"
#include "filterhost/Images.h"
#include "filterhost/Output.h"
#include "filterhost/TempFile.h"

namespace {

bool fail(Problem* problem, const std::string& file, const std::string& message)
{
    *problem = Problem{file, message};
    return false;
}

// The loop every conversion is: one row at a time from the reader to the writer.
bool copyRows(RowReader& reader, RowWriter& writer, const std::string& in, const std::string& out,
              const std::string& pageNote, Problem* problem)
{
    const ImageInfo& info = reader.info();
    std::vector<uint8_t> row(rowBytesOf(info.width) + 1);
    for (int32_t y = 0; y < info.height; y++) {
        if (!reader.readRow(row.data())) return fail(problem, in, pageNote + reader.error());
        if (!writer.writeRow(row.data())) return fail(problem, out, writer.error());
    }
    return true;
}

void tellWarnings(Console& console, const std::string& file, RowReader& reader)
{
    for (const std::string& warning : reader.takeWarnings()) console.report(file, "warning: " + warning);
}

// What the writer is told about page `index` of `count` it writes.
ImageInfo outputInfo(const ImageInfo& read, const ConvertJob& job, int32_t index, int32_t count)
{
    ImageInfo info = read;
    if (job.dpiX != 0) {
        info.dpiX = job.dpiX;
        info.dpiY = job.dpiY;
    }
    info.page = index;
    info.pages = count;
    return info;
}

// Pages [from, to) of the input (a file by now) into the output `target`
// has examined and opened.
bool convertPages(const LoadedFilter& filter, Console& console, const ConvertJob& job, const std::string& in,
                  const std::string& out, OutputTarget* target, int32_t from, int32_t to, bool several,
                  Problem* problem)
{
    std::string error;
    {
        // Closed before the output is placed.
        std::unique_ptr<RowWriter> writer = makeWriter(filter, job.to);
        for (int32_t page = from; page < to; page++) {
            const std::string pageNote = several ? "page " + std::to_string(page + 1) + ": " : std::string();
            // Closed at the end of each page: the input may be the target.
            std::unique_ptr<RowReader> reader = openImage(filter, in, page, job.threshold, &error);
            if (!reader) return fail(problem, job.in, pageNote + error);
            tellWarnings(console, job.in, *reader);
            ImageInfo info = outputInfo(reader->info(), job, page - from, to - from);
            error = outputSizeProblem(job.to, info.width, info.height);
            if (!error.empty()) return fail(problem, job.in, pageNote + error);
            std::string note = isFormatType(job.to) ? formatResolutionNote(info) : std::string();
            if (!note.empty()) console.report(job.in, "warning: " + pageNote + note);
            bool begun = page == from ? writer->begin(target->writePath(), info) : writer->addPage(info);
            if (!begun) return fail(problem, out, writer->error());
            bool copied = copyRows(*reader, *writer, job.in, out, pageNote, problem);
            tellWarnings(console, job.in, *reader);
            if (!copied) return false;
        }
        if (!writer->finish()) return fail(problem, out, writer->error());
    }
    return target->complete(&error) || fail(problem, out, error);
}

std::string severalPages(int32_t pages)
{
    return "has " + std::to_string(pages) +
           " pages: choose one with --page N, or write one file per page with %d in OUT";
}

// Where a page-number directive ends (the index of its 'd'), or npos when
// `at` (a '%') starts none.
size_t directiveEnd(const std::string& name, size_t at)
{
    size_t i = at + 1;
    while (i < name.size() && i - at <= 3 && name[i] >= '0' && name[i] <= '9') i++;
    return i < name.size() && name[i] == 'd' && i - at <= 3 ? i : std::string::npos;
}

}  // namespace

ConvertJob jobFor(const Options& options, const std::string& in, const std::string& out)
{
    ConvertJob job;
    job.in = in;
    job.out = out;
    job.to = options.to;
    job.threshold = options.threshold;
    job.dpiX = options.dpiX;
    job.dpiY = options.dpiY;
    job.page = options.page;
    return job;
}

bool pagePattern(const std::string& name, std::string* error)
{
    int numbers = 0, others = 0;
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] != '%') continue;
        size_t end = directiveEnd(name, i);
        if (end != std::string::npos) {
            numbers++;
            i = end;
        } else if (i + 1 < name.size() && name[i + 1] == '%') {
            i++;
        } else {
            others++;
        }
    }
    if (numbers == 0) return false;
    if (numbers > 1 || others > 0) {
        *error = "'" + name + "' holds a page number (%d) and another % directive; write a % sign as %%";
    }
    return numbers == 1 && others == 0;
}

std::string pageFileName(const std::string& pattern, int32_t page)
{
    std::string name;
    for (size_t i = 0; i < pattern.size(); i++) {
        size_t end = pattern[i] == '%' ? directiveEnd(pattern, i) : std::string::npos;
        if (end != std::string::npos) {
            char number[32];
            std::string format = pattern.substr(i, end + 1 - i);  // checked above: %, digits, d
            snprintf(number, sizeof number, format.c_str(), int(page));
            name += number;
            i = end;
        } else {
            name += pattern[i];
            if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') i++;
        }
    }
    return name;
}

bool convertFile(const LoadedFilter& filter, Console& console, const ConvertJob& job, Problem* problem)
{
    std::string error;
    const bool perPage = pagePattern(job.out, &error);
    if (!error.empty()) return fail(problem, job.out, error);
    // The target first: a wrong OUT costs no work, and its temporary exists
    // before the input is read. Per-page names are examined page by page.
    OutputTarget target;
    if (!perPage && (!target.examine(job.out, console.out(), &error) || !target.open(job.to, &error))) {
        return fail(problem, job.out, error);
    }
    TempFile spooled;
    if (needsSpool(job.in) && !spoolInput(job.in, console.in(), &spooled, &error)) {
        return fail(problem, job.in, error);
    }
    const std::string in = spooled.isOpen() ? spooled.path() : job.in;
    ImageInfo first;
    if (!describeImage(filter, in, &first, &error)) return fail(problem, job.in, error);
    const int32_t pages = first.pages;
    if (job.page > pages) return fail(problem, job.in, noSuchPageText(pages, job.page - 1));
    const int32_t from = job.page > 0 ? job.page - 1 : 0, to = job.page > 0 ? job.page : pages;
    if (!perPage) {
        if (to - from > 1 && !typeHoldsPages(job.to)) return fail(problem, job.in, severalPages(pages));
        return convertPages(filter, console, job, in, job.out, &target, from, to, pages > 1, problem);
    }
    for (int32_t page = from; page < to; page++) {
        OutputTarget pageTarget;
        std::string out = pageFileName(job.out, page + 1);
        if (!pageTarget.examine(out, console.out(), &error) || !pageTarget.open(job.to, &error)) {
            return fail(problem, out, error);
        }
        if (!convertPages(filter, console, job, in, out, &pageTarget, page, page + 1, pages > 1, problem)) {
            return false;
        }
    }
    return true;
}
