/*
 * Prints what each file on the command line holds, either as one line or as a block of fields.
 * runInfo takes the files in order: openFile gets an image handle from a path or from standard
 * input, rlimage_describe fills an rlimage_info, and one of the two printers turns that into text
 * with the small helpers above them. Descriptions go to the console's output and failures to its
 * error stream, so a file that cannot be opened does not stop the rest.
 */
#include "filterhost/Info.h"

#include <string>

namespace {

std::string resolutionLine(const rlimage_info& info)
{
    // One missing axis is enough to drop both here, while printFields judges each axis by itself.
    if (info.dpi_x == 0 || info.dpi_y == 0) return "resolution not given";
    if (info.dpi_x == info.dpi_y) return resolutionText(info.dpi_x) + " dpi";
    return resolutionText(info.dpi_x) + " x " + resolutionText(info.dpi_y) + " dpi";
}

std::string dpiText(double dpi)
{
    return dpi > 0 ? resolutionText(dpi) + " dpi" : "not given";
}

std::string typeText(const rlimage_info& info)
{
    std::string name = rlimage_type_name(info.type);
    // The name alone stands for 1-bit pixels; any other layout follows it in brackets.
    return std::string(info.pixels) == "1-bit" ? name : name + " (" + info.pixels + ")";
}

// A file of several pages is described by its first, and says how many there are.
std::string pagesText(const rlimage_info& info)
{
    return info.pages > 1 ? ", " + std::to_string(info.pages) + " pages (the first shown)" : std::string();
}

void printLine(FILE* out, const std::string& file, const rlimage_info& info)
{
    fprintf(out, "%s: %s, %d x %d, %s, %s%s\n", file.c_str(), typeText(info).c_str(), int(info.width),
            int(info.height), resolutionLine(info).c_str(), info.compression,
            pagesText(info).c_str());
}

void printFields(FILE* out, const std::string& file, const rlimage_info& info)
{
    fprintf(out, "file: %s\ntype: %s\npages: %d\nwidth: %d\nheight: %d\npixels: %s\n", file.c_str(),
            rlimage_type_name(info.type), int(info.pages), int(info.width), int(info.height), info.pixels);
    fprintf(out, "resolution x: %s\nresolution y: %s\ncompression: %s\n", dpiText(info.dpi_x).c_str(),
            dpiText(info.dpi_y).c_str(), info.compression);
    // These fields are printed for the format's own two types and left out for the others.
    if (info.type == RLIMAGE_TYPE_RL || info.type == RLIMAGE_TYPE_RL_G4) {
        fprintf(out, "format id: %d\nbits per pixel: %u\nimage size: %u bytes\n", int(info.format_id),
                unsigned(info.bits_per_pixel), unsigned(info.image_size));
    }
}

// Standard input and other streams come through the library's stream input.
rlimage_status openFile(rlimage_context* context, Console& console, const std::string& file, rlimage_image** image,
                        char* why, size_t size)
{
    if (file != "-") return rlimage_open_path(context, file.c_str(), nullptr, image, why, size);
    rlimage_stream stream{console.in(), [](void* user, void* buffer, size_t wanted) -> int64_t {
                              FILE* in = static_cast<FILE*>(user);
                              size_t got = fread(buffer, 1, wanted, in);
                              // A short count is passed on as it is. If an error strikes after
                              // some bytes, those are delivered first and the next empty read
                              // returns -1; an empty read without an error returns 0, the end of
                              // the data.
                              return got == 0 && ferror(in) ? -1 : int64_t(got);
                          }};
    return rlimage_open_stream(context, &stream, "-", nullptr, image, why, size);
}

}  // namespace

int runInfo(rlimage_context* context, Console& console, const Options& options)
{
    int status = 0;
    for (size_t i = 0; i < options.files.size(); i++) {
        const std::string& file = options.files[i];
        rlimage_image* image = nullptr;
        char why[4096];
        if (openFile(context, console, file, &image, why, sizeof why) != RLIMAGE_OK) {
            // The library's words name the file first, as the console does.
            const std::string prefix = file + ": ";
            std::string message = why;
            // report puts the file name in front itself, so "a.tif: damaged" is cut to "damaged"
            // here, or the name would appear twice. A message without that prefix is kept whole.
            console.report(file, message.compare(0, prefix.size(), prefix) == 0 ? message.substr(prefix.size()) : message);
            status = 1;
            continue;
        }
        rlimage_info info;
        rlimage_describe(image, &info);
        if (options.verbose && i > 0) fprintf(console.out(), "\n");
        options.verbose ? printFields(console.out(), file, info) : printLine(console.out(), file, info);
        rlimage_image_free(image);
    }
    fflush(console.out());
    return status;
}
