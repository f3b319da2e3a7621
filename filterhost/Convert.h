// One conversion, from an input file to an output file of a given type. The
// output is written to a temporary file beside the target and renamed into
// place only once it is complete, so a failure never leaves a partial file
// under the target's name and never touches an existing one.
#ifndef RLFILTER_CLI_CONVERT_H
#define RLFILTER_CLI_CONVERT_H

#include <string>

#include "filterhost/ImageTypes.h"
#include "filterhost/Messages.h"
#include "filterhost/RowIo.h"
#include "refhost/loader/FilterLoader.h"

struct ConvertJob {
    std::string in;   // "-": standard input
    std::string out;  // "-": standard output
    ImageType to = ImageType::None;
    int threshold = -1;
    std::string title;            // PDF only
    uint32_t dpiX = 0, dpiY = 0;  // set: the output's resolution, whatever the input says
};

// Which file a conversion failed on, and why.
struct Problem {
    std::string file;
    std::string message;
};

// Why an image that is not bilevel was refused.
std::string notBilevel(const ImageInfo& info);

// False with *problem set. Documents (PDF, TIFF) go through convertDocument.
bool convertFile(const LoadedFilter& filter, Console& console, const ConvertJob& job, Problem* problem);

#endif
