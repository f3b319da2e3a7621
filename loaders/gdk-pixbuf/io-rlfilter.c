/* libpixbufloader-rlfilter.so: the GdkPixbuf module for image/x-rlfilter
 * (.rl), run-length and Group 4 alike, a client of librlimage and nothing
 * else.
 *
 * Loading is incremental only (GdkPixbuf feeds files through begin_load /
 * load_increment / stop_load too). The size is told (size_func) as soon as
 * the header has arrived; every byte is spooled to an unnamed temporary file
 * and the image is read from it when stop_load is called, because the
 * library reads a whole input. A smaller size asked for by size_func is read
 * as the library's area-averaged grey rows at that size (each side at most
 * the image's), so memory follows the size asked for; at full size the
 * pixels are black and white. The pixbuf is 8-bit RGB without alpha; its
 * options carry x-dpi and y-dpi (whole numbers, when the file gives them),
 * pages and, for several, multipage=yes as io-tiff.c sets it. Page 1 is
 * shown.
 *
 * Saving writes run lengths, or Group 4 with compression=group4; the pixels
 * become black and white by the library's own rule (the pixbuf is handed to
 * it as a PAM stream), so threshold=N works as filterhost's --threshold and
 * anything not pure black or white without one is refused.
 *
 * Every failure is a GError carrying the library's message; a failure
 * sticks. Bytes that do not open with the header's word are refused at
 * once. No state lives outside a load's own record.
 */
#define GDK_PIXBUF_ENABLE_BACKEND
#include <gdk-pixbuf/gdk-pixbuf-io.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#undef GDK_PIXBUF_ENABLE_BACKEND

#include <glib/gstdio.h>

#include <errno.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "rlimage.h"

#define RL_EXPORT __attribute__((visibility("default")))

/* The header is a few dozen bytes; a stream whose first 64 KiB still do not
 * describe an image is not one, and keeping more would let it grow memory. */
#define HEAD_LIMIT 65536
#define MESSAGE_SIZE 1024

typedef struct {
    GdkPixbufModuleSizeFunc size_func;
    GdkPixbufModulePreparedFunc prepared_func;
    GdkPixbufModuleUpdatedFunc updated_func;
    gpointer user_data;
    rlimage_context* context;
    GByteArray* head; /* the first bytes, until they describe the image */
    int spool;        /* every byte, unnamed */
    gboolean described;
    gboolean stopped; /* size_func answered 0 x 0: only the size was wanted */
    GError* failure;  /* sticky: given again to every later call */
    int want_width;   /* what size_func answered */
    int want_height;
    guint8 first[2]; /* the first bytes, to tell our header cut short from another type */
    guint first_size;
} RlLoad;

static GdkPixbufError error_code(rlimage_status status)
{
    switch (status) {
        case RLIMAGE_NO_MEMORY:
        case RLIMAGE_TOO_LARGE:
            return GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY;
        case RLIMAGE_UNKNOWN_TYPE:
        case RLIMAGE_UNSUPPORTED:
            return GDK_PIXBUF_ERROR_UNKNOWN_TYPE;
        case RLIMAGE_NOT_BILEVEL:
            return GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION;
        case RLIMAGE_INPUT_DAMAGED:
            return GDK_PIXBUF_ERROR_CORRUPT_IMAGE;
        default:
            return GDK_PIXBUF_ERROR_FAILED;
    }
}

static void set_status_error(GError** error, rlimage_status status, const char* message)
{
    g_set_error_literal(error, GDK_PIXBUF_ERROR, error_code(status),
                        message && *message ? message : rlimage_strerror(status));
}

/* Records the load's first failure and hands a copy to the caller. */
static gboolean fail(RlLoad* load, GError** error, GError* failure)
{
    if (!load->failure)
        load->failure = failure;
    else
        g_error_free(failure);
    if (error && !*error) *error = g_error_copy(load->failure);
    return FALSE;
}

/* The data open with the header's word, 0x0908 little-endian. */
static gboolean has_signature(const RlLoad* load)
{
    return load->first_size == 2 && load->first[0] == 0x08 && load->first[1] == 0x09;
}

