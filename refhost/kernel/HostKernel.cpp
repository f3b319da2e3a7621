// The reference kernel: the host services over the real file system and the C
// heap, with the books that KernelInspect.h opens to tests. One mutex guards
// the books, so conversions may run on threads; no system call that can block
// runs under it. Every call on a handle holds a reference to its descriptor,
// so a close on another thread cannot let the descriptor's number be reused
// under a call in flight.
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#ifdef _WIN32
#include <io.h>

#include "refhost/kernel/SharedOpen.h"
#else
#include <unistd.h>
#endif

#include "host/Services.h"
#include "refhost/RefBitmap.h"
#include "refhost/Utf16.h"
#include "refhost/kernel/KernelInspect.h"

namespace {

// Guard bytes on both sides of every block, checked when it is freed.
constexpr size_t GUARD_BYTES = 16;
// Blocks start on a cache line, so where a row buffer falls in cache lines
// does not depend on the heap's layout.
constexpr size_t BLOCK_ALIGN = 64;
constexpr unsigned char GUARD_VALUE = 0xFD;
// Fresh blocks are filled with this, so code that relies on zeroed memory shows.
constexpr unsigned char FRESH_VALUE = 0xCD;
// The log keeps this many entries; later calls are still counted.
constexpr size_t LOG_CAPACITY = 1 << 16;

struct Block {
    unsigned char* raw;  // what malloc gave
    uint64_t size;
    int32_t line;
    uint64_t serial;
    std::string tag;
};

// Reads of a regular file opened read-only come from a block read ahead:
// the filter reads 2048 bytes at a time, and a system call per chunk cost
// the run-length load more than its decoding. The handle's position is the
// logical one (base + at). The mutex serialises calls on the handle; the
// system calls it covers are on a regular file, so they never wait long.
struct ReadAhead {
    enum { BYTES = 64 * 1024 };
    std::mutex mutex;
    std::unique_ptr<unsigned char[]> data{new unsigned char[BYTES]};
    int64_t base = 0;  // file offset of data[0]
    uint32_t at = 0, end = 0;
    std::atomic<int64_t> position{0};  // base + at, for inspection without the lock
};

struct OpenFile {
    int fd;
    int32_t users = 0;                     // calls using fd right now
    bool closing = false;                  // closed by the host: no new calls; the last user closes fd
    std::shared_ptr<ReadAhead> readAhead;  // null unless a regular file opened read-only
};

struct Fault {
    int32_t countdown = 0;  // fires when it reaches 0 from 1
    bool fires()
    {
        if (countdown <= 0) return false;
        return --countdown == 0;
    }
};

struct Kernel {
    std::mutex mutex;
    std::map<unsigned char*, Block> blocks;  // keyed by the start of the user area
    uint64_t nextSerial = 0;
    std::map<int32_t, OpenFile> files;
    int32_t nextHandle = 3;
    int32_t contractFaults = 0;
    int32_t calls[KERNEL_SERVICE_COUNT] = {};
    std::vector<KernelLogEntry> log;
    bool logging = false;  // a test turns it on; hosts only pay for the counters
    Fault failAllocation, failRead, failOpen, shortWrite, forceRead;
    int32_t forcedReadResult = 0;
    uint32_t readCap = 0;
    int32_t readCapCountdown = 0;  // reads still to go before the cap applies
};

Kernel& kernel()
{
    static Kernel instance;
    return instance;
}

void copyText(char* out, const std::string& text)
{
    size_t n = std::min(text.size(), size_t(KERNEL_TEXT_CHARS - 1));
    memcpy(out, text.data(), n);
    out[n] = 0;
}

// Books one call; the caller holds the mutex.
void book(Kernel& k, KernelService service, std::initializer_list<int64_t> args, int64_t result,
          const std::string& text = std::string())
{
    k.calls[service]++;
    if (!k.logging || k.log.size() >= LOG_CAPACITY) return;
    KernelLogEntry entry = {};
    entry.service = service;
    int i = 0;
    for (int64_t a : args) entry.args[i++] = a;
    entry.result = result;
    copyText(entry.text, text);
    k.log.push_back(entry);
}

std::string tagOf(const char16_t* file)
{
    std::string tag;
    if (!utf16ToUtf8(file, &tag)) tag = "?";
    return tag;
}

int64_t pointerValue(const void* p)
{
    return int64_t(uintptr_t(p));
}

bool guardsIntact(const unsigned char* user, uint64_t size)
{
    for (size_t i = 0; i < GUARD_BYTES; i++) {
        if (user[-1 - ptrdiff_t(i)] != GUARD_VALUE || user[size + i] != GUARD_VALUE) return false;
    }
    return true;
}

#ifdef _WIN32
int openPath(const std::string&, const char16_t* name, int flags, int mode)
{
    return openShared(reinterpret_cast<const wchar_t*>(name), flags, mode);
}
#else
int openPath(const std::string& path, const char16_t*, int flags, int mode)
{
    return open(path.c_str(), flags, mode);
}
#endif

// The C runtime's _open words, as the host passes them, in this platform's terms.
bool translateOpenWords(int32_t flags, int32_t permissions, int* osFlags, int* osMode)
{
    enum {
        RT_WRONLY = 0x1,
        RT_RDWR = 0x2,
        RT_APPEND = 0x8,
        RT_CREAT = 0x100,
        RT_TRUNC = 0x200,
        RT_EXCL = 0x400,
        RT_BINARY = 0x8000,
        RT_TEXT = 0x4000
    };
    const int32_t known =
        RT_WRONLY | RT_RDWR | RT_APPEND | RT_CREAT | RT_TRUNC | RT_EXCL | RT_BINARY | RT_TEXT;
    if ((flags & ~known) != 0 || (flags & (RT_WRONLY | RT_RDWR)) == (RT_WRONLY | RT_RDWR)) {
        return false;
    }
    int f = (flags & RT_RDWR) ? O_RDWR : (flags & RT_WRONLY) ? O_WRONLY : O_RDONLY;
    if (flags & RT_APPEND) f |= O_APPEND;
    if (flags & RT_EXCL) f |= O_EXCL;
    // Creating truncates too, so a saved file never keeps stale bytes.
    if (flags & (RT_CREAT | RT_TRUNC)) f |= O_TRUNC;
    if (flags & RT_CREAT) f |= O_CREAT;
#ifdef _WIN32
    f |= O_BINARY;
    *osMode = (permissions & HOST_PERMIT_WRITE) ? (_S_IREAD | _S_IWRITE) : _S_IREAD;
#else
    // 0x80 is _S_IWRITE, not a POSIX mode: writable files are 0666, others 0444 (umask applies).
    *osMode = (permissions & HOST_PERMIT_WRITE) ? 0666 : 0444;
#endif
    *osFlags = f;
    return true;
}

// The descriptor of an open handle, held for one call (release it with
// releaseFd), or -1. The caller holds the mutex.
int acquireFd(Kernel& k, int32_t handle, ReadAhead** readAhead = nullptr)
{
    auto it = k.files.find(handle);
    if (it == k.files.end() || it->second.closing) return -1;
    it->second.users++;
    if (readAhead) *readAhead = it->second.readAhead.get();
    return it->second.fd;
}

// Ends a call's hold on a handle; the descriptor to close when it was the
// last call on a closed handle, else -1. The caller holds the mutex.
int releaseFd(Kernel& k, int32_t handle)
{
    auto it = k.files.find(handle);
    if (it == k.files.end() || --it->second.users > 0 || !it->second.closing) return -1;
    int fd = it->second.fd;
    k.files.erase(it);
    return fd;
}

// Runs `io` on the handle's descriptor outside the lock; false when the
// handle is not open. The descriptor stays open until io returns.
// io(fd, readAhead): readAhead is null for a handle without one.
template <typename Io>
bool withFd(Kernel& k, int32_t handle, Io io)
{
    int fd;
    ReadAhead* readAhead = nullptr;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        fd = acquireFd(k, handle, &readAhead);
    }
    if (fd < 0) return false;
    io(fd, readAhead);
    int last;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        last = releaseFd(k, handle);
    }
    if (last >= 0) close(last);
    return true;
}

