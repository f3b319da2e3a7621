// Linked into each of our Windows DLLs that carries the posix thread runtime
// (statically, see mingw.cmake). That runtime takes a thread-local storage
// slot per loaded copy and never gives it back, and a process has 1088: a
// host that loaded and freed such a DLL per file would abort after about a
// thousand. So the DLL stays once loaded and holds one slot per process.
// DLLs that need no threads leave the runtime out instead and unload.
#include <windows.h>

namespace {

struct StayLoaded {
    StayLoaded()
    {
        // Run while the DLL is being loaded; the module is this object's.
        HMODULE self;
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                           reinterpret_cast<LPCWSTR>(this), &self);
    }
};

const StayLoaded stayLoaded;

}  // namespace
