// Kept apart from the tests: <windows.h> defines STATUS_* macros of its own.
#include "tests/standin/RecordingFax.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace {

#ifdef _WIN32
void* findInFaxLibrary(const char* name)
{
    HMODULE module = GetModuleHandleW(L"hostfax.dll");
    return module ? reinterpret_cast<void*>(GetProcAddress(module, name)) : nullptr;
}
#else
void* findInFaxLibrary(const char* name)
{
    // Only a library already loaded: the one the filter bound.
    void* module = dlopen("libhostfax.so", RTLD_NOW | RTLD_NOLOAD);
    return module ? dlsym(module, name) : nullptr;
}
#endif

}  // namespace

RecordingFax findRecordingFax()
{
    RecordingFax fax;
    fax.reset = reinterpret_cast<RecordingFaxResetFn>(findInFaxLibrary("recordingFaxReset"));
    fax.lastLoad = reinterpret_cast<RecordingFaxLastLoadFn>(findInFaxLibrary("recordingFaxLastLoad"));
    fax.lastSave = reinterpret_cast<RecordingFaxLastSaveFn>(findInFaxLibrary("recordingFaxLastSave"));
    return fax;
}
