// filterhost's own readers on arbitrary bytes: type detection (the magic,
// else the filter's fltInfo) and the netpbm reader (PBM, PGM, PPM, PAM, in
// several images), as `filterhost info` and `convert` use them.
//
// Describing must agree with the magic and give a page count of at least 1;
// a page that opens must read row by row to its end or fail with a reason,
// with every bit past the width zero and no byte written past the row. The
// kernel must be clean after (fltInfo ran through it).
#include <string.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "rlimage/Images.h"
#include "fuzz/FuzzControls.h"
#include "fuzz/FuzzSupport.h"
#include "refhost/kernel/KernelInspect.h"

using namespace rlimage;

namespace {

const uint8_t GUARD = 0xA5;

void readPage(const std::string& path, int32_t page, int threshold)
{
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    std::unique_ptr<RowReader> reader = openImage(fuzzFilter(), path, page, threshold, &error, &status);
    if (!reader) {
        fuzzCheck(!error.empty(), "a page that did not open, with no reason");
        return;
    }
    const ImageInfo& info = reader->info();
    fuzzCheck(info.page == page && info.width >= 0 && info.height >= 0, "a page not as asked");
    size_t rowBytes = rowBytesOf(info.width);
    std::vector<uint8_t> row(rowBytes + 1);
    int32_t rows = boundedHeight(uint8_t(std::min(info.height, 255)), info.width, CONTROL_MAX_PIXELS);
    for (int32_t y = 0; y < rows; y++) {
        memset(row.data(), GUARD, row.size());
        if (!reader->readRow(row.data())) {
            fuzzCheck(!reader->error().empty(), "a row that failed, with no reason");
            return;
        }
        fuzzCheck(row[rowBytes] == GUARD, "a row written past its end");
        if (info.width % 8 != 0) {
            fuzzCheck((row[rowBytes - 1] & (0xFF >> (info.width % 8))) == 0, "bits past the width not zero");
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t size)
{
    SplitInput in = splitControls(input, size, NETPBM_CONTROLS);
    static const std::u16string name = scratchFile("reader.img");
    static const std::string path = std::filesystem::path(name).u8string();
    writeScratchFile(name, in.data, in.dataSize);
    kernelReset();
    ImageInfo info;
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    bool described = describeImage(fuzzFilter(), path, &info, &error, &status);
    bool netpbm = in.dataSize >= 2 && magicOf(in.data, in.dataSize) == Magic::Netpbm;
    fuzzCheck(described || !error.empty(), "a file not described, with no reason");
    fuzzCheck(!described || info.pages >= 1, "a page count below 1");
    fuzzCheck(!described || !netpbm || info.type == ImageType::Pbm,
              "netpbm's magic, described as another type");
    int threshold = in.controls[NC_THRESHOLD] == 0 ? -1 : int(in.controls[NC_THRESHOLD]) - 1;
    if (described && netpbm) readPage(path, int32_t(in.controls[NC_PAGE] % uint32_t(info.pages)), threshold);
    checkKernelClean();
    return 0;
}
