#include "rlimage/Preview.h"

#include <memory>
#include <vector>

#include "rlimage/Images.h"
#include "rlimage/files/Files.h"
#include "rlimage/files/Output.h"
#include "rlimage/files/PageNames.h"
#include "rlimage/formats/GreyImage.h"
#include "rlimage/raster/AreaAverage.h"
#ifdef RLF_PNG_TIFF
#include "rlimage/formats/Png.h"
#endif

namespace rlimage {

namespace {

std::unique_ptr<GreyWriter> makeGreyWriter(const std::string& extension)
{
#ifdef RLF_PNG_TIFF
    if (extension == "png") return makeGreyPngWriter();
#endif
    (void)extension;
    return makePgmWriter();
}

bool shrinkRows(RowReader& reader, GreyWriter& writer, const std::string& path, const PreviewJob& job,
                const std::string& out, int32_t width, int32_t height, Problem* problem)
{
    const ImageInfo& info = reader.info();
    if (!writer.begin(path, width, height, 0, 0))
        return fail(problem, RLIMAGE_OUTPUT_FAILED, out, writer.error());
    AreaAverager averager(info.width, info.height, width, height);
    std::vector<uint8_t> row(rowBytesOf(info.width) + ROW_SLACK);
    for (int32_t y = 0; y < info.height; y++) {
        if (!reader.readRow(row.data())) return fail(problem, reader.status(), job.in, reader.error());
        for (int32_t n = averager.addRow(row.data()); n > 0; n--) {
            if (!writer.writeRow(averager.greyRow()))
                return fail(problem, RLIMAGE_OUTPUT_FAILED, out, writer.error());
        }
    }
    return writer.finish() || fail(problem, RLIMAGE_OUTPUT_FAILED, out, writer.error());
}

std::string pageNote(const PagedInput& input, int32_t page)
{
    return input.first.pages > 1 ? "page " + std::to_string(page + 1) + ": " : std::string();
}

// One page's picture, into `out`.
bool previewPage(const LoadedFilter& filter, Reporter& reporter, const PreviewJob& job,
                 const PagedInput& input, int32_t page, const std::string& out, Problem* problem)
{
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    std::unique_ptr<RowReader> reader =
        openDescribed(filter, input.path, input.first, page, job.threshold, &error, &status);
    if (!reader) return fail(problem, status, job.in, pageNote(input, page) + error);
    const ImageInfo info = reader->info();
    const SquarePixels square = squarePixels(info.width, info.height, info.dpiX, info.dpiY);
    int32_t width = 0, height = 0;
    fitWithin(square.width, square.height, job.size, &width, &height);
    if (width == 0)
        return fail(problem, RLIMAGE_BAD_REQUEST, job.in,
                    pageNote(input, page) + "the image is empty: nothing to preview");

    // Both grey writers only stream, as the PBM and PNG writers do.
    OutputTarget target;
    if (!target.examine(out, reporter.out(), &error) || !target.open(true, &error)) {
        return fail(problem, RLIMAGE_OUTPUT_FAILED, out, error);
    }
    {
        // Closed before the output is placed.
        std::unique_ptr<GreyWriter> writer = makeGreyWriter(previewExtension(out));
        if (!shrinkRows(*reader, *writer, target.writePath(), job, out, width, height, problem)) return false;
    }
    reader.reset();  // the input may be the target: close it before it is replaced
    if (!target.complete(&error)) return fail(problem, RLIMAGE_OUTPUT_FAILED, out, error);
    if (job.made) {
        job.made(Made{job.in, out, "", page, input.first.pages, width, height, info.width, info.height,
                      info.dpiX, info.dpiY, square.dpi});
    }
    return true;
}

}  // namespace

std::string previewExtension(const std::string& out)
{
#ifdef RLF_PNG_TIFF
    const bool havePng = true;
#else
    const bool havePng = false;
#endif
    if (out == "-") return havePng ? "png" : "pgm";
    std::string extension = lowerExtension(out);
    if (extension == "pgm" || (extension == "png" && havePng)) return extension;
    return std::string();
}

bool readyPages(const LoadedFilter& filter, Reporter& reporter, const std::string& in, int32_t page,
                bool perPage, const std::string& each, PagedInput* input, Problem* problem)
{
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    input->path = in;
    if (needsSpool(in)) {
        if (!spoolInput(in, reporter.in(), &input->spool, &error))
            return fail(problem, RLIMAGE_INPUT_UNREADABLE, in, error);
        input->path = input->spool.path();
    }
    if (!describeImage(filter, input->path, &input->first, &error, &status))
        return fail(problem, status, in, error);
    const int32_t count = input->first.pages;
    if (page >= count) return fail(problem, RLIMAGE_NO_SUCH_PAGE, in, noSuchPageText(count, page));
    if (page == EVERY_PAGE && count > 1 && !perPage) {
        return fail(problem, RLIMAGE_BAD_REQUEST, in,
                    severalPagesText(count, each));
    }
    input->pages.clear();
    for (int32_t p = page == EVERY_PAGE ? 0 : page; p < (page == EVERY_PAGE ? count : page + 1); p++)
        input->pages.push_back(p);
    return true;
}

bool makePreview(const LoadedFilter& filter, Reporter& reporter, const PreviewJob& job, Problem* problem)
{
    std::string error;
    const bool perPage = pagePattern(job.out, &error);
    if (!error.empty()) return fail(problem, RLIMAGE_BAD_REQUEST, job.out, error);
    PagedInput input;
    if (!readyPages(filter, reporter, job.in, job.page, perPage, "write one file per page with %d in OUT",
                    &input, problem)) {
        return false;
    }
    for (int32_t page : input.pages) {
        const std::string out = perPage ? pageFileName(job.out, page + 1) : job.out;
        if (!previewPage(filter, reporter, job, input, page, out, problem)) return false;
    }
    return true;
}

}  // namespace rlimage
