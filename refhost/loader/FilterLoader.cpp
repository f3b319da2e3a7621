/*
 * Finds the directories of the running program and of a loaded module, and loads the filter
 * library through the platform's own loader, with one half for Windows and one for systems with
 * dlopen. loadFilter clears the caller's LoadedFilter, opens the library, then looks up the three
 * entries by name. If an entry is missing it hands the half-filled struct to unloadFilter, so the
 * caller gets either all of them or none. The entry pointers are usable only until unloadFilter
 * releases the module.
 */
#include "refhost/loader/FilterLoader.h"

#include "refhost/Utf16.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>
#endif

#ifdef _WIN32

std::string programDirectory()
{
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(nullptr, path, DWORD(sizeof path / sizeof path[0]));
    std::string utf8;
    // Failure gives "." here, so a path built on the result is relative to the current directory;
    // moduleDirectory gives an empty string instead.
    if (n == 0 || !utf16ToUtf8(reinterpret_cast<const char16_t*>(std::wstring(path, n).c_str()), &utf8)) {
        return ".";
    }
    size_t cut = utf8.find_last_of("\\/");
    return cut == std::string::npos ? "." : utf8.substr(0, cut);
}

std::string defaultFilterPath()
{
    return programDirectory() + "\\rlfilter.dll";
}

std::string moduleDirectory(const void* address)
{
    HMODULE module = nullptr;
    // With the from-address flag the name argument is read as an address inside the module. The
    // reference count stays unchanged, so the handle is only borrowed and must not be freed.
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            static_cast<LPCWSTR>(address), &module)) {
        return std::string();
    }
    wchar_t path[MAX_PATH * 4];
    DWORD n = GetModuleFileNameW(module, path, DWORD(sizeof path / sizeof path[0]));
    std::string utf8;
    // A path too long for the buffer is cut and n equals the buffer's length; it is refused, since
    // a cut path would name the wrong folder.
    if (n == 0 || n >= sizeof path / sizeof path[0] ||
        !utf16ToUtf8(reinterpret_cast<const char16_t*>(std::wstring(path, n).c_str()), &utf8)) {
        return std::string();
    }
    size_t cut = utf8.find_last_of("\\/");
    return cut == std::string::npos ? std::string() : utf8.substr(0, cut);
}

static std::string lastErrorText()
{
    return "error " + std::to_string(GetLastError());
}

bool loadFilter(const std::string& path, LoadedFilter* filter, std::string* error)
{
    *filter = LoadedFilter{};
    std::u16string wide;
    if (!utf8ToUtf16(path, &wide)) {
        *error = "file name is not valid UTF-8";
        return false;
    }
    // Altered search path: the filter's own imports are looked for beside it.
    HMODULE module = LoadLibraryExW(reinterpret_cast<const wchar_t*>(wide.c_str()), nullptr,
                                    LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module) {
        *error = "cannot load " + path + ": " + lastErrorText();
        return false;
    }
    filter->module = module;
    filter->info = reinterpret_cast<FltInfoFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltInfo")));
    filter->load = reinterpret_cast<FltLoadFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltLoad")));
    filter->save = reinterpret_cast<FltSaveFn>(reinterpret_cast<void*>(GetProcAddress(module, "fltSave")));
    if (!filter->info || !filter->load || !filter->save) {
        *error = path + " does not export fltInfo, fltLoad and fltSave";
        unloadFilter(filter);
        return false;
    }
    return true;
}

void unloadFilter(LoadedFilter* filter)
{
    // An empty filter is accepted, and the reset makes a second call on the same struct harmless.
    if (filter->module) FreeLibrary(static_cast<HMODULE>(filter->module));
    *filter = LoadedFilter{};
}

#else

std::string programDirectory()
{
    char path[PATH_MAX];
    // readlink writes no terminating null, so the string is built from the returned length.
    ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    if (n <= 0) return ".";
    std::string full(path, size_t(n));
    size_t cut = full.find_last_of('/');
    return cut == std::string::npos ? "." : full.substr(0, cut);
}

std::string defaultFilterPath()
{
    return programDirectory() + "/../lib/librlfilter.so";
}

std::string moduleDirectory(const void* address)
{
    Dl_info where;
    if (dladdr(address, &where) == 0 || !where.dli_fname) return std::string();
    // The name as it was loaded may be relative: made absolute now, before any chdir.
    char* full = realpath(where.dli_fname, nullptr);
    if (!full) return std::string();
    std::string path(full);
    // realpath allocated this buffer with malloc; it is freed once the string holds a copy.
    free(full);
    size_t cut = path.find_last_of('/');
    // A file directly under the root keeps its slash: "/a.so" gives "/", while "/opt/a.so" gives
    // "/opt".
    return cut == std::string::npos ? std::string() : path.substr(0, cut == 0 ? 1 : cut);
}

bool loadFilter(const std::string& path, LoadedFilter* filter, std::string* error)
{
    *filter = LoadedFilter{};
    // A path without a slash would be searched for; the host names its filter exactly.
    std::string exact = path.find('/') == std::string::npos ? "./" + path : path;
    // RTLD_NOW makes unresolved functions fail here, not at a later call; RTLD_LOCAL keeps the
    // filter's symbols from resolving those of libraries loaded afterwards.
    void* module = dlopen(exact.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        // dlerror clears its message when read, so it is called once and the result kept.
        const char* why = dlerror();
        *error = why ? why : "cannot load " + path;
        return false;
    }
    filter->module = module;
    filter->info = reinterpret_cast<FltInfoFn>(dlsym(module, "fltInfo"));
    filter->load = reinterpret_cast<FltLoadFn>(dlsym(module, "fltLoad"));
    filter->save = reinterpret_cast<FltSaveFn>(dlsym(module, "fltSave"));
    if (!filter->info || !filter->load || !filter->save) {
        *error = path + " does not export fltInfo, fltLoad and fltSave";
        unloadFilter(filter);
        return false;
    }
    return true;
}

void unloadFilter(LoadedFilter* filter)
{
    if (filter->module) dlclose(filter->module);
    *filter = LoadedFilter{};
}

#endif
