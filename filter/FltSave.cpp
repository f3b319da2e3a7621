#include "filter/Export.h"
#include "host/Records.h"
#include "host/Status.h"

FILTER_ENTRY int32_t HOSTCALL fltSave(SaveRequest*) { return STATUS_BAD_FORMAT; }
