/*
 * Converts one image by pulling rows from a reader and pushing them into a writer; a document
 * target is handed to convertDocument instead. Standard input is first spooled to a temporary
 * file, because an image is opened by its path. The rows go to a second temporary file, which is
 * moved or sent on only after the writer has finished. A failure ends the job and fills the
 * Problem with the file it is blamed on.
 */
#include "filterhost/Convert.h"

#include <memory>
#include <vector>

#include "filterhost/Document.h"
#include "filterhost/Files.h"
#include "filterhost/Images.h"

namespace {

bool fail(Problem* problem, const std::string& file, const std::string& message)
{
    *problem = Problem{file, message};
    return false;
}

// The loop every conversion is: one row at a time from the reader to the writer.
bool copyRows(RowReader& reader, RowWriter& writer, const std::string& path, const ConvertJob& job,
              Problem* problem)
{
    ImageInfo info = reader.info();
    // dpiX alone tells whether a resolution was asked for. Both values are then replaced together,
    // so a job that sets dpiX must set dpiY too.
    if (job.dpiX) {
        info.dpiX = job.dpiX;
        info.dpiY = job.dpiY;
    }
    if (!writer.begin(path, info)) return fail(problem, job.out, writer.error());
    std::vector<uint8_t> row(rowBytesOf(info.width) + 1);
    for (int32_t y = 0; y < info.height; y++) {
        if (!reader.readRow(row.data())) return fail(problem, job.in, reader.error());
        if (!writer.writeRow(row.data())) return fail(problem, job.out, writer.error());
    }
    return writer.finish() || fail(problem, job.out, writer.error());
}

}  // namespace

std::string notBilevel(const ImageInfo& info)
{
    return "not a bilevel image (" + info.pixels +
           "); give --threshold N to convert it (grey below N becomes black)";
}

bool convertFile(const LoadedFilter& filter, Console& console, const ConvertJob& job, Problem* problem)
{
    if (isDocumentType(job.to)) {
        DocumentJob document{{job.in}, job.out, job.to, job.threshold, job.title, job.dpiX, job.dpiY};
        return convertDocument(filter, console, document, problem);
    }
    std::string error;
    TempFile spooled;
    if (job.in == "-" && !spoolToTemp(console.in(), &spooled, &error)) return fail(problem, job.in, error);
    std::unique_ptr<RowReader> reader =
        openImage(filter, job.in == "-" ? spooled.path() : job.in, job.threshold, &error);
    if (!reader) return fail(problem, job.in, error);
    // A threshold below 0 means none was given. The test comes before the output is created, so a
    // refused image costs no output file.
    if (!reader->info().bilevel && job.threshold < 0) {
        return fail(problem, job.in, notBilevel(reader->info()));
    }

    TempFile output;
    if (!output.create(job.out == "-" ? std::string() : job.out, &error)) {
        return fail(problem, job.out, error);
    }
    {
        // Declared after `output`, so the writer has closed the file before it is moved or removed.
        std::unique_ptr<RowWriter> writer = makeWriter(filter, job.to);
        // copyRows has already filled the problem, with job.in for a failed read and job.out for a
        // failed write.
        if (!copyRows(*reader, *writer, output.path(), job, problem)) return false;
    }
    reader.reset();  // the input may be the target: close it before it is replaced
    bool placed =
        job.out == "-" ? sendFile(output.path(), console.out(), &error) : output.moveTo(job.out, &error);
    return placed || fail(problem, job.out, error);
}
