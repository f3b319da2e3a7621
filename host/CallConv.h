// The one calling convention of every entry, service and callback that crosses
// the host boundary: stdcall on 32-bit Windows (the host toolkit's ABI), the
// platform default everywhere else.
#ifndef RLFILTER_HOST_CALLCONV_H
#define RLFILTER_HOST_CALLCONV_H

#if defined(_WIN32) && !defined(_WIN64)
#define HOSTCALL __stdcall
#else
#define HOSTCALL
#endif

#ifdef __cplusplus
#define HOST_EXTERN_C extern "C"
#else
#define HOST_EXTERN_C
#endif

#endif
