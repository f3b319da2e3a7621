// Windows only: _wopen's flags and mode, but the file is shared for deletion
// as well, so the kernel can open a file its host holds delete-on-close (the
// host's temporaries, which the system removes even if the host is killed).
// Apart from its own header, so <windows.h> stays out of the kernel's source.
#ifndef RLFILTER_REFHOST_KERNEL_SHAREDOPEN_H
#define RLFILTER_REFHOST_KERNEL_SHAREDOPEN_H

#ifdef _WIN32
// A C runtime descriptor, or -1.
int openShared(const wchar_t* name, int flags, int mode);
#endif

#endif
