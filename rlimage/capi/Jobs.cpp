// The jobs: whole files converted, previewed and tiled, as the command line has them.
#include <new>

#include "rlimage/Convert.h"
#include "rlimage/Preview.h"
#include "rlimage/capi/Handles.h"
#include "rlimage/files/Files.h"
#ifdef RLF_NATIVE_EXTRAS
#include "rlimage/Tiles.h"
#endif

using namespace rlimage;

namespace {

// The caller's reporter as the core's.
class CallerReporter : public Reporter {
public:
    CallerReporter(const rlimage_reporter* reporter, FILE* in, FILE* out)
        : Reporter(in ? in : stdin, out ? out : stdout), reporter_(reporter)
    {
    }
    void warning(const std::string& file, const std::string& message) override
    {
        if (reporter_ && reporter_->warning) reporter_->warning(reporter_->user, file.c_str(), message.c_str());
    }
    rlimage_status failure(const Problem& problem) const
    {
        if (reporter_ && reporter_->failure) {
            reporter_->failure(reporter_->user, problem.file.c_str(), problem.message.c_str());
        }
        return problem.status == RLIMAGE_OK ? RLIMAGE_BAD_REQUEST : problem.status;
    }
    rlimage_status failure(rlimage_status status, const std::string& file, const std::string& message) const
    {
        return failure(Problem{file, message, status});
    }

private:
    const rlimage_reporter* reporter_;
};

// A job's body, with what escapes it (an allocation failure) reported too.
template <typename Body>
rlimage_status runJob(const CallerReporter& reporter, Body body)
{
    rlimage_status status = guarded(body);
    if (status == RLIMAGE_NO_MEMORY) reporter.failure(status, "", "out of memory");
    return status;
}

bool validThreshold(int32_t threshold)
{
    return threshold >= -1 && threshold <= 255;
}

}  // namespace

