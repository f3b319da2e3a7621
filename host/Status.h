// Every status that crosses the host boundary, in one place.
//
// Entries, services and callbacks return a signed 32-bit status: 1 for success,
// a negative code for failure. A failure reported by a callback or by the fax
// codec is passed upward unchanged, so callers may also see the host's own codes.
#ifndef RLFILTER_HOST_STATUS_H
#define RLFILTER_HOST_STATUS_H

enum HostStatus {
    STATUS_OK = 1,
    STATUS_NO_MEMORY = -1,           // a host allocation failed
    STATUS_WRITE_FAILED = -5,        // a host write wrote fewer bytes than asked
    STATUS_READ_FAILED = -7,         // the header was not read in full, or a data read failed
    STATUS_NO_FILE_NAME = -8,        // fltLoad got no file name
    STATUS_BAD_FORMAT = -9,          // not a file of the format, or its data are damaged or end early
    STATUS_OPEN_FAILED = -10,        // the file to load did not open
    STATUS_CREATE_FAILED = -14,      // the file to save did not open for writing
    STATUS_BAD_BITS_PER_PIXEL = -27  // a save asked for more than 1 bit per pixel
};

// Host format identifiers, as the host toolkit numbers its formats.
enum HostFormatId { FORMAT_ID_RUN_LENGTH = 122, FORMAT_ID_GROUP4 = 301 };

#endif
