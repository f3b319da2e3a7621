#include "filterhost/Convert.h"

#include <memory>
#include <vector>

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
bool copyRows(RowReader& reader, RowWriter& writer, const std::string& path, const ConvertJob& job,
              Problem* problem)
{
    const ImageInfo& info = reader.info();
    if (!writer.begin(path, info)) return fail(problem, job.out, writer.error());
    std::vector<uint8_t> row(rowBytesOf(info.width) + 1);
    for (int32_t y = 0; y < info.height; y++) {
        if (!reader.readRow(row.data())) return fail(problem, job.in, reader.error());
        if (!writer.writeRow(row.data())) return fail(problem, job.out, writer.error());
    }
    return writer.finish() || fail(problem, job.out, writer.error());
}

std::string notBilevel(const ImageInfo& info)
{
    return "not a bilevel image (" + info.pixels +
           "); give --threshold N to convert it (grey below N becomes black)";
}

}  // namespace

bool convertFile(const LoadedFilter& filter, Console& console, const ConvertJob& job, Problem* problem)
{
    std::string error;
    // The target first: a wrong OUT costs no work, and its temporary exists before the input is read.
    OutputTarget target;
    if (!target.examine(job.out, console.out(), &error) || !target.open(job.to, &error)) {
        return fail(problem, job.out, error);
    }
    TempFile spooled;
    if (needsSpool(job.in) && !spoolInput(job.in, console.in(), &spooled, &error)) {
        return fail(problem, job.in, error);
    }
    std::unique_ptr<RowReader> reader =
        openImage(filter, spooled.isOpen() ? spooled.path() : job.in, job.threshold, &error);
    if (!reader) return fail(problem, job.in, error);
    if (!reader->info().bilevel && job.threshold < 0) {
        return fail(problem, job.in, notBilevel(reader->info()));
    }
    error = outputSizeProblem(job.to, reader->info().width, reader->info().height);
    if (!error.empty()) return fail(problem, job.in, error);
    {
        // Closed before the output is placed.
        std::unique_ptr<RowWriter> writer = makeWriter(filter, job.to);
        if (!copyRows(*reader, *writer, target.writePath(), job, problem)) return false;
    }
    reader.reset();  // the input may be the target: close it before it is replaced
    return target.complete(&error) || fail(problem, job.out, error);
}
