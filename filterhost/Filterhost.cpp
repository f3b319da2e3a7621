/*
 * Parses a command line, answers help and version at once, and otherwise loads the filter, runs
 * one command with it and unloads it. Preview and tiles, when given an output folder, turn their
 * files into a job list for runJobs; without one they do a single piece of work and report its
 * problem themselves. Each command hands back an exit status, and checkOutput has the last word on
 * it once standard output has been flushed.
 */
#include "filterhost/Filterhost.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include "filterhost/Args.h"
#include "filterhost/Batch.h"
#include "filterhost/Convert.h"
#include "filterhost/Files.h"
#include "filterhost/Info.h"
#include "filterhost/Preview.h"
#ifdef RLF_NATIVE_EXTRAS
#include "filterhost/Tiles.h"
#endif
#include "refhost/loader/FilterLoader.h"

namespace {

const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

int runConvert(const LoadedFilter& filter, Console& console, const Options& options)
{
    if (!options.outDir.empty()) return runBatch(filter, console, options);
    // Without an output folder the last name is the output and those before it are the inputs: `a
    // b c` reads a and b and writes c. The list must not be empty here, since both end() - 1 and
    // back() need an element.
    const std::vector<std::string> inputs(options.files.begin(), options.files.end() - 1);
    ConvertJob job = jobFor(options, inputs, options.files.back());
    Problem problem;
    bool converted = convertFile(filter, console, job, &problem);
    if (converted) return 0;
    console.report(problem.file, problem.message);
    return EXIT_FAILED;
}

// Previews and pyramids show one page: --page N, else the first.
int32_t pageIndex(const Options& options)
{
    // --page counts from 1 and the jobs count from 0, so --page 3 gives 2. A page of 0 or less
    // gives the first page.
    return options.page > 0 ? options.page - 1 : 0;
}

// Batch outputs go into a folder made when missing (one level, as mkdir without -p).
bool makeOutDir(Console& console, const std::string& dir)
{
    std::string error;
    if (!makeFolder(dir, &error)) console.report(dir, error);
    return error.empty();
}

int runPreview(const LoadedFilter& filter, Console& console, const Options& options)
{
    Problem problem;
    if (options.outDir.empty()) {
        // In this form files[0] is the input and files[1] the output, so two names must be
        // present.
        PreviewJob job{options.files[0], options.files[1], options.size, options.threshold,
                       pageIndex(options)};
        if (makePreview(filter, console, job, &problem)) return 0;
        console.report(problem.file, problem.message);
        return EXIT_FAILED;
    }
    if (!makeOutDir(console, options.outDir)) return EXIT_FAILED;
    const std::string extension = previewExtension("-");
    std::vector<ConvertJob> jobs;
    for (const std::string& in : options.files) {
        // The ConvertJob only pairs an input with its output for runJobs. The lambda below looks
        // the pair up by index and builds the real PreviewJob from it.
        jobs.push_back(ConvertJob{{in}, joinPath(options.outDir, stemOf(in) + "." + extension)});
    }
    return runJobs(console, options, jobs, [&](size_t i, Problem* failed) {
        PreviewJob job{jobs[i].inputs[0], jobs[i].out, options.size, options.threshold, pageIndex(options)};
        return makePreview(filter, console, job, failed);
    });
}

#ifdef RLF_NATIVE_EXTRAS
// Tiles are PNG files: only where libspng is (the parser refuses them elsewhere).
int runTiles(const LoadedFilter& filter, Console& console, const Options& options)
{
    const bool batch = !options.outDir.empty();
    // With a single image the second name is the folder for the tiles, which is why the loop below
    // then stops after files[0].
    const std::string dir = batch ? options.outDir : options.files[1];
    std::string error;
    if (!prepareTilesFolder(dir, &error)) {
        console.report(dir, error);
        return EXIT_FAILED;
    }
    std::vector<ConvertJob> jobs;
    for (size_t i = 0; i < (batch ? options.files.size() : 1); i++) {
        jobs.push_back(ConvertJob{{options.files[i]}, joinPath(dir, stemOf(options.files[i]) + ".html")});
    }
    // Sized in full before any work starts: each job fills its own slot through &made[i], and
    // those addresses must stay put while jobs run.
    std::vector<TiledImage> made(jobs.size());
    auto work = [&](size_t i, Problem* problem) {
        return makeTiles(filter, console,
                         TilesJob{jobs[i].inputs[0], dir, options.threshold, pageIndex(options)}, &made[i],
                         problem);
    };
    if (!batch) {
        Problem problem;
        if (work(0, &problem)) return 0;
        console.report(problem.file, problem.message);
        return EXIT_FAILED;
    }
    int status = runJobs(console, options, jobs, work);
    // A slot with a width above 0 counts as a made image. If one job of three succeeds the index
    // is still written, and the status stays what runJobs returned; if none does, no index is
    // written.
    bool any = std::any_of(made.begin(), made.end(), [](const TiledImage& image) { return image.width > 0; });
    if (any && !writeTilesIndex(dir, made, &error)) {
        console.report(joinPath(dir, "index.html"), error);
        status = EXIT_FAILED;
    }
    return status;
}

#endif

// What was written to standard output must have arrived: a full disk or a
// closed pipe there is a failure like any other.
int checkOutput(Console& console, int status)
{
    bool flushed = fflush(console.out()) == 0;
    // Taken straight after the flush, before another call can change the system's error code.
    std::string why = systemError();
    // ferror also catches a write that failed earlier, when this flush may have had nothing left
    // to send.
    if (flushed && !ferror(console.out())) return status;
    console.report("standard output", "write failed: " + why);
    // An earlier failure keeps its own status: 2 stays 2, and only 0 becomes 1.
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
    // Help and version are answered before the filter is loaded, so they work where no filter can
    // be found.
    if (options.command == Command::Help) {
        fputs(USAGE_TEXT, console.out());
        return 0;
    }
    if (options.command == Command::Version) {
        fprintf(console.out(), "filterhost %s\n", RLF_VERSION);
        return 0;
    }
    std::string path = options.filterPath.empty() ? defaultFilterPath() : options.filterPath;
    LoadedFilter filter;
    if (!loadFilter(path, &filter, &error)) {
        console.report(path, "cannot load the filter: " + error);
        return EXIT_FAILED;
    }
    int status = EXIT_USAGE;
    switch (options.command) {
        case Command::Info:
            status = runInfo(filter, console, options);
            break;
        case Command::Preview:
            status = runPreview(filter, console, options);
            break;
#ifdef RLF_NATIVE_EXTRAS
        case Command::Tiles:
            status = runTiles(filter, console, options);
            break;
#endif
        // Takes every command without a case of its own, so a new command needs a case above or it
        // runs as a conversion.
        default:
            status = runConvert(filter, console, options);
    }
    // The cases set status and break rather than return, because a return inside the switch would
    // skip this unload.
    unloadFilter(&filter);
    return status;
}

}  // namespace

int runFilterhost(const std::vector<std::string>& args, Console& console)
{
    // The command runs to its end before the check starts, so help and version text is covered as
    // well as the filter commands' output.
    return checkOutput(console, runCommand(args, console));
}
