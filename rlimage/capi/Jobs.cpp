// The jobs: whole files converted, previewed and tiled, as the command line has them.
#include <stddef.h>
#include <string.h>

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
    // Notes have a callback and user pointer apart from the reporter's, because they come from the
    // conversion's further settings. The other jobs pass none, and their notes are dropped.
    typedef void (*Note)(void* user, const char* file, const char* message);
    // Null streams fall back to stdin and stdout. The caller's record is kept by pointer, not
    // copied, so it must outlive the job.
    CallerReporter(const rlimage_reporter* reporter, FILE* in, FILE* out, Note noteTo = nullptr,
                   void* noteUser = nullptr)
        : Reporter(in ? in : stdin, out ? out : stdout), reporter_(reporter), note_(noteTo), noteUser_(noteUser)
    {
    }
    void note(const std::string& file, const std::string& message) override
    {
        if (note_) note_(noteUser_, file.c_str(), message.c_str());
    }
    void warning(const std::string& file, const std::string& message) override
    {
        if (reporter_ && reporter_->warning) reporter_->warning(reporter_->user, file.c_str(), message.c_str());
    }
    // Hands the status back so that an entry can report and return in one statement. A problem
    // whose status was left at RLIMAGE_OK becomes RLIMAGE_BAD_REQUEST, so a reported failure is
    // not returned as success.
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
    Note note_;
    void* noteUser_;
};

// A job's body, with what escapes it (an allocation failure) reported too.
template <typename Body>
rlimage_status runJob(const CallerReporter& reporter, Body body)
{
    rlimage_status status = guarded(body);
    // The body reports the failures it detects itself, but an exception unwinds past that
    // reporting, so this one is told here. The file name is empty because guarded keeps only a
    // status.
    if (status == RLIMAGE_NO_MEMORY) reporter.failure(status, "", "out of memory");
    return status;
}

// -1 is what the init functions set, and 0 to 255 is a byte's range; -2 and 256 are refused.
bool validThreshold(int32_t threshold)
{
    return threshold >= -1 && threshold <= 255;
}

// The caller's `made` over the core's record; nothing when it has none.
MadeCallback madeCallback(void* user, void (*made)(void*, const rlimage_made*))
{
    // An empty callback, not one wrapping a null pointer, lets the core see that nobody is
    // listening.
    if (!made) return MadeCallback();
    return [user, made](const Made& m) {
        // Filled by position, so the order must follow rlimage_made's members. The strings belong
        // to the core's record and the record itself is a local: a caller that wants to keep
        // either must copy it during the call.
        const rlimage_made record{m.in.c_str(), m.out.c_str(), m.name.c_str(), m.page, m.pages, m.width,
                                  m.height,     m.pageWidth,   m.pageHeight,   m.dpiX, m.dpiY,  m.squareDpi};
        made(user, &record);
    };
}

}  // namespace

