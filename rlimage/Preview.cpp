#include "rlimage/Preview.h"

#include <memory>
#include <vector>

#include "rlimage/raster/AreaAverage.h"
#include "rlimage/files/Files.h"
#include "rlimage/formats/GreyImage.h"
#include "rlimage/Images.h"
#include "rlimage/files/Output.h"
#ifdef RLF_NATIVE_EXTRAS
#include "rlimage/formats/Png.h"
#endif

namespace rlimage {

namespace {

std::unique_ptr<GreyWriter> makeGreyWriter(const std::string& extension)
{
#ifdef RLF_NATIVE_EXTRAS
    if (extension == "png") return makeGreyPngWriter();
#endif
    (void)extension;
    return makePgmWriter();
}

bool shrinkRows(RowReader& reader, GreyWriter& writer, const std::string& path, const PreviewJob& job,
                Problem* problem)
{
    const ImageInfo& info = reader.info();
    int32_t width = 0, height = 0;
    fitWithin(info.width, info.height, job.size, &width, &height);
    if (width == 0) return fail(problem, RLIMAGE_BAD_REQUEST, job.in, "the image is empty: nothing to preview");
    if (!writer.begin(path, width, height, 0, 0)) return fail(problem, RLIMAGE_OUTPUT_FAILED, job.out, writer.error());
    AreaAverager averager(info.width, info.height, width, height);
    std::vector<uint8_t> row(rowBytesOf(info.width) + ROW_SLACK);
    for (int32_t y = 0; y < info.height; y++) {
        if (!reader.readRow(row.data())) return fail(problem, reader.status(), job.in, reader.error());
        if (averager.addRow(row.data()) && !writer.writeRow(averager.greyRow())) {
            return fail(problem, RLIMAGE_OUTPUT_FAILED, job.out, writer.error());
        }
    }
    return writer.finish() || fail(problem, RLIMAGE_OUTPUT_FAILED, job.out, writer.error());
}

}  // namespace

std::string previewExtension(const std::string& out)
{
#ifdef RLF_NATIVE_EXTRAS
    const bool havePng = true;
#else
    const bool havePng = false;
#endif
    if (out == "-") return havePng ? "png" : "pgm";
    std::string extension = lowerExtension(out);
    if (extension == "pgm" || (extension == "png" && havePng)) return extension;
    return std::string();
}

bool makePreview(const LoadedFilter& filter, Reporter& reporter, const PreviewJob& job, Problem* problem)
{
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    TempFile spooled;
    std::unique_ptr<RowReader> reader =
        openInput(filter, reporter, job.in, job.page, job.threshold, &spooled, &error, &status);
    if (!reader) return fail(problem, status, job.in, error);

    // Both grey writers only stream, as the PBM and PNG writers do.
    OutputTarget target;
    if (!target.examine(job.out, reporter.out(), &error) || !target.open(true, &error)) {
        return fail(problem, RLIMAGE_OUTPUT_FAILED, job.out, error);
    }
    {
        // Closed before the output is placed.
        std::unique_ptr<GreyWriter> writer = makeGreyWriter(previewExtension(job.out));
        if (!shrinkRows(*reader, *writer, target.writePath(), job, problem)) return false;
    }
    reader.reset();  // the input may be the target: close it before it is replaced
    return target.complete(&error) || fail(problem, RLIMAGE_OUTPUT_FAILED, job.out, error);
}

}  // namespace rlimage