static gboolean fail_status(RlLoad* load, GError** error, rlimage_status status, const char* message)
{
    GError* failure = NULL;
    /* Data that open with the header word are ours, cut before the header
     * ended: damaged, not of another type. */
    if (status == RLIMAGE_UNKNOWN_TYPE && has_signature(load)) status = RLIMAGE_INPUT_DAMAGED;
    set_status_error(&failure, status, message);
    return fail(load, error, failure);
}

static gboolean write_all(int fd, const guchar* data, size_t size)
{
    while (size > 0) {
        ssize_t n = write(fd, data, size);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return FALSE;
        data += n;
        size -= (size_t)n;
    }
    return TRUE;
}

static void free_load(RlLoad* load)
{
    if (load->head) g_byte_array_free(load->head, TRUE);
    if (load->spool >= 0) close(load->spool);
    rlimage_context_free(load->context);
    if (load->failure) g_error_free(load->failure);
    g_free(load);
}

static gpointer begin_load(GdkPixbufModuleSizeFunc size_func, GdkPixbufModulePreparedFunc prepared_func,
                           GdkPixbufModuleUpdatedFunc updated_func, gpointer user_data, GError** error)
{
    char message[MESSAGE_SIZE] = "";
    char* name = NULL;
    RlLoad* load = g_new0(RlLoad, 1);
    rlimage_status status;
    load->size_func = size_func;
    load->prepared_func = prepared_func;
    load->updated_func = updated_func;
    load->user_data = user_data;
    load->spool = -1;
    status = rlimage_context_new(NULL, &load->context, message, sizeof message);
    if (status != RLIMAGE_OK) {
        set_status_error(error, status, message);
        free_load(load);
        return NULL;
    }
    load->spool = g_file_open_tmp("rlfilter-load-XXXXXX", &name, error);
    if (load->spool < 0) {
        free_load(load);
        return NULL;
    }
    g_unlink(name);
    g_free(name);
    load->head = g_byte_array_new();
    return load;
}

/* Bytes of another type (a program may name this module for any) are not
 * handed to the library, whose TIFF, PNG and netpbm readers would otherwise
 * run on them inside the program. */
static gboolean fail_not_ours(RlLoad* load, GError** error)
{
    return fail(
        load, error,
        g_error_new_literal(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE, "not an rlfilter image"));
}

/* The library's own words for input that will not open. */
static gboolean fail_open(RlLoad* load, GError** error, const void* data, size_t size, rlimage_status status)
{
    char message[MESSAGE_SIZE] = "";
    rlimage_image* image = NULL;
    rlimage_status opened =
        rlimage_open_memory(load->context, data, size, "image", NULL, &image, message, sizeof message);
    rlimage_image_free(image);
    if (opened == RLIMAGE_OK) message[0] = '\0';
    return fail_status(load, error, opened == RLIMAGE_OK ? status : opened, message);
}

static gboolean is_ours(rlimage_type type)
{
    return type == RLIMAGE_TYPE_RL || type == RLIMAGE_TYPE_RL_G4;
}

/* Tells the size and takes the answer; FALSE when loading ends here. */
static gboolean tell_size(RlLoad* load, const rlimage_info* info, GError** error)
{
    int width = info->width, height = info->height;
    if (!is_ours(info->type)) {
        GError* failure = g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNKNOWN_TYPE,
                                      "not an rlfilter image (%s)", rlimage_type_name(info->type));
        return fail(load, error, failure);
    }
    /* GdkPixbuf holds no empty image, and its size callbacks insist on a real size. */
    if (width <= 0 || height <= 0) {
        GError* failure =
            g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_CORRUPT_IMAGE,
                        "the image is %ld x %ld pixels: nothing to show", (long)width, (long)height);
        return fail(load, error, failure);
    }
    load->described = TRUE;
    if (load->size_func) load->size_func(&width, &height, load->user_data);
    if (width <= 0 || height <= 0) {
        load->stopped = TRUE;
        return TRUE;
    }
    load->want_width = width;
    load->want_height = height;
    g_byte_array_free(load->head, TRUE);
    load->head = NULL;
    return TRUE;
}

