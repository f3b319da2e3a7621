// PBM, netpbm's bilevel format: P4 (packed rows) and P1 (text) are read, with
// comments; P4 is written. PBM's 1 is black, as ours is.
#ifndef RLFILTER_CLI_PBM_H
#define RLFILTER_CLI_PBM_H

#include <memory>
#include <string>

#include "filterhost/RowIo.h"

// Reads the header; null with *error set when it is not a PBM header.
std::unique_ptr<RowReader> openPbmReader(const std::string& path, std::string* error);
std::unique_ptr<RowWriter> makePbmWriter();

#endif
