#include "rlimage/files/TempFile.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <atomic>
#include <filesystem>

#include "rlimage/files/Files.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <dirent.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace rlimage {

namespace {

const size_t COPY_BUFFER_BYTES = 1 << 16;
std::atomic<unsigned> nameCounter(0);

#ifdef _WIN32
int processId()
{
    return _getpid();
}
long readSome(int fd, void* buffer, size_t count)
{
    return _read(fd, buffer, unsigned(count));
}
long writeSome(int fd, const void* buffer, size_t count)
{
    return _write(fd, buffer, unsigned(count));
}
bool rewind(int fd)
{
    return _lseeki64(fd, 0, SEEK_SET) == 0;
}
void closeFd(int fd)
{
    _close(fd);
}
std::string lastWindowsError()
{
    return windowsErrorText(GetLastError());
}
#else
int processId()
{
    return int(getpid());
}
long readSome(int fd, void* buffer, size_t count)
{
    return long(read(fd, buffer, count));
}
long writeSome(int fd, const void* buffer, size_t count)
{
    return long(write(fd, buffer, count));
}
bool rewind(int fd)
{
    return lseek(fd, 0, SEEK_SET) == 0;
}
void closeFd(int fd)
{
    close(fd);
}
#endif

// Everything `count` asks, across short writes and interruptions.
bool writeAll(int fd, const char* bytes, size_t count)
{
    while (count > 0) {
        long put = writeSome(fd, bytes, count);
        if (put < 0 && errno == EINTR) continue;
        if (put <= 0) return false;
        bytes += put;
        count -= size_t(put);
    }
    return true;
}

#ifndef _WIN32
// The names the signal handler removes. A slot's buffer is allocated once and
// never freed, so the handler never reads freed memory; `state` is a
// lock-free atomic, which a handler may read.
enum { NAME_SLOTS = 4096, NAME_BYTES = 4096 };
enum SlotState { SLOT_FREE, SLOT_CLAIMED, SLOT_ACTIVE, SLOT_FOLDER };
struct NameSlot {
    std::atomic<int> state;
    char* name;
};
NameSlot nameSlots[NAME_SLOTS];

// `folder`: the handler removes a folder of that name with all it holds.
int claimSlot(const std::string& name, bool folder = false)
{
    if (name.size() >= NAME_BYTES) return -1;
    for (int i = 0; i < NAME_SLOTS; i++) {
        int expected = SLOT_FREE;
        if (!nameSlots[i].state.compare_exchange_strong(expected, SLOT_CLAIMED)) continue;
        if (!nameSlots[i].name) nameSlots[i].name = new char[NAME_BYTES];
        memcpy(nameSlots[i].name, name.c_str(), name.size() + 1);
        nameSlots[i].state.store(folder ? SLOT_FOLDER : SLOT_ACTIVE);
        return i;
    }
    return -1;
}

void releaseSlot(int slot)
{
    if (slot < 0) return;
    nameSlots[slot].state.store(SLOT_CLAIMED);
    nameSlots[slot].state.store(SLOT_FREE);
}


bool unnamedFilesOff()
{
    const char* off = getenv("FILTERHOST_NO_TMPFILE");
    return off && *off && strcmp(off, "0") != 0;
}

// The errors of a file system (or kernel) without unnamed files.
bool unnamedUnsupported(int error)
{
    return error == EOPNOTSUPP || error == EISDIR || error == EINVAL || error == ENOSYS;
}
#endif

std::string cannotCreateIn(const std::string& folder)
{
    return "cannot create a file in " + folder + ": " + systemError();
}

}  // namespace

std::string TempFile::nextName() const
{
    return joinPath(folder_, "." + stem_ + "." + std::to_string(processId()) + "." +
                                 std::to_string(nameCounter++) + ".tmp");
}

#ifdef _WIN32

bool TempFile::create(const std::string& folder, const std::string& stem, std::string* error)
{
    discard();
    folder_ = folder;
    stem_ = stem;
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = nextName();
        // Shared for deletion, so readers and writers may open it by name meanwhile.
        HANDLE handle =
            CreateFileW(widePath(name).c_str(), GENERIC_READ | GENERIC_WRITE | DELETE,
                        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, CREATE_NEW,
                        FILE_ATTRIBUTE_TEMPORARY | FILE_FLAG_DELETE_ON_CLOSE, nullptr);
        if (handle == INVALID_HANDLE_VALUE) {
            if (GetLastError() == ERROR_FILE_EXISTS) continue;
            *error = "cannot create a file in " + folder + ": " + lastWindowsError();
            return false;
        }
        fd_ = _open_osfhandle(intptr_t(handle), _O_RDWR | _O_BINARY);
        if (fd_ < 0) {
            CloseHandle(handle);
            *error = cannotCreateIn(folder);
            return false;
        }
        path_ = name;
        return true;
    }
    *error = "cannot create a file in " + folder + ": every temporary name is taken";
    return false;
}

