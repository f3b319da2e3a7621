// Loads the filter library at run time and binds its three entries by name,
// exactly as a host toolkit does. Used by the tests and by filterhost.
#ifndef RLFILTER_REFHOST_FILTERLOADER_H
#define RLFILTER_REFHOST_FILTERLOADER_H

#include <string>

#include "host/Filter.h"

struct LoadedFilter {
    void* module = nullptr;
    FltInfoFn info = nullptr;
    FltLoadFn load = nullptr;
    FltSaveFn save = nullptr;
};

// Where a host program finds the filter: <program dir>/../lib/librlfilter.so
// on Linux, <program dir>\rlfilter.dll on Windows.
std::string defaultFilterPath();

// The directory holding the running program (UTF-8, no trailing separator).
std::string programDirectory();

// The folder (absolute, UTF-8) of the loaded module that holds `address`,
// or "" when the system cannot say: a library finds its own files with it.
std::string moduleDirectory(const void* address);

// Loads the library at `path` (UTF-8) and binds all three entries; on failure
// returns false with a message in *error and nothing left loaded.
bool loadFilter(const std::string& path, LoadedFilter* filter, std::string* error);

void unloadFilter(LoadedFilter* filter);

#endif
