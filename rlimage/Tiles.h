// filterhost tiles: a Deep Zoom pyramid of an image (Pyramid.h) and a page
// that shows it zoomable in a browser, opened straight from the file system:
//   DIR/<name>.dzi                      the pyramid's description
//   DIR/<name>_files/<level>/<col>_<row>.png
//   DIR/<name>.html                     the viewer, the tile source written into it
//   DIR/openseadragon/                  the viewer's script, images and licence
// <name> is the input's stem unless the caller names the pyramid. Nothing
// is put into DIR until the input has been read whole: DIR is made when
// missing only once the page has been opened (and removed again by a
// failure), the tile folder is built under a temporary name
// (.<name>_files.tmp), the viewer's files are copied into a temporary
// folder of their own unless DIR holds them as installed already, the two
// small files are written as conversions' outputs are; then each is moved
// into place. A failure or a signal leaves DIR as it was (TempFile.h).
//
// Pixels that are not square are made square at the larger resolution
// (AreaAverage.h's squarePixels), so the pyramid has the page's shape.
// Pages follow convert's rule, with DIR as the output's name: one page
// chosen, or every page of an input of several with %d in DIR (a folder
// per page). For several inputs, DIR/index.html lists the pyramids, each
// with a small grey picture (the pyramid's largest one-tile level) linking
// to its viewer.
#ifndef RLIMAGE_TILES_H
#define RLIMAGE_TILES_H

#include <string>
#include <vector>

#include "refhost/loader/FilterLoader.h"
#include "rlimage/Convert.h"
#include "rlimage/Preview.h"
#include "rlimage/Report.h"

namespace rlimage {

struct TilesJob {
    std::string in;
    std::string dir;
    int threshold = -1;
    int32_t page = EVERY_PAGE;  // from 0
    std::string name;           // the pyramid's name; empty: the input's stem
    MadeCallback made;          // may be empty
    int threads = 1;            // tiles encoded at once (TileWorkers.h)
};

// What index.html shows of one pyramid.
struct TiledImage {
    std::string in;
    std::string name;  // empty: the input's stem
    int32_t page = 0;  // from 0, shown when the input has more than one
    int32_t pages = 1;
    int32_t width = 0, height = 0;
};

// Makes dir when missing (one level, not its parents) and checks that the
// viewer's files are installed. Nothing is written into dir.
bool prepareTilesFolder(const std::string& dir, std::string* error);

// The pyramids, the .dzi files and the pages of one input; job.made hears of each.
bool makeTiles(const LoadedFilter& filter, Reporter& reporter, const TilesJob& job, Problem* problem);

// dir/index.html for the images made (those with width 0 failed and are left out).
bool writeTilesIndex(const std::string& dir, const std::vector<TiledImage>& images, std::string* error);

// The texts written, for the tests.
std::string dziText(int32_t width, int32_t height);
std::string viewerPage(const std::string& stem, int32_t width, int32_t height);

}  // namespace rlimage

#endif
