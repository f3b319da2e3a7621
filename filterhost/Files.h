// File names and files, the same on POSIX and Windows. Every name here is
// UTF-8; on Windows it is converted to UTF-16 at the system call.
#ifndef RLFILTER_CLI_FILES_H
#define RLFILTER_CLI_FILES_H

#include <stdint.h>
#include <stdio.h>

#include <string>

// fopen with a UTF-8 name.
FILE* openFile(const std::string& path, const char* mode);
// The system's words for the last failed call (errno).
std::string systemError();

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

// An empty file of a fresh name created beside `target`, or in the system's
// temporary folder when `target` is empty. It is removed on destruction
// unless kept().
class TempFile {
public:
    TempFile() = default;
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;
    ~TempFile();
    bool create(const std::string& target, std::string* error);
    const std::string& path() const { return path_; }
    // Moves the file to `target`, replacing what is there; false with *error set.
    bool moveTo(const std::string& target, std::string* error);

private:
    std::string path_;
};

// Copies everything from one stream to the other; false on a read or write error.
bool copyStream(FILE* from, FILE* to);
// Standard input into a fresh temporary file, for readers that open files by
// name and seek (the filter, libtiff).
bool spoolToTemp(FILE* from, TempFile* temp, std::string* error);
// The whole file at `path` onto `to`.
bool sendFile(const std::string& path, FILE* to, std::string* error);
// Puts the standard streams into binary mode (a no-op on POSIX).
void setBinaryMode(FILE* stream);
bool isTerminal(FILE* stream);

#endif
