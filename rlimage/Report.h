// What a job tells its caller: warnings as they come, and a failure with the
// file it concerns, its kind (one of the C API's statuses) and its words.
// The core never prints: a client turns these into its own messages.
#ifndef RLIMAGE_REPORT_H
#define RLIMAGE_REPORT_H

#include <stdio.h>

#include <string>

#include "rlimage/include/rlimage.h"

namespace rlimage {

struct Problem {
    std::string file;
    std::string message;
    rlimage_status status = RLIMAGE_OK;
};

// False, with *problem set: every failure site is `return fail(...)`.
inline bool fail(Problem* problem, rlimage_status status, const std::string& file, const std::string& message)
{
    *problem = Problem{file, message, status};
    return false;
}

// The job's side of its caller: where "-" reads and writes, and where
// warnings (a damaged tag, a resolution the output cannot hold) go.
class Reporter {
public:
    Reporter(FILE* in, FILE* out) : in_(in), out_(out) {}
    virtual ~Reporter() = default;
    FILE* in() const { return in_; }
    FILE* out() const { return out_; }
    virtual void warning(const std::string& file, const std::string& message) = 0;
    // What a job chose, for a caller that shows it (filterhost --verbose).
    virtual void note(const std::string&, const std::string&) {}

private:
    FILE* in_;
    FILE* out_;
};

}  // namespace rlimage

#endif
