// filterhost tiles: a Deep Zoom pyramid of an image (Pyramid.h) and a page
// that shows it zoomable in a browser, opened straight from the file system:
//   DIR/<stem>.dzi                      the pyramid's description
//   DIR/<stem>_files/<level>/<col>_<row>.png
//   DIR/<stem>.html                     the viewer, the tile source written into it
//   DIR/openseadragon/                  the viewer's script, images and licence
// The tile folder is built under a temporary name and moved into place when
// complete, and the two small files are written as conversions are, so a
// failure leaves DIR as it was. For several inputs, DIR/index.html lists
// them, each with a small grey picture (the pyramid's largest one-tile level)
// linking to its viewer.
#ifndef RLIMAGE_TILES_H
#define RLIMAGE_TILES_H

#include <string>
#include <vector>

#include "rlimage/Convert.h"
#include "rlimage/Report.h"
#include "refhost/loader/FilterLoader.h"

namespace rlimage {

struct TilesJob {
    std::string in;
    std::string dir;
    int threshold = -1;
    int32_t page = 0;  // from 0
};

// What index.html shows of one pyramid.
struct TiledImage {
    std::string in;
    int32_t width = 0, height = 0;
};

// Creates dir when missing (not its parents) and copies the viewer's files into it.
bool prepareTilesFolder(const std::string& dir, std::string* error);

// The pyramid, the .dzi and the page of one input; *made says its size.
bool makeTiles(const LoadedFilter& filter, Reporter& reporter, const TilesJob& job, TiledImage* made,
               Problem* problem);

// dir/index.html for the images made (those with width 0 failed and are left out).
bool writeTilesIndex(const std::string& dir, const std::vector<TiledImage>& images, std::string* error);

// The texts written, for the tests.
std::string dziText(int32_t width, int32_t height);
std::string viewerPage(const std::string& stem, int32_t width, int32_t height);

}  // namespace rlimage

#endif
