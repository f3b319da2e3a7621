/* rlimage: reads and writes bilevel raster images, and converts between them.
 *
 * The types: "rl" (the format: a header whose first word is 0x0908, then the
 * image as 16-bit run lengths), "rl-g4" (the same header, then CCITT Group 4
 * data), netpbm's PBM (PGM, PPM and PAM read, with a threshold), PNG, TIFF
 * (read; written as Group 4, one page or several) and PDF (written only). The
 * type of an input comes from its content, never from its name. The format's
 * own types are read and written by the filter library (librlfilter.so,
 * rlfilter.dll), which a context loads at run time, found beside this
 * library unless a path is given.
 *
 * Pixels: a bilevel row is packed, 1 bit a pixel, pixel 0 in the most
 * significant bit of byte 0, 1 = black, bits past the width 0; (width + 7) / 8
 * bytes. A grey row is one byte a pixel, 0 black and 255 white. Grey and
 * colour inputs become bilevel by one rule: alpha over white paper, colour by
 * its luminance; with a threshold (0..255) grey below it is black; without
 * one, only pure black and pure white are taken and the first other pixel
 * fails with RLIMAGE_NOT_BILEVEL.
 *
 * Pages count from 0 here (the command line counts from 1).
 *
 * Handles: a context loads the filter once and may be shared by any number
 * of images, writers and threads. An image or a writer is used by one thread
 * at a time; different handles may be used by different threads at once.
 * A job may start threads of its own (rlimage_context_set_threads), all
 * ended before it returns; callbacks are still called on the job's thread.
 * Nothing here prints, exits, aborts, or installs a signal handler, and no
 * state is kept outside the handles.
 *
 * Status: every call returns an rlimage_status; RLIMAGE_OK is 0 and every
 * failure negative. rlimage_strerror gives a status in words; an image's or a
 * writer's last failure in full (file, page, row and reason) is
 * rlimage_image_message / rlimage_writer_message. The jobs (convert, preview,
 * tiles) hand their failures and warnings to an rlimage_reporter. Failures
 * stick: an image whose reading failed returns that status from then on.
 *
 * Inputs from memory or callbacks (and paths that are not regular files,
 * such as pipes) are copied once into an unnamed temporary file in the
 * temporary folder ($TMPDIR; O_TMPFILE on Linux, reached as /proc/self/fd/N;
 * on Windows a delete-on-close file), because the filter reads by file name
 * and Group 4 data are copied from the file. Outputs appear under their name only when
 * complete: an unnamed file linked into place on Linux; where the file system
 * has none, a named temporary file beside the target, which a failure or
 * rlimage_writer_free removes, but which a signal that ends the program leaves
 * behind unless the program's own handler calls rlimage_remove_temporaries.
 */
#ifndef RLIMAGE_H
#define RLIMAGE_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#if defined(_WIN32)
#if defined(RLIMAGE_BUILDING)
#define RLIMAGE_API __declspec(dllexport)
#else
#define RLIMAGE_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define RLIMAGE_API __attribute__((visibility("default")))
#else
#define RLIMAGE_API
#endif

#define RLIMAGE_VERSION_MAJOR 1

typedef enum rlimage_status {
    RLIMAGE_OK = 0,
    RLIMAGE_NEED_MORE = 1,          /* describe_bytes: the header has not all arrived */
    RLIMAGE_BAD_REQUEST = -1,       /* a null handle, a bad argument, a call out of order */
    RLIMAGE_NO_MEMORY = -2,
    RLIMAGE_FILTER_FAILED = -3,     /* the filter library cannot be loaded */
    RLIMAGE_INPUT_UNREADABLE = -4,  /* cannot open or read the input */
    RLIMAGE_UNKNOWN_TYPE = -5,      /* none of the types read */
    RLIMAGE_INPUT_DAMAGED = -6,     /* cut, damaged or inconsistent data */
    RLIMAGE_UNSUPPORTED = -7,       /* a kind of image or a type this build does not take */
    RLIMAGE_NOT_BILEVEL = -8,       /* grey or colour without a threshold */
    RLIMAGE_NO_SUCH_PAGE = -9,
    RLIMAGE_TOO_LARGE = -10,        /* a size beyond what is taken or what the output holds */
    RLIMAGE_OUTPUT_FAILED = -11     /* cannot create, write or place the output */
} rlimage_status;

