/*
 * Decides how a conversion's output reaches its destination and carries it there. The calls go in
 * order: examine classifies OUT and records its kind, resolved name and mode; open picks the path
 * to write; the writer fills writePath(); complete delivers the result. Where a stream can take
 * the bytes directly, open creates nothing and complete has nothing left to do. Otherwise the
 * bytes wait in temp_, which complete copies to a stream or puts under the resolved name.
 */
#include "rlimage/files/Output.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <sys/stat.h>

#include "rlimage/files/Files.h"

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace rlimage {

namespace {

bool endsWithSeparator(const std::string& path)
{
#ifdef _WIN32
    return !path.empty() && (path.back() == '/' || path.back() == '\\');
#else
    return !path.empty() && path.back() == '/';
#endif
}

#ifndef _WIN32
// As many links as the kernel itself follows in one path.
const int SYMLINK_HOPS_MAX = 40;

// `path` with every symbolic link along its last component followed (the
// folders before it the kernel follows itself). A dangling link gives the
// name it points to, which is then created.
bool followLinks(const std::string& path, std::string* resolved, std::string* error)
{
    std::string current = path;
    for (int hop = 0; hop < SYMLINK_HOPS_MAX; hop++) {
        struct stat st;
        // A name that lstat cannot find ends the walk as well, and that is how a dangling link
        // yields its target.
        if (lstat(current.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) {
            *resolved = current;
            return true;
        }
        char target[4096];
        ssize_t length = readlink(current.c_str(), target, sizeof target);
        // readlink cuts a long target without saying so, so a result that fills the buffer counts
        // as too long.
        if (length < 0 || size_t(length) >= sizeof target) {
            *error = "cannot read the symbolic link: " + (length < 0 ? systemError() : "too long");
            return false;
        }
        // readlink adds no terminating null, so the length must be passed.
        std::string link(target, size_t(length));
        // A relative target counts from the link's own folder: "out/a" pointing to "b.pdf" gives
        // "out/b.pdf".
        current = link[0] == '/' ? link : joinPath(directoryOf(current), link);
    }
    *error = "too many levels of symbolic links";
    return false;
}

#endif

}  // namespace

bool writerStreams(ImageType type)
{
    return type == ImageType::Pbm || type == ImageType::Png || type == ImageType::Pdf;
}

std::string outputSizeProblem(ImageType type, int32_t width, int32_t height)
{
    // The format's header holds any size; netpbm, PNG and TIFF readers refuse an empty image.
    if (isFormatType(type) || (width > 0 && height > 0)) return std::string();
    return std::string(typeName(type)) + " cannot hold an image of " + std::to_string(width) + " x " +
           std::to_string(height) + " pixels (it needs at least one row of one pixel)";
}

#ifdef _WIN32

bool OutputTarget::examine(const std::string& out, FILE* standardOutput, std::string* error)
{
    standardOutput_ = standardOutput;
    if (out == "-") {
        kind_ = Kind::StandardOutput;
        return true;
    }
    resolved_ = out;
    if (endsWithSeparator(out) || isDirectory(out)) {
        *error = "is a folder; OUT must name a file";
        return false;
    }
    DWORD attributes = GetFileAttributesW(widePath(out).c_str());
    // Any failure to read the attributes counts as a new file; a real obstacle then shows when the
    // temporary file is created.
    kind_ = attributes == INVALID_FILE_ATTRIBUTES ? Kind::NewFile : Kind::ExistingFile;
    if (kind_ == Kind::ExistingFile && (attributes & FILE_ATTRIBUTE_READONLY)) {
        *error = "is read-only; filterhost does not replace it";
        return false;
    }
    return true;
}

#else

bool OutputTarget::examine(const std::string& out, FILE* standardOutput, std::string* error)
{
    standardOutput_ = standardOutput;
    struct stat st;
    if (out == "-") {
        kind_ = Kind::StandardOutput;
        // A regular file or a socket on standard output is not streamable, nor is one fstat fails
        // on, so these get the spool.
        streamable_ =
            fstat(fileno(standardOutput), &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISCHR(st.st_mode));
        return true;
    }
    if (endsWithSeparator(out)) {
        *error = "ends with '/', so names a folder; OUT must name a file";
        return false;
    }
    // The final rename would replace a link itself, so the name behind it is settled here.
    if (!followLinks(out, &resolved_, error)) return false;
    if (stat(resolved_.c_str(), &st) != 0) {
        kind_ = Kind::NewFile;
        if (errno == ENOENT) return true;  // a missing folder is reported when the file is created
        *error = "cannot use as the output: " + systemError();
        return false;
    }
    if (S_ISDIR(st.st_mode)) {
        *error = "is a folder; OUT must name a file";
        return false;
    }
    if (!S_ISREG(st.st_mode) && !S_ISFIFO(st.st_mode) && !S_ISCHR(st.st_mode)) {
        *error = "is neither a regular file, a FIFO nor a character device";
        return false;
    }
    if (access(resolved_.c_str(), W_OK) != 0) {
        *error = "cannot be written: " + systemError();
        return false;
    }
    if ((st.st_mode & 0222) == 0) {  // root passes access(), but nobody meant this file to change
        *error = "is read-only (no write permission for anyone); filterhost does not replace it";
        return false;
    }
    // The checks above leave only regular files, FIFOs and character devices.
    kind_ = S_ISREG(st.st_mode) ? Kind::ExistingFile : Kind::Stream;
    streamable_ = kind_ == Kind::Stream;
    // The mask drops the set-user-ID, set-group-ID and sticky bits.
    mode_ = uint32_t(st.st_mode & 0777);
    // Giving a file to another owner takes root, so for other users owner_ stays -1 and setMode
    // leaves the owner alone.
    if (geteuid() == 0) {
        owner_ = long(st.st_uid);
        group_ = long(st.st_gid);
    }
    return true;
}

#endif

// Needs a successful examine first, since it relies on the kind and resolved name found there.
// writePath() is of use only after this returns true.
bool OutputTarget::open(bool streams, std::string* error)
{
    direct_ = streamable_ && streams;
    if (direct_) {
#ifndef _WIN32
        // Standard output becomes a name such as /proc/self/fd/1, which openFile recognizes and
        // writes through a duplicate descriptor.
        writePath_ = kind_ == Kind::StandardOutput ? descriptorPath(fileno(standardOutput_)) : resolved_;
#endif
        return true;
    }
    bool inPlace = kind_ == Kind::NewFile || kind_ == Kind::ExistingFile;
    // A file's temporary lives in its folder, so placing it is a link or a rename, never a copy.
    bool created = inPlace ? temp_.create(directoryOf(resolved_), baseName(resolved_), error)
                           : temp_.create(temporaryFolder(), "filterhost", error);
    writePath_ = temp_.path();
    return created;
}

bool OutputTarget::complete(std::string* error)
{
    if (direct_) return true;
    if (kind_ == Kind::StandardOutput) {
        // The flush comes first because copyTo writes straight to the descriptor, and text still
        // buffered in the stream would otherwise land after the image.
        if (fflush(standardOutput_) == 0 && temp_.copyTo(fileno(standardOutput_), error)) return true;
        // copyTo sets its own message but a failed flush sets none, so *error must be empty on
        // entry for this to tell them apart.
        if (error->empty()) *error = "write failed: " + systemError();
        return false;
    }
    // Mode and owner are set before the file gets its name, so it does not appear there with the
    // wrong permissions. A new file keeps what the umask gave it.
    if (kind_ == Kind::ExistingFile && !temp_.setMode(mode_, owner_, group_, error)) return false;
    if (kind_ != Kind::Stream) return temp_.place(resolved_, error);
#ifdef _WIN32
    return false;  // examine() gives no streams on Windows
#else
    // Opening a FIFO for writing waits until it has a reader. Without O_CREAT, a destination that
    // has since vanished is an error and no regular file takes its place.
    int fd = ::open(resolved_.c_str(), O_WRONLY | O_CLOEXEC);
    if (fd < 0) {
        *error = "cannot open: " + systemError();
        return false;
    }
    bool copied = temp_.copyTo(fd, error);
    // close can report a write error that came late; an earlier message from copyTo is kept.
    if (close(fd) != 0 && copied) {
        *error = "write failed: " + systemError();
        copied = false;
    }
    return copied;
#endif
}

}  // namespace rlimage
