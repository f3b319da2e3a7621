// File names and files, the same on POSIX and Windows. Every name here is
// UTF-8; on Windows it is converted to UTF-16 at the system call.
#ifndef RLIMAGE_FILES_H
#define RLIMAGE_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <string>

namespace rlimage {

// fopen with a UTF-8 name ("rb", "wb" or "r+b"). On Windows the file is shared for
// deletion too, so files opened delete-on-close (TempFile.h) can be reached.
FILE* openFile(const std::string& path, const char* mode);
#ifndef _WIN32
// open(2) as fopen's "wb" opens (with `read`, "w+b"), except that a file that
// is empty already is not truncated again: ext4 takes a truncate to zero for
// a file rewritten in place and writes all its data back when it is closed
// (auto_da_alloc), a synchronous flush of the whole output on every fresh
// temporary file. The descriptor, or -1 with errno set.
int openForWriting(const std::string& path, bool read);
#endif
// Tells the file system that `bytes` more bytes will be written at the
// stream's position, so that it can allocate them at once (on ext4 that
// takes about a third off writing a page of 17 MB). A hint: the file's size
// stays as it is, and where the system cannot take it nothing happens.
void expectBytes(FILE* file, uint64_t bytes);
#ifdef _WIN32
std::wstring widePath(const std::string& utf8);
// The system's words for a GetLastError() code.
std::string windowsErrorText(unsigned long code);
#endif
// The system's words for the last failed call (errno), or for an errno value.
std::string systemError();
std::string systemErrorOf(int error);
#ifndef _WIN32
// The name an open descriptor is reached by (/proc/self/fd/N): unnamed
// files and standard output are handed to readers and writers by name.
std::string descriptorPath(int fd);
// The descriptor such a name stands for, or -1 when `path` is no such name.
int descriptorOfPath(const std::string& path);
#endif

// The last component of a path, its name without the last extension, and
// that extension in lower case without the dot ("" when there is none).
std::string baseName(const std::string& path);
std::string stemOf(const std::string& path);
std::string lowerExtension(const std::string& path);
std::string directoryOf(const std::string& path);  // "." when the path has none
std::string joinPath(const std::string& directory, const std::string& name);
// A form of the path for telling whether two names mean one file (lower case
// on Windows, separators unified); not a full canonical path.
std::string comparablePath(const std::string& path);

bool isDirectory(const std::string& path);
// Creates one folder (not its parents); true too when it is there already.
bool makeFolder(const std::string& path, std::string* error);

// Puts the standard streams into binary mode (a no-op on POSIX).
void setBinaryMode(FILE* stream);
bool isTerminal(FILE* stream);

// The cores this process may run on (its affinity, as taskset sets it), at least 1.
int usableCores();

}  // namespace rlimage

#endif
