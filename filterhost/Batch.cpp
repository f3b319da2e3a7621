#include "filterhost/Batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "rlimage/files/Files.h"

using rlimage::comparablePath;
using rlimage::joinPath;
using rlimage::stemOf;

namespace {

using Clock = std::chrono::steady_clock;

// Redraws of the progress line at most this often.
const auto PROGRESS_INTERVAL = std::chrono::milliseconds(100);

double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

std::string clockText(double seconds)
{
    long s = long(seconds + 0.5);
    char text[32];
    snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// Outputs done of the total, the rate, and the time left, on one line of
// standard error; then the summary. What is counted is outputs: they are
// the input files themselves while each makes one, and when some input of
// several pages makes one per page, the summary also says how many files
// they came from.
class BatchProgress {
public:
    BatchProgress(Console& console, size_t total, size_t files, bool shown)
        : console_(console), total_(total), files_(files), shown_(shown)
    {
    }

    void fileDone(bool converted)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        done_++;
        failed_ += converted ? 0 : 1;
        if (!shown_ || (Clock::now() - lastDrawn_ < PROGRESS_INTERVAL && done_ < total_)) return;
        lastDrawn_ = Clock::now();
        // Failures take their time too, so the time left follows everything done.
        double rate = done_ / std::max(secondsSince(start_), 1e-6);
        char line[160];
        snprintf(line, sizeof line, "filterhost: %zu/%zu %s, %.1f %s/s, %s left", done_, total_, unit(), rate,
                 unit(), clockText(double(total_ - done_) / rate).c_str());
        console_.progress(line);
    }

    void summarise()
    {
        const double seconds = secondsSince(start_);
        const size_t converted = done_ - failed_;
        std::string line =
            "converted " + std::to_string(converted) + " of " + std::to_string(total_) + " " + unit();
        if (files_ != total_)
            line += " (from " + std::to_string(files_) + (files_ == 1 ? " file)" : " files)");
        char timing[96];
        snprintf(timing, sizeof timing, " in %.2f s", seconds);
        line += timing;
        if (converted > 0) {  // a rate of nothing done says nothing
            snprintf(timing, sizeof timing, " (%.1f %s/s)", double(converted) / std::max(seconds, 1e-6),
                     unit());
            line += timing;
        }
        if (failed_) line += ", " + std::to_string(failed_) + " failed";
        console_.say(line);
    }

    size_t failed() const { return failed_; }

private:
    const char* unit() const { return files_ == total_ ? "files" : "outputs"; }

    Console& console_;
    std::mutex mutex_;
    size_t total_;
    size_t files_;  // the input files the outputs come from
    bool shown_;
    size_t done_ = 0;
    size_t failed_ = 0;
    Clock::time_point start_ = Clock::now();
    Clock::time_point lastDrawn_;
};

// The input files the jobs read.
size_t inputFiles(const std::vector<ConvertJob>& jobs)
{
    std::set<std::vector<std::string>> inputs;
    for (const ConvertJob& job : jobs) inputs.insert(job.inputs);
    return inputs.size();
}

// One job per output: an input of several pages into a type that holds one
// image makes DIR/<stem>-<page>.<ext> for each page. Every input's pages
// are counted here, before anything is written; an input that cannot be
// described gets one job, which fails with the reason.
std::vector<ConvertJob> planJobs(rlimage_context* context, const Options& options)
{
    std::vector<ConvertJob> jobs;
    for (const std::string& in : options.files) {
        const std::string stem = joinPath(options.outDir, stemOf(in));
        const std::string extension = std::string(".") + rlimage_type_extension(options.to);
        rlimage_image* image = nullptr;
        rlimage_info info{};
        bool split = options.page == 0 && !rlimage_type_holds_pages(options.to) &&
                     rlimage_open_path(context, in.c_str(), nullptr, &image, nullptr, 0) == RLIMAGE_OK &&
                     rlimage_describe(image, &info) == RLIMAGE_OK && info.pages > 1;
        rlimage_image_free(image);
        for (int32_t page = 1; split && page <= info.pages; page++) {
            ConvertJob job = jobFor(options, {in}, stem + "-" + std::to_string(page) + extension);
            job.page = page;
            jobs.push_back(job);
        }
        if (!split) jobs.push_back(jobFor(options, {in}, stem + extension));
    }
    return jobs;
}

// Two inputs that would make one output are refused before anything is
// written. (An output can only be another input's name if that input's own
// output is the same name, so this also keeps inputs from being replaced
// while another conversion reads them.)
bool checkNames(Console& console, const std::vector<ConvertJob>& jobs)
{
    std::map<std::string, const ConvertJob*> outputs;
    bool clear = true;
    for (const ConvertJob& job : jobs) {
        auto taken = outputs.emplace(comparablePath(job.out), &job);
        if (!taken.second) {
            console.report(job.inputs[0], "would be written to " + job.out + ", as " +
                                              taken.first->second->inputs[0] + " is");
            clear = false;
        }
    }
    return clear;
}

}  // namespace

