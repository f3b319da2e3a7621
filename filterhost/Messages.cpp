/*
 * Writes whole lines to the error stream under one mutex. The width of the progress line is
 * remembered, so that blanks can cover it before anything else is printed.
 */
#include "filterhost/Messages.h"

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

std::string resolutionText(double dpi)
{
    char text[64];
    snprintf(text, sizeof text, "%.4f", dpi);
    std::string shown = text;
    // 203.2000 becomes 203.2. For 300.0000 the search stops at the point, so the integer's own
    // zeros survive and the point goes next.
    shown.erase(shown.find_last_not_of('0') + 1);
    if (shown.back() == '.') shown.pop_back();
    return shown;
}
