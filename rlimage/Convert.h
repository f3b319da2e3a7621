// One conversion, from one input or several to an output of a given type.
// The output appears under its name only once it is complete (Output.h), so
// a failure never leaves a partial file and never touches an existing one.
//
// Pages: every page of every input goes, in order, into one output of a
// type that holds several (pdf, tiff, pbm); into the others an input of
// several pages is refused unless one page is chosen or OUT holds a page
// number (%d, %03d; %% is a per cent sign), which writes one file per page,
// numbered from 1. A chosen page is that page of each input. Into PDF and
// TIFF, Group 4 data go as they stand where the page holds them in one piece
// (Document.h); every other page is read as rows.
#ifndef RLFILTER_CLI_CONVERT_H
#define RLFILTER_CLI_CONVERT_H

#include <stdint.h>

#include <string>
#include <vector>

#include "filterhost/Args.h"
#include "filterhost/ImageTypes.h"
#include "filterhost/Messages.h"
#include "refhost/loader/FilterLoader.h"

struct ConvertJob {
    std::vector<std::string> inputs;  // "-": standard input
    std::string out;                  // "-": standard output
    ImageType to = ImageType::None;
    int threshold = -1;
    uint32_t dpiX = 0, dpiY = 0;  // 0: the input's resolution
    int32_t page = 0;             // from 1; 0: every page
    std::string title;            // PDF: empty gives the first input's name
};

ConvertJob jobFor(const Options& options, const std::vector<std::string>& inputs, const std::string& out);

// Which file a conversion failed on, and why.
struct Problem {
    std::string file;
    std::string message;
};

// False with *problem set. Warnings (a damaged tag, a resolution the output
// cannot hold) go to the console as they come.
bool convertFile(const LoadedFilter& filter, Console& console, const ConvertJob& job, Problem* problem);

// True when `name` holds one page number (%d, or with a width: %3d, %03d).
// False when it holds none: '%' that starts no directive is then an
// ordinary character. *error is set when a name with a page number also
// holds another directive or a second number.
bool pagePattern(const std::string& name, std::string* error);
// The name with the page number in place and %% as %.
std::string pageFileName(const std::string& pattern, int32_t page);

#endif