bool TempFile::setMode(uint32_t, long, long, std::string*)
{
    return true;  // Windows files have no mode bits beyond read-only, which is refused
}

bool TempFile::place(const std::string& target, std::string* error)
{
    std::wstring from = widePath(path_);
    if (CreateHardLinkW(widePath(target).c_str(), from.c_str(), nullptr)) return true;
    DWORD why = GetLastError();
    if (why == ERROR_ALREADY_EXISTS || why == ERROR_FILE_EXISTS) {
        // A second name that survives the handle, then one rename over the target.
        std::string second = nextName();
        if (CreateHardLinkW(widePath(second).c_str(), from.c_str(), nullptr)) {
            if (MoveFileExW(widePath(second).c_str(), widePath(target).c_str(), MOVEFILE_REPLACE_EXISTING)) {
                return true;
            }
            why = GetLastError();
            DeleteFileW(widePath(second).c_str());
        } else {
            why = GetLastError();
        }
    }
    *error = "cannot put the finished file in place: " + windowsErrorText(why);
    return false;
}

void TempFile::discard()
{
    if (fd_ >= 0) closeFd(fd_);  // the last handle: the system deletes the temporary name
    fd_ = -1;
    path_.clear();
}

#else

bool TempFile::create(const std::string& folder, const std::string& stem, std::string* error)
{
    discard();
    folder_ = folder;
    stem_ = stem;
    if (unnamedFilesOff()) return createNamed(folder, error);
    int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0) {
        if (unnamedUnsupported(errno)) return createNamed(folder, error);
        *error = cannotCreateIn(folder);
        return false;
    }
    std::string name = descriptorPath(fd);
    if (access(name.c_str(), W_OK) != 0) {  // no /proc: the writers could not reach it
        close(fd);
        return createNamed(folder, error);
    }
    fd_ = fd;
    path_ = name;
    return true;
}

// Tries fresh temporary names until make(name) succeeds, and gives the file
// that name. Each is claimed in the signal handler's table before it exists,
// so no signal falls between the two, and given back when make fails. Gives
// up on any failure but EEXIST (errno then says why), after 100 names, or
// when the table has no room.
TempFile::Naming TempFile::makeNamed(const std::function<bool(const std::string& name)>& make)
{
    for (int attempt = 0; attempt < 100; attempt++) {
        std::string name = nextName();
        slot_ = claimSlot(name);
        if (slot_ < 0) return Naming::NoSlot;
        if (make(name)) {
            named_ = name;
            return Naming::Made;
        }
        int why = errno;
        releaseSlot(slot_);
        slot_ = -1;
        errno = why;
        if (why != EEXIST) break;
    }
    return Naming::Failed;
}

bool TempFile::createNamed(const std::string& folder, std::string* error)
{
    Naming made = makeNamed([this](const std::string& name) {
        fd_ = open(name.c_str(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
        return fd_ >= 0;
    });
    if (made == Naming::Made) {
        path_ = named_;
        return true;
    }
    *error = made == Naming::NoSlot
                 ? "cannot create a file in " + folder + ": its name is too long, or too many are open"
                 : cannotCreateIn(folder);
    return false;
}

bool TempFile::setMode(uint32_t mode, long owner, long group, std::string* error)
{
    // The owner first: changing it may clear mode bits.
    bool owned = owner < 0 || fchown(fd_, uid_t(owner), gid_t(group)) == 0;
    if (owned && fchmod(fd_, mode_t(mode & 0777)) == 0) return true;
    *error =
        "cannot give the new file the old one's " + std::string(owned ? "mode: " : "owner: ") + systemError();
    return false;
}

// An unnamed file under a temporary name, for the rename over an existing target.
bool TempFile::linkNamed(std::string* error)
{
    Naming made = makeNamed([this](const std::string& name) {
        return linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    });
    if (made == Naming::Made) return true;
    *error = "cannot put the finished file in place: " + systemError();
    return false;
}

bool TempFile::place(const std::string& target, std::string* error)
{
    bool unnamed = named_.empty();
    if (unnamed && linkat(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        return true;
    }
    if (unnamed && errno != EEXIST) {
        *error = "cannot put the finished file in place: " + systemError();
        return false;
    }
    if (unnamed && !linkNamed(error)) return false;
    if (rename(named_.c_str(), target.c_str()) != 0) {
        *error = "cannot put the finished file in place: " + systemError();
        return false;
    }
    if (!unnamed) path_ = target;  // the named file is now the target
    releaseSlot(slot_);
    slot_ = -1;
    named_.clear();
    return true;
}

void TempFile::discard()
{
    dropName();
    if (fd_ >= 0) closeFd(fd_);
    fd_ = -1;
    path_.clear();
}

void TempFile::dropName()
{
    if (named_.empty()) return;
    unlink(named_.c_str());
    releaseSlot(slot_);
    slot_ = -1;
    named_.clear();
}

#endif

bool TempFile::append(const void* data, size_t size, std::string* error)
{
    if (writeAll(fd_, static_cast<const char*>(data), size)) return true;
    *error = "cannot spool the input: " + systemError();
    return false;
}

bool TempFile::fillFrom(FILE* from, std::string* error)
{
    char buffer[COPY_BUFFER_BYTES];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, from)) > 0) {
        if (!writeAll(fd_, buffer, got)) {
            *error = "cannot spool the input: " + systemError();
            return false;
        }
    }
    if (!ferror(from)) return true;
    *error = "cannot read: " + systemError();
    return false;
}

