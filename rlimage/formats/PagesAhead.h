// Pages of a document made on other threads ahead of its writer, which
// takes them in order: Group 4 pages checked (PagesAhead), JBIG2 pages coded
// (Convert.cpp). Each page's work stands alone, so it runs on every core
// while the writer's thread copies the pages before it.
//
//   WorkAhead<Done> ahead(wanted, threads, make)
//                                       wanted[i]: page i is made ahead;
//                                       make(i, &done): false leaves page i
//                                       to the writer (no memory, too large)
//   ahead.take(i, &done)                for i = 0, 1, ... in order: waits for
//                                       page i; false: page i has none here
//                                       (not wanted, declined, or no thread
//                                       came to it), and the writer makes it
//                                       itself
//
// A worker hands over a page whole or not at all. At most `window` pages
// are held ahead of the one the writer takes, so memory stays flat whatever
// the number of pages. The destructor stops the workers and waits for them:
// a writer that fails on page 1 of 1000 leaves at once.
//
//   PagesAhead ahead(filter, pages, threads)
//                                       Group 4 pages checked: pages[i]: page
//                                       i's file, which page of it, and the
//                                       file as described; or none
//
// Only checked bytes reach the writer: a page's bytes as passGroup4 cut
// them, or its failure, each at most PAGE_BYTES_AHEAD.
#ifndef RLIMAGE_PAGESAHEAD_H
#define RLIMAGE_PAGESAHEAD_H

#include <stddef.h>
#include <stdint.h>

#include <algorithm>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <system_error>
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

template <class Done>
class WorkAhead {
public:
    using Make = std::function<bool(size_t page, Done* done)>;

    WorkAhead(std::vector<bool> wanted, unsigned threads, Make make)
        : wanted_(std::move(wanted)),
          make_(std::move(make)),
          states_(wanted_.size(), State::Waiting),
          held_(wanted_.size())
    {
        // No more threads than pages. Fewer than asked (the system would
        // start no more) still make every page: take() waits only while a
        // worker runs. The room is made first, so that only the start of a
        // thread can fail once one runs.
        const size_t count =
            std::min<size_t>(threads, size_t(std::count(wanted_.begin(), wanted_.end(), true)));
        // Set before any worker reads it; from the threads started, not those
        // asked, so that no count a caller gives can overflow it.
        window_ = PAGES_PER_THREAD * std::max<size_t>(count, 1);
        workers_.reserve(count);
        try {
            while (workers_.size() < count) workers_.emplace_back([this] { work(); });
        } catch (const std::system_error&) {
        }
    }

    ~WorkAhead()
    {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            stopping_ = true;
        }
        changed_.notify_all();
        for (std::thread& worker : workers_) worker.join();
    }

    WorkAhead(const WorkAhead&) = delete;
    WorkAhead& operator=(const WorkAhead&) = delete;

    bool take(size_t page, Done* done)
    {
        if (page >= wanted_.size() || !wanted_[page] || workers_.empty()) return false;
        std::unique_lock<std::mutex> lock(mutex_);
        taken_ = std::max(taken_, page);
        changed_.notify_all();
        changed_.wait(lock, [&] { return states_[page] == State::Held || states_[page] == State::Declined; });
        const bool held = states_[page] == State::Held;
        if (held) *done = std::move(*held_[page]);
        held_[page].reset();
        states_[page] = State::Taken;
        taken_ = page + 1;
        changed_.notify_all();
        return held;
    }

private:
    // Pages held ahead per thread: two keep a thread busy while the writer
    // takes the page before.
    enum { PAGES_PER_THREAD = 2 };
    enum class State { Waiting, Making, Held, Declined, Taken };

    void work()
    {
        size_t page = 0;
        while (claim(&page)) {
            // A page this thread cannot hold (no memory, too large) is left
            // to the writer, which then meets the same and says so.
            std::unique_ptr<Done> done;
            try {
                done.reset(new Done);
                if (!make_(page, done.get())) done.reset();
            } catch (const std::exception&) {
                done.reset();
            }
            std::lock_guard<std::mutex> lock(mutex_);
            states_[page] = done ? State::Held : State::Declined;
            held_[page] = std::move(done);
            changed_.notify_all();
        }
    }

    bool claim(size_t* page)
    {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            while (next_ < wanted_.size() && !wanted_[next_]) next_++;
            if (stopping_ || next_ >= wanted_.size()) return false;
            if (next_ < taken_ + window_) {
                *page = next_++;
                states_[*page] = State::Making;
                return true;
            }
            changed_.wait(lock);
        }
    }

    const std::vector<bool> wanted_;
    const Make make_;
    size_t window_ = 0;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<State> states_;
    std::vector<std::unique_ptr<Done>> held_;
    size_t next_ = 0;   // the first page no worker has claimed
    size_t taken_ = 0;  // pages the writer has taken
    bool stopping_ = false;
    std::vector<std::thread> workers_;  // last: started once the rest is ready
};

class PagesAhead {
public:
    PagesAhead(const LoadedFilter& filter, std::vector<PageToCheck> pages, unsigned threads);
    bool take(size_t page, CheckedPage* checked) { return ahead_.take(page, checked); }

private:
    bool check(size_t page, CheckedPage* checked) const;

    const LoadedFilter& filter_;
    const std::vector<PageToCheck> pages_;
    WorkAhead<CheckedPage> ahead_;  // last: its workers read the rest
};

}  // namespace rlimage

#endif
