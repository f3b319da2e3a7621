#include "rlimage/formats/PagesAhead.h"

#include "rlimage/Images.h"
#include "rlimage/files/Files.h"
#include "rlimage/formats/PdfDocument.h"

namespace rlimage {

// 0: the cores this process may run on.
unsigned threadsFor(unsigned asked)
{
    return asked > 0 ? asked : unsigned(usableCores());
}

namespace {

std::vector<bool> wantedOf(const std::vector<PageToCheck>& pages)
{
    std::vector<bool> wanted(pages.size());
    for (size_t i = 0; i < pages.size(); i++) wanted[i] = pages[i].wanted;
    return wanted;
}

}  // namespace

PagesAhead::PagesAhead(const LoadedFilter& filter, std::vector<PageToCheck> pages, unsigned threads)
    : filter_(filter),
      pages_(std::move(pages)),
      ahead_(wantedOf(pages_), threads,
             [this](size_t page, CheckedPage* checked) { return check(page, checked); })
{
}

// False when the page holds no Group 4 data in one piece, or they outgrow
// what is held ahead. A file's first page is as it was described; a later
// one (of a TIFF) is found as the writer finds it, by opening it.
bool PagesAhead::check(size_t page, CheckedPage* checked) const
{
    const PageToCheck& p = pages_[page];
    checked->info = p.described;
    if (p.page > 0) {
        std::string error;
        rlimage_status status = RLIMAGE_OK;
        std::unique_ptr<RowReader> reader =
            openDescribed(filter_, p.path, p.described, p.page, p.threshold, &error, &status);
        if (!reader) return false;
        checked->info = reader->info();
    }
    if (!checked->info.group4.usable) return false;
    std::vector<uint8_t>& bytes = checked->bytes;
    CodedSink hold = [&bytes](const uint8_t* data, size_t size) {
        if (size > size_t(PAGE_BYTES_AHEAD) - bytes.size()) return false;
        bytes.insert(bytes.end(), data, data + size);
        return true;
    };
    bool tooLarge = false;
    checked->ok = passGroup4(p.path, checked->info, hold, &checked->error, &tooLarge, &checked->warning);
    return !tooLarge;
}

}  // namespace rlimage