static gboolean load_increment(gpointer data, const guchar* buf, guint size, GError** error)
{
    RlLoad* load = data;
    rlimage_info info;
    rlimage_status status;
    guint i;
    if (load->failure) return fail(load, error, g_error_copy(load->failure));
    if (load->stopped) return TRUE;
    for (i = 0; load->first_size < 2 && i < size; i++) load->first[load->first_size++] = buf[i];
    if (load->first_size == 2 && !has_signature(load)) return fail_not_ours(load, error);
    if (!write_all(load->spool, buf, size)) {
        GError* failure = g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED,
                                      "cannot keep the image in a temporary file: %s", g_strerror(errno));
        return fail(load, error, failure);
    }
    if (load->described) return TRUE;
    g_byte_array_append(load->head, buf, MIN(size, HEAD_LIMIT - load->head->len));
    status = rlimage_describe_bytes(load->context, load->head->data, load->head->len, &info);
    if (status == RLIMAGE_NEED_MORE && load->head->len < HEAD_LIMIT) return TRUE;
    if (status != RLIMAGE_OK) {
        return fail_open(load, error, load->head->data, load->head->len,
                         status == RLIMAGE_NEED_MORE ? RLIMAGE_INPUT_DAMAGED : status);
    }
    return tell_size(load, &info, error);
}

static int64_t read_spool(void* user, void* buffer, size_t size)
{
    int fd = *(int*)user;
    for (;;) {
        ssize_t n = read(fd, buffer, size);
        if (n < 0 && errno == EINTR) continue;
        return n < 0 ? -1 : (int64_t)n;
    }
}

static void set_int_option(GdkPixbuf* pixbuf, const char* key, long value)
{
    char text[32];
    g_snprintf(text, sizeof text, "%ld", value);
    gdk_pixbuf_set_option(pixbuf, key, text);
}

/* Grey bytes to RGB, from the end, so the row can be read into the pixbuf's own row. */
static void grey_to_rgb(guchar* row, int width)
{
    int i;
    for (i = width - 1; i >= 0; i--) row[3 * i] = row[3 * i + 1] = row[3 * i + 2] = row[i];
}

static gboolean read_image(RlLoad* load, GError** error)
{
    char message[MESSAGE_SIZE] = "";
    rlimage_stream stream = {&load->spool, read_spool};
    rlimage_image* image = NULL;
    rlimage_info info;
    GdkPixbuf* pixbuf;
    rlimage_status status;
    int width, height, rowstride, y;
    gboolean scaled;
    guchar* pixels;

    if (lseek(load->spool, 0, SEEK_SET) != 0) {
        return fail_status(load, error, RLIMAGE_INPUT_UNREADABLE, "cannot read back the temporary file");
    }
    status = rlimage_open_stream(load->context, &stream, "image", NULL, &image, message, sizeof message);
    if (status == RLIMAGE_OK) status = rlimage_describe(image, &info);
    if (status != RLIMAGE_OK) {
        gboolean result = fail_status(load, error, status, image ? rlimage_image_message(image) : message);
        rlimage_image_free(image);
        return result;
    }
    if (!load->described && !tell_size(load, &info, error)) {
        rlimage_image_free(image);
        return FALSE;
    }
    if (load->stopped) {
        rlimage_image_free(image);
        return fail_status(load, error, RLIMAGE_BAD_REQUEST, "only the size was asked for");
    }
    /* The library only shrinks: a side asked larger is read full and GdkPixbuf scales it up. */
    width = MIN(load->want_width, info.width);
    height = MIN(load->want_height, info.height);
    scaled = width != info.width || height != info.height;
    status = scaled ? rlimage_scale(image, width, height) : RLIMAGE_OK;
    if (status != RLIMAGE_OK) {
        gboolean result = fail_status(load, error, status, rlimage_image_message(image));
        rlimage_image_free(image);
        return result;
    }
    pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height);
    if (!pixbuf) {
        GError* failure = g_error_new(GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_INSUFFICIENT_MEMORY,
                                      "no memory for an image of %d x %d pixels", width, height);
        rlimage_image_free(image);
        return fail(load, error, failure);
    }
    if (info.dpi_x > 0 && info.dpi_y > 0) {
        set_int_option(pixbuf, "x-dpi", (long)(info.dpi_x + 0.5));
        set_int_option(pixbuf, "y-dpi", (long)(info.dpi_y + 0.5));
    }
    set_int_option(pixbuf, "pages", info.pages);
    if (info.pages > 1) gdk_pixbuf_set_option(pixbuf, "multipage", "yes");
    /* Paper until the rows arrive: a program that keeps the pixbuf of a load
     * that failed (eog does) shows white below the last row read, not
     * whatever the memory held. */
    gdk_pixbuf_fill(pixbuf, 0xffffffff);
    if (load->prepared_func) load->prepared_func(pixbuf, NULL, load->user_data);

    pixels = gdk_pixbuf_get_pixels(pixbuf);
    rowstride = gdk_pixbuf_get_rowstride(pixbuf);
    for (y = 0; y < height && status == RLIMAGE_OK; y++) {
        guchar* row = pixels + (size_t)y * (size_t)rowstride;
        status = scaled ? rlimage_read_scaled(image, row, (size_t)width)
                        : rlimage_read_grey(image, row, (size_t)width);
        if (status != RLIMAGE_OK) break;
        grey_to_rgb(row, width);
        if (load->updated_func) load->updated_func(pixbuf, 0, y, width, 1, load->user_data);
    }
    if (status != RLIMAGE_OK) fail_status(load, error, status, rlimage_image_message(image));
    rlimage_image_free(image);
    g_object_unref(pixbuf);
    return status == RLIMAGE_OK;
}