bool isRegularFile(int fd)
{
    struct stat st;
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

// Up to `want` bytes through the read-ahead block: like one read of a
// regular file, all the file has up to the count; -1 when the system's read
// fails before any byte.
int32_t readAhead(ReadAhead& ra, int fd, unsigned char* out, uint32_t want)
{
    std::lock_guard<std::mutex> lock(ra.mutex);
    uint32_t done = 0;
    int32_t result = 0;
    while (done < want) {
        if (ra.at == ra.end) {
            ra.base += ra.end;
            ra.at = ra.end = 0;
            long got = read(fd, ra.data.get(), ReadAhead::BYTES);
            if (got <= 0) {
                result = got < 0 && done == 0 ? -1 : 0;
                break;
            }
            ra.end = uint32_t(got);
        }
        uint32_t n = std::min(want - done, ra.end - ra.at);
        memcpy(out + done, ra.data.get() + ra.at, n);
        ra.at += n;
        done += n;
    }
    ra.position = ra.base + ra.at;
    return result < 0 ? result : int32_t(done);
}

// A seek on a read-ahead handle: one inside the block only moves in it.
int64_t seekAhead(ReadAhead& ra, int fd, int32_t offset, int whence)
{
    std::lock_guard<std::mutex> lock(ra.mutex);
    int64_t target = whence == SEEK_SET ? offset : whence == SEEK_CUR ? ra.base + ra.at + offset : -1;
    if (target >= ra.base && target <= ra.base + ra.end) {
        ra.at = uint32_t(target - ra.base);
        ra.position = target;
        return target;
    }
    // The system's file position stands at the block's end: seek from a known place.
    int64_t result = whence == SEEK_END ? lseek(fd, offset, SEEK_END)
                     : target >= 0      ? lseek(fd, target, SEEK_SET)
                                        : -1;
    if (result >= 0) {
        ra.base = result;
        ra.at = ra.end = 0;
        ra.position = result;
    }
    return result;
}

}  // namespace

