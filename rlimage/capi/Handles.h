// What the C API's opaque handles hold, and the helpers every entry shares.
// Nothing here is seen outside the library.
#ifndef RLIMAGE_CAPI_HANDLES_H
#define RLIMAGE_CAPI_HANDLES_H

#include <stdint.h>
#include <string.h>

#include <memory>
#include <string>
#include <vector>

#include "refhost/loader/FilterLoader.h"
#include "rlimage/RowIo.h"
#include "rlimage/files/Output.h"
#include "rlimage/files/TempFile.h"
#include "rlimage/include/rlimage.h"
#include "rlimage/raster/AreaAverage.h"

struct rlimage_context {
    LoadedFilter filter;
    std::string path;
    std::string version;  // of the filter, where it has one
    int32_t threads = 0;  // a job's own threads; 0: every usable core
};

struct rlimage_image {
    enum class Form { None, Packed, Grey, Scaled };

    rlimage_context* context = nullptr;
    std::string name;   // what messages call the input
    rlimage::TempFile spool;     // inputs from memory or a stream, and paths that are not regular files
    std::string path;   // what is read
    rlimage::ImageInfo info;
    int32_t page = 0;
    int32_t threshold = -1;
    std::unique_ptr<rlimage::RowReader> reader;  // opened for the first row
    Form form = Form::None;
    int32_t rowsRead = 0;
    std::vector<uint8_t> packed;  // one input row and the averager's slack
    std::unique_ptr<rlimage::AreaAverager> averager;
    int32_t scaledWidth = 0, scaledHeight = 0, scaledRows = 0;
    rlimage_status failed = RLIMAGE_OK;  // sticky
    std::string message;
};

struct rlimage_writer {
    rlimage_context* context = nullptr;
    std::string path;
    rlimage::ImageType type = rlimage::ImageType::None;
    std::unique_ptr<rlimage::OutputTarget> target;
    std::unique_ptr<rlimage::RowWriter> writer;
    rlimage::ImageInfo page;
    int32_t pageIndex = 0;
    int32_t pages = 0;
    int32_t rowsWritten = 0;
    bool finished = false;
    rlimage_status failed = RLIMAGE_OK;
    std::string message;
};

namespace rlimage {

// The folder this library was loaded from (absolute), found as it was loaded.
const std::string& libraryFolder();

// A C caller may put any int in an rlimage_type; in C++ a value beyond the
// enumerators' range is undefined behaviour, so the int is copied out unread.
inline int typeNumber(const rlimage_type& type)
{
    int number = 0;
    static_assert(sizeof number == sizeof type, "rlimage_type is an int");
    memcpy(&number, &type, sizeof number);
    return number;
}

// The same for an rlimage_compression.
inline int compressionNumber(const rlimage_compression& compression)
{
    int number = 0;
    static_assert(sizeof number == sizeof compression, "rlimage_compression is an int");
    memcpy(&number, &compression, sizeof number);
    return number;
}

// The core's type of a C API type, None for any number that names none.
inline ImageType coreType(const rlimage_type& type)
{
    const int number = typeNumber(type);
    return number >= RLIMAGE_TYPE_NONE && number <= RLIMAGE_TYPE_JBIG2 ? ImageType(number) : ImageType::None;
}

// A caller's resolution: 0 (none) for anything but a finite positive number.
inline double resolution(double dpi)
{
    return dpi > 0 && dpi < 1e9 ? dpi : 0;
}

// Copies `text` into a caller's buffer (cut to fit, always terminated).
void copyMessage(const std::string& text, char* message, size_t size);

// Runs `body`, turning an allocation failure (or any other exception a
// library call throws) into a status: nothing unwinds through the C API.
template <typename Body>
rlimage_status guarded(Body body)
{
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return RLIMAGE_NO_MEMORY;
    } catch (...) {
        return RLIMAGE_BAD_REQUEST;
    }
}

}  // namespace rlimage

#endif
