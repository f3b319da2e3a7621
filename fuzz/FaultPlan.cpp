/*
 * Turns one fuzz byte into a single kernel fault, arms it, and tells afterwards whether it was
 * reached and which status the filter then owes. The order is faultPlanOf, armFault, the filter
 * call, then faultFired; the two status functions apply only if that returns true.
 */
#include "fuzz/FaultPlan.h"

#include <limits.h>

#include "host/Status.h"
#include "refhost/kernel/KernelInspect.h"

const int32_t FORCED_READ_RESULTS[6] = {-1, -7, INT32_MIN, 0, 1 << 30, INT32_MAX};

FaultPlan faultPlanOf(uint8_t byte)
{
    static const FaultKind KINDS[8] = {FAULT_NONE,        FAULT_ALLOC,       FAULT_OPEN, FAULT_READ,
                                       FAULT_FORCED_READ, FAULT_SHORT_WRITE, FAULT_NONE, FAULT_ALLOC};
    FaultPlan plan;
    plan.kind = KINDS[byte % 8];
    plan.nth = 1 + (byte >> 3) % 4;
    // The three fields use separate bits. Byte 44 has kind 4, a forced read; 44 >> 3 is 5, so nth
    // is 2; 44 >> 5 is 1, so the result is -7. Top values 6 and 7 wrap to the first two results.
    plan.readResult = FORCED_READ_RESULTS[(byte >> 5) % 6];
    return plan;
}

void armFault(const FaultPlan& plan)
{
    switch (plan.kind) {
        case FAULT_NONE:
            break;
        case FAULT_ALLOC:
            kernelFailAllocation(plan.nth);
            break;
        case FAULT_OPEN:
            kernelFailOpen(plan.nth);
            break;
        case FAULT_READ:
            kernelFailRead(plan.nth);
            break;
        case FAULT_FORCED_READ:
            kernelForceReadResult(plan.nth, plan.readResult);
            break;
        case FAULT_SHORT_WRITE:
            kernelShortWrite(plan.nth);
            break;
    }
}

static KernelService serviceOf(FaultKind kind)
{
    switch (kind) {
        case FAULT_ALLOC:
            return KERNEL_ALLOC;
        case FAULT_OPEN:
            return KERNEL_OPEN;
        case FAULT_SHORT_WRITE:
            return KERNEL_WRITE;
        // Both read faults count the same calls; FAULT_NONE never gets here from faultFired.
        default:
            return KERNEL_READ;
    }
}

bool faultFired(const FaultPlan& plan)
{
    // At least, not equal: the filter may call the service again after the fault.
    return plan.kind != FAULT_NONE && kernelCallCount(serviceOf(plan.kind)) >= plan.nth;
}

int32_t loadFaultStatus(const FaultPlan& plan)
{
    switch (plan.kind) {
        case FAULT_ALLOC:
            return STATUS_NO_MEMORY;
        case FAULT_OPEN:
            return STATUS_OPEN_FAILED;
        // A forced 0 on read 1 hits the header and gives STATUS_READ_FAILED; on read 2 it gives
        // STATUS_BAD_FORMAT.
        case FAULT_FORCED_READ:
            // No data at all is the data ending early; only the header must come whole.
            return plan.readResult == 0 && plan.nth > 1 ? STATUS_BAD_FORMAT : STATUS_READ_FAILED;
        default:
            return STATUS_READ_FAILED;
    }
}

int32_t saveFaultStatus(const FaultPlan& plan)
{
    switch (plan.kind) {
        case FAULT_ALLOC:
            return STATUS_NO_MEMORY;
        case FAULT_OPEN:
            return STATUS_CREATE_FAILED;
        default:
            return STATUS_WRITE_FAILED;
    }
}
