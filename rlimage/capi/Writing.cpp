// Writers: an output of a type made row by row and page by page, under its
// name only once finished.
#include <string.h>

#include <new>

#include "rlimage/Images.h"
#include "rlimage/capi/Handles.h"
#include "rlimage/formats/PdfDocument.h"

using namespace rlimage;

namespace {

// Makes a failure final: `ready` hands this status back to every later row, page or finish call.
// Callers pass text built from `writer->writer->error()`, which is a finished string by the time
// the resets here destroy that writer.
rlimage_status failWith(rlimage_writer* writer, rlimage_status status, const std::string& message)
{
    writer->failed = status;
    writer->message = message;
    // A failed output is given up at once: nothing is left under its name or beside it.
    writer->writer.reset();
    writer->target.reset();
    return status;
}

// A `pages` of 0 stands for a count not known and is passed on as 1. With 3 announced, the second
// page gets `pages` 3 and `page` 1, since `page` counts from 0.
ImageInfo pageInfo(const rlimage_writer& writer, const rlimage_page& page)
{
    ImageInfo info;
    info.type = writer.type;
    info.width = page.width;
    info.height = page.height;
    info.dpiX = resolution(page.dpi_x);
    info.dpiY = resolution(page.dpi_y);
    info.pages = writer.pages > 0 ? writer.pages : 1;
    info.page = writer.pageIndex;
    return info;
}

// A page's size checked against what the type holds.
rlimage_status checkPage(rlimage_writer* writer, const rlimage_page& page)
{
    // The general limit is asked first and the type's own only if that passes. A refusal goes
    // through `failWith`, so one oversized page added later gives up the whole output, the pages
    // already written included.
    std::string problem = sizeProblem(page.width, page.height);
    if (problem.empty()) problem = outputSizeProblem(writer->type, page.width, page.height);
    if (problem.empty()) return RLIMAGE_OK;
    return failWith(writer, RLIMAGE_TOO_LARGE, writer->path + ": " + problem);
}

rlimage_status begin(rlimage_writer* writer, const rlimage_writer_options& options, const rlimage_page& first)
{
    const int type = typeNumber(options.type);
    // The file name decides only when no type was given. The cast runs before the range is tested,
    // so `writer->type` must not be used until the check below has passed.
    writer->type = type == RLIMAGE_TYPE_NONE ? typeFromFileName(writer->path) : ImageType(type);
    if (type < RLIMAGE_TYPE_NONE || type > RLIMAGE_TYPE_JBIG2 || writer->type == ImageType::None) {
        return failWith(writer, RLIMAGE_BAD_REQUEST, writer->path + ": no output type given, nor one its name says");
    }
    if (!typeAvailable(writer->type)) {
        return failWith(writer, RLIMAGE_UNSUPPORTED,
                        writer->path + ": this build writes no " + typeName(writer->type) + " files");
    }
    writer->pages = options.pages;
    // Done before the target exists, so a page that is refused never touches the output path.
    rlimage_status status = checkPage(writer, first);
    if (status != RLIMAGE_OK) return status;
    std::string error;
    writer->target.reset(new OutputTarget);
    // `open` runs only once `examine` has accepted the path; whichever fails leaves its reason in
    // `error`.
    if (!writer->target->examine(writer->path, stdout, &error) ||
        !writer->target->open(writerStreams(writer->type), &error)) {
        return failWith(writer, RLIMAGE_OUTPUT_FAILED, writer->path + ": " + error);
    }
    // The title is used for PDF alone, and a null one becomes an empty string.
    writer->writer = writer->type == ImageType::Pdf ? makePdfWriter(PdfOptions{options.title ? options.title : "", false, false, nullptr})
                                                    : makeWriter(writer->context->filter, writer->type);
    // Kept in the writer as well as passed on: `ready` measures `rowsWritten` against this height,
    // and `rlimage_write_row` takes its row length from this width.
    writer->page = pageInfo(*writer, first);
    if (!writer->writer->begin(writer->target->writePath(), writer->page)) {
        return failWith(writer, RLIMAGE_OUTPUT_FAILED, writer->path + ": " + writer->writer->error());
    }
    return RLIMAGE_OK;
}

// The writer usable and the current page complete (or, for rows, not yet).
rlimage_status ready(rlimage_writer* writer, bool pageComplete, const char* what)
{
    // A call out of turn sets only the message, not `failed`, so the caller can put it right and
    // go on.
    if (writer->failed != RLIMAGE_OK) return writer->failed;
    // After a successful finish `failed` is still RLIMAGE_OK; the missing writer is what stops
    // further calls.
    if (!writer->writer) {
        writer->message = writer->path + ": the output is finished or given up";
        return RLIMAGE_BAD_REQUEST;
    }
    // With a height of 3 and 3 rows written the page is complete: adding a page or finishing
    // passes, another row is refused. With 2 written it is the other way round.
    if ((writer->rowsWritten == writer->page.height) == pageComplete) return RLIMAGE_OK;
    writer->message = writer->path + ": " + what;
    return RLIMAGE_BAD_REQUEST;
}

}  // namespace

