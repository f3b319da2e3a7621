/*
 * Wraps the file system's calls so that the rest of the program can use UTF-8 names on either
 * system. The path helpers work on the string alone, cutting at the last of SEPARATORS. A TempFile
 * goes through create, writing by name through path(), then moveTo; path_ is non-empty just while
 * there is a file to remove, and the destructor relies on that. spoolToTemp and sendFile both rest
 * on copyStream and differ in which end they open and close themselves.
 */
#include "filterhost/Files.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>

#include "refhost/Utf16.h"

#ifdef _WIN32
#include <io.h>
#include <process.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace {

#ifdef _WIN32
const char* const SEPARATORS = "\\/";

std::wstring wide(const std::string& utf8)
{
    // wchar_t has 16 bits on Windows, so the UTF-16 units carry over one to one. A name that does
    // not convert becomes an empty string.
    std::u16string units;
    if (!utf8ToUtf16(utf8, &units)) return std::wstring();
    return std::wstring(units.begin(), units.end());
}

int createExclusive(const std::string& path)
{
    return _wopen(wide(path).c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY, _S_IREAD | _S_IWRITE);
}

int processId()
{
    return _getpid();
}
#else
const char* const SEPARATORS = "/";

int createExclusive(const std::string& path)
{
    // O_EXCL makes the call fail with EEXIST when the name is taken, which TempFile::create needs
    // to move on to its next candidate.
    return open(path.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0666);
}

int processId()
{
    return int(getpid());
}
#endif

void closeDescriptor(int fd)
{
#ifdef _WIN32
    _close(fd);
#else
    close(fd);
#endif
}

void removeFile(const std::string& path)
{
#ifdef _WIN32
    _wremove(wide(path).c_str());
#else
    remove(path.c_str());
#endif
}

std::string systemTempDirectory()
{
    // The error_code overload reports failure without throwing; the current directory then serves
    // instead.
    std::error_code error;
    std::filesystem::path dir = std::filesystem::temp_directory_path(error);
    return error ? std::string(".") : dir.u8string();
}

}  // namespace

FILE* openFile(const std::string& path, const char* mode)
{
#ifdef _WIN32
    return _wfopen(wide(path).c_str(), wide(mode).c_str());
#else
    return fopen(path.c_str(), mode);
#endif
}

std::string systemError()
{
    return strerror(errno);
}

std::string baseName(const std::string& path)
{
    size_t cut = path.find_last_of(SEPARATORS);
    return cut == std::string::npos ? path : path.substr(cut + 1);
}

std::string stemOf(const std::string& path)
{
    std::string name = baseName(path);
    size_t dot = name.find_last_of('.');
    // A leading dot is part of the name: ".profile" stays whole, while "a.tar.gz" gives "a.tar".
    return dot == std::string::npos || dot == 0 ? name : name.substr(0, dot);
}

std::string lowerExtension(const std::string& path)
{
    std::string name = baseName(path);
    size_t dot = name.find_last_of('.');
    if (dot == std::string::npos || dot == 0) return std::string();
    std::string extension = name.substr(dot + 1);
    // Changes ASCII letters only, so the locale plays no part and the bytes of multi-byte UTF-8
    // characters pass unchanged.
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c); });
    return extension;
}

std::string directoryOf(const std::string& path)
{
    size_t cut = path.find_last_of(SEPARATORS);
    if (cut == std::string::npos) return ".";
    // A cut at 0 means the file lies in the root: "/a" must give "/", not an empty string.
    return cut == 0 ? path.substr(0, 1) : path.substr(0, cut);
}

std::string joinPath(const std::string& directory, const std::string& name)
{
    if (directory.empty()) return name;
    char last = directory.back();
    return strchr(SEPARATORS, last) ? directory + name : directory + "/" + name;
}

// Repeated "./" prefixes go too, so "././a" compares equal to "a".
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
    std::error_code error;
    return std::filesystem::is_directory(std::filesystem::u8path(path), error);
}

TempFile::~TempFile()
{
    if (!path_.empty()) removeFile(path_);
}

bool TempFile::create(const std::string& target, std::string* error)
{
    // Hidden (leading dot) and beside the target, so the final rename stays on one file system.
    std::string base = target.empty() ? joinPath(systemTempDirectory(), "filterhost")
                                      : joinPath(directoryOf(target), "." + baseName(target));
    // For target "out/a.pdf" and process 42 the first candidate is "out/.a.pdf.42.0.tmp".
    std::string prefix = base + "." + std::to_string(processId()) + ".";
    for (int attempt = 0; attempt < 1000; attempt++) {
        std::string candidate = prefix + std::to_string(attempt) + ".tmp";
        int fd = createExclusive(candidate);
        if (fd >= 0) {
            // The empty file keeps the name reserved; writers open it again by path().
            closeDescriptor(fd);
            path_ = candidate;
            return true;
        }
        // Just a taken name is worth another attempt; a missing folder, say, would fail the same
        // way each time.
        if (errno != EEXIST) break;
    }
    *error = "cannot create a temporary file in " + directoryOf(prefix) + ": " + systemError();
    return false;
}

bool TempFile::moveTo(const std::string& target, std::string* error)
{
#ifdef _WIN32
    bool moved = MoveFileExW(wide(path_).c_str(), wide(target).c_str(), MOVEFILE_REPLACE_EXISTING) != 0;
    const std::string why = "error " + std::to_string(GetLastError());
#else
    bool moved = rename(path_.c_str(), target.c_str()) == 0;
    // Taken straight after rename, before another call can change errno.
    const std::string why = systemError();
#endif
    if (!moved) {
        *error = "cannot rename the temporary file into place: " + why;
        return false;
    }
    // The file now belongs to the target, so the destructor must have nothing left to remove.
    // After a failed move path_ stays set and the temporary file still goes.
    path_.clear();
    return true;
}

bool copyStream(FILE* from, FILE* to)
{
    char buffer[1 << 16];
    size_t got;
    while ((got = fread(buffer, 1, sizeof buffer, from)) > 0) {
        if (fwrite(buffer, 1, got, to) != got) return false;
    }
    // fread returns 0 at the end and on an error alike, and ferror tells them apart. The flush
    // brings out write errors still waiting in the buffer.
    return !ferror(from) && fflush(to) == 0;
}

bool spoolToTemp(FILE* from, TempFile* temp, std::string* error)
{
    if (!temp->create("", error)) return false;
    FILE* to = openFile(temp->path(), "wb");
    bool copied = to && copyStream(from, to);
    // Closing can fail as well, and that counts as a failed copy.
    if (to && fclose(to) != 0) copied = false;
    if (!copied) *error = "cannot copy standard input to " + temp->path() + ": " + systemError();
    return copied;
}

bool sendFile(const std::string& path, FILE* to, std::string* error)
{
    FILE* from = openFile(path, "rb");
    bool copied = from && copyStream(from, to);
    // `to` stays open, since it is the caller's stream.
    if (from) fclose(from);
    if (!copied) *error = "cannot write to standard output: " + systemError();
    return copied;
}

void setBinaryMode(FILE* stream)
{
#ifdef _WIN32
    // In text mode Windows would write each 0x0A byte as 0x0D 0x0A and so damage image data.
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
