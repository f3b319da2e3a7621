// Where the library's own files are: the filter and the viewer's files are
// found from the folder of the module the core is linked into (librlimage
// itself, or a test program that links the core), never from the program's
// folder or the working directory.
//
//   Linux, installed   <libdir>/librlimage.so.1, <libdir>/rlfilter/librlfilter.so,
//                      <datadir>/filterhost/openseadragon/
//   Linux, build tree  lib/librlimage.so.1, lib/librlfilter.so, share/filterhost/openseadragon/
//   Windows            one folder: rlimage.dll, rlfilter.dll, hostkernel.dll, hostfax.dll
#ifndef RLIMAGE_FILES_LAYOUT_H
#define RLIMAGE_FILES_LAYOUT_H

#include <string>

namespace rlimage {

// Absolute, resolved once when the module is loaded; "" when the system cannot say.
const std::string& libraryFolder();
// The filter a context loads when it is given none.
const std::string& defaultFilterPath();
// share/filterhost/openseadragon as the install layout places it from libraryFolder().
std::string viewerFilesDirectory();

}  // namespace rlimage

#endif