typedef enum rlimage_type {
    RLIMAGE_TYPE_NONE = 0,
    RLIMAGE_TYPE_RL = 1,
    RLIMAGE_TYPE_RL_G4 = 2,
    RLIMAGE_TYPE_PBM = 3,
    RLIMAGE_TYPE_PNG = 4,
    RLIMAGE_TYPE_TIFF = 5,
    RLIMAGE_TYPE_PDF = 6,
    RLIMAGE_TYPE_JBIG2 = 7 /* written only: a JBIG2 file of one page */
} rlimage_type;

typedef struct rlimage_context rlimage_context;
typedef struct rlimage_image rlimage_image;
typedef struct rlimage_writer rlimage_writer;

/* ---- the library ---- */

/* "1.0.0": the library's version. */
RLIMAGE_API const char* rlimage_version(void);
/* A status in words ("input damaged"); never NULL. */
RLIMAGE_API const char* rlimage_strerror(int status);

/* ---- types ---- */

/* "rl", "rl-g4", "pbm", "png", "tiff", "pdf", "jbig2"; "" for NONE. */
RLIMAGE_API const char* rlimage_type_name(rlimage_type type);
/* The inverse of rlimage_type_name; NONE for any other name. */
RLIMAGE_API rlimage_type rlimage_type_from_name(const char* name);
/* From a name's extension, any case: .rl, .pbm, .png, .tif, .tiff, .pdf. */
RLIMAGE_API rlimage_type rlimage_type_from_file_name(const char* path);
/* The extension outputs of the type get, without the dot ("rl" for both rl types). */
RLIMAGE_API const char* rlimage_type_extension(rlimage_type type);
/* 1 when this build reads or writes the type (PNG and TIFF need libspng and libtiff). */
RLIMAGE_API int rlimage_type_available(rlimage_type type);
/* 1 for the types one file of which holds several pages (pbm, tiff, pdf). */
RLIMAGE_API int rlimage_type_holds_pages(rlimage_type type);

/* ---- contexts ---- */

/* Loads the filter at filter_path (UTF-8), or, when it is NULL, the one
 * installed beside this library. *context is NULL on failure; message, when
 * not NULL, gets the reason (cut to message_size bytes, NUL included). */
RLIMAGE_API rlimage_status rlimage_context_new(const char* filter_path, rlimage_context** context,
                                               char* message, size_t message_size);
/* Unloads the filter; every image and writer of the context must be freed first. NULL is ignored. */
RLIMAGE_API void rlimage_context_free(rlimage_context* context);
/* The path of the filter the context loaded, as it was loaded. */
RLIMAGE_API const char* rlimage_context_filter_path(const rlimage_context* context);
/* The filter's version: on Windows from its version resource ("1.0.0.0");
 * "" where it has none (the Linux filter carries no version of its own). */
RLIMAGE_API const char* rlimage_context_filter_version(const rlimage_context* context);
/* The threads one job of the context may use for its own work: rlimage_tiles
 * encodes this many tiles at once, rlimage_convert checks a document's Group 4
 * pages (or codes its JBIG2 pages) ahead of its writer on them. 1 to 1024, or 0, the default, for every
 * core the process may run on; 1 is the job's own thread only. A caller
 * running several jobs at once gives each its share of the cores. Set before
 * the context's jobs start; the output is the same for every number.
 * RLIMAGE_BAD_REQUEST for a NULL context or a number out of range. */
RLIMAGE_API rlimage_status rlimage_context_set_threads(rlimage_context* context, int32_t threads);
/* The folder this library was loaded from (absolute, UTF-8), and the filter
 * a context loads by default: rlfilter/librlfilter.so there (installed) or
 * librlfilter.so beside it (a build tree); rlfilter.dll beside it on Windows. */
RLIMAGE_API const char* rlimage_library_folder(void);
RLIMAGE_API const char* rlimage_default_filter_path(void);

/* ---- reading ---- */

typedef struct rlimage_open_options {
    int32_t page;      /* from 0 */
    int32_t threshold; /* 0..255: grey below it is black; -1: none (only black and white taken) */
} rlimage_open_options;

/* Read and seek callbacks over a stream. read returns the bytes it gave (0 at
 * the end) or -1 for a failure; the stream is read once, from its current
 * position to its end, and is not needed after open returns. */
typedef struct rlimage_stream {
    void* user;
    int64_t (*read)(void* user, void* buffer, size_t size);
} rlimage_stream;

/* NULL options: page 0, no threshold. On failure *image is NULL and, when
 * message is not NULL, it gets the reason as the other opens give it. */
RLIMAGE_API rlimage_status rlimage_open_path(rlimage_context* context, const char* path,
                                             const rlimage_open_options* options, rlimage_image** image,
                                             char* message, size_t message_size);
