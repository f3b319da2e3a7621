// filterhost: inspects and converts files of the format, PBM, PNG and TIFF,
// loading the filter at run time as a host toolkit does.
#include <stdio.h>

#include <string>
#include <vector>

#include "filterhost/Files.h"
#include "filterhost/Filterhost.h"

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

int main(int argc, char** argv)
{
    setBinaryMode(stdin);
    setBinaryMode(stdout);
    Console console(stdin, stdout, stderr);
    int status = runFilterhost(arguments(argc, argv), console);
    return fflush(stdout) == 0 ? status : 1;
}