extern "C" {

int32_t HOSTCALL hostOpen(const char16_t* name, int32_t flags, int32_t permissions)
{
    Kernel& k = kernel();
    std::string path;
    int osFlags = 0, osMode = 0;
    bool named = utf16ToUtf8(name, &path) && !path.empty();
    bool words = named && translateOpenWords(flags, permissions, &osFlags, &osMode);
    bool fail;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        fail = words && k.failOpen.fires();
    }
    // The open itself can block (a FIFO with no writer, a slow mount): never under the lock.
    int fd = words && !fail ? openPath(path, name, osFlags, osMode) : -1;
    // Only a regular file read, never written, is read ahead.
    bool ahead = fd >= 0 && (osFlags & (O_WRONLY | O_RDWR)) == 0 && isRegularFile(fd);
    std::lock_guard<std::mutex> lock(k.mutex);
    int32_t handle = HOST_INVALID_HANDLE;
    if (fd >= 0) {
        handle = k.nextHandle++;
        OpenFile& file = k.files[handle];
        file.fd = fd;
        if (ahead) file.readAhead = std::make_shared<ReadAhead>();
    }
    book(k, KERNEL_OPEN, {flags, permissions}, handle, path);
    return handle;
}

int32_t HOSTCALL hostRead(int32_t handle, void* buffer, uint32_t count)
{
    Kernel& k = kernel();
    uint32_t want = std::min<uint32_t>(count, INT32_MAX);
    int32_t result = -1;
    bool readFile = false;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        if (k.readCap != 0) {
            if (k.readCapCountdown == 0) {
                want = std::min(want, k.readCap);
            } else {
                k.readCapCountdown--;
            }
        }
        if (k.forceRead.fires()) {
            result = k.forcedReadResult;
        } else {
            readFile = buffer && !k.failRead.fires();
        }
    }
    if (readFile) {
        withFd(k, handle, [&](int fd, ReadAhead* ra) {
            if (ra) {
                result = readAhead(*ra, fd, static_cast<unsigned char*>(buffer), want);
                return;
            }
            // A regular file gives all it has (up to the count) in one read.
            long got = read(fd, buffer, want);
            result = got < 0 ? -1 : int32_t(got);
        });
    }
    std::lock_guard<std::mutex> lock(k.mutex);
    book(k, KERNEL_READ, {handle, count}, result);
    return result;
}

int32_t HOSTCALL hostWrite(int32_t handle, const void* buffer, uint32_t count)
{
    Kernel& k = kernel();
    uint32_t want = std::min<uint32_t>(count, INT32_MAX);
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        if (want > 0 && k.shortWrite.fires()) want--;
    }
    int32_t result = -1;
    if (buffer || want == 0) {
        withFd(k, handle, [&](int fd, ReadAhead*) {
            const unsigned char* bytes = static_cast<const unsigned char*>(buffer);
            uint32_t done = 0;
            while (done < want) {
                long put = write(fd, bytes + done, want - done);
                if (put <= 0) break;
                done += uint32_t(put);
            }
            result = int32_t(done);
        });
    }
    std::lock_guard<std::mutex> lock(k.mutex);
    book(k, KERNEL_WRITE, {handle, count}, result);
    return result;
}

