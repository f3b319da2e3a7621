// The reference kernel's inspection and fault-injection interface, for tests.
//
// Everything the kernel does is booked here: the blocks it handed out and
// not yet got back (with the tag and line of the allocation), the handles
// still open (with their file positions), how often each service ran, and an
// ordered log of the calls with their arguments. Host-side code (callbacks,
// stand-in libraries) can add its own events to the same log, so a test sees
// one sequence. Faults are armed before a call and fire once each.
#ifndef RLFILTER_REFHOST_KERNELINSPECT_H
#define RLFILTER_REFHOST_KERNELINSPECT_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef enum KernelService {
    KERNEL_OPEN,
    KERNEL_READ,
    KERNEL_WRITE,
    KERNEL_SEEK,
    KERNEL_CLOSE,
    KERNEL_ALLOC,
    KERNEL_FREE,
    KERNEL_FILL,
    KERNEL_SET_PALETTE,
    KERNEL_REORIENT,
    KERNEL_EVENT,  // added by kernelLogEvent
    KERNEL_SERVICE_COUNT
} KernelService;

enum { KERNEL_TEXT_CHARS = 64 };

// One logged call. args are the call's arguments in order (handles, counts,
// offsets, lines; pointers as integers); text is the file name of an open,
// the tag of an alloc or free, or the name of an event.
typedef struct KernelLogEntry {
    KernelService service;
    int64_t args[4];
    int64_t result;
    char text[KERNEL_TEXT_CHARS];
} KernelLogEntry;

typedef struct KernelBlockInfo {
    uint64_t size;
    int32_t line;
    char tag[KERNEL_TEXT_CHARS];
} KernelBlockInfo;

// Clears the log, the counters, the fault and guard counts and every armed
// fault. Blocks and handles still live stay booked: they are real.
void kernelReset(void);

int32_t kernelLiveBlockCount(void);
// Fills *info for the index-th live block (in allocation order); 0 if none.
int32_t kernelLiveBlock(int32_t index, KernelBlockInfo* info);
int32_t kernelOpenHandleCount(void);
// The file position of an open handle, or -1 when it is not open.
int64_t kernelHandlePosition(int32_t handle);
// Frees of unknown blocks, damaged guard bytes and closes of unknown handles.
int32_t kernelContractFaults(void);

int32_t kernelCallCount(KernelService service);
int32_t kernelLogSize(void);
// Fills *entry with the index-th logged call; 0 if there is none.
int32_t kernelLogEntry(int32_t index, KernelLogEntry* entry);
void kernelLogEvent(const char* name, int64_t a, int64_t b);
// The log is off from the start, so a host that only wants the services pays
// for the counters alone; a test that reads the log turns it on. kernelReset
// leaves the setting as it is.
void kernelSetLogging(int32_t enabled);

// Faults, counted from the moment they are armed: nth = 1 is the next call,
// 0 disarms.
void kernelFailAllocation(int32_t nth);  // that hostAlloc returns null
void kernelFailRead(int32_t nth);        // that hostRead returns -1
void kernelFailOpen(int32_t nth);        // that hostOpen returns -1
void kernelShortWrite(int32_t nth);      // that hostWrite writes one byte less than asked
// That hostRead returns `result` without reading: a broken host's answer.
void kernelForceReadResult(int32_t nth, int32_t result);
// Reads from the nth on return at most maxBytes (0 disarms).
void kernelCapReads(uint32_t maxBytes, int32_t fromNth);

#ifdef __cplusplus
}
#endif

#endif
