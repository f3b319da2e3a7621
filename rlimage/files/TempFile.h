// Files that have no name until they are complete, so that nothing is left
// behind by a failure, a signal or (where the system allows) a kill.
//
// On Linux a TempFile is an unnamed file (O_TMPFILE) in the folder where it
// will live; readers and writers that open files by name reach it as
// /proc/self/fd/N, and place() links it in under its final name. Where the
// file system has no unnamed files, or FILTERHOST_NO_TMPFILE=1 is set (so the
// tests cover this path on every machine), it is a named ".<stem>.<pid>.<n>.tmp"
// beside the target, which the destructor removes and so does a program's
// signal handler through removeTemporaryNames(). On Windows it is a named file opened
// delete-on-close, which the system removes even when the process is killed;
// place() gives it a second name (a hard link) that outlives the handle.
#ifndef RLIMAGE_TEMPFILE_H
#define RLIMAGE_TEMPFILE_H

#include <stdint.h>
#include <stdio.h>

#include <functional>
#include <string>

namespace rlimage {

class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile() { discard(); }

    // An empty file in `folder`; `stem` names the fallback (".<stem>.<pid>.<n>.tmp").
    bool create(const std::string& folder, const std::string& stem, std::string* error);
    bool isOpen() const { return fd_ >= 0; }
    // The name the file is opened by while it is being written and read.
    const std::string& path() const { return path_; }

    // Permission bits (0777 only) and, when owner >= 0, owner and group.
    bool setMode(uint32_t mode, long owner, long group, std::string* error);
    // Gives the complete file the name `target`, replacing a file there with
    // one rename. The file stays open (for copying) until discarded.
    bool place(const std::string& target, std::string* error);

    // Appends `size` bytes, or everything `from` gives; then copies the whole file to `to`.
    bool append(const void* data, size_t size, std::string* error);
    bool fillFrom(FILE* from, std::string* error);
    bool copyTo(int toDescriptor, std::string* error);

    // Closes the file and removes any name it has that place() did not give.
    void discard();

private:
    bool createNamed(const std::string& folder, std::string* error);
    bool linkNamed(std::string* error);
    enum class Naming { Made, Failed, NoSlot };
    Naming makeNamed(const std::function<bool(const std::string& name)>& make);
    std::string nextName() const;
    void dropName();

    int fd_ = -1;
    std::string folder_;
    std::string stem_;
    std::string path_;
    std::string named_;  // a name the file has that is not its final one
    int slot_ = -1;      // where the signal handler finds named_
};

// A folder built under a temporary name beside its target and moved into
// place when complete; removed with everything in it if it never is. Its
// name is in the signal handler's table (removeTemporaryNames) from before
// it exists until it is placed or removed, so a signal that ends the program
// takes it and its contents too.
class TempFolder {
public:
    TempFolder() = default;
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    ~TempFolder() { discard(); }

    // Creates `path`, first removing one left there by a run that was killed.
    bool create(const std::string& path, std::string* error);
    // Creates a fresh ".<stem>.<pid>.<n>.tmp" in `folder`, for work that
    // others may be doing in the same folder at the same time.
    bool createIn(const std::string& folder, const std::string& stem, std::string* error);
    const std::string& path() const { return path_; }
    // Moves the folder to `target`. What was there is swapped out in one
    // step where the system can (renameat2's exchange), so the target is
    // never missing, and then removed.
    bool place(const std::string& target, std::string* error);
    // Removes the folder and everything in it, unless placed.
    void discard();

private:
    bool claim(const std::string& path, std::string* error);
    void release();

    std::string path_;
    int slot_ = -1;  // where the signal handler finds path_
};

// Removes the name of every TempFile that has one (the named fallback) and
// every TempFolder with its contents, for a program's signal handler:
// async-signal safe. A no-op on Windows, whose delete-on-close files go with
// the process.
void removeTemporaryNames();

// True for "-" and for anything that is not a regular file (pipes, FIFOs,
// /dev/stdin, <(command)): those are read once, into a spool.
bool needsSpool(const std::string& in);
// `in` ("-": standard input) copied into an unnamed file in the temporary folder.
bool spoolInput(const std::string& in, FILE* standardInput, TempFile* spool, std::string* error);
// The system's temporary folder (TMPDIR on POSIX).
std::string temporaryFolder();

}  // namespace rlimage

#endif