extern "C" {

void rlimage_convert_options_init(rlimage_convert_options* options)
{
    if (!options) return;
    *options = rlimage_convert_options{};
    options->threshold = -1;
}

rlimage_status rlimage_convert(rlimage_context* context, const char* const* inputs, size_t count, const char* out,
                               const rlimage_convert_options* options, const rlimage_reporter* reporter)
{
    rlimage_convert_options defaults;
    rlimage_convert_options_init(&defaults);
    const rlimage_convert_options& o = options ? *options : defaults;
    CallerReporter caller(reporter, o.standard_input, o.standard_output);
    if (!context || !inputs || count == 0 || !out) {
        return caller.failure(RLIMAGE_BAD_REQUEST, "", "a conversion needs a context, inputs and an output");
    }
    for (size_t i = 0; i < count; i++) {
        if (!inputs[i]) return caller.failure(RLIMAGE_BAD_REQUEST, "", "an input's name is missing");
    }
    if (!validThreshold(o.threshold) || o.page < 0) {
        return caller.failure(RLIMAGE_BAD_REQUEST, out, "the threshold or the page is out of range");
    }
    return runJob(caller, [&] {
        ConvertJob job;
        job.inputs.assign(inputs, inputs + count);
        job.out = out;
        const int to = typeNumber(o.to);
        job.to = to == RLIMAGE_TYPE_NONE ? typeFromFileName(out) : ImageType(to);
        if (to < RLIMAGE_TYPE_NONE || to > RLIMAGE_TYPE_PDF || job.to == ImageType::None) {
            return caller.failure(RLIMAGE_BAD_REQUEST, out, "no output type given, nor one its name says");
        }
        if (!typeAvailable(job.to)) {
            return caller.failure(RLIMAGE_UNSUPPORTED, out,
                                  std::string("this build writes no ") + typeName(job.to) + " files");
        }
        job.threshold = o.threshold;
        job.dpiX = resolution(o.dpi_x);
        job.dpiY = resolution(o.dpi_y > 0 ? o.dpi_y : o.dpi_x);
        job.page = o.page;
        job.title = o.title ? o.title : "";
        Problem problem;
        return convertFile(context->filter, caller, job, &problem) ? RLIMAGE_OK : caller.failure(problem);
    });
}

void rlimage_preview_options_init(rlimage_preview_options* options)
{
    if (!options) return;
    *options = rlimage_preview_options{};
    options->size = PREVIEW_SIZE_DEFAULT;
    options->threshold = -1;
}

rlimage_status rlimage_preview(rlimage_context* context, const char* in, const char* out,
                               const rlimage_preview_options* options, const rlimage_reporter* reporter)
{
    rlimage_preview_options defaults;
    rlimage_preview_options_init(&defaults);
    const rlimage_preview_options& o = options ? *options : defaults;
    CallerReporter caller(reporter, o.standard_input, o.standard_output);
    if (!context || !in || !out) return caller.failure(RLIMAGE_BAD_REQUEST, "", "a preview needs an input and an output");
    const int32_t size = o.size == 0 ? PREVIEW_SIZE_DEFAULT : o.size;
    if (size < 1 || size > PREVIEW_SIZE_MAX || o.page < 0 || !validThreshold(o.threshold)) {
        return caller.failure(RLIMAGE_BAD_REQUEST, out, "the size, the page or the threshold is out of range");
    }
    return runJob(caller, [&] {
        if (previewExtension(out).empty()) {
            return caller.failure(RLIMAGE_UNSUPPORTED, out, "a preview is a .png or .pgm file");
        }
        PreviewJob job{in, out, size, o.threshold, o.page};
        Problem problem;
        return makePreview(context->filter, caller, job, &problem) ? RLIMAGE_OK : caller.failure(problem);
    });
}

const char* rlimage_preview_extension(const char* out)
{
    if (!out) return "";
    std::string extension = previewExtension(out);
    return extension == "png" ? "png" : extension == "pgm" ? "pgm" : "";
}

rlimage_status rlimage_tiles_prepare(const char* dir, const rlimage_reporter* reporter)
{
    CallerReporter caller(reporter, nullptr, nullptr);
    if (!dir) return caller.failure(RLIMAGE_BAD_REQUEST, "", "no folder given");
#ifdef RLF_NATIVE_EXTRAS
    return runJob(caller, [&] {
        std::string error;
        return prepareTilesFolder(dir, &error) ? RLIMAGE_OK : caller.failure(RLIMAGE_OUTPUT_FAILED, dir, error);
    });
#else
    return caller.failure(RLIMAGE_UNSUPPORTED, dir, "this build writes no PNG tiles");
#endif
}

rlimage_status rlimage_tiles(rlimage_context* context, const char* in, const char* dir, int32_t page,
                             int32_t threshold, const rlimage_reporter* reporter, int32_t* width, int32_t* height)
{
    CallerReporter caller(reporter, nullptr, nullptr);
    if (width) *width = 0;
    if (height) *height = 0;
    if (!context || !in || !dir || page < 0 || !validThreshold(threshold)) {
        return caller.failure(RLIMAGE_BAD_REQUEST, in ? in : "", "tiles need an input, a folder, a page and a threshold");
    }
#ifdef RLF_NATIVE_EXTRAS
    return runJob(caller, [&] {
        TiledImage made;
        Problem problem;
        if (!makeTiles(context->filter, caller, TilesJob{in, dir, threshold, page}, &made, &problem)) {
            return caller.failure(problem);
        }
        if (width) *width = made.width;
        if (height) *height = made.height;
        return RLIMAGE_OK;
    });
#else
    return caller.failure(RLIMAGE_UNSUPPORTED, in, "this build writes no PNG tiles");
#endif
}

rlimage_status rlimage_tiles_index(const char* dir, const rlimage_tiled* images, size_t count,
                                   const rlimage_reporter* reporter)
{
    CallerReporter caller(reporter, nullptr, nullptr);
    if (!dir || (!images && count > 0)) return caller.failure(RLIMAGE_BAD_REQUEST, "", "no folder or images given");
#ifdef RLF_NATIVE_EXTRAS
    return runJob(caller, [&] {
        std::vector<TiledImage> made;
        for (size_t i = 0; i < count; i++) {
            made.push_back(TiledImage{images[i].in ? images[i].in : "", images[i].width, images[i].height});
        }
        std::string error;
        if (writeTilesIndex(dir, made, &error)) return RLIMAGE_OK;
        return caller.failure(RLIMAGE_OUTPUT_FAILED, joinPath(dir, "index.html"), error);
    });
#else
    return caller.failure(RLIMAGE_UNSUPPORTED, dir, "this build writes no PNG tiles");
#endif
}

}  // extern "C"
