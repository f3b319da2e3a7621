/*
 * Opens a file with CreateFileW and wraps the handle in a C runtime descriptor, translating the
 * runtime's flags and mode into Win32 terms on the way.
 */
#include "refhost/kernel/SharedOpen.h"

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#include <stdint.h>
#include <sys/stat.h>
#include <windows.h>

int openShared(const wchar_t* name, int flags, int mode)
{
    DWORD access = flags & O_RDWR     ? GENERIC_READ | GENERIC_WRITE
                   : flags & O_WRONLY ? GENERIC_WRITE
                                      : GENERIC_READ;
    bool create = (flags & O_CREAT) != 0, truncate = (flags & O_TRUNC) != 0;
    // O_EXCL counts only together with O_CREAT, and then outranks O_TRUNC: O_CREAT | O_TRUNC gives
    // CREATE_ALWAYS, adding O_EXCL gives CREATE_NEW, which fails if the file exists.
    DWORD disposition = create && (flags & O_EXCL) ? CREATE_NEW
                        : create && truncate       ? CREATE_ALWAYS
                        : create                   ? OPEN_ALWAYS
                        : truncate                 ? TRUNCATE_EXISTING
                                                   : OPEN_EXISTING;
    // The read-only attribute binds later opens; this handle can still write the file it creates.
    DWORD attributes = create && !(mode & _S_IWRITE) ? FILE_ATTRIBUTE_READONLY : FILE_ATTRIBUTE_NORMAL;
    HANDLE handle = CreateFileW(name, access, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                disposition, attributes, nullptr);
    if (handle == INVALID_HANDLE_VALUE) return -1;
    int fd = _open_osfhandle(intptr_t(handle), flags & (O_RDWR | O_WRONLY | O_APPEND | O_BINARY));
    // Once wrapped, the handle belongs to the descriptor and goes with its close; if wrapping
    // fails it is still owned here.
    if (fd < 0) CloseHandle(handle);
    return fd;
}
#endif