static gboolean stop_load(gpointer data, GError** error)
{
    RlLoad* load = data;
    gboolean result;
    if (load->failure)
        result = fail(load, error, g_error_copy(load->failure));
    else if (load->stopped)
        result = fail_status(load, error, RLIMAGE_BAD_REQUEST, "only the size was asked for");
    else
        result = read_image(load, error);
    free_load(load);
    return result;
}

/* ---- saving ---- */

/* The pixbuf as a PAM stream, rows read where they lie. */
typedef struct {
    const GdkPixbuf* pixbuf;
    char header[128];
    size_t header_size;
    size_t done; /* bytes of header, then of rows, given so far */
} PamStream;

static int64_t read_pam(void* user, void* buffer, size_t size)
{
    PamStream* pam = user;
    const guint8* pixels = gdk_pixbuf_read_pixels(pam->pixbuf);
    size_t row_bytes =
        (size_t)gdk_pixbuf_get_width(pam->pixbuf) * (size_t)gdk_pixbuf_get_n_channels(pam->pixbuf);
    size_t rowstride = (size_t)gdk_pixbuf_get_rowstride(pam->pixbuf);
    size_t total = pam->header_size + row_bytes * (size_t)gdk_pixbuf_get_height(pam->pixbuf);
    size_t given = 0;
    guint8* out = buffer;
    while (given < size && pam->done < total) {
        size_t n;
        if (pam->done < pam->header_size) {
            n = MIN(size - given, pam->header_size - pam->done);
            memcpy(out + given, pam->header + pam->done, n);
        } else {
            size_t at = pam->done - pam->header_size, y = at / row_bytes, x = at % row_bytes;
            n = MIN(size - given, row_bytes - x);
            memcpy(out + given, pixels + y * rowstride + x, n);
        }
        given += n;
        pam->done += n;
    }
    return (int64_t)given;
}

static gboolean parse_whole(const char* text, long low, long high, long* value)
{
    char* end;
    long v;
    errno = 0;
    v = strtol(text, &end, 10);
    if (errno || end == text || *end || v < low || v > high) return FALSE;
    *value = v;
    return TRUE;
}

typedef struct {
    rlimage_type type;
    long threshold; /* -1: none */
    double dpi_x;
    double dpi_y;
} SaveOptions;

