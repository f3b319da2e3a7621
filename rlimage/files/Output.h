// Where a conversion's output goes, and how it gets there.
//
// OUT is examined before any work is done. A symbolic link is followed to the
// file it names. A folder, a name ending in a separator, an existing file the
// user may not write, and one with no write bit at all (even for root, who
// could write it) are refused, and so is anything but a regular file, a FIFO
// or a character device.
//
// A regular file, new or existing, is written as a TempFile in its folder and
// given its name only when complete: a new one is linked into place, an
// existing one replaced by one rename, keeping its permission bits (0777
// only) and, for root, its owner and group. FIFOs and character devices are
// written in place, never replaced: directly by the writers that only stream
// (PBM, PNG, PDF), else through a spool copied to them once complete. "-" is
// standard output: a pipe, FIFO or device there is written as a FIFO is (on
// Linux); anything else gets the spool, so a redirected file sees the usual
// write position and append mode.
#ifndef RLIMAGE_OUTPUT_H
#define RLIMAGE_OUTPUT_H

#include <stdint.h>
#include <stdio.h>

#include <string>

#include "rlimage/ImageTypes.h"
#include "rlimage/files/TempFile.h"

namespace rlimage {

// True for the types whose writers neither seek nor go back (PBM, PNG, PDF).
bool writerStreams(ImageType type);
// Why an image of this size cannot be written as `type`, or "" when it can.
std::string outputSizeProblem(ImageType type, int32_t width, int32_t height);

class OutputTarget {
public:
    // False with *error set when OUT cannot be written.
    bool examine(const std::string& out, FILE* standardOutput, std::string* error);
    // Creates what the writer is to write; `streams`: the writer neither
    // seeks nor goes back (writerStreams), so a FIFO may take it directly.
    bool open(bool streams, std::string* error);
    // The name the writer creates and writes.
    const std::string& writePath() const { return writePath_; }
    // Once the writer has finished: the output in place under OUT's name.
    bool complete(std::string* error);

private:
    enum class Kind { StandardOutput, NewFile, ExistingFile, Stream };

    Kind kind_ = Kind::NewFile;
    std::string resolved_;  // OUT with its symbolic links followed
    FILE* standardOutput_ = nullptr;
    bool streamable_ = false;  // a FIFO, pipe or device that a streaming writer may write directly
    uint32_t mode_ = 0;
    long owner_ = -1;  // >= 0: give the new file this owner and group
    long group_ = -1;
    bool direct_ = false;
    TempFile temp_;
    std::string writePath_;
};

}  // namespace rlimage

#endif
