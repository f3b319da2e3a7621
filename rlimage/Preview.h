// filterhost preview: a small grey picture of a bilevel image in which every
// line still shows (AreaAverage.h), PNG or PGM by the output's extension,
// made in one pass over the input's rows. Written to a temporary file and
// moved into place when complete, as conversions are.
#ifndef RLIMAGE_PREVIEW_H
#define RLIMAGE_PREVIEW_H

#include <string>

#include "rlimage/Convert.h"
#include "rlimage/Report.h"
#include "refhost/loader/FilterLoader.h"

namespace rlimage {

enum { PREVIEW_SIZE_DEFAULT = RLIMAGE_PREVIEW_SIZE_DEFAULT, PREVIEW_SIZE_MAX = RLIMAGE_PREVIEW_SIZE_MAX };

struct PreviewJob {
    std::string in;   // "-": standard input
    std::string out;  // "-": standard output (then PGM unless the build has PNG)
    int size = PREVIEW_SIZE_DEFAULT;
    int threshold = -1;
    int32_t page = 0;  // from 0
};

// "png" or "pgm" for an output name, "" when its extension is neither or
// this build cannot write it. Standard output gets the build's first choice.
std::string previewExtension(const std::string& out);

// False with *problem set.
bool makePreview(const LoadedFilter& filter, Reporter& reporter, const PreviewJob& job, Problem* problem);

}  // namespace rlimage

#endif
