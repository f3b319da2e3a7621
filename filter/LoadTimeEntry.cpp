// The load-time entry: nothing to set up (the filter keeps no global state),
// so every notification succeeds.
#ifdef _WIN32
#include <windows.h>

extern "C" BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID)
{
    return TRUE;
}
#endif
