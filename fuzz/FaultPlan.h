// One fault of the reference kernel, armed before an entry is called, and
// what the filter must answer when it fires. Shared by the fuzz targets and
// the soak test.
//
// A fault "fires" when the service it is armed on is called often enough to
// reach it; the kernel's call counters (reset by kernelReset) tell. A filter
// that meets a fired fault must fail with the fault's status, since the first
// failure ends a load or a save; one that never reaches it must behave as if
// nothing was armed.
#ifndef RLFILTER_FUZZ_FAULTPLAN_H
#define RLFILTER_FUZZ_FAULTPLAN_H

#include <stdint.h>

enum FaultKind {
    FAULT_NONE,
    FAULT_ALLOC,        // the nth hostAlloc returns null
    FAULT_OPEN,         // the nth hostOpen fails
    FAULT_READ,         // the nth hostRead returns -1
    FAULT_FORCED_READ,  // the nth hostRead returns readResult without reading
    FAULT_SHORT_WRITE   // the nth hostWrite writes one byte less than asked
};

struct FaultPlan {
    FaultKind kind = FAULT_NONE;
    int32_t nth = 1;
    int32_t readResult = 0;  // FAULT_FORCED_READ only
};

// Forced read results a host might give that leave nothing undefined: a
// failure, 0, or far more than any reader asks for at once.
extern const int32_t FORCED_READ_RESULTS[6];

// From one byte: the kind (two values in eight arm nothing), nth 1..4, and
// for a forced read one of FORCED_READ_RESULTS.
FaultPlan faultPlanOf(uint8_t byte);

// Arms the plan; call after kernelReset and after any setup of files.
void armFault(const FaultPlan& plan);

// Whether the armed plan's call happened.
bool faultFired(const FaultPlan& plan);

// The status a load or a save must give when the plan fired. A load's
// first read is its header's.
int32_t loadFaultStatus(const FaultPlan& plan);
int32_t saveFaultStatus(const FaultPlan& plan);

#endif
