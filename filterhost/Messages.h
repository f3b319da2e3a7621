// What filterhost says: the filter's status codes in words, and the console
// its messages and the batch progress line go to.
#ifndef RLFILTER_CLI_MESSAGES_H
#define RLFILTER_CLI_MESSAGES_H

#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>

// The words for a status of host/Status.h; an unknown code is shown as a number.
std::string statusText(int32_t status);

// The streams of one run. Messages come from several threads in a batch: one
// mutex keeps lines whole, and a progress line is cleared before a message.
class Console {
public:
    Console(FILE* in, FILE* out, FILE* err) : in_(in), out_(out), err_(err) {}
    FILE* in() const { return in_; }
    FILE* out() const { return out_; }
    FILE* err() const { return err_; }

    // "filterhost: FILE: message" on the error stream.
    void report(const std::string& file, const std::string& message);
    // "filterhost: message" on the error stream.
    void say(const std::string& message);
    // Replaces the progress line (no newline), or clears it when `line` is empty.
    void progress(const std::string& line);

private:
    void clearProgress();

    FILE* in_;
    FILE* out_;
    FILE* err_;
    std::mutex mutex_;
    size_t progressWidth_ = 0;
};

#endif
