// The host's status codes (host/Status.h) in words: one list, shared by
// filterhost's messages, the tests and the fuzz targets.
#ifndef RLFILTER_REFHOST_STATUSTEXT_H
#define RLFILTER_REFHOST_STATUSTEXT_H

#include <stdint.h>

#include <string>

// An unknown code is shown as a number.
std::string statusText(int32_t status);

#endif