size_t jobsAtOnce(const Options& options, size_t jobs)
{
    const size_t wanted = options.jobs > 0 ? size_t(options.jobs) : size_t(rlimage::usableCores());
    return std::max<size_t>(1, std::min(wanted, jobs));
}

int32_t threadsPerJob(const Options& options, size_t jobs)
{
    const size_t cores = options.jobs > 0 ? size_t(options.jobs) : size_t(rlimage::usableCores());
    return int32_t(std::max<size_t>(1, cores / jobsAtOnce(options, jobs)));
}

ConvertJob jobFor(const Options& options, const std::vector<std::string>& inputs, const std::string& out)
{
    return ConvertJob{inputs, out, options.page};
}

bool convertOne(rlimage_context* context, Console& console, const Options& options, const ConvertJob& job)
{
    rlimage_convert_options convert;
    rlimage_convert_options_init(&convert);
    convert.to = options.to;
    convert.threshold = options.threshold;
    convert.dpi_x = options.dpiX;
    convert.dpi_y = options.dpiY;
    convert.page = job.page;
    convert.title = options.title.c_str();
    convert.standard_input = console.in();
    convert.standard_output = console.out();
    std::vector<const char*> inputs;
    for (const std::string& in : job.inputs) inputs.push_back(in.c_str());
    ConsoleReporter reporter(console);
    rlimage_convert_more more;
    rlimage_convert_more_init(&more);
    more.compression = options.jbig2 ? RLIMAGE_COMPRESSION_JBIG2 : RLIMAGE_COMPRESSION_GROUP4;
    more.check = options.check ? 1 : 0;
    if (options.verbose) {
        more.note = [](void* user, const char* file, const char* message) {
            static_cast<Console*>(user)->report(file, message);
        };
        more.user = &console;
    }
    return rlimage_convert_with(context, inputs.data(), inputs.size(), job.out.c_str(), &convert, &more,
                                reporter.get()) == RLIMAGE_OK;
}

int runJobs(Console& console, const Options& options, const std::vector<ConvertJob>& jobs,
            const std::function<bool(size_t index)>& work)
{
    if (!checkNames(console, jobs)) return 1;
    bool shown = options.progress == Progress::Always ||
                 (options.progress == Progress::Auto && rlimage::isTerminal(console.err()));
    BatchProgress progress(console, jobs.size(), inputFiles(jobs), shown);
    std::atomic<size_t> next(0);
    auto worker = [&] {
        for (size_t i = next++; i < jobs.size(); i = next++) {
            progress.fileDone(work(i));
        }
    };
    std::vector<std::thread> threads;
    for (size_t t = 0; t < std::min(jobsAtOnce(options, jobs.size()), jobs.size()); t++)
        threads.emplace_back(worker);
    for (std::thread& thread : threads) thread.join();

    console.progress(std::string());
    if (options.progress != Progress::Never) progress.summarise();
    return progress.failed() ? 1 : 0;
}

int runBatch(rlimage_context* context, Console& console, const Options& options)
{
    std::vector<ConvertJob> jobs = planJobs(context, options);
    if (!checkNames(console, jobs)) return 1;  // before the folder is made
    std::string error;
    if (!rlimage::makeFolder(options.outDir, &error)) {  // one level, as mkdir without -p
        console.report(options.outDir, error);
        return 1;
    }
    return runJobs(console, options, jobs, [&](size_t i) { return convertOne(context, console, options, jobs[i]); });
}
