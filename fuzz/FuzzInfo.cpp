// fltInfo on arbitrary bytes.
//
// The input is the whole file. fltInfo must answer 1, -7 or -9; on success
// it fills only the fields it names, with the header's size, a format of
// its own and a terminated compression name; on failure it writes nothing.
// The record sits in a block of its own size, so a write past it is caught.
#include <string.h>

#include <memory>

#include "fuzz/FuzzSupport.h"
#include "host/Services.h"
#include "host/Status.h"
#include "refhost/RefCallbacks.h"
#include "refhost/kernel/KernelInspect.h"

namespace {

const uint8_t UNTOUCHED = 0xA5;

// The bytes of the record fltInfo must leave alone.
bool reservedUntouched(const FileInfoRecord& info)
{
    auto untouched = [](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; i++) {
            if (p[i] != UNTOUCHED) return false;
        }
        return true;
    };
    return untouched(info.reserved0, sizeof info.reserved0) &&
           untouched(info.reserved8, sizeof info.reserved8) &&
           untouched(info.reserved1044, sizeof info.reserved1044) &&
           untouched(info.reserved1100, sizeof info.reserved1100);
}

bool wholeRecordUntouched(const FileInfoRecord& info)
{
    const uint8_t* p = reinterpret_cast<const uint8_t*>(&info);
    for (size_t i = 0; i < sizeof info; i++) {
        if (p[i] != UNTOUCHED) return false;
    }
    return true;
}

uint32_t u32At(const uint8_t* data, size_t at)
{
    return uint32_t(data[at]) | uint32_t(data[at + 1]) << 8 | uint32_t(data[at + 2]) << 16 |
           uint32_t(data[at + 3]) << 24;
}

void checkFilled(const FileInfoRecord& info, const uint8_t* data, size_t size)
{
    fuzzCheck(size >= 536, "fltInfo accepted a file shorter than the header read");
    fuzzCheck(reservedUntouched(info), "fltInfo wrote bytes it does not own");
    fuzzCheck(info.formatId == FORMAT_ID_RUN_LENGTH || info.formatId == FORMAT_ID_GROUP4,
              "an unknown format id");
    fuzzCheck(info.width == u32At(data, 184) && info.height == u32At(data, 188), "a size not the header's");
    fuzzCheck(info.bitsPerPixel == 1, "bits per pixel other than 1");
    bool terminated = false;
    for (int i = 0; i < COMPRESSION_NAME_CHARS; i++) terminated = terminated || info.compressionName[i] == 0;
    fuzzCheck(terminated, "an unterminated compression name");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const std::u16string name = scratchFile("info.rl");
    writeScratchFile(name, data, size);
    kernelReset();
    std::unique_ptr<FileInfoRecord> info(new FileInfoRecord);
    memset(info.get(), UNTOUCHED, sizeof *info);
    FilterInfoRequest request =
        refInfoRequest(hostOpen(name.c_str(), HOST_OPEN_READ, HOST_PERMIT_READ), info.get());
    int32_t status = fuzzFilter().info(&request);
    hostClose(request.fileHandle);
    if (status == STATUS_OK) {
        checkFilled(*info, data, size);
    } else {
        fuzzCheck(status == STATUS_READ_FAILED || status == STATUS_BAD_FORMAT,
                  "an unexpected fltInfo status");
        fuzzCheck(wholeRecordUntouched(*info), "a failed fltInfo wrote to the record");
    }
    checkKernelClean();
    return 0;
}
