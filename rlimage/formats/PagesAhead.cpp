#include "rlimage/formats/PagesAhead.h"

#include <algorithm>

#include "rlimage/Images.h"
#include "rlimage/files/Files.h"
#include "rlimage/formats/PdfDocument.h"

namespace rlimage {

namespace {

// Pages held ahead per thread: two keep a thread busy while the writer
// takes the page before.
const size_t PAGES_PER_THREAD = 2;

}  // namespace

// 0: the cores this process may run on.
unsigned threadsFor(unsigned asked)
{
    return asked > 0 ? asked : unsigned(usableCores());
}

PagesAhead::PagesAhead(const LoadedFilter& filter, std::vector<PageToCheck> pages, unsigned threads)
    : filter_(filter), pages_(std::move(pages)), states_(pages_.size(), State::Waiting), held_(pages_.size())
{
    // No more threads than pages to check. Fewer than asked (the system
    // would start no more) still check every page: take() waits only while
    // a worker runs. The room is made first, so that only the start of a
    // thread can fail once one runs.
    const size_t wanted =
        size_t(std::count_if(pages_.begin(), pages_.end(), [](const PageToCheck& p) { return p.wanted; }));
    const size_t count = std::min<size_t>(threads, wanted);
    // Set before any worker reads it; from the threads started, not those
    // asked, so that no count a caller gives can overflow it.
    window_ = PAGES_PER_THREAD * std::max<size_t>(count, 1);
    workers_.reserve(count);
    try {
        while (workers_.size() < count) workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    }
}

PagesAhead::~PagesAhead()
{
    {
        std::lock_guard<std::mutex> lock(mutex_);
        stopping_ = true;
    }
    changed_.notify_all();
    for (std::thread& worker : workers_) worker.join();
}

bool PagesAhead::take(size_t page, CheckedPage* checked)
{
    if (page >= pages_.size() || !pages_[page].wanted || workers_.empty()) return false;
    std::unique_lock<std::mutex> lock(mutex_);
    taken_ = std::max(taken_, page);
    changed_.notify_all();
    changed_.wait(lock, [&] { return states_[page] == State::Held || states_[page] == State::Declined; });
    const bool held = states_[page] == State::Held;
    if (held) *checked = std::move(*held_[page]);
    held_[page].reset();
    states_[page] = State::Taken;
    taken_ = page + 1;
    changed_.notify_all();
    return held;
}

void PagesAhead::work()
{
    size_t page = 0;
    while (claim(&page)) {
        // A page this thread cannot hold (no memory, too large) is left to
        // the writer, which then meets the same and says so.
        std::unique_ptr<CheckedPage> checked;
        try {
            checked.reset(new CheckedPage);
            if (!check(page, checked.get())) checked.reset();
        } catch (const std::exception&) {
            checked.reset();
        }
        std::lock_guard<std::mutex> lock(mutex_);
        states_[page] = checked ? State::Held : State::Declined;
        held_[page] = std::move(checked);
        changed_.notify_all();
    }
}

bool PagesAhead::claim(size_t* page)
{
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
        while (next_ < pages_.size() && !pages_[next_].wanted) next_++;
        if (stopping_ || next_ >= pages_.size()) return false;
        if (next_ < taken_ + window_) {
            *page = next_++;
            states_[*page] = State::Checking;
            return true;
        }
        changed_.wait(lock);
    }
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
