// version_info FILE...: prints each file's version resource as Windows reads
// it (the fixed file version, then the US English strings), one
// "FILE: key=value" line each, for the zip test to compare. Exit status 1
// when a file has no version resource.
#include <windows.h>

#include <stdio.h>

#include <string>
#include <vector>

namespace {

const char* const KEYS[] = {"FileDescription", "FileVersion",    "ProductName",
                            "ProductVersion",  "LegalCopyright", "OriginalFilename"};

bool printVersionInfo(const char* file)
{
    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeA(file, &ignored);
    if (size == 0) return false;
    std::vector<unsigned char> data(size);
    if (!GetFileVersionInfoA(file, 0, size, data.data())) return false;
    VS_FIXEDFILEINFO* fixed = nullptr;
    UINT length = 0;
    if (!VerQueryValueA(data.data(), "\\", reinterpret_cast<void**>(&fixed), &length) || !fixed) return false;
    printf("%s: fixed=%u.%u.%u.%u\n", file, HIWORD(fixed->dwFileVersionMS), LOWORD(fixed->dwFileVersionMS),
           HIWORD(fixed->dwFileVersionLS), LOWORD(fixed->dwFileVersionLS));
    for (const char* key : KEYS) {
        std::string path = std::string("\\StringFileInfo\\040904B0\\") + key;
        char* value = nullptr;
        if (!VerQueryValueA(data.data(), path.c_str(), reinterpret_cast<void**>(&value), &length)) {
            value = const_cast<char*>("(none)");
        }
        printf("%s: %s=%s\n", file, key, value);
    }
    return true;
}

}  // namespace

int main(int argc, char** argv)
{
    int status = 0;
    for (int i = 1; i < argc; i++) {
        if (!printVersionInfo(argv[i])) {
            fprintf(stderr, "%s: no version resource\n", argv[i]);
            status = 1;
        }
    }
    return status;
}
