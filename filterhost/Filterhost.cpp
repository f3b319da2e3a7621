#include "filterhost/Filterhost.h"

#include <algorithm>

#include "filterhost/Args.h"
#include "filterhost/Batch.h"
#include "filterhost/Info.h"
#include "rlimage/files/Files.h"

namespace {

const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

int runConvert(rlimage_context* context, Console& console, const Options& options)
{
    if (!options.outDir.empty()) return runBatch(context, console, options);
    const std::vector<std::string> inputs(options.files.begin(), options.files.end() - 1);
    return convertOne(context, console, options, jobFor(options, inputs, options.files.back())) ? 0 : EXIT_FAILED;
}

// Previews and pyramids show one page: --page N, else the first.
int32_t pageIndex(const Options& options)
{
    return options.page > 0 ? options.page - 1 : 0;
}

bool previewOne(rlimage_context* context, Console& console, const Options& options, const std::string& in,
                const std::string& out)
{
    rlimage_preview_options preview;
    rlimage_preview_options_init(&preview);
    preview.size = options.size;
    preview.page = pageIndex(options);
    preview.threshold = options.threshold;
    preview.standard_input = console.in();
    preview.standard_output = console.out();
    ConsoleReporter reporter(console);
    return rlimage_preview(context, in.c_str(), out.c_str(), &preview, reporter.get()) == RLIMAGE_OK;
}

// Batch outputs go into a folder made when missing (one level, as mkdir without -p).
bool makeOutDir(Console& console, const std::string& dir)
{
    std::string error;
    if (!rlimage::makeFolder(dir, &error)) console.report(dir, error);
    return error.empty();
}

int runPreview(rlimage_context* context, Console& console, const Options& options)
{
    if (options.outDir.empty()) {
        return previewOne(context, console, options, options.files[0], options.files[1]) ? 0 : EXIT_FAILED;
    }
    if (!makeOutDir(console, options.outDir)) return EXIT_FAILED;
    const std::string extension = rlimage_preview_extension("-");
    std::vector<ConvertJob> jobs;
    for (const std::string& in : options.files) {
        jobs.push_back(ConvertJob{{in}, rlimage::joinPath(options.outDir, rlimage::stemOf(in) + "." + extension)});
    }
    return runJobs(console, options, jobs, [&](size_t i) {
        return previewOne(context, console, options, jobs[i].inputs[0], jobs[i].out);
    });
}

// Tiles are PNG files: only where libspng is (the parser refuses them elsewhere).
int runTiles(rlimage_context* context, Console& console, const Options& options)
{
    const bool batch = !options.outDir.empty();
    const std::string dir = batch ? options.outDir : options.files[1];
    ConsoleReporter reporter(console);
    if (rlimage_tiles_prepare(dir.c_str(), reporter.get()) != RLIMAGE_OK) return EXIT_FAILED;
    std::vector<ConvertJob> jobs;
    for (size_t i = 0; i < (batch ? options.files.size() : 1); i++) {
        jobs.push_back(ConvertJob{{options.files[i]},
                                  rlimage::joinPath(dir, rlimage::stemOf(options.files[i]) + ".html")});
    }
    std::vector<rlimage_tiled> made(jobs.size(), rlimage_tiled{nullptr, 0, 0});
    auto work = [&](size_t i) {
        made[i].in = jobs[i].inputs[0].c_str();
        return rlimage_tiles(context, made[i].in, dir.c_str(), pageIndex(options), options.threshold,
                             reporter.get(), &made[i].width, &made[i].height) == RLIMAGE_OK;
    };
    if (!batch) return work(0) ? 0 : EXIT_FAILED;
    int status = runJobs(console, options, jobs, work);
    bool any = std::any_of(made.begin(), made.end(), [](const rlimage_tiled& image) { return image.width > 0; });
    if (any && rlimage_tiles_index(dir.c_str(), made.data(), made.size(), reporter.get()) != RLIMAGE_OK) {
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
    return checkOutput(console, runCommand(args, console));
}
