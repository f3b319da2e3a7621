/*
 * Codes one page as JBIG2 and as Group 4 side by side and hands out one of the two streams. The
 * calls run begin(), then row() per row or coded() per piece of Group 4 data, then end(), then
 * replay(). Both inputs meet in codeJbig2(), so the JBIG2 encoder sees rows either way, while
 * group4_ takes the encoder's output or the given bytes unchanged. The encoders write through
 * callbacks into the two spools, and a spool's own error text is preferred when a callback fails.
 */
#include "rlimage/formats/PdfJbig2.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "rlimage/files/Files.h"
#include "rlimage/files/TempFile.h"
#include "rlimage/formats/Jbig2.h"

namespace rlimage {

namespace {

const size_t COPY_BYTES = 1 << 16;

// FNV-1a, 64 bits: enough to tell a coding that decodes to other rows.
const uint64_t HASH_START = 0xCBF29CE484222325u;

// Takes the hash so far and returns it extended, so a page's rows chain into one value that
// depends on their order.
uint64_t hashRow(uint64_t hash, const uint8_t* row, size_t bytes)
{
    for (size_t i = 0; i < bytes; i++) hash = (hash ^ row[i]) * 0x100000001B3u;
    return hash;
}

// FILTERHOST_JBIG2_ALWAYS=1 keeps JBIG2 where Group 4 is smaller, so that the
// readers' tests meet JBIG2 on pages of a few pixels too. Either coding holds
// the same pixels.
bool jbig2Always()
{
    const char* always = getenv("FILTERHOST_JBIG2_ALWAYS");
    return always && strcmp(always, "1") == 0;
}

}  // namespace

Spool::~Spool()
{
    // Members are destroyed after this body, so the file is closed before temp_ goes.
    if (file_) fclose(file_);
}

bool Spool::append(const uint8_t* data, size_t size)
{
    size_ += size;
    // Once file_ is open, even small pieces go to it, which keeps the bytes in order. With 4194300
    // bytes held, 4 more still fit in memory; 5 move everything to the file.
    if (!file_ && memory_.size() + size <= SPOOL_MEMORY_BYTES) {
        memory_.insert(memory_.end(), data, data + size);
        return true;
    }
    if (!file_) {
        // A temporary file without a name where the system allows (TempFile.h),
        // so nothing is left behind however the program ends.
        temp_.reset(new TempFile);
        std::string why;
        if (!temp_->create(temporaryFolder(), "jbig2-spool", &why)) {
            error_ = "cannot spool the coded page: " + why;
            return false;
        }
        file_ = openFile(temp_->path(), "r+b");
        // What memory held goes first, ahead of the piece being appended.
        if (!file_ || fwrite(memory_.data(), 1, memory_.size(), file_) != memory_.size()) {
            error_ = "cannot spool the coded page in a temporary file: " + systemError();
            return false;
        }
        // Assigning a new vector gives the memory back; clear() would keep its capacity.
        memory_ = std::vector<uint8_t>();
    }
    if (fwrite(data, 1, size, file_) == size) return true;
    error_ = "cannot spool the coded page in a temporary file: " + systemError();
    return false;
}

bool Spool::replay(const std::function<bool(const uint8_t*, size_t)>& to)
{
    // An empty spool succeeds without calling `to`; one held in memory arrives as a single piece.
    if (!file_) return memory_.empty() || to(memory_.data(), memory_.size());
    // A stream open for update needs a flush or seek between writing and reading. Starting from
    // the beginning also lets the check and the final copy each replay the spool.
    if (fflush(file_) != 0 || fseek(file_, 0, SEEK_SET) != 0) {
        error_ = "cannot read the spooled page back";
        return false;
    }
    std::vector<uint8_t> piece(COPY_BYTES);
    for (;;) {
        size_t got = fread(piece.data(), 1, piece.size(), file_);
        if (got == 0) break;
        // error_ is left alone here: the receiver stopped, the spool did not fail.
        if (!to(piece.data(), got)) return false;
    }
    // fread gives 0 both at the end and on an error; ferror tells them apart.
    if (ferror(file_)) {
        error_ = "cannot read the spooled page back";
        return false;
    }
    return true;
}

// Sets up the JBIG2 encoder for both kinds of input, then the Group 4 encoder for rows or the
// decoder for coded data. The encoders get `this` as callback context, so the page must stay at
// its address while they run.
bool Jbig2PdfPage::begin(const ImageInfo& info, bool check)
{
    info_ = info;
    check_ = check;
    rowsHash_ = HASH_START;
    fromCoded_ = info.group4.usable;
    jbig2Workspace_.resize(size_t(jbig2EncoderWorkspaceSize(info.width, JBIG2_TEMPLATE)));
    int32_t status = jbig2EncoderInit(&jbig2Encoder_, info.width, JBIG2_TEMPLATE, JBIG2_TPGDON,
                                      jbig2Workspace_.data(), jbig2Workspace_.size(), toJbig2, this);
    if (status != JBIG2_OK) return fail(std::string("cannot code the page: ") + jbig2StatusText(status));
    if (!fromCoded_) {
        status = group4Encoder_.begin(info.width, toGroup4, this);
        return status == T6_OK || fail(std::string("cannot code the page: ") + t6StatusText(status));
    }
    t6Workspace_.resize(size_t(t6DecoderWorkspaceSize(info.width)));
    row_.resize(rowBytesOf(info.width) + 1);
    status = t6DecoderInit(&t6Decoder_, info.width, info.height, t6Workspace_.data(), t6Workspace_.size());
    return status == T6_OK || fail(std::string("cannot decode the Group 4 data: ") + t6StatusText(status));
}

bool Jbig2PdfPage::row(const uint8_t* row)
{
    if (fromCoded_) return fail("rows given for a page of Group 4 data");
    if (group4Encoder_.row(row) != T6_OK) {
        return fail(group4_.error().empty()
                        ? std::string("cannot code the page: ") + t6StatusText(group4Encoder_.status())
                        : group4_.error());
    }
    return codeJbig2(row);
}

bool Jbig2PdfPage::coded(const uint8_t* data, size_t size)
{
    if (!fromCoded_) return fail("Group 4 data given for a page of rows");
    // Stored before decoding, since the loop below moves data and size forward.
    if (!group4_.append(data, size)) return fail(group4_.error());
    // Rows go on coming after the last byte is taken: the decoder holds bits.
    for (;;) {
        size_t used = 0;
        int32_t status = t6Decode(&t6Decoder_, data, size, &used, row_.data());
        data += used;
        size -= used;
        if (status == T6_ROW_READY) {
            if (info_.group4.blackIs1) {
                // 1 bits of min-is-black data are white; JBIG2's 1 is black.
                for (uint8_t& byte : row_) byte = uint8_t(~byte);
                // Inverting also flips the padding bits, so the tail is cleared afterwards: a row
                // 10 pixels wide has 6 of them in its second byte.
                clearRowTail(row_.data(), info_.width);
            }
            if (!codeJbig2(row_.data())) return false;
            continue;
        }
        // Bytes left over once the decoder is done are no error; they are already in group4_ and
        // stay part of that stream.
        if (status == T6_NEED_INPUT || status == T6_DONE) return true;
        return fail(std::string("cannot decode the Group 4 data: ") + t6StatusText(status));
    }
}

bool Jbig2PdfPage::end()
{
    // A piece may end anywhere, so missing rows show only here.
    if (fromCoded_ && t6Decoder_.rowsDone != t6Decoder_.height) {
        return fail("the Group 4 data end before the page's last row");
    }
    if (!fromCoded_ && group4Encoder_.end() != T6_OK) {
        return fail(group4_.error().empty() ? "cannot code the page" : group4_.error());
    }
    // Both encoders are ended before any size is read, as ending one may still write to its spool.
    if (jbig2EncodeEnd(&jbig2Encoder_) != JBIG2_OK) {
        return fail(jbig2_.error().empty() ? "cannot code the page" : jbig2_.error());
    }
    head_.clear();
    appendJbig2PageInfo(&head_, 0, info_.width, info_.height, info_.dpiX, info_.dpiY);
    uint64_t data = jbig2_.size();
    // A size close to the marker's value is written as unknown, and the row count then follows the
    // data. A coding of 1000 bytes is given as 1000 with no trailer.
    uint32_t length = data < JBIG2_UNKNOWN_LENGTH - 64 ? uint32_t(data) : JBIG2_UNKNOWN_LENGTH;
    appendJbig2RegionStart(&head_, 1, info_.width, info_.height, length);
    if (length == JBIG2_UNKNOWN_LENGTH) appendU32(&trailer_, uint32_t(info_.height));
    jbig2Stream_ = head_.size() + data + trailer_.size();
    // Headers and trailer count, and a tie goes to JBIG2: with a head of 60 bytes and Group 4 of
    // 1000, 940 bytes of data still win and 941 lose.
    jbig2Chosen_ = jbig2Stream_ <= group4_.size() || jbig2Always();
    return !jbig2Chosen_ || !check_ || checkJbig2();
}

// The spooled coding through the project's decoder, fed in the spool's
// pieces: its rows must hash as the rows coded did.
bool Jbig2PdfPage::checkJbig2()
{
    std::vector<uint8_t> workspace(size_t(jbig2DecoderWorkspaceSize(info_.width, JBIG2_TEMPLATE)));
    std::vector<uint8_t> row(rowBytesOf(info_.width) + 1);
    Jbig2Decoder dec;
    jbig2DecoderInit(&dec, info_.width, info_.height, JBIG2_TEMPLATE, JBIG2_TPGDON, workspace.data(),
                     workspace.size());
    uint64_t hash = HASH_START;
    auto decode = [&](const uint8_t* data, size_t size) {
        // One piece can complete several rows, so decoding repeats until more input is wanted.
        for (;;) {
            size_t used = 0;
            int32_t status = jbig2Decode(&dec, data, size, &used, row.data());
            data += used;
            size -= used;
            if (status == JBIG2_ROW_READY) {
                // Covers the same bytes per row as codeJbig2() does, leaving out the buffer's
                // extra byte.
                hash = hashRow(hash, row.data(), rowBytesOf(info_.width));
                continue;
            }
            return status == JBIG2_NEED_INPUT || status == JBIG2_DONE;
        }
    };
    if (!jbig2_.replay(decode)) return fail(jbig2_.error());
    if (jbig2DecodeEnd(&dec) != JBIG2_DONE || hash != rowsHash_) {
        return fail("the JBIG2 coding of the page does not decode to its rows");
    }
    return true;
}

bool Jbig2PdfPage::replay(const std::function<bool(const uint8_t*, size_t)>& to)
{
    if (!jbig2Chosen_) return group4_.replay(to) || fail(group4_.error());
    // The order is fixed: headers, data, then the row count if there is one.
    return to(head_.data(), head_.size()) && (jbig2_.replay(to) || fail(jbig2_.error())) &&
           (trailer_.empty() || to(trailer_.data(), trailer_.size()));
}

bool Jbig2PdfPage::codeJbig2(const uint8_t* row)
{
    // Hashed as handed to the encoder, after any inversion, so the check compares the pixels JBIG2
    // was given.
    if (check_) rowsHash_ = hashRow(rowsHash_, row, rowBytesOf(info_.width));
    if (jbig2EncodeRow(&jbig2Encoder_, row) == JBIG2_OK) return true;
    return fail(jbig2_.error().empty()
                    ? std::string("cannot code the page: ") + jbig2StatusText(jbig2Encoder_.status)
                    : jbig2_.error());
}

bool Jbig2PdfPage::fail(const std::string& message)
{
    // The first message is kept, so a later failure that follows from it does not hide the cause.
    if (error_.empty()) error_ = message;
    return false;
}

int32_t Jbig2PdfPage::toJbig2(void* context, const uint8_t* data, size_t size)
{
    // 0 reports the failure to the encoder; the reason stays in the spool's error().
    return static_cast<Jbig2PdfPage*>(context)->jbig2_.append(data, size) ? 1 : 0;
}

int32_t Jbig2PdfPage::toGroup4(void* context, const uint8_t* data, size_t size)
{
    return static_cast<Jbig2PdfPage*>(context)->group4_.append(data, size) ? 1 : 0;
}

}  // namespace rlimage