extern "C" {

void rlimage_convert_options_init(rlimage_convert_options* options)
{
    if (!options) return;
    *options = rlimage_convert_options{};
    // Zero is a valid threshold, so clearing the record is not enough to say that none was chosen.
    options->threshold = -1;
}

void rlimage_convert_more_init(rlimage_convert_more* more)
{
    if (!more) return;
    *more = rlimage_convert_more{};
    // Tells rlimage_convert_with how many bytes of the record it may read.
    more->size = sizeof *more;
    more->compression = RLIMAGE_COMPRESSION_GROUP4;
}

rlimage_status rlimage_convert(rlimage_context* context, const char* const* inputs, size_t count, const char* out,
                               const rlimage_convert_options* options, const rlimage_reporter* reporter)
{
    return rlimage_convert_with(context, inputs, count, out, options, nullptr, reporter);
}

// The caller's settings are laid over defaults first, then the reporter is built, and only then is
// anything checked, so that each refusal below reaches the caller's failure callback as well as
// the returned status.
rlimage_status rlimage_convert_with(rlimage_context* context, const char* const* inputs, size_t count,
                                    const char* out, const rlimage_convert_options* options,
                                    const rlimage_convert_more* more, const rlimage_reporter* reporter)
{
    rlimage_convert_options defaults;
    rlimage_convert_options_init(&defaults);
    const rlimage_convert_options& o = options ? *options : defaults;
    // Only the members the caller's record holds: a record of an older size ends earlier.
    rlimage_convert_more m;
    rlimage_convert_more_init(&m);
    // A record of 24 bytes replaces the first 24 of m and the rest keep their defaults; one larger
    // than m is read only as far as m goes, its further members ignored.
    if (more) memcpy(&m, more, more->size < sizeof m ? more->size : sizeof m);
    CallerReporter caller(reporter, o.standard_input, o.standard_output, m.note, m.user);
    const int compression = compressionNumber(m.compression);
    // The record must reach at least to `check`. One that ends exactly there is accepted, and
    // check then keeps the 0 it was initialised with.
    if (more && (more->size < offsetof(rlimage_convert_more, check) ||
                 (compression != RLIMAGE_COMPRESSION_GROUP4 && compression != RLIMAGE_COMPRESSION_JBIG2))) {
        return caller.failure(RLIMAGE_BAD_REQUEST, out ? out : "", "the conversion's further settings are out of range");
    }
    if (!context || !inputs || count == 0 || !out) {
        return caller.failure(RLIMAGE_BAD_REQUEST, "", "a conversion needs a context, inputs and an output");
    }
    // The job builds a std::string from each of these pointers, which is undefined for null, so
    // the whole list is looked through before the job starts.
    for (size_t i = 0; i < count; i++) {
        if (!inputs[i]) return caller.failure(RLIMAGE_BAD_REQUEST, "", "an input's name is missing");
    }
    // Negative pages are refused here, while previews and tiles accept RLIMAGE_EVERY_PAGE.
    if (!validThreshold(o.threshold) || o.page < 0) {
        return caller.failure(RLIMAGE_BAD_REQUEST, out, "the threshold or the page is out of range");
    }
    return runJob(caller, [&] {
        ConvertJob job;
        job.inputs.assign(inputs, inputs + count);
        job.out = out;
        const int to = typeNumber(o.to);
        // RLIMAGE_TYPE_NONE leaves the choice to the output's name. If the name says nothing
        // either, job.to is still None, and the next check refuses it together with numbers
        // outside the enum.
        job.to = to == RLIMAGE_TYPE_NONE ? typeFromFileName(out) : ImageType(to);
        if (to < RLIMAGE_TYPE_NONE || to > RLIMAGE_TYPE_JBIG2 || job.to == ImageType::None) {
            return caller.failure(RLIMAGE_BAD_REQUEST, out, "no output type given, nor one its name says");
        }
        if (!typeAvailable(job.to)) {
            return caller.failure(RLIMAGE_UNSUPPORTED, out,
                                  std::string("this build writes no ") + typeName(job.to) + " files");
        }
        job.threshold = o.threshold;
        job.dpiX = resolution(o.dpi_x);
        // A missing vertical resolution takes the horizontal one: 300 and 0 give 300 by 300. It
        // doesn't work the other way: 0 and 200 leave dpiX at 0, meaning none.
        job.dpiY = resolution(o.dpi_y > 0 ? o.dpi_y : o.dpi_x);
        job.page = o.page;
        job.title = o.title ? o.title : "";
        // The cast can't meet a negative number, since rlimage_context_set_threads refuses those.
        // 0 is passed on as it is.
        job.threads = unsigned(context->threads);
        job.jbig2 = compression == RLIMAGE_COMPRESSION_JBIG2;
        job.jbig2Check = m.check != 0;
        // Has to wait until job.to is settled, because the type may have come from the output's
        // name.
        if (job.jbig2 && job.to != ImageType::Pdf) {
            return caller.failure(RLIMAGE_BAD_REQUEST, out, "JBIG2 compression is for PDF output");
        }
        Problem problem;
        // The core sends notes and warnings through `caller` while it works, but a failure comes
        // back in `problem` and is reported here.
        return convertFile(context->filter, caller, job, &problem) ? RLIMAGE_OK : caller.failure(problem);
    });
}

void rlimage_preview_options_init(rlimage_preview_options* options)
{
    if (!options) return;
    *options = rlimage_preview_options{};
    // rlimage_preview also reads a size of 0 as this default. The page and the threshold have no
    // such rule, so a caller who only zeroes the record asks for page 0 and threshold 0.
    options->size = PREVIEW_SIZE_DEFAULT;
    options->page = RLIMAGE_EVERY_PAGE;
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
    // Only 0 stands for the default; a negative size goes on to the range check and is refused.
    const int32_t size = o.size == 0 ? PREVIEW_SIZE_DEFAULT : o.size;
    if (size < 1 || size > PREVIEW_SIZE_MAX || o.page < RLIMAGE_EVERY_PAGE || !validThreshold(o.threshold)) {
        return caller.failure(RLIMAGE_BAD_REQUEST, out, "the size, the page or the threshold is out of range");
    }
    return runJob(caller, [&] {
        // Asked before makePreview, so an unusable output name is refused before that work begins,
        // and inside the job so that running out of memory here is reported too.
        if (previewExtension(out).empty()) {
            return caller.failure(RLIMAGE_UNSUPPORTED, out, "a preview is a .png or .pgm file");
        }
        PreviewJob job{in, out, size, o.threshold, o.page, madeCallback(o.user, o.made)};
        Problem problem;
        return makePreview(context->filter, caller, job, &problem) ? RLIMAGE_OK : caller.failure(problem);
    });
}

const char* rlimage_preview_extension(const char* out)
{
    if (!out) return "";
    std::string extension = previewExtension(out);
    // The local string dies on return, so its text is matched to a literal that the caller may
    // keep. Any other ending gives "".
    return extension == "png" ? "png" : extension == "pgm" ? "pgm" : "";
}

void rlimage_tiles_options_init(rlimage_tiles_options* options)
{
    if (!options) return;
    *options = rlimage_tiles_options{};
    options->page = RLIMAGE_EVERY_PAGE;
    options->threshold = -1;
}

// Needs no context, so a caller can check the folder before loading a filter. The argument check
// comes before the build's own limit: a null dir is a bad request even where no tiles can be
// written.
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

rlimage_status rlimage_tiles(rlimage_context* context, const char* in, const char* dir,
                             const rlimage_tiles_options* options, const rlimage_reporter* reporter)
{
    rlimage_tiles_options defaults;
    rlimage_tiles_options_init(&defaults);
    const rlimage_tiles_options& o = options ? *options : defaults;
    CallerReporter caller(reporter, nullptr, nullptr);
    // A name is one file name: the pyramid's files go beside each other in dir.
    const std::string name = o.name ? o.name : "";
    // The name becomes part of paths below dir, so "a/b" or ".." would lead out of it. Both
    // separators are refused on every platform. An empty name passes and means the input's stem.
    if (!context || !in || !dir || o.page < RLIMAGE_EVERY_PAGE || !validThreshold(o.threshold) ||
        name.find_first_of("/\\") != std::string::npos || name == "." || name == "..") {
        return caller.failure(RLIMAGE_BAD_REQUEST, in ? in : "",
                              "tiles need an input, a folder, a page, a threshold and a plain name");
    }
#ifdef RLF_NATIVE_EXTRAS
    return runJob(caller, [&] {
        Problem problem;
        // Filled by position in the order of TilesJob's members. Threshold and page are both
        // integers, so swapping them would still compile.
        TilesJob job{in, dir, o.threshold, o.page, name, madeCallback(o.user, o.made)};
        // TilesJob takes a real count, so the context's 0 is turned into the number of usable
        // cores here; a setting of 4 stays 4.
        job.threads = context->threads > 0 ? context->threads : usableCores();
        return makeTiles(context->filter, caller, job, &problem) ? RLIMAGE_OK : caller.failure(problem);
    });
#else
    return caller.failure(RLIMAGE_UNSUPPORTED, in, "this build writes no PNG tiles");
#endif
}

// A null list is accepted only with a count of 0.
rlimage_status rlimage_tiles_index(const char* dir, const rlimage_tiled* images, size_t count,
                                   const rlimage_reporter* reporter)
{
    CallerReporter caller(reporter, nullptr, nullptr);
    if (!dir || (!images && count > 0)) return caller.failure(RLIMAGE_BAD_REQUEST, "", "no folder or images given");
#ifdef RLF_NATIVE_EXTRAS
    return runJob(caller, [&] {
        std::vector<TiledImage> made;
        // Entries are passed on unfiltered: writeTilesIndex leaves out those of width 0, so a
        // caller may hand over its whole list, failed inputs included. Null strings become empty
        // ones, and an empty name again means the input's stem.
        for (size_t i = 0; i < count; i++) {
            const rlimage_tiled& image = images[i];
            made.push_back(TiledImage{image.in ? image.in : "", image.name ? image.name : "", image.page,
                                      image.pages, image.width, image.height});
        }
        std::string error;
        if (writeTilesIndex(dir, made, &error)) return RLIMAGE_OK;
        // Reported against the index file itself, not the folder, since that is what could not be
        // written.
        return caller.failure(RLIMAGE_OUTPUT_FAILED, joinPath(dir, "index.html"), error);
    });
#else
    return caller.failure(RLIMAGE_UNSUPPORTED, dir, "this build writes no PNG tiles");
#endif
}

}  // extern "C"