bool TempFile::copyTo(int toDescriptor, std::string* error)
{
    char buffer[COPY_BUFFER_BYTES];
    if (!rewind(fd_)) {
        *error = "cannot read the finished file back: " + systemError();
        return false;
    }
    for (;;) {
        long got = readSome(fd_, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got == 0) return true;
        if (got < 0) {
            *error = "cannot read the finished file back: " + systemError();
            return false;
        }
        if (!writeAll(toDescriptor, buffer, size_t(got))) {
            *error = "write failed: " + systemError();
            return false;
        }
    }
}

namespace {

#ifdef _WIN32
bool makeDirectory(const std::string& path)
{
    return _wmkdir(widePath(path).c_str()) == 0;
}
#else
bool makeDirectory(const std::string& path)
{
    return mkdir(path.c_str(), 0777) == 0;
}

// For the signal handler: `name` in the folder `at` removed, and when it is
// a folder, everything in it first. Only openat, getdents64 (through
// syscall: there is no safe wrapper), lseek, unlinkat and close, and no
// memory but the stack, a small buffer a level.
enum { TREE_DEPTH = 8, TREE_PASSES = 16, TREE_BUFFER = 2048 };
// struct linux_dirent64: inode (8 bytes), offset (8), record length (2), type (1), name.
enum { DIRENT_LENGTH_AT = 16, DIRENT_TYPE_AT = 18, DIRENT_NAME_AT = 19 };

void removeTree(int at, const char* name, int depth)
{
    int fd = openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        if (errno == ENOTDIR || errno == ELOOP) unlinkat(at, name, 0);
        return;
    }
    alignas(8) char buffer[TREE_BUFFER];
    // Entries are read again from the start until a pass finds none: removing
    // while reading may skip some, and other threads may still be adding files
    // (the folder is tried again when one came after the last pass).
    for (int pass = 0; pass < TREE_PASSES && depth < TREE_DEPTH; pass++) {
        bool found = false;
        if (lseek(fd, 0, SEEK_SET) != 0) break;
        long got;
        while ((got = long(syscall(SYS_getdents64, fd, buffer, sizeof buffer))) > 0) {
            for (long offset = 0; offset < got;) {
                unsigned short length;
                memcpy(&length, buffer + offset + DIRENT_LENGTH_AT, sizeof length);
                const unsigned char type = static_cast<unsigned char>(buffer[offset + DIRENT_TYPE_AT]);
                const char* entry = buffer + offset + DIRENT_NAME_AT;
                offset += length;
                if (length == 0) break;
                if (entry[0] == '.' && (entry[1] == 0 || (entry[1] == '.' && entry[2] == 0))) continue;
                found = true;
                if (type == DT_DIR || type == DT_UNKNOWN) {
                    removeTree(fd, entry, depth + 1);
                } else {
                    unlinkat(fd, entry, 0);
                }
            }
        }
        if (!found && (unlinkat(at, name, AT_REMOVEDIR) == 0 || errno != ENOTEMPTY)) break;
    }
    close(fd);
    unlinkat(at, name, AT_REMOVEDIR);  // when the passes ran out
}
#endif

}  // namespace