int32_t HOSTCALL hostSeek(int32_t handle, int32_t offset, int32_t origin)
{
    Kernel& k = kernel();
    int whence = origin == 0 ? SEEK_SET : origin == 1 ? SEEK_CUR : origin == 2 ? SEEK_END : -1;
    int64_t result = -1;
    if (whence >= 0) {
        withFd(k, handle, [&](int fd, ReadAhead* ra) {
            result = ra ? seekAhead(*ra, fd, offset, whence) : int64_t(lseek(fd, offset, whence));
        });
    }
    if (result > INT32_MAX) result = -1;
    std::lock_guard<std::mutex> lock(k.mutex);
    book(k, KERNEL_SEEK, {handle, offset, origin}, result);
    return int32_t(result);
}

// Marks the handle closed at once, so no new call can use it; the descriptor
// is closed now, outside the lock, or by the last call still using it. A close
// that waited could hang behind a blocked read, and one that failed would
// leak the handle (callers ignore the result).
int32_t HOSTCALL hostClose(int32_t handle)
{
    Kernel& k = kernel();
    int fd = -1;
    int32_t result = -1;
    {
        std::lock_guard<std::mutex> lock(k.mutex);
        auto it = k.files.find(handle);
        if (it == k.files.end() || it->second.closing) {
            k.contractFaults++;
            book(k, KERNEL_CLOSE, {handle}, result);
            return result;
        }
        it->second.closing = true;
        result = 1;
        if (it->second.users == 0) {
            fd = it->second.fd;
            k.files.erase(it);
        }
    }
    if (fd >= 0 && close(fd) != 0) result = -1;
    std::lock_guard<std::mutex> lock(k.mutex);
    book(k, KERNEL_CLOSE, {handle}, result);
    return result;
}

void* HOSTCALL hostAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* file)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    uint64_t bytes = uint64_t(count) * size;
    const uint64_t extra = 2 * GUARD_BYTES + BLOCK_ALIGN - 1;
    unsigned char* user = nullptr;
    // Checked in 64 bits: size_t is 32 bits on two of the targets.
    if (bytes <= uint64_t(SIZE_MAX) - extra && !k.failAllocation.fires()) {
        unsigned char* raw = static_cast<unsigned char*>(malloc(size_t(bytes + extra)));
        if (raw) {
            uintptr_t start = (uintptr_t(raw) + GUARD_BYTES + BLOCK_ALIGN - 1) & ~uintptr_t(BLOCK_ALIGN - 1);
            user = reinterpret_cast<unsigned char*>(start);
            memset(user - GUARD_BYTES, GUARD_VALUE, GUARD_BYTES);
            memset(user, FRESH_VALUE, size_t(bytes));
            memset(user + bytes, GUARD_VALUE, GUARD_BYTES);
            k.blocks[user] = Block{raw, bytes, line, k.nextSerial++, tagOf(file)};
        }
    }
    book(k, KERNEL_ALLOC, {count, size, line}, pointerValue(user), tagOf(file));
    return user;
}

int32_t HOSTCALL hostFree(void* block, int32_t line, const char16_t* file)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    int32_t result = -1;
    auto it = k.blocks.find(static_cast<unsigned char*>(block));
    if (it != k.blocks.end()) {
        if (!guardsIntact(it->first, it->second.size)) {
            k.contractFaults++;
            fprintf(stderr, "hostkernel: guard bytes damaged around a block of %llu bytes (%s:%d)\n",
                    (unsigned long long)it->second.size, it->second.tag.c_str(), it->second.line);
        }
        free(it->second.raw);
        k.blocks.erase(it);
        result = 1;
    } else {
        k.contractFaults++;
    }
    book(k, KERNEL_FREE, {pointerValue(block), line}, result, tagOf(file));
    return result;
}

void HOSTCALL hostFill(void* block, int32_t value, uint32_t count)
{
    Kernel& k = kernel();
    if (block) memset(block, value, count);
    std::lock_guard<std::mutex> lock(k.mutex);
    book(k, KERNEL_FILL, {pointerValue(block), value, count}, 0);
}

int32_t HOSTCALL hostSetPalette(BitmapRecord* bitmap, const HostColour* table, int32_t count)
{
    Kernel& k = kernel();
    RefBitmap* ref = refBitmapOf(bitmap);
    int32_t result = -1;
    if (ref && table && count >= 0 && count <= REF_PALETTE_ENTRIES) {
        std::copy(table, table + count, ref->palette);
        ref->paletteCount = count;
        result = 1;
    }
    std::lock_guard<std::mutex> lock(k.mutex);
    book(k, KERNEL_SET_PALETTE, {pointerValue(bitmap), pointerValue(table), count}, result);
    return result;
}