extern "C" {

rlimage_status rlimage_writer_new(rlimage_context* context, const char* path, const rlimage_writer_options* options,
                                  const rlimage_page* first, rlimage_writer** writer, char* message,
                                  size_t message_size)
{
    if (writer) *writer = nullptr;
    if (!context || !path || !first || !writer) return RLIMAGE_BAD_REQUEST;
    return guarded([&] {
        // Owned here until `begin` succeeds, so a failure or an exception frees it. The caller
        // then has no writer to ask, which is why the message is copied out first.
        std::unique_ptr<rlimage_writer> made(new rlimage_writer);
        made->context = context;
        made->path = path;
        rlimage_writer_options defaults{RLIMAGE_TYPE_NONE, 0, nullptr};
        rlimage_status status = begin(made.get(), options ? *options : defaults, *first);
        if (status != RLIMAGE_OK) {
            copyMessage(made->message, message, message_size);
            return status;
        }
        *writer = made.release();
        return RLIMAGE_OK;
    });
}

rlimage_status rlimage_write_row(rlimage_writer* writer, const uint8_t* row, size_t size)
{
    if (!writer || !row) return RLIMAGE_BAD_REQUEST;
    rlimage_status status = ready(writer, false, "every row of the page has been written");
    if (status != RLIMAGE_OK) return status;
    const size_t bytes = rowBytesOf(writer->page.width);
    // A longer buffer is accepted and its extra bytes ignored.
    if (size < bytes) {
        writer->message = writer->path + ": a row needs " + std::to_string(bytes) + " bytes";
        return RLIMAGE_BAD_REQUEST;
    }
    return guarded([&] {
        // The bits past the width are the caller's: cleared on a copy, as every writer expects.
        std::vector<uint8_t> clean(row, row + bytes);
        if (bytes) clearRowTail(clean.data(), writer->page.width);
        if (!writer->writer->writeRow(clean.data())) {
            return failWith(writer, RLIMAGE_OUTPUT_FAILED, writer->path + ": " + writer->writer->error());
        }
        writer->rowsWritten++;
        return RLIMAGE_OK;
    });
}

rlimage_status rlimage_writer_add_page(rlimage_writer* writer, const rlimage_page* page)
{
    if (!writer || !page) return RLIMAGE_BAD_REQUEST;
    rlimage_status status = ready(writer, true, "a page is added after every row of the last");
    if (status != RLIMAGE_OK) return status;
    if (!typeHoldsPages(writer->type)) {
        writer->message = writer->path + ": a " + typeName(writer->type) + " file holds one image";
        return RLIMAGE_BAD_REQUEST;
    }
    if ((status = checkPage(writer, *page)) != RLIMAGE_OK) return status;
    return guarded([&] {
        // Raised before `pageInfo`, which takes the page's number from it.
        writer->pageIndex++;
        // Outrunning the announced count makes it unknown: with 2 announced, the third page has
        // index 2, and 2 < 3 sets 0.
        if (writer->pages < writer->pageIndex + 1) writer->pages = 0;
        writer->page = pageInfo(*writer, *page);
        // Without this the new page would count as complete or part written already.
        writer->rowsWritten = 0;
        if (!writer->writer->addPage(writer->page)) {
            return failWith(writer, RLIMAGE_OUTPUT_FAILED, writer->path + ": " + writer->writer->error());
        }
        return RLIMAGE_OK;
    });
}

rlimage_status rlimage_writer_finish(rlimage_writer* writer)
{
    if (!writer) return RLIMAGE_BAD_REQUEST;
    rlimage_status status = ready(writer, true, "the page's rows have not all been written");
    if (status != RLIMAGE_OK) return status;
    return guarded([&] {
        std::string error;
        bool finished = writer->writer->finish();
        // Fetched now because the text belongs to the writer, which the next line destroys.
        if (!finished) error = writer->writer->error();
        writer->writer.reset();  // closed before the output is placed
        if (finished && !writer->target->complete(&error)) finished = false;
        if (!finished) return failWith(writer, RLIMAGE_OUTPUT_FAILED, writer->path + ": " + error);
        writer->target.reset();
        // From here on `rlimage_writer_abort`, and so the free, leaves the output alone.
        writer->finished = true;
        return RLIMAGE_OK;
    });
}

void rlimage_writer_abort(rlimage_writer* writer)
{
    if (!writer || writer->finished) return;
    writer->writer.reset();
    writer->target.reset();
    // An earlier failure keeps its own status and words. Otherwise giving up counts as one, so
    // later calls on the writer are refused.
    if (writer->failed == RLIMAGE_OK) {
        writer->failed = RLIMAGE_BAD_REQUEST;
        writer->message = writer->path + ": the output was given up";
    }
}

void rlimage_writer_free(rlimage_writer* writer)
{
    // Freeing an unfinished writer gives its output up. Null passes through both calls harmlessly.
    rlimage_writer_abort(writer);
    delete writer;
}

const char* rlimage_writer_message(const rlimage_writer* writer)
{
    // The text lives in the writer, so the pointer lasts only until the message changes or the
    // writer is freed. Success does not clear it: go by the status, not by an empty message.
    return writer ? writer->message.c_str() : "";
}

}  // extern "C"
