#include "filterhost/Messages.h"

#include "host/Status.h"

std::string statusText(int32_t status)
{
    switch (status) {
    case STATUS_OK: return "success";
    case STATUS_NO_MEMORY: return "out of memory";
    case STATUS_WRITE_FAILED: return "write failed (disk full?)";
    case STATUS_READ_FAILED: return "read failed: the file is short or cannot be read";
    case STATUS_NO_FILE_NAME: return "no file name given";
    case STATUS_BAD_FORMAT: return "not a valid file of the format, or damaged data";
    case STATUS_OPEN_FAILED: return "cannot open the file";
    case STATUS_CREATE_FAILED: return "cannot create the file";
    case STATUS_BAD_BITS_PER_PIXEL: return "more than 1 bit per pixel";
    }
    return "failed with status " + std::to_string(status);
}

void Console::report(const std::string& file, const std::string& message)
{
    say(file + ": " + message);
}

void Console::say(const std::string& message)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearProgress();
    fprintf(err_, "filterhost: %s\n", message.c_str());
    fflush(err_);
}

void Console::progress(const std::string& line)
{
    std::lock_guard<std::mutex> lock(mutex_);
    clearProgress();
    if (line.empty()) return;
    fprintf(err_, "%s", line.c_str());
    fflush(err_);
    progressWidth_ = line.size();
}

// Blanks instead of an escape sequence, which older Windows consoles print as text.
void Console::clearProgress()
{
    if (progressWidth_ == 0) return;
    fprintf(err_, "\r%*s\r", int(progressWidth_), "");
    progressWidth_ = 0;
}