static gboolean parse_save_options(const GdkPixbuf* pixbuf, gchar** keys, gchar** values,
                                   SaveOptions* options, GError** error)
{
    /* The pixbuf's own resolution (as loaded) unless the save names one. */
    const char* own[2];
    const char* dpi[2];
    long v;
    int i;
    options->type = RLIMAGE_TYPE_RL;
    options->threshold = -1;
    own[0] = gdk_pixbuf_get_option((GdkPixbuf*)pixbuf, "x-dpi");
    own[1] = gdk_pixbuf_get_option((GdkPixbuf*)pixbuf, "y-dpi");
    dpi[0] = dpi[1] = NULL;
    for (i = 0; keys && keys[i]; i++) {
        const char* key = keys[i];
        const char* value = values[i];
        if (strcmp(key, "compression") == 0) {
            if (strcmp(value, "run-length") == 0)
                options->type = RLIMAGE_TYPE_RL;
            else if (strcmp(value, "group4") == 0)
                options->type = RLIMAGE_TYPE_RL_G4;
            else {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "compression must be run-length or group4, not '%s'", value);
                return FALSE;
            }
        } else if (strcmp(key, "threshold") == 0) {
            if (!parse_whole(value, 0, 255, &options->threshold)) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "threshold must be a whole number from 0 to 255, not '%s'", value);
                return FALSE;
            }
        } else if (strcmp(key, "x-dpi") == 0 || strcmp(key, "y-dpi") == 0) {
            if (!parse_whole(value, 1, 65535, &v)) {
                g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                            "%s must be a whole number from 1 to 65535, not '%s'", key, value);
                return FALSE;
            }
            dpi[key[0] == 'x' ? 0 : 1] = value;
        } else {
            g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                        "the rlfilter saver takes no option '%s'", key);
            return FALSE;
        }
    }
    if (!dpi[0] && !dpi[1]) {
        dpi[0] = own[0];
        dpi[1] = own[1];
    }
    options->dpi_x = dpi[0] && parse_whole(dpi[0], 1, 65535, &v) ? (double)v : 0;
    options->dpi_y = dpi[1] && parse_whole(dpi[1], 1, 65535, &v) ? (double)v : 0;
    /* The format holds one resolution for both axes: one given serves both,
     * two that differ are refused rather than one of them dropped. */
    if (options->dpi_x == 0) options->dpi_x = options->dpi_y;
    if (options->dpi_y == 0) options->dpi_y = options->dpi_x;
    if (options->dpi_x != options->dpi_y) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_BAD_OPTION,
                    "the format holds one resolution: x-dpi %.0f and y-dpi %.0f differ", options->dpi_x,
                    options->dpi_y);
        return FALSE;
    }
    return TRUE;
}

static gboolean copy_to(const char* path, FILE* f, GError** error)
{
    char buffer[65536];
    size_t n;
    gboolean ok = TRUE;
    FILE* in = g_fopen(path, "rb");
    if (!in) {
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "cannot read back %s: %s", path,
                    g_strerror(errno));
        return FALSE;
    }
    while (ok && (n = fread(buffer, 1, sizeof buffer, in)) > 0) ok = fwrite(buffer, 1, n, f) == n;
    if (ok && ferror(in)) ok = FALSE;
    fclose(in);
    if (ok) ok = fflush(f) == 0;
    if (!ok)
        g_set_error(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_FAILED, "cannot write the image: %s",
                    g_strerror(errno));
    return ok;
}

/* Writes the image through the library into `path`. */
static gboolean write_image(rlimage_context* context, const GdkPixbuf* pixbuf, const SaveOptions* options,
                            const char* path, GError** error)
{
    char message[MESSAGE_SIZE] = "";
    int width = gdk_pixbuf_get_width(pixbuf), height = gdk_pixbuf_get_height(pixbuf);
    int channels = gdk_pixbuf_get_n_channels(pixbuf);
    rlimage_open_options open_options = {0, (int32_t)options->threshold};
    rlimage_writer_options writer_options = {options->type, 1, NULL};
    rlimage_page page = {width, height, options->dpi_x, options->dpi_y};
    PamStream pam = {pixbuf, "", 0, 0};
    rlimage_stream stream = {&pam, read_pam};
    rlimage_image* image = NULL;
    rlimage_writer* writer = NULL;
    rlimage_status status;
    guint8* row = NULL;
    size_t row_bytes = ((size_t)width + 7) / 8;
    int y;

    pam.header_size = (size_t)g_snprintf(
        pam.header, sizeof pam.header, "P7\nWIDTH %d\nHEIGHT %d\nDEPTH %d\nMAXVAL 255\nTUPLTYPE %s\nENDHDR\n",
        width, height, channels, channels == 4 ? "RGB_ALPHA" : "RGB");
    status =
        rlimage_open_stream(context, &stream, "the image", &open_options, &image, message, sizeof message);
    if (status != RLIMAGE_OK) {
        set_status_error(error, status, message);
        return FALSE;
    }
    status = rlimage_writer_new(context, path, &writer_options, &page, &writer, message, sizeof message);
    if (status != RLIMAGE_OK) {
        set_status_error(error, status, message);
        rlimage_image_free(image);
        return FALSE;
    }
    /* g_malloc would abort the program that saves: a failure is an error here. */
    row = g_try_malloc(row_bytes);
    if (!row) {
        status = RLIMAGE_NO_MEMORY;
        set_status_error(error, status, "out of memory for a row");
    }
    for (y = 0; y < height && status == RLIMAGE_OK; y++) {
        status = rlimage_read_packed(image, row, row_bytes);
        if (status != RLIMAGE_OK) {
            set_status_error(error, status, rlimage_image_message(image));
            break;
        }
        status = rlimage_write_row(writer, row, row_bytes);
        if (status != RLIMAGE_OK) set_status_error(error, status, rlimage_writer_message(writer));
    }
    if (status == RLIMAGE_OK) {
        status = rlimage_writer_finish(writer);
        if (status != RLIMAGE_OK) set_status_error(error, status, rlimage_writer_message(writer));
    }
    g_free(row);
    rlimage_writer_free(writer);
    rlimage_image_free(image);
    return status == RLIMAGE_OK;
}

