/*
 * Opens files by UTF-8 name, takes path strings apart and asks the system about folders, terminals
 * and cores. On POSIX a writing openFile goes through descriptorOfPath, openForWriting and
 * streamOn; on Windows it builds the stream from a system handle. Failures are left in errno,
 * which systemError turns into words, so a caller must ask before another call changes it. The
 * name helpers work on the string alone: stemOf and lowerExtension start from baseName, and no
 * file need exist.
 */
#include "rlimage/files/Files.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <thread>

#include "refhost/Utf16.h"

#ifdef _WIN32
#include <direct.h>
#include <io.h>
#include <windows.h>
#else
#include <sched.h>
#include <unistd.h>
#endif

namespace rlimage {

namespace {

#ifdef _WIN32
const char* const SEPARATORS = "\\/";
#else
const char* const SEPARATORS = "/";

// A stream on the descriptor, which is closed when none can be made; null
// for a descriptor of -1.
FILE* streamOn(int fd, const char* mode)
{
    FILE* file = fd >= 0 ? fdopen(fd, mode) : nullptr;
    if (!file && fd >= 0) close(fd);
    return file;
}
#endif

}  // namespace

#ifdef _WIN32
std::string windowsErrorText(unsigned long code)
{
    wchar_t* text = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address through the
    // pointer argument, hence the cast. When it has no message, the length is 0 and `text` stays
    // null, which LocalFree accepts.
    DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
        DWORD(code), 0, reinterpret_cast<wchar_t*>(&text), 0, nullptr);
    std::string utf8;
    if (length > 0) utf16ToUtf8(reinterpret_cast<const char16_t*>(text), &utf8);
    LocalFree(text);
    // System messages end in a full stop and a line break; both go, so the text can stand inside a
    // longer message.
    while (!utf8.empty() && (utf8.back() == '\n' || utf8.back() == '\r' || utf8.back() == '.'))
        utf8.pop_back();
    return utf8.empty() ? "system error " + std::to_string(code) : utf8;
}

// A name that cannot be converted gives an empty string, the same result as an empty name.
std::wstring widePath(const std::string& utf8)
{
    std::u16string units;
    if (!utf8ToUtf16(utf8, &units)) return std::wstring();
    return std::wstring(units.begin(), units.end());
}
#endif

#ifndef _WIN32
static const char DESCRIPTOR_PREFIX[] = "/proc/self/fd/";

std::string descriptorPath(int fd)
{
    return DESCRIPTOR_PREFIX + std::to_string(fd);
}

int descriptorOfPath(const std::string& path)
{
    // sizeof counts the terminating null, hence the - 1. "/proc/self/fd/1" gives 1.
    if (path.compare(0, sizeof DESCRIPTOR_PREFIX - 1, DESCRIPTOR_PREFIX) != 0) return -1;
    return atoi(path.c_str() + sizeof DESCRIPTOR_PREFIX - 1);
}
#endif

FILE* openFile(const std::string& path, const char* mode)
{
#ifdef _WIN32
    bool reading = mode[0] == 'r';
    bool updating = strchr(mode, '+') != nullptr;  // "r+b": an existing file read and written
    DWORD access = updating ? GENERIC_READ | GENERIC_WRITE : reading ? GENERIC_READ : GENERIC_WRITE;
    HANDLE handle =
        CreateFileW(widePath(path).c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, reading ? OPEN_EXISTING : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle == INVALID_HANDLE_VALUE) {
        DWORD why = GetLastError();
        // Callers report failures through errno, which CreateFileW does not set, so the common
        // causes are translated and the rest become EIO.
        errno = why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND     ? ENOENT
                : why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION ? EACCES
                                                                               : EIO;
        return nullptr;
    }
    int flags = updating ? _O_RDWR : reading ? _O_RDONLY : _O_WRONLY;
    // From here the descriptor owns the handle, and the stream then owns the descriptor. Closing
    // the descriptor closes the handle too, so CloseHandle is only for the case where no
    // descriptor was made.
    int fd = _open_osfhandle(intptr_t(handle), flags | _O_BINARY);
    FILE* file = fd >= 0 ? _fdopen(fd, mode) : nullptr;
    if (!file && fd >= 0) _close(fd);
    if (fd < 0) CloseHandle(handle);
    return file;
#else
    // Standard output handed to a streaming writer by name (Output.cpp): a
    // pipe reopened by name would wait for a reader that may be gone, and a
    // socket cannot be reopened at all, so those are written through a copy
    // of the descriptor.
    struct stat st;
    int fd = mode[0] == 'w' ? descriptorOfPath(path) : -1;
    // A regular file goes on to openForWriting even under its descriptor name, which gives the
    // writer its own position and an emptied file.
    if (fd >= 0 && (fstat(fd, &st) != 0 || S_ISREG(st.st_mode))) fd = -1;
    // The stream gets a duplicate, so fclose leaves the caller's descriptor open.
    if (fd >= 0) return streamOn(dup(fd), mode);
    // "rb" and "r+b" neither create nor empty a file, so plain fopen does for them.
    if (mode[0] != 'w') return fopen(path.c_str(), mode);
    return streamOn(openForWriting(path, strchr(mode, '+') != nullptr), mode);
#endif
}

