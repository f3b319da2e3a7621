// The memory a 256 x 256 scaled read of a one-gigapixel page takes through
// the C API: the figure rlimage.h promises follows the requested width, not
// the image's area (it should stay under 16 MB).
//
//   scale_memory [SIDE [TYPE...]]   (default 32768, rl rl-g4 pbm)
//
// For each type a mostly white SIDE x SIDE page is written into a temporary
// folder by one child process; a second child opens it, calls rlimage_scale
// and rlimage_read_scaled for every row, and prints its own peak resident
// size (getrusage's ru_maxrss). Separate processes, so that neither the
// writing nor another type's reading counts in a figure.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "rlimage.h"

namespace {

const int32_t SCALED = 256;
const double LIMIT_MB = 16;

double peakMegabytes()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024;  // kilobytes on Linux
}

// A line every 1024 rows and every 4096 columns on white: a drawing's sparse black.
int writePage(const std::string& path, rlimage_type type, int32_t side)
{
    rlimage_context* context = nullptr;
    if (rlimage_context_new(nullptr, &context, nullptr, 0) != RLIMAGE_OK) return 1;
    const size_t bytes = (size_t(side) + 7) / 8;
    std::vector<uint8_t> sparse(bytes, 0), line(bytes, 0xFF);
    for (size_t x = 0; x < bytes; x += 512) sparse[x] = 0x80;
    rlimage_page page{side, side, 300, 300};
    rlimage_writer_options options{type, 1, nullptr};
    rlimage_writer* writer = nullptr;
    rlimage_status status = rlimage_writer_new(context, path.c_str(), &options, &page, &writer, nullptr, 0);
    for (int32_t y = 0; status == RLIMAGE_OK && y < side; y++) {
        status = rlimage_write_row(writer, (y % 1024 == 0 ? line : sparse).data(), bytes);
    }
    if (status == RLIMAGE_OK) status = rlimage_writer_finish(writer);
    if (status != RLIMAGE_OK) fprintf(stderr, "scale_memory: %s\n", rlimage_writer_message(writer));
    rlimage_writer_free(writer);
    rlimage_context_free(context);
    return status == RLIMAGE_OK ? 0 : 1;
}

int readScaled(const std::string& path, const char* typeName)
{
    rlimage_context* context = nullptr;
    if (rlimage_context_new(nullptr, &context, nullptr, 0) != RLIMAGE_OK) return 1;
    const double loaded = peakMegabytes();
    rlimage_image* image = nullptr;
    char message[512] = "";
    rlimage_status status = rlimage_open_path(context, path.c_str(), nullptr, &image, message, sizeof message);
    rlimage_info info{};
    if (status == RLIMAGE_OK) status = rlimage_describe(image, &info);
    if (status == RLIMAGE_OK) status = rlimage_scale(image, SCALED, SCALED);
    std::vector<uint8_t> row(SCALED);
    for (int32_t y = 0; status == RLIMAGE_OK && y < SCALED; y++) {
        status = rlimage_read_scaled(image, row.data(), row.size());
    }
    if (status != RLIMAGE_OK) {
        fprintf(stderr, "scale_memory: %s\n", image ? rlimage_image_message(image) : message);
    } else {
        const double peak = peakMegabytes();
        printf("%-6s %d x %d to %d x %d: peak RSS %.1f MB (%.1f MB once the filter is loaded)%s\n", typeName,
               int(info.width), int(info.height), int(SCALED), int(SCALED), peak, loaded,
               peak < LIMIT_MB ? "" : "  OVER THE 16 MB LIMIT");
    }
    rlimage_image_free(image);
    rlimage_context_free(context);
    return status == RLIMAGE_OK ? 0 : 1;
}

// Runs `body` in a child process; its exit status.
template <typename Body>
int inChild(Body body)
{
    fflush(stdout);
    pid_t child = fork();
    if (child < 0) return 1;
    if (child == 0) {
        int status = body();
        fflush(stdout);
        _exit(status);
    }
    int status = 0;
    if (waitpid(child, &status, 0) != child) return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    const int32_t side = argc > 1 ? int32_t(atol(argv[1])) : 32768;
    std::vector<std::string> types;
    for (int i = 2; i < argc; i++) types.push_back(argv[i]);
    if (types.empty()) types = {"rl", "rl-g4", "pbm"};
    const char* tmp = getenv("TMPDIR");
    std::string folder = std::string(tmp && *tmp ? tmp : "/tmp") + "/scale-memory-XXXXXX";
    if (side < SCALED || !mkdtemp(&folder[0])) {
        fprintf(stderr, "usage: scale_memory [SIDE (at least %d) [TYPE...]]\n", int(SCALED));
        return 2;
    }
    int failures = 0;
    for (const std::string& name : types) {
        const rlimage_type type = rlimage_type_from_name(name.c_str());
        const std::string path = folder + "/page." + rlimage_type_extension(type);
        if (type == RLIMAGE_TYPE_NONE || !rlimage_type_available(type)) {
            fprintf(stderr, "scale_memory: no type %s here\n", name.c_str());
            failures++;
            continue;
        }
        int failed = inChild([&] { return writePage(path, type, side); });
        if (!failed) failed = inChild([&] { return readScaled(path, name.c_str()); });
        failures += failed != 0;
        remove(path.c_str());
    }
    rmdir(folder.c_str());
    return failures == 0 ? 0 : 1;
}
