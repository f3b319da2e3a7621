// PdfJbig2: the image stream of a PDF page coded as JBIG2 (the embedded
// organisation of Jbig2.h: page information with the page's real height,
// then one immediate lossless generic region, no end of page, no globals),
// or as Group 4 where that is smaller.
//
// A page comes as rows, or as Group 4 data as they stand (a rl-g4 file, a
// TIFF strip, in any orientation), which are decoded as they pass: JBIG2
// codes the rows as stored and the image matrix turns the page, as for the
// Group 4 copy. Both codings are made at once, each into a spool (memory up
// to SPOOL_MEMORY_BYTES, then a temporary file, TempFile.h), since the segment
// header needs the data's length before the data and the choice needs both
// sizes; the PDF writer then copies the smaller (JBIG2 always with
// FILTERHOST_JBIG2_ALWAYS=1, for tests).
#ifndef RLIMAGE_PDFJBIG2_H
#define RLIMAGE_PDFJBIG2_H

#include <stdint.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "refhost/fax/Jbig2Codec.h"
#include "refhost/fax/T6Codec.h"
#include "rlimage/RowIo.h"
#include "rlimage/files/TempFile.h"
#include "rlimage/raster/Group4.h"

namespace rlimage {

// Coded data kept in memory up to this, per spool; beyond, in a file.
enum { SPOOL_MEMORY_BYTES = 4 << 20 };

class Spool {
public:
    Spool() = default;
    Spool(const Spool&) = delete;
    Spool& operator=(const Spool&) = delete;
    ~Spool();
    bool append(const uint8_t* data, size_t size);
    uint64_t size() const { return size_; }
    // Everything appended, in pieces, to `to` (false from it stops the copy).
    bool replay(const std::function<bool(const uint8_t*, size_t)>& to);
    const std::string& error() const { return error_; }

private:
    std::vector<uint8_t> memory_;
    std::unique_ptr<TempFile> temp_;
    FILE* file_ = nullptr;  // temp_, opened for writing and reading back
    uint64_t size_ = 0;
    std::string error_;
};

class Jbig2PdfPage {
public:
    // The page `info` describes; info.group4.usable: its Group 4 data follow.
    // check: a JBIG2 coding chosen is decoded again and compared with the rows.
    bool begin(const ImageInfo& info, bool check = false);
    bool row(const uint8_t* row);
    bool coded(const uint8_t* data, size_t size);
    // After the last row or byte: both codings complete, the smaller chosen.
    bool end();
    bool choseJbig2() const { return jbig2Chosen_; }
    uint64_t jbig2Bytes() const { return jbig2Stream_; }
    uint64_t group4Bytes() const { return group4_.size(); }
    // The chosen stream, segment headers included for JBIG2.
    bool replay(const std::function<bool(const uint8_t*, size_t)>& to);
    const std::string& error() const { return error_; }

private:
    bool codeJbig2(const uint8_t* row);
    bool checkJbig2();
    bool fail(const std::string& message);
    static int32_t toJbig2(void* context, const uint8_t* data, size_t size);
    static int32_t toGroup4(void* context, const uint8_t* data, size_t size);

    ImageInfo info_;
    bool fromCoded_ = false;
    Spool jbig2_, group4_;
    std::vector<uint8_t> jbig2Workspace_, t6Workspace_, row_;
    Jbig2Encoder jbig2Encoder_{};
    Group4Encoder group4Encoder_;
    T6Decoder t6Decoder_{};
    std::vector<uint8_t> head_;     // JBIG2 page information and region header
    std::vector<uint8_t> trailer_;  // the row count, after data of unknown length
    uint64_t jbig2Stream_ = 0;
    bool jbig2Chosen_ = false;
    bool check_ = false;
    uint64_t rowsHash_ = 0;
    std::string error_;
};

}  // namespace rlimage

#endif
