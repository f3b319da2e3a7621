// What filterhost says: the console its messages and the batch progress line
// go to, and the filter's status codes in words.
#ifndef RLFILTER_CLI_MESSAGES_H
#define RLFILTER_CLI_MESSAGES_H

#include <stdint.h>
#include <stdio.h>

#include <mutex>
#include <string>

#include <rlimage.h>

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

// A resolution as the file gives it: 300, or 203.2 (at most four decimals, no trailing zeros).
std::string resolutionText(double dpi);

// The library's words on the console: failures as they are, warnings marked.
class ConsoleReporter {
public:
    explicit ConsoleReporter(Console& console) : reporter_{&console, warning, failure} {}
    const rlimage_reporter* get() const { return &reporter_; }

private:
    static void warning(void* console, const char* file, const char* message)
    {
        static_cast<Console*>(console)->report(file, std::string("warning: ") + message);
    }
    static void failure(void* console, const char* file, const char* message)
    {
        static_cast<Console*>(console)->report(file, message);
    }
    rlimage_reporter reporter_;
};

#endif
