/*
 * Works out what a file holds from its content, then describes it or opens a reader for it, and
 * picks the writer for a type. describeImage and openImage both begin with detectType, which looks
 * at the first bytes and asks the filter only when these say nothing. The format's own types are
 * then served by the filter and the others through openByType. A failure comes back as false, None
 * or a null pointer, with the reason in *error.
 */
#include "filterhost/Images.h"

#include <stdio.h>

#include "filterhost/Files.h"
#include "filterhost/FilterBridge.h"
#include "filterhost/Messages.h"
#include "filterhost/Pbm.h"
#include "host/Status.h"
#ifdef RLF_NATIVE_EXTRAS
#include "filterhost/Png.h"
#include "filterhost/Tiff.h"
#endif

namespace {

// The PNG signature, the longest pattern magicOf compares, is 8 bytes long.
const size_t MAGIC_BYTES = 8;

// The type of the file at `path`; for the format's types *formatInfo is
// what fltInfo reported. ImageType::None with *error set when it is none.
ImageType detectType(const LoadedFilter& filter, const std::string& path, ImageInfo* formatInfo,
                     std::string* error)
{
    FILE* file = openFile(path, "rb");
    if (!file) {
        *error = "cannot open: " + systemError();
        return ImageType::None;
    }
    uint8_t bytes[MAGIC_BYTES];
    // A shorter file is no error: magicOf gets the count and does not look past it.
    size_t got = fread(bytes, 1, sizeof bytes, file);
    // Both the error flag and its text are taken before fclose, which ends the stream and may
    // change the system's error code.
    bool unreadable = ferror(file) != 0;
    std::string why = unreadable ? systemError() : std::string();
    fclose(file);
    if (got == 0) {
        *error = unreadable ? "cannot read: " + why : "empty file";
        return ImageType::None;
    }
    switch (magicOf(bytes, got)) {
        case Magic::Pbm:
            return ImageType::Pbm;
        case Magic::Png:
            return ImageType::Png;
        case Magic::Tiff:
            return ImageType::Tiff;
        case Magic::OtherNetpbm:
            *error = "a PGM, PPM or PAM image; of netpbm's formats only PBM (P1, P4) is read";
            return ImageType::None;
        case Magic::Unknown:
            break;
    }
    // Fills *formatInfo as well as giving the status, so for the format's types the callers need
    // no second look at the file.
    int32_t status = describeWithFilter(filter, path, formatInfo);
    if (status == STATUS_OK) return formatInfo->type;
    *error = "not PBM, PNG or TIFF, and the filter says: " + statusText(status);
    return ImageType::None;
}

std::unique_ptr<RowReader> openByType(ImageType type, const std::string& path, int threshold,
                                      std::string* error)
{
    // Has to come first: in a build without RLF_NATIVE_EXTRAS a PNG or TIFF would otherwise run on
    // to the PBM reader at the end.
    if (!typeAvailable(type)) {
        *error = std::string("a ") + typeName(type) + " image; this build of filterhost has no " +
                 typeName(type) + " support";
        return nullptr;
    }
#ifdef RLF_NATIVE_EXTRAS
    if (type == ImageType::Png) return openPngReader(path, threshold, error);
    if (type == ImageType::Tiff) return openTiffReader(path, threshold, error);
#endif
    (void)threshold;
    return openPbmReader(path, error);
}

}  // namespace

bool describeImage(const LoadedFilter& filter, const std::string& path, ImageInfo* info, std::string* error)
{
    ImageType type = detectType(filter, path, info, error);
    if (type == ImageType::None) return false;
    // detectType was given info itself, so for these types it is already filled in.
    if (isFormatType(type)) return true;
    // No rows are read here, so no threshold is needed.
    std::unique_ptr<RowReader> reader = openByType(type, path, -1, error);
    // Copied out, because the reader is destroyed on return.
    if (reader) *info = reader->info();
    return reader != nullptr;
}

std::unique_ptr<RowReader> openImage(const LoadedFilter& filter, const std::string& path, int threshold,
                                     std::string* error)
{
    ImageInfo formatInfo;
    ImageType type = detectType(filter, path, &formatInfo, error);
    if (type == ImageType::None) return nullptr;
    if (isFormatType(type)) {
        *error = sizeProblem(formatInfo.width, formatInfo.height);
        // The size is judged before the reader is made, and an empty text means it was accepted.
        return error->empty() ? openFilterReader(filter, path, formatInfo) : nullptr;
    }
    std::unique_ptr<RowReader> reader = openByType(type, path, threshold, error);
    if (!reader) return nullptr;
    *error = sizeProblem(reader->info().width, reader->info().height);
    // The move is needed: the conditional makes a new unique_ptr, and one cannot be copied from a
    // named variable.
    return error->empty() ? std::move(reader) : nullptr;
}

std::unique_ptr<RowWriter> makeWriter(const LoadedFilter& filter, ImageType type)
{
#ifdef RLF_NATIVE_EXTRAS
    if (type == ImageType::Png) return makePngWriter();
#endif
    if (type == ImageType::Pbm) return makePbmWriter();
    // Every type not picked out above goes to the filter, so a type with a writer of its own needs
    // a line before this one.
    return makeFilterWriter(filter, type);
}