/* The bytes are copied (see above); `name` is what messages call the input (NULL: "memory"). */
RLIMAGE_API rlimage_status rlimage_open_memory(rlimage_context* context, const void* data, size_t size,
                                               const char* name, const rlimage_open_options* options,
                                               rlimage_image** image, char* message, size_t message_size);
RLIMAGE_API rlimage_status rlimage_open_stream(rlimage_context* context, const rlimage_stream* stream,
                                               const char* name, const rlimage_open_options* options,
                                               rlimage_image** image, char* message, size_t message_size);
/* NULL is ignored. */
RLIMAGE_API void rlimage_image_free(rlimage_image* image);

typedef struct rlimage_info {
    rlimage_type type;
    int32_t width;
    int32_t height;
    /* Dots per inch as the file gives them (TIFF and PNG may hold
     * fractions: 80 pixels/cm is 203.2); 0: the file does not say. */
    double dpi_x;
    double dpi_y;
    int32_t pages; /* images in the file */
    int32_t page;  /* the one described, from 0 */
    int bilevel;   /* 0: grey or colour, made bilevel by the threshold rule */
    int group4_copyable; /* 1: the page holds Group 4 data that a PDF or TIFF takes as they stand */
    /* The format's own types: what the filter reports; 0 for the others. */
    int32_t format_id;
    uint32_t bits_per_pixel;
    uint32_t image_size;
    /* Valid while the handle lives. */
    const char* compression; /* as the file names it: "CCITT Group 4", "deflate", ... */
    const char* pixels;      /* how the file stores its pixels: "1-bit", "8-bit grey", ... */
} rlimage_info;

RLIMAGE_API rlimage_status rlimage_describe(const rlimage_image* image, rlimage_info* info);

/* Describes an input from its first bytes, for a loader that must say the
 * size before the rest has arrived: RLIMAGE_NEED_MORE until the bytes hold
 * enough; then *info as rlimage_describe gives it, except that pages may be
 * 1 for a file whose later pages have not arrived, and the strings are
 * static. */
RLIMAGE_API rlimage_status rlimage_describe_bytes(rlimage_context* context, const void* data, size_t size,
                                                  rlimage_info* info);

/* The page's rows, top first, one per call: height calls in all. A page
 * wider than the library takes (16777216 pixels) is described as it is, and
 * its first row (or rlimage_scale) fails with RLIMAGE_TOO_LARGE. Each form
 * is chosen by its first call and cannot change. size: the buffer's bytes,
 * at least (width + 7) / 8 packed, width grey. */
RLIMAGE_API rlimage_status rlimage_read_packed(rlimage_image* image, uint8_t* row, size_t size);
RLIMAGE_API rlimage_status rlimage_read_grey(rlimage_image* image, uint8_t* row, size_t size);
/* Grey shrunk by exact area averages to width x height (each from 1 to the
 * image's own): output column i covers input columns floor(i*W/w) to
 * floor((i+1)*W/w), rows likewise, and its grey is 255 - round(255 *
 * black / covered). Call rlimage_scale once before the first row; then
 * rlimage_read_scaled gives `height` rows of `width` bytes. Memory follows
 * the requested width, not the image's area. */
RLIMAGE_API rlimage_status rlimage_scale(rlimage_image* image, int32_t width, int32_t height);
RLIMAGE_API rlimage_status rlimage_read_scaled(rlimage_image* image, uint8_t* row, size_t size);
/* The largest size within limit x limit with the image's proportions (the
 * longer side `limit`); its own size when it fits already. */
RLIMAGE_API void rlimage_fit_within(int32_t width, int32_t height, int32_t limit, int32_t* fit_width,
                                    int32_t* fit_height);

/* The last failure in full, "" when none. Valid until the next call on the image. */
RLIMAGE_API const char* rlimage_image_message(const rlimage_image* image);

/* ---- writing ---- */

typedef struct rlimage_page {
    int32_t width;
    int32_t height;
    double dpi_x; /* 0: none (the type's default) */
    double dpi_y;
} rlimage_page;

typedef struct rlimage_writer_options {
    rlimage_type type;   /* RLIMAGE_TYPE_NONE: from the path's extension */
    int32_t pages;       /* pages to come (PDF and TIFF note it; 0: unknown) */
    const char* title;   /* PDF: the document's title; NULL for none */
} rlimage_writer_options;

/* Creates an output at path (UTF-8) for a first page. Nothing is under the
 * name until rlimage_writer_finish succeeds. */
RLIMAGE_API rlimage_status rlimage_writer_new(rlimage_context* context, const char* path,
                                              const rlimage_writer_options* options,
                                              const rlimage_page* first, rlimage_writer** writer,
                                              char* message, size_t message_size);