// Reference bitmaps hold top-down rows; any other orientation code means the
// stored rows run bottom-up, so re-orienting to 1 turns them over.
int32_t HOSTCALL hostReorient(BitmapRecord* destination, BitmapRecord* bitmap, uint32_t firstWord,
                              int32_t orientation)
{
    Kernel& k = kernel();
    int32_t result = -1;
    RefBitmap* ref = refBitmapOf(bitmap);
    if (!destination && ref && orientation == 1) {
        if (ref->record.orientation != 1 && ref->pixels && ref->record.height > 1) {
            size_t stride = size_t(ref->record.bytesPerRow);
            for (int32_t top = 0, bottom = ref->record.height - 1; top < bottom; top++, bottom--) {
                uint8_t* a = ref->pixels + stride * size_t(top);
                uint8_t* b = ref->pixels + stride * size_t(bottom);
                std::swap_ranges(a, a + stride, b);
            }
        }
        ref->record.orientation = 1;
        result = 1;
    }
    std::lock_guard<std::mutex> lock(k.mutex);
    book(k, KERNEL_REORIENT, {pointerValue(destination), pointerValue(bitmap), firstWord, orientation},
         result);
    return result;
}

void kernelReset(void)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.contractFaults = 0;
    std::fill(std::begin(k.calls), std::end(k.calls), 0);
    k.log.clear();
    k.failAllocation = k.failRead = k.failOpen = k.shortWrite = k.forceRead = Fault{};
    k.readCap = 0;
    k.readCapCountdown = 0;
}

int32_t kernelLiveBlockCount(void)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    return int32_t(k.blocks.size());
}

int32_t kernelLiveBlock(int32_t index, KernelBlockInfo* info)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    std::vector<const Block*> live;
    for (auto& entry : k.blocks) live.push_back(&entry.second);
    std::sort(live.begin(), live.end(), [](const Block* a, const Block* b) { return a->serial < b->serial; });
    if (index < 0 || size_t(index) >= live.size() || !info) return 0;
    info->size = live[index]->size;
    info->line = live[index]->line;
    copyText(info->tag, live[index]->tag);
    return 1;
}

int32_t kernelOpenHandleCount(void)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    return int32_t(k.files.size());
}

int64_t kernelHandlePosition(int32_t handle)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    auto it = k.files.find(handle);
    if (it == k.files.end() || it->second.closing) return -1;
    if (it->second.readAhead) return it->second.readAhead->position;
    return int64_t(lseek(it->second.fd, 0, SEEK_CUR));  // an inspection call: never blocks
}

int32_t kernelContractFaults(void)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    return k.contractFaults;
}

int32_t kernelCallCount(KernelService service)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    return service >= 0 && service < KERNEL_SERVICE_COUNT ? k.calls[service] : 0;
}

int32_t kernelLogSize(void)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    return int32_t(k.log.size());
}

int32_t kernelLogEntry(int32_t index, KernelLogEntry* entry)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    if (index < 0 || size_t(index) >= k.log.size() || !entry) return 0;
    *entry = k.log[index];
    return 1;
}

void kernelLogEvent(const char* name, int64_t a, int64_t b)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    book(k, KERNEL_EVENT, {a, b}, 0, name ? name : "");
}

void kernelSetLogging(int32_t enabled)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.logging = enabled != 0;
}

static void arm(Fault Kernel::*fault, int32_t nth)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    (k.*fault).countdown = nth > 0 ? nth : 0;
}

void kernelFailAllocation(int32_t nth)
{
    arm(&Kernel::failAllocation, nth);
}
void kernelFailRead(int32_t nth)
{
    arm(&Kernel::failRead, nth);
}
void kernelFailOpen(int32_t nth)
{
    arm(&Kernel::failOpen, nth);
}
void kernelShortWrite(int32_t nth)
{
    arm(&Kernel::shortWrite, nth);
}

void kernelForceReadResult(int32_t nth, int32_t result)
{
    arm(&Kernel::forceRead, nth);
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.forcedReadResult = result;
}

void kernelCapReads(uint32_t maxBytes, int32_t fromNth)
{
    Kernel& k = kernel();
    std::lock_guard<std::mutex> lock(k.mutex);
    k.readCap = maxBytes;
    k.readCapCountdown = fromNth > 1 ? fromNth - 1 : 0;
}

}  // extern "C"
