// Group 4 pages of a document checked on other threads ahead of its writer.
// Nearly all the time of a document made of Group 4 pages is the check of
// their data (Group4.h); each page's check stands alone, so pages are
// checked on every core while the writer's thread copies them, in order.
//
//   PagesAhead ahead(filter, pages, threads)
//                                       pages[i]: page i's file, which page of
//                                       it, and the file as described; or none
//   ahead.take(i, &checked)             for i = 0, 1, ... in order: waits for
//                                       page i's check; false: page i has
//                                       none here (no Group 4 data, larger
//                                       than a page held ahead, or no thread
//                                       came to it), and the writer checks it
//                                       itself
//
// Only checked bytes reach the writer: a worker hands over a page's bytes as
// passGroup4 cut them, or its failure, never a page part way. At most
// `window` pages are held ahead of the one the writer takes, each at most
// PAGE_BYTES_AHEAD, so memory stays flat whatever the number of pages. The
// destructor stops the workers and waits for them: a writer that fails on
// page 1 of 1000 leaves at once.
#ifndef RLIMAGE_PAGESAHEAD_H
#define RLIMAGE_PAGESAHEAD_H

#include <stddef.h>
#include <stdint.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "refhost/loader/FilterLoader.h"
#include "rlimage/RowIo.h"

namespace rlimage {

// A page's data held ahead at most: an A4 page of text at 300 dpi is about
// 160 KB. Larger pages are checked by the writer's thread as they are copied.
enum { PAGE_BYTES_AHEAD = 2 << 20 };

struct PageToCheck {
    bool wanted = false;
    std::string path;
    int32_t page = 0;     // of the file, from 0
    ImageInfo described;  // the file's first page
    int threshold = -1;
};

struct CheckedPage {
    ImageInfo info;  // the page as it was checked
    bool ok = false;
    std::vector<uint8_t> bytes;  // what the page's image stream holds
    std::string error;           // !ok: what passGroup4 said
    std::string warning;
};

// The threads for a job: `asked`, or for 0 one per core the process may use.
unsigned threadsFor(unsigned asked);

class PagesAhead {
public:
    PagesAhead(const LoadedFilter& filter, std::vector<PageToCheck> pages, unsigned threads);
    ~PagesAhead();
    PagesAhead(const PagesAhead&) = delete;
    PagesAhead& operator=(const PagesAhead&) = delete;

    bool take(size_t page, CheckedPage* checked);

private:
    enum class State { Waiting, Checking, Held, Declined, Taken };
    void work();
    bool claim(size_t* page);
    bool check(size_t page, CheckedPage* checked) const;

    const LoadedFilter& filter_;
    const std::vector<PageToCheck> pages_;
    size_t window_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::vector<std::unique_ptr<CheckedPage>> held_;
    size_t next_ = 0;   // the first page no worker has claimed
    size_t taken_ = 0;  // pages the writer has taken
    bool stopping_ = false;
    std::vector<std::thread> workers_;
};

}  // namespace rlimage

#endif