/* The next packed row of the current page; size at least (width + 7) / 8. */
RLIMAGE_API rlimage_status rlimage_write_row(rlimage_writer* writer, const uint8_t* row, size_t size);
/* Another page after every row of the last (types that hold pages only). */
RLIMAGE_API rlimage_status rlimage_writer_add_page(rlimage_writer* writer, const rlimage_page* page);
/* Completes the output and puts it under its name. */
RLIMAGE_API rlimage_status rlimage_writer_finish(rlimage_writer* writer);
/* Gives up: nothing is left under the name or beside it. The handle stays to be freed. */
RLIMAGE_API void rlimage_writer_abort(rlimage_writer* writer);
/* Frees the writer, aborting an output not finished. NULL is ignored. */
RLIMAGE_API void rlimage_writer_free(rlimage_writer* writer);
RLIMAGE_API const char* rlimage_writer_message(const rlimage_writer* writer);

/* ---- jobs: whole files, as the command line's convert, preview and tiles ---- */

/* Where a job's words go; any member may be NULL. `file` is the input or
 * output the words are about. A failed job calls `failure` once, then
 * returns its status. Called on the job's thread. */
typedef struct rlimage_reporter {
    void* user;
    void (*warning)(void* user, const char* file, const char* message);
    void (*failure)(void* user, const char* file, const char* message);
} rlimage_reporter;

typedef struct rlimage_convert_options {
    rlimage_type to;      /* NONE: from the output's extension */
    int32_t threshold;    /* -1: none */
    double dpi_x;         /* 0: the input's */
    double dpi_y;
    int32_t page;         /* from 1: that page of each input; 0: every page */
    const char* title;    /* PDF; NULL or "": the first input's name */
    /* "-" as an input or the output: these streams (NULL: stdin, stdout). */
    FILE* standard_input;
    FILE* standard_output;
} rlimage_convert_options;

/* Sets every member to its default (to NONE, threshold -1, the rest 0). */
RLIMAGE_API void rlimage_convert_options_init(rlimage_convert_options* options);

/* Converts `count` inputs into one output, as `filterhost convert` does:
 * every page of every input into a type that holds pages; %d in `out`
 * writes one file per page; Group 4 data go into PDF and TIFF as they stand,
 * checked as they pass. */
RLIMAGE_API rlimage_status rlimage_convert(rlimage_context* context, const char* const* inputs, size_t count,
                                           const char* out, const rlimage_convert_options* options,
                                           const rlimage_reporter* reporter);

/* How PDF pages are coded. */
typedef enum rlimage_compression {
    RLIMAGE_COMPRESSION_GROUP4 = 0, /* Group 4; Group 4 data as they stand (fast, no re-coding) */
    RLIMAGE_COMPRESSION_JBIG2 = 1   /* every page re-coded in lossless JBIG2, or in Group 4 where
                                       that is smaller (text and drawings: some 40 % smaller) */
} rlimage_compression;

/* What rlimage_convert_options left out, in a record that says its own size
 * so that later members never change what an older caller passes. */
typedef struct rlimage_convert_more {
    size_t size;                     /* sizeof(rlimage_convert_more): set by _init */
    rlimage_compression compression; /* PDF output */
    int32_t check;                   /* 1: each JBIG2 page decoded again by the library's own decoder
                                        and compared with its rows before it is written (slower) */
    /* What the job chose, in words (a page left in Group 4), on the job's
     * thread; NULL: not wanted. `file` is the output. */
    void (*note)(void* user, const char* file, const char* message);
    void* user;
} rlimage_convert_more;

/* Sets `size` and every other member to its default (Group 4, no check, no note). */
RLIMAGE_API void rlimage_convert_more_init(rlimage_convert_more* more);

/* rlimage_convert with the settings of `more` (NULL: the defaults). */
RLIMAGE_API rlimage_status rlimage_convert_with(rlimage_context* context, const char* const* inputs, size_t count,
                                                const char* out, const rlimage_convert_options* options,
                                                const rlimage_convert_more* more, const rlimage_reporter* reporter);

#define RLIMAGE_PREVIEW_SIZE_DEFAULT 1024
#define RLIMAGE_PREVIEW_SIZE_MAX 16384
/* A preview's or tiles' page: every page of the input. */
#define RLIMAGE_EVERY_PAGE (-1)

/* What a preview or tiles job made: handed to the options' `made` once per
 * picture or pyramid, when it is in place, on the job's thread; the strings
 * are valid during the call. Pixels that are not square (dpi_x != dpi_y, a
 * fax's 204 x 98) are made square at the larger resolution first, so that the
 * picture has the page's shape: the lower resolution's side is stretched by
 * the ratio, and each grey pixel is still the exact share of black in the
 * input pixels it covers. */
