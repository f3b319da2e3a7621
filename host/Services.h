// The services the filter takes from the host: the kernel library
// (hostkernel.dll / libhostkernel.so) and the fax codec module
// (hostfax.dll / libhostfax.so). On Windows they are bound by export number
// only, the number in brackets; on Linux by name.
#ifndef RLFILTER_HOST_SERVICES_H
#define RLFILTER_HOST_SERVICES_H

#include "Records.h"

#ifdef __cplusplus
extern "C" {
#endif

// hostOpen flag and permission words are the C runtime's _open values.
enum HostOpenWords {
    HOST_OPEN_READ = 0x0,      // read only, binary
    HOST_OPEN_CREATE = 0x102,  // create (truncating) and read/write, binary
    HOST_PERMIT_READ = 0x100,  // _S_IREAD
    HOST_PERMIT_WRITE = 0x80   // _S_IWRITE
};

enum { HOST_INVALID_HANDLE = -1, HOST_SEEK_SET = 0 };

// Kernel services. Results: a handle or -1; bytes moved or -1; a block or null.
int32_t HOSTCALL hostOpen(const char16_t* name, int32_t flags, int32_t permissions);            // [184]
int32_t HOSTCALL hostRead(int32_t handle, void* buffer, uint32_t count);                        // [185]
int32_t HOSTCALL hostWrite(int32_t handle, const void* buffer, uint32_t count);                 // [188]
int32_t HOSTCALL hostSeek(int32_t handle, int32_t offset, int32_t origin);                      // [187]
int32_t HOSTCALL hostClose(int32_t handle);                                                     // [183]
void* HOSTCALL hostAlloc(uint32_t count, uint32_t size, int32_t line, const char16_t* file);    // [135]
int32_t HOSTCALL hostFree(void* block, int32_t line, const char16_t* file);                     // [137]
void HOSTCALL hostFill(void* block, int32_t value, uint32_t count);                             // [146]
int32_t HOSTCALL hostSetPalette(BitmapRecord* bitmap, const HostColour* table, int32_t count);  // [216]
int32_t HOSTCALL hostReorient(BitmapRecord* destination, BitmapRecord* bitmap, uint32_t firstWord,
                              int32_t orientation);  // [8]

// Fax codec services.
int32_t HOSTCALL faxLoad(LoadRequest* request, int32_t handle, FaxLoadRecord* record, uintptr_t context,
                         BitmapRecord* bitmap, RowCallback rowCallback, int32_t one,
                         uintptr_t userData);  // [1]
int32_t HOSTCALL faxSave(SaveRequest* request, int32_t handle, BitmapRecord* bitmap, int32_t bitsPerPixel,
                         int32_t mode68, uint32_t inOutWord, uint32_t word20, uint32_t word24, int32_t zero,
                         int32_t nine, int32_t zero2, int32_t zero3);  // [3]

#ifdef __cplusplus
}
#endif

#endif
