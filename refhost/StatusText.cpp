/*
 * Turns each named host status into a fixed English phrase through one switch; other values drop
 * past it to a message carrying the number.
 */
#include "refhost/StatusText.h"

#include "host/Status.h"

std::string statusText(int32_t status)
{
    switch (status) {
        case STATUS_OK:
            return "success";
        case STATUS_NO_MEMORY:
            return "out of memory";
        case STATUS_WRITE_FAILED:
            return "write failed (disk full?)";
        case STATUS_READ_FAILED:
            return "read failed: the file is short or cannot be read";
        case STATUS_NO_FILE_NAME:
            return "no file name given";
        case STATUS_BAD_FORMAT:
            return "not a valid file of the format, or damaged data";
        case STATUS_OPEN_FAILED:
            return "cannot open the file";
        case STATUS_CREATE_FAILED:
            return "cannot create the file";
        case STATUS_BAD_BITS_PER_PIXEL:
            return "more than 1 bit per pixel";
    }
    // Codes passed up from a callback or codec can land here, and so does 0, since only 1 counts
    // as success: -2 gives "failed with status -2".
    return "failed with status " + std::to_string(status);
}
