// Placeholder fax module: exports both services so the filter links and loads.
#include "host/Services.h"
#include "host/Status.h"

extern "C" {

int32_t HOSTCALL faxLoad(LoadRequest*, int32_t, FaxLoadRecord*, uintptr_t, BitmapRecord*, RowCallback,
                         int32_t, uintptr_t)
{
    return STATUS_BAD_FORMAT;
}

int32_t HOSTCALL faxSave(SaveRequest*, int32_t, BitmapRecord*, int32_t, int32_t, uint32_t, uint32_t,
                         uint32_t, int32_t, int32_t, int32_t, int32_t)
{
    return STATUS_BAD_FORMAT;
}

}
