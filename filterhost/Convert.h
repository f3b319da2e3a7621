// One conversion, from an input file to an output file of a given type. The
// output appears under its name only once it is complete (Output.h), so a
// failure never leaves a partial file and never touches an existing one.
#ifndef RLFILTER_CLI_CONVERT_H
#define RLFILTER_CLI_CONVERT_H

#include <string>

#include "filterhost/ImageTypes.h"
#include "filterhost/Messages.h"
#include "refhost/loader/FilterLoader.h"

struct ConvertJob {
    std::string in;   // "-": standard input
    std::string out;  // "-": standard output
    ImageType to = ImageType::None;
    int threshold = -1;
};

// Which file a conversion failed on, and why.
struct Problem {
    std::string file;
    std::string message;
};

// False with *problem set.
bool convertFile(const LoadedFilter& filter, Console& console, const ConvertJob& job, Problem* problem);

#endif