typedef struct rlimage_made {
    const char* in;      /* the input, as given */
    const char* out;     /* the picture; tiles: the viewer page, <dir>/<name>.html */
    const char* name;    /* tiles: the pyramid's name; preview: "" */
    int32_t page;        /* from 0 */
    int32_t pages;       /* the input's */
    int32_t width;       /* the picture's size; tiles: the pyramid's full size */
    int32_t height;
    int32_t page_width;  /* the page's own size in pixels */
    int32_t page_height;
    double dpi_x;        /* the page's resolution; 0: the file does not say */
    double dpi_y;
    double square_dpi;   /* 0: the pixels were square; else the resolution they were made square at */
} rlimage_made;

typedef struct rlimage_preview_options {
    int32_t size;      /* the longer side at most, to RLIMAGE_PREVIEW_SIZE_MAX; 0: the default */
    /* From 0; RLIMAGE_EVERY_PAGE (the default): every page, which for an
     * input of several takes %d in `out` (a picture per page, numbered from
     * 1), as rlimage_convert's outputs do; without it such an input is refused. */
    int32_t page;
    int32_t threshold; /* -1: none */
    FILE* standard_input;
    FILE* standard_output;
    void* user;        /* handed to made */
    void (*made)(void* user, const rlimage_made* made); /* NULL: not told */
} rlimage_preview_options;

RLIMAGE_API void rlimage_preview_options_init(rlimage_preview_options* options);
/* A grey picture, PNG or PGM by out's extension ("-": PNG where the build has it). */
RLIMAGE_API rlimage_status rlimage_preview(rlimage_context* context, const char* in, const char* out,
                                           const rlimage_preview_options* options,
                                           const rlimage_reporter* reporter);
/* "png" or "pgm" for an output name, "" when neither fits this build. */
RLIMAGE_API const char* rlimage_preview_extension(const char* out);

/* Deep Zoom: dir/<name>.dzi, dir/<name>_files/, dir/<name>.html and the
 * viewer's files in dir/openseadragon/, <name> the input's stem unless
 * named. rlimage_tiles makes dir (one level) when missing only once the
 * input has been opened, and until it has been read whole puts nothing into
 * it but the folders it builds under temporary names (which
 * rlimage_remove_temporaries removes too): the pyramid and the viewer's files
 * are moved into place whole, so a failure leaves dir as it was. With %d
 * in dir, every page of an input of several gets a folder of its own.
 * prepare makes dir (one level) and checks that the viewer's files are
 * installed, for a caller that runs several rlimage_tiles into one folder
 * at once; rlimage_tiles_index then writes dir/index.html of them. Builds
 * without PNG return RLIMAGE_UNSUPPORTED. */
typedef struct rlimage_tiles_options {
    int32_t page;      /* as rlimage_preview_options' page, with %d in dir */
    int32_t threshold; /* -1: none */
    const char* name;  /* the pyramid's name; NULL or "": the input's stem */
    void* user;        /* handed to made */
    void (*made)(void* user, const rlimage_made* made); /* NULL: not told */
} rlimage_tiles_options;

/* Sets every member to its default (page RLIMAGE_EVERY_PAGE, threshold -1, the rest NULL). */
RLIMAGE_API void rlimage_tiles_options_init(rlimage_tiles_options* options);
RLIMAGE_API rlimage_status rlimage_tiles_prepare(const char* dir, const rlimage_reporter* reporter);
/* NULL options: the defaults. */
RLIMAGE_API rlimage_status rlimage_tiles(rlimage_context* context, const char* in, const char* dir,
                                         const rlimage_tiles_options* options, const rlimage_reporter* reporter);
/* One pyramid for the index: what `made` told of it. */
typedef struct rlimage_tiled {
    const char* in;
    int32_t width; /* 0: this one failed and is left out */
    int32_t height;
    const char* name; /* the pyramid's name; NULL: the input's stem */
    int32_t page;     /* from 0: shown beside the input's name when pages > 1 */
    int32_t pages;
} rlimage_tiled;
RLIMAGE_API rlimage_status rlimage_tiles_index(const char* dir, const rlimage_tiled* images, size_t count,
                                               const rlimage_reporter* reporter);

/* Removes the named temporary files of outputs in progress, and the
 * folders rlimage_tiles is building with all they hold. Async-signal safe:
 * for a program's own signal handler, which then ends the program. */
RLIMAGE_API void rlimage_remove_temporaries(void);

#ifdef __cplusplus
}
#endif

#endif
