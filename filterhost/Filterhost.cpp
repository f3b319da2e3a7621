#include "filterhost/Filterhost.h"

#include <errno.h>
#include <stdio.h>
#ifdef _WIN32
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <mutex>
#include <string>

#include "filterhost/Args.h"
#include "filterhost/Batch.h"
#include "filterhost/Info.h"
#include "rlimage/files/Files.h"

namespace {

const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

int runConvert(rlimage_context* context, Console& console, const Options& options)
{
    // A batch runs its files on every core; one document its pages.
    rlimage_context_set_threads(context, options.outDir.empty() ? options.jobs : 1);
    if (!options.outDir.empty()) return runBatch(context, console, options);
    const std::vector<std::string> inputs(options.files.begin(), options.files.end() - 1);
    return convertOne(context, console, options, jobFor(options, inputs, options.files.back())) ? 0 : EXIT_FAILED;
}

// Previews and pyramids show the page --page N names, else every page: an
// input of several then takes %d in OUT or DIR (the library says so).
int32_t pageIndex(int32_t page)
{
    return page > 0 ? page - 1 : RLIMAGE_EVERY_PAGE;
}

// What --verbose hears of each picture or pyramid made, and the pyramids a
// batch's index lists.
struct MadeListener {
    Console* console;
    bool verbose;
    std::vector<rlimage_tiled>* tiled;  // NULL: not kept
    std::vector<std::string>* names;    // the strings `tiled` points into
    const char* out = nullptr;          // the output's name when the library wrote "-" (preview --to png)
};

// "[page P: ]OUT: W x H from PW x PH pixels[; pixels of X x Y dpi made square at R dpi]"
void heardMade(void* user, const rlimage_made* made)
{
    MadeListener& listener = *static_cast<MadeListener*>(user);
    if (listener.verbose) {
        std::string text = made->pages > 1 ? "page " + std::to_string(made->page + 1) + ": " : std::string();
        text += std::string(listener.out ? listener.out : made->out) + ": " + std::to_string(made->width) +
                " x " + std::to_string(made->height) + " from " + std::to_string(made->page_width) + " x " +
                std::to_string(made->page_height) + " pixels";
        if (made->square_dpi > 0) {
            text += "; pixels of " + resolutionText(made->dpi_x) + " x " + resolutionText(made->dpi_y) +
                    " dpi made square at " + resolutionText(made->square_dpi) + " dpi";
        }
        listener.console->report(made->in, text);
    }
    if (listener.tiled) {
        listener.tiled->push_back(
            rlimage_tiled{nullptr, made->width, made->height, nullptr, made->page, made->pages});
        listener.names->push_back(made->in);
        listener.names->push_back(made->name);
    }
}

// Drops what a longer earlier file left after the descriptor's position.
bool cutAtPosition(FILE* file)
{
    const int fd = fileno(file);
#ifdef _WIN32
    const int64_t at = _lseeki64(fd, 0, SEEK_CUR);
    return at >= 0 && (_filelengthi64(fd) <= at || _chsize_s(fd, at) == 0);
#else
    struct stat st;
    const off_t at = lseek(fd, 0, SEEK_CUR);
    return at >= 0 && fstat(fd, &st) == 0 &&
           (!S_ISREG(st.st_mode) || st.st_size <= at || ftruncate(fd, at) == 0);
#endif
}

void removeFile(const std::string& path)
{
#ifdef _WIN32
    _wremove(rlimage::widePath(path).c_str());
#else
    remove(path.c_str());
#endif
}

// --to png: the library writes its standard output (PNG), which it holds
// back until the preview is complete, into OUT opened here, so OUT's name
// never picks the type or the pages. An existing OUT stays as it is until
// then; one created here goes again on failure.
bool previewIntoFile(rlimage_context* context, Console& console, const std::string& in,
                     const std::string& out, rlimage_preview_options preview,
                     const rlimage_reporter* reporter)
{
    FILE* file = rlimage::openFile(out, "r+b");
    const bool created = file == nullptr && errno == ENOENT;
    if (created) file = rlimage::openFile(out, "wb");
    if (!file) {
        console.report(out, "cannot write: " + rlimage::systemError());
        return false;
    }
    preview.standard_output = file;
    bool made = rlimage_preview(context, in.c_str(), "-", &preview, reporter) == RLIMAGE_OK;
    if (made && (fflush(file) != 0 || !cutAtPosition(file))) {
        console.report(out, "cannot write: " + rlimage::systemError());
        made = false;
    }
    if (fclose(file) != 0 && made) {
        console.report(out, "cannot write: " + rlimage::systemError());
        made = false;
    }
    if (!made && created) removeFile(out);
    return made;
}

bool previewOne(rlimage_context* context, Console& console, const Options& options, const ConvertJob& job)
{
    rlimage_preview_options preview;
    rlimage_preview_options_init(&preview);
    preview.size = options.size;
    preview.page = pageIndex(job.page);
    preview.threshold = options.threshold;
    preview.standard_input = console.in();
    preview.standard_output = console.out();
    MadeListener listener{&console, true, nullptr, nullptr,
                          options.to == RLIMAGE_TYPE_PNG ? job.out.c_str() : nullptr};
    if (options.verbose) {
        preview.user = &listener;
        preview.made = heardMade;
    }
    ConsoleReporter reporter(console);
    if (options.to == RLIMAGE_TYPE_PNG && job.out != "-") {
        return previewIntoFile(context, console, job.inputs[0], job.out, preview, reporter.get());
    }
    return rlimage_preview(context, job.inputs[0].c_str(), job.out.c_str(), &preview, reporter.get()) ==
           RLIMAGE_OK;
}

// Batch outputs go into a folder made when missing (one level, as mkdir without -p).
bool makeOutDir(Console& console, const std::string& dir)
{
    std::string error;
    if (!rlimage::makeFolder(dir, &error)) console.report(dir, error);
    return error.empty();
}

// One job per picture or pyramid in batch mode: without --page, an input of
// several pages gets one per page, DIR/<stem>-<page><suffix>, as convert's
// batch writes them. Pages are counted before anything is written; an input
// that cannot be described gets one job, which fails with the reason.
std::vector<ConvertJob> planPages(rlimage_context* context, const Options& options, const std::string& suffix)
{
    std::vector<ConvertJob> jobs;
    for (const std::string& in : options.files) {
        const std::string stem = rlimage::joinPath(options.outDir, rlimage::stemOf(in));
        rlimage_image* image = nullptr;
        rlimage_info info{};
        const bool split =
            options.page == 0 &&
            rlimage_open_path(context, in.c_str(), nullptr, &image, nullptr, 0) == RLIMAGE_OK &&
            rlimage_describe(image, &info) == RLIMAGE_OK && info.pages > 1;
        rlimage_image_free(image);
        for (int32_t page = 1; split && page <= info.pages; page++)
            jobs.push_back(ConvertJob{{in}, stem + "-" + std::to_string(page) + suffix, page});
        if (!split) jobs.push_back(ConvertJob{{in}, stem + suffix, options.page});
    }
    return jobs;
}

int runPreview(rlimage_context* context, Console& console, const Options& options)
{
    if (options.outDir.empty()) {
        return previewOne(context, console, options,
                          ConvertJob{{options.files[0]}, options.files[1], options.page})
                   ? 0
                   : EXIT_FAILED;
    }
    if (!makeOutDir(console, options.outDir)) return EXIT_FAILED;
    const std::vector<ConvertJob> jobs =
        planPages(context, options, std::string(".") + rlimage_preview_extension("-"));
    return runJobs(console, options, jobs,
                   [&](size_t i) { return previewOne(context, console, options, jobs[i]); });
}

// One input's pyramids into `dir`; `name` empty: the input's stem.
bool tilesOne(rlimage_context* context, Console& console, const Options& options, const ConvertJob& job,
              const std::string& dir, const std::string& name, MadeListener* listener)
{
    rlimage_tiles_options tiles;
    rlimage_tiles_options_init(&tiles);
    tiles.page = pageIndex(job.page);
    tiles.threshold = options.threshold;
    tiles.name = name.c_str();
    if (listener->verbose || listener->tiled) {
        tiles.user = listener;
        tiles.made = heardMade;
    }
    ConsoleReporter reporter(console);
    return rlimage_tiles(context, job.inputs[0].c_str(), dir.c_str(), &tiles, reporter.get()) == RLIMAGE_OK;
}

// Tiles are PNG files: only where libspng is (the parser refuses them elsewhere).
int runTiles(rlimage_context* context, Console& console, const Options& options)
{
    if (options.outDir.empty()) {
        rlimage_context_set_threads(context, threadsPerJob(options, 1));
        MadeListener listener{&console, options.verbose, nullptr, nullptr};
        const ConvertJob job{{options.files[0]}, options.files[1], options.page};
        return tilesOne(context, console, options, job, options.files[1], std::string(), &listener)
                   ? 0
                   : EXIT_FAILED;
    }
    const std::string& dir = options.outDir;
    const std::vector<ConvertJob> jobs = planPages(context, options, ".html");
    rlimage_context_set_threads(context, threadsPerJob(options, jobs.size()));
    // What each job made, kept in the jobs' order for the index.
    std::vector<std::vector<rlimage_tiled>> tiled(jobs.size());
    std::vector<std::vector<std::string>> names(jobs.size());
    ConsoleReporter reporter(console);
    // The folder is made by the first job, once the names are known not to clash.
    std::once_flag prepared;
    bool ready = false;
    int status = runJobs(console, options, jobs, [&](size_t i) {
        std::call_once(prepared,
                       [&] { ready = rlimage_tiles_prepare(dir.c_str(), reporter.get()) == RLIMAGE_OK; });
        MadeListener listener{&console, options.verbose, &tiled[i], &names[i]};
        return ready &&
               tilesOne(context, console, options, jobs[i], dir, rlimage::stemOf(jobs[i].out), &listener);
    });
    std::vector<rlimage_tiled> made;
    for (size_t i = 0; i < jobs.size(); i++) {
        for (size_t n = 0; n < tiled[i].size(); n++) {
            made.push_back(tiled[i][n]);
            made.back().in = names[i][2 * n].c_str();
            made.back().name = names[i][2 * n + 1].c_str();
        }
    }
    if (!made.empty() &&
        rlimage_tiles_index(dir.c_str(), made.data(), made.size(), reporter.get()) != RLIMAGE_OK) {
        status = EXIT_FAILED;
    }
    return status;
}

// What was written to standard output must have arrived: a full disk or a
// closed pipe there is a failure like any other.
int checkOutput(Console& console, int status)
{
    bool flushed = fflush(console.out()) == 0;
    std::string why = rlimage::systemError();
    if (flushed && !ferror(console.out())) return status;
    console.report("standard output", "write failed: " + why);
    return status == 0 ? EXIT_FAILED : status;
}

int runCommand(const std::vector<std::string>& args, Console& console)
{
    Options options;
    std::string error;
    if (!parseArgs(args, &options, &error)) {
        console.say(error);
        fprintf(console.err(), "Try 'filterhost --help'.\n");
        return EXIT_USAGE;
    }
    if (options.command == Command::Help) {
        fputs(USAGE_TEXT, console.out());
        return 0;
    }
    if (options.command == Command::Version) {
        fprintf(console.out(), "filterhost %s\n", RLF_VERSION);
        return 0;
    }
    const std::string path = options.filterPath.empty() ? rlimage_default_filter_path() : options.filterPath;
    rlimage_context* context = nullptr;
    char why[1024];
    if (rlimage_context_new(path.c_str(), &context, why, sizeof why) != RLIMAGE_OK) {
        console.report(path, std::string("cannot load the filter: ") + why);
        return EXIT_FAILED;
    }
    int status = EXIT_USAGE;
    switch (options.command) {
        case Command::Info:
            status = runInfo(context, console, options);
            break;
        case Command::Preview:
            status = runPreview(context, console, options);
            break;
        case Command::Tiles:
            status = runTiles(context, console, options);
            break;
        default:
            status = runConvert(context, console, options);
    }
    rlimage_context_free(context);
    return status;
}

}  // namespace

int runFilterhost(const std::vector<std::string>& args, Console& console)
{
    // The command runs to its end before the check starts, so help and version text is covered as
    // well as the filter commands' output.
    return checkOutput(console, runCommand(args, console));
}
