// filterhost: inspects and converts files of the format, PBM, PNG and TIFF,
// loading the filter at run time as a host toolkit does.
#include <rlimage.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>

#include <string>
#include <vector>

#include "filterhost/Filterhost.h"
#include "rlimage/files/Files.h"

#ifdef _WIN32
#include <windows.h>

#include <shellapi.h>

#include "refhost/Utf16.h"

// The wide command line, as UTF-8: the narrow argv is in the ANSI code page.
static std::vector<std::string> arguments(int, char**)
{
    std::vector<std::string> args;
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    for (int i = 1; wide && i < count; i++) {
        std::string utf8;
        utf16ToUtf8(reinterpret_cast<const char16_t*>(wide[i]), &utf8);
        args.push_back(utf8);
    }
    LocalFree(wide);
    return args;
}
#else
static std::vector<std::string> arguments(int argc, char** argv)
{
    return std::vector<std::string>(argv + 1, argv + argc);
}
#endif

#ifndef _WIN32
const int CLEANED_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP, SIGPIPE};

// Only async-signal-safe calls: the library's unlinks, signal, raise.
static void removeTemporariesAndDie(int signalNumber)
{
    rlimage_remove_temporaries();
    signal(signalNumber, SIG_DFL);
    raise(signalNumber);  // delivered, with the default action, once this handler returns
}
#endif

// An output's named temporary file (where unnamed files are refused) goes
// on SIGINT, SIGTERM, SIGHUP and SIGPIPE, and the program dies of the signal
// as if it had not been caught. Signals already ignored stay ignored.
static void installSignalCleanup()
{
#ifndef _WIN32
    struct sigaction action;
    memset(&action, 0, sizeof action);
    action.sa_handler = removeTemporariesAndDie;
    sigemptyset(&action.sa_mask);
    for (int s : CLEANED_SIGNALS) sigaddset(&action.sa_mask, s);
    for (int s : CLEANED_SIGNALS) {
        struct sigaction previous;
        if (sigaction(s, nullptr, &previous) == 0 && previous.sa_handler == SIG_IGN) continue;
        sigaction(s, &action, nullptr);
    }
#endif
}

int main(int argc, char** argv)
{
    installSignalCleanup();
    rlimage::setBinaryMode(stdin);
    rlimage::setBinaryMode(stdout);
    Console console(stdin, stdout, stderr);
    return runFilterhost(arguments(argc, argv), console);
}