static gboolean save(FILE* f, GdkPixbuf* pixbuf, gchar** keys, gchar** values, GError** error)
{
    char message[MESSAGE_SIZE] = "";
    SaveOptions options;
    rlimage_context* context = NULL;
    rlimage_status status;
    char* dir;
    char* path;
    gboolean ok;

    if (gdk_pixbuf_get_colorspace(pixbuf) != GDK_COLORSPACE_RGB ||
        gdk_pixbuf_get_bits_per_sample(pixbuf) != 8 ||
        (gdk_pixbuf_get_n_channels(pixbuf) != 3 && gdk_pixbuf_get_n_channels(pixbuf) != 4)) {
        g_set_error_literal(error, GDK_PIXBUF_ERROR, GDK_PIXBUF_ERROR_UNSUPPORTED_OPERATION,
                            "only 8-bit RGB images, with or without alpha, can be saved");
        return FALSE;
    }
    if (!parse_save_options(pixbuf, keys, values, &options, error)) return FALSE;
    status = rlimage_context_new(NULL, &context, message, sizeof message);
    if (status != RLIMAGE_OK) {
        set_status_error(error, status, message);
        return FALSE;
    }
    /* The writer wants a path and puts the file there only when complete. */
    dir = g_dir_make_tmp("rlfilter-save-XXXXXX", error);
    if (!dir) {
        rlimage_context_free(context);
        return FALSE;
    }
    path = g_build_filename(dir, "image.rl", NULL);
    ok = write_image(context, pixbuf, &options, path, error) && copy_to(path, f, error);
    g_unlink(path);
    g_rmdir(dir);
    g_free(path);
    g_free(dir);
    rlimage_context_free(context);
    return ok;
}

static gboolean is_save_option_supported(const gchar* key)
{
    static const char* const keys[] = {"compression", "threshold", "x-dpi", "y-dpi"};
    size_t i;
    for (i = 0; i < G_N_ELEMENTS(keys); i++)
        if (strcmp(key, keys[i]) == 0) return TRUE;
    return FALSE;
}

/* ---- the module ---- */

RL_EXPORT void fill_vtable(GdkPixbufModule* module);
RL_EXPORT void fill_info(GdkPixbufFormat* info);

void fill_vtable(GdkPixbufModule* module)
{
    module->begin_load = begin_load;
    module->stop_load = stop_load;
    module->load_increment = load_increment;
    module->save = save;
    module->is_save_option_supported = is_save_option_supported;
}

void fill_info(GdkPixbufFormat* info)
{
    /* The header word 0x0908 little-endian, then the data type as a 32-bit
     * word at offset 4: 9 run lengths, 24 Group 4 ('z': a zero byte). */
    static GdkPixbufModulePattern signature[] = {
        {"\x08\x09xx\x09zzz", "  xx zzz", 100}, {"\x08\x09xx\x18zzz", "  xx zzz", 100}, {NULL, NULL, 0}};
    static gchar* mime_types[] = {"image/x-rlfilter", NULL};
    static gchar* extensions[] = {"rl", NULL};
    info->name = "rlfilter";
    info->signature = signature;
    info->description = "Bilevel raster image (run lengths or Group 4)";
    info->mime_types = mime_types;
    info->extensions = extensions;
    info->flags = GDK_PIXBUF_FORMAT_WRITABLE | GDK_PIXBUF_FORMAT_THREADSAFE;
    info->license = "MIT";
}
