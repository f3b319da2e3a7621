/*
 * Prints what each input holds, as one line or as a block of fields. For each file describeFile
 * supplies an ImageInfo, going through a temporary copy where the input needs one, and the print
 * functions turn it into text. A file that fails is reported and the loop goes on, so one bad
 * input costs only the exit status.
 */
#include "filterhost/Info.h"

#include "filterhost/Files.h"
#include "filterhost/Images.h"
#include "filterhost/TempFile.h"

namespace {

std::string resolutionText(const ImageInfo& info)
{
    // One missing value is enough to drop both here, whereas printFields shows each direction by
    // itself.
    if (info.dpiX == 0 || info.dpiY == 0) return "resolution not given";
    if (info.dpiX == info.dpiY) return std::to_string(info.dpiX) + " dpi";
    // For example, 204 and 196 give "204 x 196 dpi", while 300 and 300 give "300 dpi" above.
    return std::to_string(info.dpiX) + " x " + std::to_string(info.dpiY) + " dpi";
}

std::string dpiText(uint32_t dpi)
{
    return dpi ? std::to_string(dpi) + " dpi" : "not given";
}

std::string typeText(const ImageInfo& info)
{
    std::string name = typeName(info.type);
    // One bit a pixel goes unmentioned; anything else is added in brackets, so pixels of "8-bit"
    // in a PNG gives "png (8-bit)".
    return info.pixels == "1-bit" ? name : name + " (" + info.pixels + ")";
}

// A file of several pages is described by its first, and says how many there are.
std::string pagesText(const ImageInfo& info)
{
    // The text brings its own comma, so a single page adds nothing to the line.
    return info.pages > 1 ? ", " + std::to_string(info.pages) + " pages (the first shown)" : std::string();
}

void printLine(FILE* out, const std::string& file, const ImageInfo& info)
{
    fprintf(out, "%s: %s, %d x %d, %s, %s%s\n", file.c_str(), typeText(info).c_str(), int(info.width),
            int(info.height), resolutionText(info).c_str(), info.compression.c_str(),
            pagesText(info).c_str());
}

void printFields(FILE* out, const std::string& file, const ImageInfo& info)
{
    fprintf(out, "file: %s\ntype: %s\npages: %d\nwidth: %d\nheight: %d\npixels: %s\n", file.c_str(),
            typeName(info.type), int(info.pages), int(info.width), int(info.height), info.pixels.c_str());
    fprintf(out, "resolution x: %s\nresolution y: %s\ncompression: %s\n", dpiText(info.dpiX).c_str(),
            dpiText(info.dpiY).c_str(), info.compression.c_str());
    // These values belong to the format's own types, which the filter itself described.
    if (isFormatType(info.type)) {
        fprintf(out, "format id: %d\nbits per pixel: %u\nimage size: %u bytes\n", int(info.formatId),
                unsigned(info.bitsPerPixel), unsigned(info.imageSize));
    }
}

bool describeFile(const LoadedFilter& filter, Console& console, const std::string& file, ImageInfo* info,
                  std::string* error)
{
    // Must live until describeImage returns, since that reads the copy by its path.
    TempFile spooled;
    if (needsSpool(file) && !spoolInput(file, console.in(), &spooled, error)) return false;
    // Only the reading uses the temporary path; messages and output keep the name the user gave.
    return describeImage(filter, spooled.isOpen() ? spooled.path() : file, info, error);
}

}  // namespace

int runInfo(const LoadedFilter& filter, Console& console, const Options& options)
{
    int status = 0;
    for (size_t i = 0; i < options.files.size(); i++) {
        const std::string& file = options.files[i];
        // Declared inside the loop so that nothing from one file shows up in the next.
        ImageInfo info;
        std::string error;
        if (!describeFile(filter, console, file, &info, &error)) {
            console.report(file, error);
            status = 1;
            continue;
        }
        // Goes by position, not by what was printed: the second file gets the blank line even if
        // the first one failed.
        if (options.verbose && i > 0) fprintf(console.out(), "\n");
        options.verbose ? printFields(console.out(), file, info) : printLine(console.out(), file, info);
    }
    // The result is not looked at here, because a failed flush sets the stream's error flag and
    // checkOutput tests that.
    fflush(console.out());
    return status;
}