#ifndef _WIN32
// Opens without O_TRUNC and looks at the size afterwards; only a regular file that holds bytes is
// truncated. When fstat fails, the descriptor is returned as it is.
int openForWriting(const std::string& path, bool read)
{
    int fd = open(path.c_str(), (read ? O_RDWR : O_WRONLY) | O_CREAT | O_CLOEXEC, 0666);
    struct stat st;
    if (fd < 0 || (fstat(fd, &st) == 0 && (!S_ISREG(st.st_mode) || st.st_size == 0))) return fd;
    if (ftruncate(fd, 0) == 0) return fd;
    // close may overwrite errno, and the caller needs the reason the truncation failed.
    int why = errno;
    close(fd);
    errno = why;
    return -1;
}
#endif

void expectBytes(FILE* file, uint64_t bytes)
{
#ifdef __linux__
    off_t at = ftello(file);
    // ftello gives -1 on a stream without a position, such as a pipe. The last test keeps position
    // plus length within off_t, whose overflow would be undefined.
    if (at >= 0 && bytes > 0 && bytes <= uint64_t(std::numeric_limits<off_t>::max() - at)) {
        fallocate(fileno(file), FALLOC_FL_KEEP_SIZE, at, off_t(bytes));
    }
#else
    (void)file;
    (void)bytes;
#endif
}

std::string systemError()
{
    return strerror(errno);
}

std::string systemErrorOf(int error)
{
    return strerror(error);
}

std::string baseName(const std::string& path)
{
    size_t cut = path.find_last_of(SEPARATORS);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

// Only the last dot counts, and a leading one starts no extension: "in/scan.tar.gz" gives
// "scan.tar", ".profile" stays whole.
std::string stemOf(const std::string& path)
{
    std::string name = baseName(path);
    size_t dot = name.find_last_of('.');
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string lowerExtension(const std::string& path)
{
    std::string name = baseName(path);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string extension = name.substr(dot + 1);
    // Only A to Z change, whatever the locale, so the bytes of other UTF-8 characters stay intact:
    // "A.TIF" gives "tif".
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

std::string directoryOf(const std::string& path)
{
    size_t cut = path.find_last_of(SEPARATORS);
    if (cut == std::string::npos) return ".";
    // A cut at 0 is the root, whose separator must stay: "/a" gives "/", while "out/a" gives
    // "out".
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty()) return name;
    char last = directory.back();
    return strchr(SEPARATORS, last) ? directory + name : directory + "/" + name;
}

// Leading "./" pairs are dropped one by one, so "././a" becomes "a", but a bare "./" is kept
// rather than emptied. Inner "..", doubled separators and links stay as they are, so two names of
// one file can still differ.
std::string comparablePath(const std::string& path)
{
    std::string form = path;
#ifdef _WIN32
    std::replace(form.begin(), form.end(), '\\', '/');
    std::transform(form.begin(), form.end(), form.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
#endif
    while (form.size() > 2 && form.compare(0, 2, "./") == 0) form.erase(0, 2);
    return form;
}

bool isDirectory(const std::string& path)
{
    // With an error code passed in, a missing or unreadable path gives false instead of an
    // exception.
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::u8path(path), error);
}

bool makeFolder(const std::string& path, std::string* error)
{
#ifdef _WIN32
    bool made = _wmkdir(widePath(path).c_str()) == 0;
#else
    bool made = mkdir(path.c_str(), 0777) == 0;
#endif
    // mkdir reports EEXIST for a file of that name as well, so only a folder there counts as
    // success.
    if (made || (errno == EEXIST && isDirectory(path))) return true;
    *error = errno == EEXIST ? "exists and is not a folder" : "cannot create the folder: " + systemError();
    return false;
}

void setBinaryMode(FILE* stream)
{
#ifdef _WIN32
    // In text mode Windows writes each \n as \r\n, which would corrupt image data.
    _setmode(_fileno(stream), _O_BINARY);
#else
    (void)stream;
#endif
}

bool isTerminal(FILE* stream)
{
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

int usableCores()
{
#ifdef __linux__
    cpu_set_t set;
    // The call fails where the kernel's CPU mask is larger than cpu_set_t; the count below then
    // serves instead.
    if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) return CPU_COUNT(&set);
#endif
    // This may be 0 when the number is not known.
    const unsigned cores = std::thread::hardware_concurrency();
    return cores > 0 ? int(cores) : 1;
}

}  // namespace rlimage