bool TempFolder::claim(const std::string& path, std::string* error)
{
#ifndef _WIN32
    slot_ = claimSlot(path, true);
    if (slot_ < 0) {
        *error = "cannot create " + path + ": its name is too long, or too many are open";
        return false;
    }
#else
    (void)error;
#endif
    path_ = path;
    return true;
}

void TempFolder::release()
{
#ifndef _WIN32
    releaseSlot(slot_);
#endif
    slot_ = -1;
    path_.clear();
}

bool TempFolder::create(const std::string& path, std::string* error)
{
    discard();
    if (!claim(path, error)) return false;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(path), ignored);
    if (makeDirectory(path)) return true;
    *error = "cannot create " + path + ": " + systemError();
    release();
    return false;
}

bool TempFolder::createIn(const std::string& folder, const std::string& stem, std::string* error)
{
    discard();
    for (int attempt = 0; attempt < 100; attempt++) {
        const std::string name = joinPath(folder, "." + stem + "." + std::to_string(processId()) + "." +
                                                      std::to_string(nameCounter++) + ".tmp");
        if (!claim(name, error)) return false;
        if (makeDirectory(name)) return true;
        const int why = errno;
        release();
        if (why != EEXIST) {
            *error = "cannot create a folder in " + folder + ": " + systemErrorOf(why);
            return false;
        }
    }
    *error = "cannot create a folder in " + folder + ": every temporary name is taken";
    return false;
}

bool TempFolder::place(const std::string& target, std::string* error)
{
    namespace fs = std::filesystem;
#ifndef _WIN32
    if (rename(path_.c_str(), target.c_str()) == 0) {
        release();
        return true;
    }
#ifdef RENAME_EXCHANGE
    // A folder that is not empty (or a file) is there: swapped with ours in
    // one step, so that path_ then holds what was there, which discard removes.
    if ((errno == ENOTEMPTY || errno == EEXIST || errno == ENOTDIR || errno == EISDIR) &&
        renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target.c_str(), RENAME_EXCHANGE) == 0) {
        discard();
        return true;
    }
#endif
    if (errno != ENOTEMPTY && errno != EEXIST && errno != EINVAL && errno != ENOSYS) {
        *error = "cannot move " + path_ + " to " + target + ": " + systemError();
        return false;
    }
#endif
    // Where nothing swaps: what is there moved aside first, then removed.
    TempFolder aside;
    if (!aside.createIn(directoryOf(target), baseName(target) + ".old", error)) return false;
    std::error_code code;
    fs::remove(fs::u8path(aside.path_), code);  // only its name was wanted (still in the handler's table)
    if (!code) fs::rename(fs::u8path(target), fs::u8path(aside.path_), code);
    if (!code) {
        fs::rename(fs::u8path(path_), fs::u8path(target), code);
        std::error_code ignored;
        if (code) fs::rename(fs::u8path(aside.path_), fs::u8path(target), ignored);
    }
    if (code) {
        *error = "cannot move " + path_ + " to " + target + ": " + code.message();
        return false;
    }
    release();
    return true;
}

void TempFolder::discard()
{
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(std::filesystem::u8path(path_), ignored);
    release();
}

// Only async-signal-safe calls (unlink, removeTree's) and lock-free atomics.
void removeTemporaryNames()
{
#ifndef _WIN32
    const int saved = errno;
    for (NameSlot& slot : nameSlots) {
        const int state = slot.state.load();
        if (state == SLOT_ACTIVE) unlink(slot.name);
        if (state == SLOT_FOLDER) removeTree(AT_FDCWD, slot.name, 0);
    }
    errno = saved;
#endif
}

bool needsSpool(const std::string& in)
{
    if (in == "-") return true;
#ifdef _WIN32
    struct _stat64 st;
    if (_wstat64(widePath(in).c_str(), &st) != 0) return false;  // the reader says why
    return (st.st_mode & _S_IFMT) != _S_IFREG;
#else
    struct stat st;
    if (stat(in.c_str(), &st) != 0) return false;  // the reader says why it cannot open it
    return !S_ISREG(st.st_mode);
#endif
}

bool spoolInput(const std::string& in, FILE* standardInput, TempFile* spool, std::string* error)
{
    if (!spool->create(temporaryFolder(), "filterhost", error)) return false;
    if (in == "-") return spool->fillFrom(standardInput, error);
    FILE* from = openFile(in, "rb");
    if (!from) {
        *error = "cannot open: " + systemError();
        return false;
    }
    bool filled = spool->fillFrom(from, error);
    fclose(from);
    return filled;
}

std::string temporaryFolder()
{
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : dir.u8string();
}

}  // namespace rlimage
