#include "filterhost/Filterhost.h"

#include "filterhost/Args.h"
#include "filterhost/Batch.h"
#include "filterhost/Convert.h"
#include "filterhost/Files.h"
#include "filterhost/Info.h"
#include "refhost/loader/FilterLoader.h"

namespace {

const int EXIT_FAILED = 1;
const int EXIT_USAGE = 2;

int runConvert(const LoadedFilter& filter, Console& console, const Options& options)
{
    if (!options.outDir.empty()) return runBatch(filter, console, options);
    const std::vector<std::string> inputs(options.files.begin(), options.files.end() - 1);
    ConvertJob job = jobFor(options, inputs, options.files.back());
    Problem problem;
    bool converted = convertFile(filter, console, job, &problem);
    if (converted) return 0;
    console.report(problem.file, problem.message);
    return EXIT_FAILED;
}

// What was written to standard output must have arrived: a full disk or a
// closed pipe there is a failure like any other.
int checkOutput(Console& console, int status)
{
    bool flushed = fflush(console.out()) == 0;
    std::string why = systemError();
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
    std::string path = options.filterPath.empty() ? defaultFilterPath() : options.filterPath;
    LoadedFilter filter;
    if (!loadFilter(path, &filter, &error)) {
        console.report(path, "cannot load the filter: " + error);
        return EXIT_FAILED;
    }
    int status = options.command == Command::Info ? runInfo(filter, console, options)
                                                  : runConvert(filter, console, options);
    unloadFilter(&filter);
    return status;
}

}  // namespace

int runFilterhost(const std::vector<std::string>& args, Console& console)
{
    return checkOutput(console, runCommand(args, console));
}
