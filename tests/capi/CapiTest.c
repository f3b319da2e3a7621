/* librlimage as a C99 program meets it, through rlimage.h alone: every type
 * this build reads, opened from a path, from memory and from callbacks, read
 * in each row form; every type it writes, written and read back and held
 * against the conversion job and the command line; and a table of bad
 * inputs and bad calls, each with its named status and nothing left on disk.
 *
 * The pictures are made here and the files holding them too (PBM, PGM, PNG
 * and TIFF by hand; the format's own types through the library's writer,
 * which the other readers then hold to account). Usage:
 *   capi_tests [FILTERHOST]   FILTERHOST: the command line to compare with */
#if !defined(_WIN32)
#define _POSIX_C_SOURCE 200809L
#endif
#include <dirent.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <direct.h>
#include <process.h>
/* These names hide what differs between the platforms: _mkdir takes no permission argument, while
   the POSIX mkdir below does. Code after this block uses just the three macro names, so a further
   platform needs its own versions of them and nothing else. */
#define make_folder(path) _mkdir(path)
#define remove_empty_folder(path) _rmdir(path)
#define process_id() _getpid()
#else
#include <unistd.h>
#define make_folder(path) mkdir(path, 0777)
#define remove_empty_folder(path) rmdir(path)
#define process_id() getpid()
#endif

#include "rlimage.h"

/* ---- the runner ---- */

static int passed, failed;
/* Each test rewrites this before a group of checks, because a failure prints it along with the
   expression. A check added without setting it first is reported under the text of the group
   before it. */
static char about[512]; /* what the checks in progress are about */

/* A failed check is counted and printed but does not end the test, so the code after it still
   runs. That is why callers test an image or writer for NULL again after the check that should
   have produced it. */
static void check(int ok, const char* what, int line)
{
    if (ok) {
        passed++;
        return;
    }
    failed++;
    fprintf(stderr, "FAILED line %d: %s: %s\n", line, about, what);
}

/* Compares two statuses and, unlike check, names both in words through rlimage_strerror. Its
   result goes straight to %s, so it has to be a string for unknown numbers too, which
   test_bad_calls verifies with 12345. */
static void check_status(int got, int want, const char* call, int line)
{
    if (got == want) {
        passed++;
        return;
    }
    failed++;
    fprintf(stderr, "FAILED line %d: %s: %s gave %d (%s), not %d (%s)\n", line, about, call, got,
            rlimage_strerror(got), want, rlimage_strerror(want));
}

/* The conversion to 1 or 0 lets an expression of a wider type be checked without being cut to an
   int. The text and line come from the place of use, which is why these are macros, and each
   evaluates its argument just once, so a call with effects can stand inside. */
#define CHECK(e) check((e) ? 1 : 0, #e, __LINE__)
#define CHECK_STATUS(call, want) check_status((call), (want), #call, __LINE__)

/* ---- pictures ---- */

typedef struct picture {
    int32_t width, height;
    uint32_t seed;
} picture;

/* A hash that depends on nothing but its arguments, so the file makers and the checks compute the
   same pixel independently instead of sharing a stored picture. Unsigned arithmetic wraps by
   definition, which keeps the result equal on every platform. The seed is added to y, so another
   seed gives the same noise moved by some rows. */
static uint32_t mix(uint32_t x, uint32_t y, uint32_t seed)
{
    uint32_t h = x * 0x9E3779B1u ^ (y + seed) * 0x85EBCA77u;
    h ^= h >> 15;
    h *= 0x2C1B3C6Du;
    return h ^ h >> 13;
}

/* A frame on three sides, a diagonal and noise in the lower half: long
 * runs, short runs and every mix of black in an averaged block. */
static int black_at(const picture* p, int32_t x, int32_t y)
{
    /* The bottom row is left out of the frame. In page A, with seed 1, row 1 has its diagonal
       pixels at x = 3, 8, 13 and so on, since (3 + 1 + 1) % 5 is 0. */
    if (x == 0 || y == 0 || x == p->width - 1) return 1;
    if ((x + y + (int32_t)p->seed) % 5 == 0) return 1;
    /* Of the four values the low two bits can take, one gives black, so about a quarter of the
       remaining pixels are noise. For page A this starts at row 23 / 2 = 11, for page B at row 4. */
    return y >= p->height / 2 && (mix((uint32_t)x, (uint32_t)y, p->seed) & 3) == 0;
}

/* Rounds up to whole bytes: 150 pixels need 157 / 8 = 19 bytes, 20 pixels need 27 / 8 = 3. Page A
   therefore has 2 unused bits at the end of each row and page B has 4. */
static size_t row_bytes(int32_t width)
{
    return ((size_t)width + 7) / 8;
}

/* Makes the reference form of a row: a 1 bit is black and the leftmost pixel is the highest bit,
   so x = 0 sets 0x80 in the first byte and x = 9 sets 0x40 in the second. The caller's buffer must
   hold row_bytes(width); the 64-byte ones used here allow pictures up to 512 pixels wide. */
static void packed_row(const picture* p, int32_t y, uint8_t* row)
{
    int32_t x;
    /* Clearing first is needed because the loop only sets bits. It also fixes the unused bits at
       the end to 0, and packed_rows_match compares those along with the pixels. */
    memset(row, 0, row_bytes(p->width));
    for (x = 0; x < p->width; x++) {
        if (black_at(p, x, y)) row[x / 8] |= (uint8_t)(0x80 >> (x % 8));
    }
}

/* Exact area averages, pixel by pixel: output column i covers input columns
 * floor(i*W/w) up to floor((i+1)*W/w), rows likewise; halves round up. */
static uint8_t scaled_at(const picture* p, int32_t w, int32_t h, int32_t i, int32_t j)
{
    /* Taking each end as the next column's start leaves no gap and no overlap. With 150 columns
       scaled to 7, column 0 covers 0 to 20 and column 1 covers 21 to 41. The 64-bit type keeps the
       products from overflowing. */
    int64_t x0 = (int64_t)i * p->width / w, x1 = (int64_t)(i + 1) * p->width / w;
    int64_t y0 = (int64_t)j * p->height / h, y1 = (int64_t)(j + 1) * p->height / h;
    /* This is the divisor below, so w and h must be at least 1 and no larger than the picture:
       otherwise some output pixel would cover no input at all. */
    int64_t x, y, black = 0, covered = (x1 - x0) * (y1 - y0);
    for (y = y0; y < y1; y++) {
        for (x = x0; x < x1; x++) black += black_at(p, (int32_t)x, (int32_t)y);
    }
    /* Adding half the divisor rounds the share of black to the nearest step, and the result is
       then taken from white. One black pixel of two gives (510 + 2) / 4 = 128, so the grey is 127;
       one of four gives 514 / 8 = 64, so 191. It is the black that rounds up at a half, not the
       grey. */
    return (uint8_t)(255 - (2 * 255 * black + covered) / (2 * covered));
}

/* Page A is wider than two 64-bit words and not a multiple of 8 wide; page
 * B is a second page of another size. */
static const picture PAGES[2] = {{150, 23, 1}, {20, 9, 2}};
/* Inputs of a single page hold this picture, and page n of any input is PAGES[n]. The expected
   offsets, scaled sizes and row numbers in the tests follow from its 150 x 23 pixels, so a change
   of size has to be carried through to them. */
#define PAGE_A (PAGES[0])

/* ---- bytes and files ---- */

typedef struct bytes {
    /* Owned by whoever holds the struct and released with free(data). Starting from {NULL, 0, 0}
       is valid, as realloc of NULL allocates. */
    uint8_t* data;
    size_t size, room;
} bytes;

/* Appends, growing to twice what is needed plus 64 so that adding single bytes stays cheap.
   Growing may move the buffer, so pointers into data do not survive a call, and the source must
   not lie in the same buffer. Running out of memory ends the program, which spares the callers a
   check. */
static void put(bytes* b, const void* data, size_t size)
{
    if (b->size + size > b->room) {
        b->room = (b->size + size) * 2 + 64;
        b->data = (uint8_t*)realloc(b->data, b->room);
        if (!b->data) abort();
    }
    /* An empty body, such as that of the PNG's last chunk, comes with a NULL pointer, which memcpy
       must not be given even for 0 bytes. */
    if (size) memcpy(b->data + b->size, data, size);
    b->size += size;
}

/* Takes the bytes up to the first zero. Data that contains zero bytes, like the end of the PNG
   header, has to go through put with its length. */
static void put_text(bytes* b, const char* text)
{
    put(b, text, strlen(text));
}

/* Lowest byte first, for count up to 4: the value 42 in 2 bytes becomes 2A 00. TIFF files marked
   II and the lengths of stored deflate blocks both use this order. */
static void put_le(bytes* b, uint32_t value, int count)
{
    int i;
    for (i = 0; i < count; i++) {
        uint8_t c = (uint8_t)(value >> (8 * i));
        put(b, &c, 1);
    }
}

/* Highest byte first, as PNG wants its lengths, sizes and CRCs and zlib its checksum. */
static void put_be32(bytes* b, uint32_t value)
{
    uint8_t c[4];
    c[0] = (uint8_t)(value >> 24);
    c[1] = (uint8_t)(value >> 16);
    c[2] = (uint8_t)(value >> 8);
    c[3] = (uint8_t)value;
    put(b, c, 4);
}

static int write_file(const char* path, const void* data, size_t size)
{
    FILE* f = fopen(path, "wb");
    int ok = f && fwrite(data, 1, size, f) == size;
    /* Buffered bytes may reach the disk only when the file is closed, so a failure there counts as
       a failed write. A size of 0 succeeds and leaves an empty file, which the case without bytes
       uses. */
    if (f && fclose(f) != 0) ok = 0;
    return ok;
}

/* Reads in pieces until fread gives nothing, so the size need not be known beforehand. The result
   belongs to the caller. A file that cannot be opened comes back with NULL data, which same_bytes
   takes as a mismatch. */
static bytes read_file(const char* path)
{
    bytes b = {NULL, 0, 0};
    uint8_t chunk[4096];
    size_t got;
    FILE* f = fopen(path, "rb");
    if (!f) return b;
    while ((got = fread(chunk, 1, sizeof chunk, f)) > 0) put(&b, chunk, got);
    fclose(f);
    if (!b.data) put(&b, "", 0); /* an empty file is not a missing one */
    return b;
}

/* Two files that are both missing count as different, so a comparison cannot succeed merely
   because neither output was made. */
static int same_bytes(const bytes* a, const bytes* b)
{
    return a->data && b->data && a->size == b->size && memcmp(a->data, b->data, a->size) == 0;
}

static char scratch[256];

/* Results rotate through eight static buffers, so a path stays valid until the eighth call after
   the one that made it. This lets several be arguments of one call and lets a test keep a few:
   test_convert_with makes six in all, so its first is still good at the end. Anything held for
   longer needs a copy. */
static const char* in_scratch(const char* name)
{
    static char paths[8][512];
    static int next;
    char* path = paths[next++ % 8];
    sprintf(path, "%s/%s", scratch, name);
    return path;
}

/* The entries of a folder, "." and ".." aside. */
static int count_entries(const char* folder)
{
    int n = 0;
    struct dirent* entry;
    DIR* dir = opendir(folder);
    /* A folder that cannot be opened is not taken for an empty one: -1 fails the checks that
       expect 0 entries. */
    if (!dir) return -1;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") != 0 && strcmp(entry->d_name, "..") != 0) n++;
    }
    closedir(dir);
    return n;
}

/* Deletes a folder with all it holds. A folder that is not there is no error, since main calls
   this before the first run has made anything. */
static void remove_folder(const char* folder)
{
    char path[1024];
    struct dirent* entry;
    DIR* dir = opendir(folder);
    if (!dir) return;
    while ((entry = readdir(dir)) != NULL) {
        if (strcmp(entry->d_name, ".") == 0 || strcmp(entry->d_name, "..") == 0) continue;
        sprintf(path, "%s/%s", folder, entry->d_name);
        /* What remove cannot delete is tried as a folder: the recursion empties and removes it, or
           returns at once if the entry is no folder. */
        if (remove(path) != 0) remove_folder(path);
    }
    closedir(dir);
    remove_empty_folder(folder);
}

/* ---- inputs made by hand ---- */

/* PBM P4, one image after another. */
static bytes pbm_bytes(const picture* pages, int count)
{
    bytes b = {NULL, 0, 0};
    uint8_t row[64];
    char header[64];
    int page;
    int32_t y;
    /* Each page brings its own header and follows the last row of the one before with nothing
       between. Page A takes 10 + 23 * 19 = 447 bytes and page B 8 + 9 * 3 = 35, so the file of
       both has 482. */
    for (page = 0; page < count; page++) {
        sprintf(header, "P4\n%ld %ld\n", (long)pages[page].width, (long)pages[page].height);
        put_text(&b, header);
        for (y = 0; y < pages[page].height; y++) {
            packed_row(&pages[page], y, row);
            put(&b, row, row_bytes(pages[page].width));
        }
    }
    return b;
}

/* PGM P5 whose black pixels are dark greys (below 128) and white ones light. */
static bytes pgm_bytes(const picture* p)
{
    bytes b = {NULL, 0, 0};
    char header[64];
    int32_t x, y;
    sprintf(header, "P5\n%ld %ld\n255\n", (long)p->width, (long)p->height);
    put_text(&b, header);
    for (y = 0; y < p->height; y++) {
        for (x = 0; x < p->width; x++) {
            /* Gives 0 to 99. Black pixels keep that value and white ones become 155 to 254, so the
               threshold of 128 that make_inputs records separates them with room on both sides,
               and reading at that threshold must return exactly the picture. */
            uint8_t grey = (uint8_t)(mix((uint32_t)x, (uint32_t)y, 7) % 100);
            grey = black_at(p, x, y) ? grey : (uint8_t)(155 + grey);
            put(&b, &grey, 1);
        }
    }
    return b;
}

/* The CRC-32 that PNG uses, worked out a bit at a time with the lowest bit first. It needs no
   table, and speed does not matter for files this small. No data at all gives 0, as the starting
   value and the final inversion cancel. */
static uint32_t crc32_of(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    size_t i;
    int k;
    for (i = 0; i < size; i++) {
        crc ^= data[i];
        for (k = 0; k < 8; k++) crc = crc & 1 ? crc >> 1 ^ 0xEDB88320u : crc >> 1;
    }
    return crc ^ 0xFFFFFFFFu;
}

/* Writes length, type, body and CRC. The CRC covers the type and the body but not the length, so
   those two are first joined in a buffer of their own. */
static void png_chunk(bytes* b, const char* type, const bytes* body)
{
    bytes typed = {NULL, 0, 0};
    put_text(&typed, type);
    put(&typed, body->data, body->size);
    put_be32(b, (uint32_t)body->size);
    put(b, typed.data, typed.size);
    put_be32(b, crc32_of(typed.data, typed.size));
    free(typed.data);
}

/* A 1-bit grey PNG (0 is black there), its rows in stored deflate blocks;
 * the bits past the width are set, which a reader must ignore. */
static bytes png_bytes(const picture* p)
{
    bytes png = {NULL, 0, 0}, head = {NULL, 0, 0}, raw = {NULL, 0, 0}, z = {NULL, 0, 0}, none = {NULL, 0, 0};
    uint8_t row[64], filter = 0;
    uint32_t a = 1, s = 0;
    size_t i, n = row_bytes(p->width);
    int32_t y;
    for (y = 0; y < p->height; y++) {
        packed_row(p, y, row);
        /* PNG grey has 0 as black, the reverse of packed_row. Inverting whole bytes is also what
           sets the unused bits at the end of the row. */
        for (i = 0; i < n; i++) row[i] = (uint8_t)~row[i];
        /* Each PNG row starts with a byte naming its filter; 0 means the bytes stand as they are.
           The data is thus 23 rows of 20 bytes, 460 in all. */
        put(&raw, &filter, 1);
        put(&raw, row, n);
    }
    /* The Adler-32 checksum that ends a zlib stream: a sums the bytes and s sums the successive
       values of a, both modulo 65521. It is taken over the data before deflate, filter bytes
       included. */
    for (i = 0; i < raw.size; i++) {
        a = (a + raw.data[i]) % 65521;
        s = (s + a) % 65521;
    }
    put_text(&z, "\x78\x01\x01"); /* zlib header; one final stored block */
    /* A stored block states its length and then the same 16 bits inverted: 460 is 01CC, followed
       by FE33. The field holds at most 65535, so a much larger picture would have to be split into
       several blocks. */
    put_le(&z, (uint32_t)raw.size, 2);
    put_le(&z, (uint32_t)~raw.size & 0xFFFF, 2);
    put(&z, raw.data, raw.size);
    put_be32(&z, s << 16 | a);
    put_be32(&head, (uint32_t)p->width);
    put_be32(&head, (uint32_t)p->height);
    put(&head, "\x01\x00\x00\x00\x00", 5); /* 1 bit, grey, deflate, filter 0, no interlace */
    put_text(&png, "\x89PNG\r\n\x1a\n");
    png_chunk(&png, "IHDR", &head);
    png_chunk(&png, "IDAT", &z);
    png_chunk(&png, "IEND", &none);
    free(head.data);
    free(raw.data);
    free(z.data);
    return png;
}

/* One directory entry with a count of 1, whose value fits in the entry itself. Kind 3 is a 16-bit
   value and 4 a 32-bit one. A 16-bit value belongs in the first two bytes of the field, and
   writing it as 4 bytes, lowest first, puts it there. */
static void tiff_entry(bytes* b, uint16_t tag, uint16_t kind, uint32_t value)
{
    put_le(b, tag, 2);
    put_le(b, kind, 2);
    put_le(b, 1, 4);
    put_le(b, value, 4);
}

/* An uncompressed TIFF of two pages, one strip each: the first min-is-white
 * (1 bits black, as here), the second min-is-black (the bits inverted). */
static bytes tiff_bytes(void)
{
    bytes b = {NULL, 0, 0};
    uint8_t row[64];
    size_t strip[2], ifd[2], i;
    int page;
    int32_t y;
    put_text(&b, "II");
    /* After the two letters that announce lowest byte first, 42 marks the file as TIFF. With the
       offset that follows, the header is 8 bytes long, so the first strip begins at 8. */
    put_le(&b, 42, 2);
    put_le(&b, 0, 4); /* the first directory's offset, set below */
    for (page = 0; page < 2; page++) {
        const picture* p = &PAGES[page];
        strip[page] = b.size;
        for (y = 0; y < p->height; y++) {
            packed_row(p, y, row);
            for (i = 0; page == 1 && i < row_bytes(p->width); i++) row[i] = (uint8_t)~row[i];
            put(&b, row, row_bytes(p->width));
        }
        /* Keeps what follows at an even offset, as TIFF asks for directories. The byte added is
           the zero that ends the empty string. Page A's strip ends at 8 + 437 = 445 and is padded
           to 446; page B's ends at 473 and is padded to 474, where the first directory starts. */
        if (b.size % 2) put(&b, "", 1);
    }
    for (page = 0; page < 2; page++) {
        const picture* p = &PAGES[page];
        ifd[page] = b.size;
        /* The number of entries. They must stand in ascending order of tag, and the offset patched
           at the end of this function counts nine of them as well, so adding an entry means
           changing both places. */
        put_le(&b, 9, 2);
        tiff_entry(&b, 256, 4, (uint32_t)p->width);
        tiff_entry(&b, 257, 4, (uint32_t)p->height);
        tiff_entry(&b, 258, 3, 1);
        tiff_entry(&b, 259, 3, 1);
        /* The page number serves as the value here: 0 says that 0 bits are white, for page 0, and
           1 that they are black, for page 1, whose bits were inverted above. */
        tiff_entry(&b, 262, 3, (uint32_t)page);
        tiff_entry(&b, 273, 4, (uint32_t)strip[page]);
        tiff_entry(&b, 277, 3, 1);
        tiff_entry(&b, 278, 4, (uint32_t)p->height);
        tiff_entry(&b, 279, 4, (uint32_t)(row_bytes(p->width) * (size_t)p->height));
        put_le(&b, 0, 4); /* the next directory's offset, set below */
    }
    /* Offsets are patched in last because the directories follow the strips and their places were
       not known earlier. Here the header gets 474. The next line writes 588 at 474 + 2 + 108 =
       584, behind the nine entries. The second directory keeps its 0, which ends the chain. */
    for (i = 0; i < 4; i++) b.data[4 + i] = (uint8_t)(ifd[0] >> (8 * i));
    for (i = 0; i < 4; i++) b.data[ifd[0] + 2 + 9 * 12 + i] = (uint8_t)(ifd[1] >> (8 * i));
    return b;
}

/* ---- the library's own writer ---- */

/* Writes `count` pictures as pages of `type` at `dpi`. */
static rlimage_status write_pictures(rlimage_context* context, const char* path, rlimage_type type,
                                     const picture* pages, int count, uint32_t dpi, const char* title)
{
    /* The same calls serve every type, and each step runs only while the status is still OK, so
       the first failure is what the function returns. The options hold for the whole file, while
       the page record is filled in anew for each page, all with one resolution. */
    rlimage_writer_options options;
    rlimage_page page;
    rlimage_writer* writer = NULL;
    rlimage_status status;
    uint8_t row[64];
    char message[512];
    int n;
    int32_t y;
    options.type = type;
    options.pages = count;
    options.title = title;
    page.width = pages[0].width;
    page.height = pages[0].height;
    page.dpi_x = page.dpi_y = dpi;
    /* The writer is created with the first page already described, which is why the loop adds a
       page only from the second on. */
    status = rlimage_writer_new(context, path, &options, &page, &writer, message, sizeof message);
    for (n = 0; status == RLIMAGE_OK && n < count; n++) {
        page.width = pages[n].width;
        page.height = pages[n].height;
        if (n > 0) status = rlimage_writer_add_page(writer, &page);
        for (y = 0; status == RLIMAGE_OK && y < pages[n].height; y++) {
            packed_row(&pages[n], y, row);
            status = rlimage_write_row(writer, row, row_bytes(pages[n].width));
        }
    }
    /* Finishing is a step of its own that can fail. Freeing a writer that was not finished
       discards the output, as test_bad_writes checks. */
    if (status == RLIMAGE_OK) status = rlimage_writer_finish(writer);
    /* The reason lies in one of two places: in the caller's buffer if no writer was made, else in
       the writer. It has to be printed before the writer is freed. */
    if (status != RLIMAGE_OK) fprintf(stderr, "%s: %s\n", path, writer ? rlimage_writer_message(writer) : message);
    rlimage_writer_free(writer);
    return status;
}

/* ---- opening: from a path, from memory, from callbacks ---- */

typedef enum source { FROM_PATH, FROM_MEMORY, FROM_STREAM } source;
/* Indexed by the enum above, so the order of the two must agree. */
static const char* const SOURCE_NAMES[] = {"path", "memory", "stream"};

/* A stream that gives at most `chunk` bytes a call, or fails (-1) after `fail_after` bytes. */
typedef struct chunks {
    const uint8_t* data;
    size_t size, at, chunk, fail_after;
} chunks;

/* Follows the reader contract of the library: the number of bytes given, 0 at the end, a negative
   value on failure. With chunk 10 and fail_after 100, ten calls give 100 bytes and the eleventh
   fails. A fail_after of (size_t)-1 is never reached. */
static int64_t read_chunks(void* user, void* buffer, size_t size)
{
    chunks* c = (chunks*)user;
    size_t n = c->size - c->at;
    if (c->at >= c->fail_after) return -1;
    /* Giving less than was asked is allowed and is the point of this reader: whoever calls it must
       go on asking rather than take a short read for the end. */
    if (n > c->chunk) n = c->chunk;
    if (n > size) n = size;
    memcpy(buffer, c->data + c->at, n);
    c->at += n;
    return (int64_t)n;
}

/* Opens the same bytes in one of three ways, so that a test can run the same checks on each. From
   memory and from a stream the path is just the name used in messages. The chunk size matters only
   for a stream. */
static rlimage_status open_from(rlimage_context* context, source from, const char* path, const bytes* file,
                                size_t chunk, const rlimage_open_options* options, rlimage_image** image,
                                char* message, size_t message_size)
{
    /* Both live only until this function returns, so opening from a stream works here only if the
       library has taken all it needs by then and does not call the reader while rows are read. */
    chunks c;
    rlimage_stream stream;
    if (from == FROM_PATH) return rlimage_open_path(context, path, options, image, message, message_size);
    if (from == FROM_MEMORY) {
        return rlimage_open_memory(context, file->data, file->size, path, options, image, message, message_size);
    }
    c.data = file->data;
    c.size = file->size;
    c.at = 0;
    c.chunk = chunk;
    c.fail_after = (size_t)-1;
    stream.user = &c;
    stream.read = read_chunks;
    return rlimage_open_stream(context, &stream, path, options, image, message, message_size);
}

/* ---- reading, checked against the picture ---- */

/* Every row packed into a buffer of exactly its size (so the sanitizers see
 * a byte too many), then one row too many. 1 when all rows matched. */
static int packed_rows_match(rlimage_image* image, const picture* p)
{
    size_t n = row_bytes(p->width);
    /* The exact size matters: a longer buffer would hide a write past the end of the row. */
    uint8_t* row = (uint8_t*)malloc(n);
    uint8_t want[64];
    int32_t y;
    int same = 1;
    for (y = 0; y < p->height && same; y++) {
        packed_row(p, y, want);
        /* The unused bits at the end are compared too, so a reader has to clear them. The PNG
           input, where they are set in the file, puts this to the test. */
        same = rlimage_read_packed(image, row, n) == RLIMAGE_OK && memcmp(row, want, n) == 0;
        if (!same) fprintf(stderr, "  row %ld differs: %s\n", (long)y, rlimage_image_message(image));
    }
    /* Reading past the last row must be refused with a message. This is checked only if all rows
       matched, since after a mismatch rows may be left and the call could rightly succeed. Either
       way the image is used up and the caller can only free it. */
    if (same) {
        CHECK_STATUS(rlimage_read_packed(image, row, n), RLIMAGE_BAD_REQUEST);
        CHECK(rlimage_image_message(image)[0] != '\0');
    }
    free(row);
    return same;
}

/* The same picture, one byte a pixel: 0 for black and 255 for white. The PGM input passes too,
   although its file holds other greys, because it is opened with a threshold. */
static int grey_rows_match(rlimage_image* image, const picture* p)
{
    uint8_t* row = (uint8_t*)malloc((size_t)p->width);
    int32_t x, y;
    int same = 1;
    for (y = 0; y < p->height && same; y++) {
        same = rlimage_read_grey(image, row, (size_t)p->width) == RLIMAGE_OK;
        for (x = 0; x < p->width && same; x++) same = row[x] == (black_at(p, x, y) ? 0 : 255);
    }
    if (same) CHECK_STATUS(rlimage_read_grey(image, row, (size_t)p->width), RLIMAGE_BAD_REQUEST);
    free(row);
    return same;
}

/* The rows of rlimage_scale(image, w, h), called already. */
static int scaled_rows_match(rlimage_image* image, const picture* p, int32_t w, int32_t h)
{
    uint8_t* row = (uint8_t*)malloc((size_t)w);
    int32_t i, j;
    int same = 1;
    for (j = 0; j < h && same; j++) {
        /* The loops stop at the first difference, so one wrong pixel prints one line rather than a
           whole picture. */
        same = rlimage_read_scaled(image, row, (size_t)w) == RLIMAGE_OK;
        for (i = 0; i < w && same; i++) {
            same = row[i] == scaled_at(p, w, h, i, j);
            if (!same) {
                fprintf(stderr, "  %ldx%ld: pixel %ld,%ld is %d, not %d\n", (long)w, (long)h, (long)i, (long)j,
                        row[i], scaled_at(p, w, h, i, j));
            }
        }
    }
    if (same) CHECK_STATUS(rlimage_read_scaled(image, row, (size_t)w), RLIMAGE_BAD_REQUEST);
    free(row);
    return same;
}

/* ---- the inputs this build reads ---- */

typedef struct input {
    const char* name;
    rlimage_type type;
    int pages;
    uint32_t dpi;  /* what the file says, 0: none */
    int threshold; /* what opening it needs, -1: none */
    bytes file;
} input;

/* Filled by make_inputs, first the two files of the format's own types and then up to four others,
   so six is the most there can be. The tests share the entries and only read them; main frees
   their bytes at the end. */
static input inputs[6];
static int input_count;

/* Puts each input both on disk, for opening by path, and in memory, for opening from bytes or a
   stream. The tests rely on the names and on the expected properties recorded here, so this has to
   run first. */
static void make_inputs(rlimage_context* context)
{
    input* in;
    bytes made;
    /* The format's own types come from the library's writer; the readers of
     * the others then check what it wrote. */
    static const struct {
        const char* name;
        rlimage_type type;
        uint32_t dpi;
    } own[] = {{"in.rl", RLIMAGE_TYPE_RL, 300}, {"in-g4.rl", RLIMAGE_TYPE_RL_G4, 200}};
    int i;
    for (i = 0; i < 2; i++) {
        sprintf(about, "writing %s", own[i].name);
        CHECK_STATUS(write_pictures(context, in_scratch(own[i].name), own[i].type, &PAGE_A, 1, own[i].dpi, NULL),
                     RLIMAGE_OK);
        in = &inputs[input_count++];
        in->name = own[i].name;
        in->type = own[i].type;
        in->pages = 1;
        in->dpi = own[i].dpi;
        in->threshold = -1;
        /* Read back from disk, as the writer gives no bytes directly. From here on the memory and
           stream tests see exactly what the path tests see. */
        in->file = read_file(in_scratch(in->name));
    }
    for (i = 0; i < 4; i++) {
        static const char* const names[] = {"in.pbm", "in.pgm", "in.png", "in.tif"};
        static const rlimage_type types[] = {RLIMAGE_TYPE_PBM, RLIMAGE_TYPE_PBM, RLIMAGE_TYPE_PNG,
                                             RLIMAGE_TYPE_TIFF};
        /* A type this build cannot read gets no entry, so input_count may be less than six and
           input_named may return NULL. Tests that need the PNG or the TIFF check for that. */
        if (!rlimage_type_available(types[i])) continue;
        made = i == 0 ? pbm_bytes(PAGES, 2) : i == 1 ? pgm_bytes(&PAGE_A) : i == 2 ? png_bytes(&PAGE_A) : tiff_bytes();
        sprintf(about, "writing %s", names[i]);
        CHECK(write_file(in_scratch(names[i]), made.data, made.size));
        in = &inputs[input_count++];
        in->name = names[i];
        in->type = types[i];
        /* The PBM and the TIFF hold both pictures. None of the four states a resolution, so
           describing them must give 0, and only the grey PGM needs a threshold. */
        in->pages = i == 0 || i == 3 ? 2 : 1;
        in->dpi = 0;
        in->threshold = i == 1 ? 128 : -1;
        /* The buffer passes to the input here, so it is not freed in this function. */
        in->file = made;
    }
}

/* The input of that name; NULL when this build reads none of its type. */
static const input* input_named(const char* name)
{
    int i;
    for (i = 0; i < input_count; i++) {
        if (strcmp(inputs[i].name, name) == 0) return &inputs[i];
    }
    return NULL;
}

static void test_reading(rlimage_context* context)
{
    /* 1 x 1, the full size, halves, and sizes that divide neither side. */
    static const int32_t sizes[][2] = {{1, 1}, {150, 23}, {75, 11}, {7, 5}, {149, 22}, {150, 1}, {1, 23}, {13, 3},
                                       {64, 23}};
    rlimage_open_options options;
    rlimage_image* image;
    rlimage_info info;
    char message[512];
    int i, from, page;
    size_t s;
    for (i = 0; i < input_count; i++) {
        const input* in = &inputs[i];
        options.threshold = in->threshold;
        for (page = 0; page < in->pages; page++) {
            const picture* p = &PAGES[page];
            options.page = page;
            for (from = FROM_PATH; from <= FROM_STREAM; from++) {
                sprintf(about, "%s page %d from %s", in->name, page, SOURCE_NAMES[from]);
                image = NULL;
                /* Seven bytes a call is less than a row of page A and divides no power of two, so
                   the pieces end in the middle of headers and rows. */
                CHECK_STATUS(open_from(context, (source)from, in_scratch(in->name), &in->file, 7, &options, &image,
                                       message, sizeof message),
                             RLIMAGE_OK);
                if (!image) {
                    fprintf(stderr, "  %s\n", message);
                    continue;
                }
                CHECK_STATUS(rlimage_describe(image, &info), RLIMAGE_OK);
                CHECK(info.type == in->type);
                CHECK(info.width == p->width && info.height == p->height);
                CHECK(info.pages == in->pages && info.page == page);
                CHECK(info.dpi_x == in->dpi && info.dpi_y == in->dpi);
                /* The description tells what the file holds, not what the reading gives: the PGM
                   stays grey here although its threshold makes the rows below come out as black
                   and white. */
                CHECK(info.bilevel == (in->threshold < 0));
                /* Of these inputs only the Group 4 one qualifies, since the TIFF made by hand is
                   uncompressed. */
                CHECK(info.group4_copyable == (in->type == RLIMAGE_TYPE_RL_G4));
                CHECK(info.compression != NULL && info.pixels != NULL);
                CHECK(packed_rows_match(image, p));
                rlimage_image_free(image);
            }
            /* A fresh image is needed for every way of reading, because packed_rows_match has used
               up the rows of the one before. */
            sprintf(about, "%s page %d as grey", in->name, page);
            CHECK_STATUS(rlimage_open_path(context, in_scratch(in->name), &options, &image, NULL, 0), RLIMAGE_OK);
            if (image) CHECK(grey_rows_match(image, p));
            rlimage_image_free(image);
        }
        /* The sizes are for page A: scaled reads of the first page. */
        options.page = 0;
        /* At 149 x 22 nearly every output pixel is a single input pixel, but the last column
           covers 148 * 150 / 149 = 148 up to 150, two of them. At 1 x 1 one pixel averages the
           whole page. */
        for (s = 0; s < sizeof sizes / sizeof sizes[0]; s++) {
            sprintf(about, "%s scaled to %ldx%ld", in->name, (long)sizes[s][0], (long)sizes[s][1]);
            CHECK_STATUS(rlimage_open_path(context, in_scratch(in->name), &options, &image, NULL, 0), RLIMAGE_OK);
            if (!image) continue;
            CHECK_STATUS(rlimage_scale(image, sizes[s][0], sizes[s][1]), RLIMAGE_OK);
            CHECK(scaled_rows_match(image, &PAGE_A, sizes[s][0], sizes[s][1]));
            rlimage_image_free(image);
        }
    }
}

/* One small input delivered k bytes a call, for every k up to its size. */
static void test_every_split(rlimage_context* context)
{
    const input* in = input_named("in-g4.rl"); /* the filter's header and Group 4 data */
    rlimage_image* image;
    size_t k;
    int bad = 0;
    /* The stream is cut at every possible spacing, so each boundary in the header and the data
       falls between two calls at some point. The last round delivers the whole file in one call.
       Open options are NULL here, which asks for the first page with the defaults. */
    sprintf(about, "%s in pieces of every size", in->name);
    /* Stops after three failures, since a real fault would probably repeat at hundreds of sizes
       and bury the output. */
    for (k = 1; k <= in->file.size && bad < 3; k++) {
        image = NULL;
        /* The order matters: if opening fails, the second half is skipped and no rows are asked of
           a missing image. */
        if (open_from(context, FROM_STREAM, in->name, &in->file, k, NULL, &image, NULL, 0) != RLIMAGE_OK ||
            !packed_rows_match(image, &PAGE_A)) {
            fprintf(stderr, "  in pieces of %lu bytes\n", (unsigned long)k);
            bad++;
        }
        rlimage_image_free(image);
    }
    CHECK(bad == 0);
}

/* The first bytes of every input: more is needed until the size is known,
 * and from then on the size is the picture's (checked for every length up to
 * 64 bytes past the first that was enough, then for the whole file). */
static void test_describe_bytes(rlimage_context* context)
{
    rlimage_info info;
    rlimage_status status;
    size_t n, enough;
    int i;
    for (i = 0; i < input_count; i++) {
        const input* in = &inputs[i];
        sprintf(about, "%s described from its first bytes", in->name);
        /* Here enough is the first length for which the size was known, 0 until then. The loop
           starts with no bytes at all, for which asking for more is an acceptable answer. */
        for (n = 0, enough = 0; n <= in->file.size; n++) {
            /* If the size were first known at 10 bytes, lengths 10 to 74 would be tried one by
               one, and 75 would jump to the whole file. The last condition keeps the jump from
               repeating once the end is reached. */
            if (enough && n > enough + 64 && n < in->file.size) n = in->file.size;
            status = rlimage_describe_bytes(context, in->file.data, n, &info);
            /* Asking for more is accepted only up to the first success. Later it falls through to
               the check below and counts as a failure, because further bytes must not make a known
               size unknown. */
            if (status == RLIMAGE_NEED_MORE && !enough) continue;
            if (status != RLIMAGE_OK || info.width != PAGE_A.width || info.height != PAGE_A.height ||
                info.type != in->type) {
                fprintf(stderr, "  %lu of %lu bytes: status %d, %ld x %ld\n", (unsigned long)n,
                        (unsigned long)in->file.size, status, (long)info.width, (long)info.height);
                break;
            }
            if (!enough) enough = n;
        }
        /* The loop reaches size + 1 only if no length broke off, and enough stays 0 if even the
           whole file did not give the size. Both are needed for a pass. */
        CHECK(enough > 0 && n == in->file.size + 1);
    }
}

/* ---- writing ---- */

static rlimage_status convert_one(rlimage_context* context, const char* in, const char* out, rlimage_type to,
                                  int32_t page)
{
    rlimage_convert_options options;
    /* Filled with the defaults first, so fields that are not named here have defined values. The
       resolution and title repeat what test_writing gives the writer, and without that the files
       could not come out equal. */
    rlimage_convert_options_init(&options);
    options.to = to;
    /* Pages count from 1 here and 0 stands for all of them, unlike the open options, where 0 is
       the first page. */
    options.page = page;
    options.dpi_x = options.dpi_y = 300;
    options.title = "capi";
    return rlimage_convert(context, &in, 1, out, &options, NULL);
}

/* The command line's convert on the same input, when it was given. */
static int run_filterhost(const char* filterhost, rlimage_type to, int32_t page, const char* in, const char* out)
{
    /* The options must ask for the same job as convert_one: 300 dpi, the same page, and for PDF
       the same title. Otherwise the byte comparison in test_writing would fail for reasons that
       are no fault of the library. */
    char command[2048];
    /* cmd takes the outer quotes off a command line that has more than two. */
#ifdef _WIN32
    const char* outer = "\"";
#else
    const char* outer = "";
#endif
    sprintf(command, "%s\"%s\" convert --to %s --resolution 300", outer, filterhost, rlimage_type_name(to));
    /* Each piece is appended by printing at the current end of the command, so their order in the
       code is their order on the command line. Page 0 means all pages and is expressed by leaving
       the option out. */
    if (page > 0) sprintf(command + strlen(command), " --page %ld", (long)page);
    if (to == RLIMAGE_TYPE_PDF) strcat(command, " --title capi");
    sprintf(command + strlen(command), " \"%s\" \"%s\"%s", in, out, outer);
    return system(command);
}

/* For each type this build has, writes the pictures row by row, reads them back, then makes the
   same file from in.pbm by the conversion job and, if given, by the command line. All must agree
   byte for byte, so a difference in defaults between these ways shows up here. */
static void test_writing(rlimage_context* context, const char* filterhost)
{
    static const rlimage_type types[] = {RLIMAGE_TYPE_RL, RLIMAGE_TYPE_RL_G4, RLIMAGE_TYPE_PBM,
                                         RLIMAGE_TYPE_PNG, RLIMAGE_TYPE_TIFF, RLIMAGE_TYPE_PDF};
    rlimage_open_options options = {0, -1};
    rlimage_image* image;
    rlimage_info info;
    char name[64];
    bytes written, converted, cli;
    size_t t;
    int pages, page;
    for (t = 0; t < sizeof types / sizeof types[0]; t++) {
        rlimage_type type = types[t];
        const char* type_name = rlimage_type_name(type);
        if (!rlimage_type_available(type)) continue;
        /* A type that holds one page gets page A alone; the others get both. The conversions below
           must then take just page 1 of in.pbm in the first case and the whole file in the second. */
        pages = rlimage_type_holds_pages(type) ? 2 : 1;
        sprintf(name, "out-%s.%s", type_name, rlimage_type_extension(type));
        sprintf(about, "%s written with %d page(s)", name, pages);
        CHECK_STATUS(write_pictures(context, in_scratch(name), type, PAGES, pages, 300, "capi"), RLIMAGE_OK);
        /* A PDF is not read back. It is held only against the bytes that the other ways of making
           it give. */
        for (page = 0; type != RLIMAGE_TYPE_PDF && page < pages; page++) {
            sprintf(about, "%s read back, page %d", name, page);
            options.page = page;
            CHECK_STATUS(rlimage_open_path(context, in_scratch(name), &options, &image, NULL, 0), RLIMAGE_OK);
            if (!image) continue;
            CHECK_STATUS(rlimage_describe(image, &info), RLIMAGE_OK);
            CHECK(info.type == type && info.pages == pages);
            /* PBM holds no resolution; every other type keeps it. */
            CHECK(info.dpi_x == (type == RLIMAGE_TYPE_PBM ? 0u : 300u));
            CHECK(packed_rows_match(image, &PAGES[page]));
            rlimage_image_free(image);
        }
        /* The conversion job and the command line on the PBM of the same
         * pages make the same bytes. */
        written = read_file(in_scratch(name));
        /* The name is reused for the next file, which is fine because in_scratch has copied it
           each time. From here on it no longer names the file that was read back. */
        sprintf(name, "job-%s.%s", type_name, rlimage_type_extension(type));
        sprintf(about, "%s converted from in.pbm", name);
        CHECK_STATUS(convert_one(context, in_scratch("in.pbm"), in_scratch(name), type, pages == 1 ? 1 : 0),
                     RLIMAGE_OK);
        converted = read_file(in_scratch(name));
        CHECK(same_bytes(&written, &converted));
        if (filterhost) {
            sprintf(name, "cli-%s.%s", type_name, rlimage_type_extension(type));
            sprintf(about, "%s made by filterhost from in.pbm", name);
            CHECK(run_filterhost(filterhost, type, pages == 1 ? 1 : 0, in_scratch("in.pbm"), in_scratch(name)) ==
                  0);
            cli = read_file(in_scratch(name));
            CHECK(same_bytes(&written, &cli));
            free(cli.data);
        }
        free(written.data);
        free(converted.data);
    }
    /* Group 4 data go into a TIFF as they stand: another path to the same pixels. */
    if (rlimage_type_available(RLIMAGE_TYPE_TIFF)) {
        strcpy(about, "in-g4.rl converted to TIFF");
        CHECK_STATUS(convert_one(context, in_scratch("in-g4.rl"), in_scratch("g4.tif"), RLIMAGE_TYPE_TIFF, 0),
                     RLIMAGE_OK);
        /* The loop above may have left this at the second page, and the TIFF made here has one. */
        options.page = 0;
        CHECK_STATUS(rlimage_open_path(context, in_scratch("g4.tif"), &options, &image, NULL, 0), RLIMAGE_OK);
        if (image) {
            CHECK_STATUS(rlimage_describe(image, &info), RLIMAGE_OK);
            /* The result must itself be marked as Group 4 that can be copied, which shows that the
               data is still in that form inside the TIFF. */
            CHECK(info.group4_copyable == 1);
            CHECK(packed_rows_match(image, &PAGE_A));
        }
        rlimage_image_free(image);
    }
}

/* ---- bad inputs ---- */

/* The first `size` bytes; a buffer even for none. */
static bytes copy_of(const bytes* from, size_t size)
{
    bytes b = {NULL, 0, 0};
    /* Putting one byte forces a buffer, and setting the size back to 0 keeps it. So even a copy of
       no bytes has a pointer that is not NULL, and opening it from memory tests empty input rather
       than a null argument. */
    put(&b, "", 1);
    b.size = 0;
    put(&b, from->data, size);
    return b;
}

static bytes text_of(const char* text)
{
    bytes b = {NULL, 0, 0};
    put_text(&b, text);
    return b;
}

/* `count` bytes from `at` on set to `value`. */
static bytes damaged(const bytes* from, size_t at, size_t count, uint8_t value)
{
    bytes b = copy_of(from, from->size);
    /* The range must lie inside the copy, so callers count from a known place or back from the end
       of the file. */
    memset(b.data + at, value, count);
    return b;
}

/* A case fails either at opening or while rows are read. If opening is expected to fail, at_read
   is not looked at. The bytes belong to the case and are freed by test_bad_inputs after its run. */
typedef struct bad_case {
    const char* what;
    bytes file;
    int32_t page, threshold;
    rlimage_status at_open; /* what opening gives */
    rlimage_status at_read; /* when it opened: what reading the rows gives */
    const char* says;       /* what the message holds besides the input's name */
} bad_case;

/* Opens the case from a path and from memory, reads every row, and checks
 * the status, the message and that the failure sticks. */
static void run_bad_case(rlimage_context* context, const bad_case* c, const char* path)
{
    rlimage_open_options options;
    rlimage_image* image;
    rlimage_status status = RLIMAGE_OK;
    rlimage_info info;
    char message[512];
    uint8_t* row;
    int from;
    int32_t y;
    options.page = c->page;
    options.threshold = c->threshold;
    CHECK(write_file(path, c->file.data, c->file.size));
    for (from = FROM_PATH; from <= FROM_MEMORY; from++) {
        sprintf(about, "bad input: %s, from %s", c->what, SOURCE_NAMES[from]);
        strcpy(message, "(none)");
        /* Some pointer that is not NULL, so that the check below can tell an image set to NULL
           from one left untouched. It is never used as an image. */
        image = (rlimage_image*)&status; /* must be set to NULL on failure */
        /* The chunk size of 0 is not used, as the loop ends before the stream source. A stream
           with that size would look empty. */
        CHECK_STATUS(open_from(context, (source)from, path, &c->file, 0, &options, &image, message, sizeof message),
                     c->at_open);
        if (c->at_open != RLIMAGE_OK) {
            CHECK(image == NULL);
            CHECK(strstr(message, path) != NULL && strstr(message, c->says) != NULL);
            if (!strstr(message, c->says)) fprintf(stderr, "  the message: %s\n", message);
            continue;
        }
        if (!image) continue;
        CHECK_STATUS(rlimage_describe(image, &info), RLIMAGE_OK);
        row = (uint8_t*)malloc(row_bytes(info.width) + 1);
        /* Reads until the first refusal. For the PBM that claims 100000 x 100000 pixels this ends
           at the first row, so the claimed height costs no time. */
        for (y = 0, status = RLIMAGE_OK; y < info.height && status == RLIMAGE_OK; y++) {
            status = rlimage_read_packed(image, row, row_bytes(info.width));
        }
        CHECK_STATUS(status, c->at_read);
        if (status != RLIMAGE_OK) {
            CHECK(strstr(rlimage_image_message(image), path) != NULL);
            CHECK(strstr(rlimage_image_message(image), c->says) != NULL);
            if (!strstr(rlimage_image_message(image), c->says)) {
                fprintf(stderr, "  the message: %s\n", rlimage_image_message(image));
            }
            /* After a failure the next read must give the same status again. A caller who
               overlooks one error can therefore not go on to receive rows from behind the damage. */
            CHECK_STATUS(rlimage_read_packed(image, row, row_bytes(info.width)), c->at_read);
        }
        free(row);
        rlimage_image_free(image);
    }
}

static void test_bad_inputs(rlimage_context* context)
{
    const input* rl = input_named("in.rl");
    const input* g4 = input_named("in-g4.rl");
    const input* pbm = input_named("in.pbm");
    const input* png = input_named("in.png");
    const input* tiff = input_named("in.tif");
    const input* pgm = input_named("in.pgm");
    /* Must have room for every BAD below: 19 cases when both PNG and TIFF can be read, 15 without
       them. */
    bad_case cases[32];
    /* Both offsets depend on page A. The PBM header is 10 bytes long. The last 60 bytes of the RL
       file lie in its rows, so cutting or damaging there leaves the header whole and the file
       still opens. */
    size_t n = 0, i, pbm_header = strlen("P4\n150 23\n"), rl_data = rl->file.size - 60;
    char unknown[700];
    memset(unknown, 'z', sizeof unknown - 1);
    unknown[sizeof unknown - 1] = '\0';
/* Adds one case to the list, its arguments in the order of the struct's fields. The file argument
   is evaluated once, so each use makes one copy, which the loop at the end frees. */
#define BAD(what_, file_, page_, threshold_, open_, read_, says_)                                                  \
    do {                                                                                                           \
        bad_case c_ = {what_, file_, page_, threshold_, open_, read_, says_};                                      \
        cases[n++] = c_;                                                                                           \
    } while (0)
    BAD("no bytes", copy_of(&rl->file, 0), 0, -1, RLIMAGE_UNKNOWN_TYPE, RLIMAGE_OK, "");
    BAD("bytes of no type", text_of(unknown), 0, -1, RLIMAGE_UNKNOWN_TYPE, RLIMAGE_OK, "");
    /* The format has no magic trusted on its own: the filter judges, and a
     * header it cannot read whole is of no type it knows. */
    BAD("rl, its header cut", copy_of(&rl->file, 100), 0, -1, RLIMAGE_UNKNOWN_TYPE, RLIMAGE_OK, "shorter");
    BAD("rl, cut in its rows", copy_of(&rl->file, rl_data), 0, -1, RLIMAGE_OK, RLIMAGE_INPUT_DAMAGED, "row");
    BAD("rl, its rows damaged", damaged(&rl->file, rl_data, 20, 0xFF), 0, -1, RLIMAGE_OK, RLIMAGE_INPUT_DAMAGED,
        "row");
    BAD("rl-g4, cut in its data", copy_of(&g4->file, g4->file.size - 20), 0, -1, RLIMAGE_OK, RLIMAGE_INPUT_DAMAGED,
        "row");
    BAD("rl-g4, its data damaged", damaged(&g4->file, g4->file.size - 40, 8, 0x00), 0, -1, RLIMAGE_OK,
        RLIMAGE_INPUT_DAMAGED, "row");
    /* The four bytes present are far from the 12500 that one row of 100000 pixels needs, so
       opening succeeds from the header alone and the first read fails. */
    BAD("pbm, 100000 x 100000 in a few bytes", text_of("P4\n100000 100000\n\x01\x02\x03\x04"), 0, -1, RLIMAGE_OK,
        RLIMAGE_INPUT_DAMAGED, "row 1");
    /* Described as it is (filterhost info says its size), refused at its first row. */
    BAD("pbm, wider than any row taken", text_of("P4\n16777217 1\n\x01\x02"), 0, -1, RLIMAGE_OK,
        RLIMAGE_TOO_LARGE, "16777217");
    /* Keeps 10 + 10 * 19 + 2 = 202 bytes: ten whole rows and two bytes of the next. The message
       counts rows from 1 and so has to say 11. */
    BAD("pbm, cut in row 11", copy_of(&pbm->file, pbm_header + 10 * row_bytes(PAGE_A.width) + 2), 0, -1, RLIMAGE_OK,
        RLIMAGE_INPUT_DAMAGED, "row 11");
    BAD("pbm, a size that is no number", text_of("P4\n150 x\n\x01\x02\x03\x04"), 0, -1, RLIMAGE_INPUT_DAMAGED,
        RLIMAGE_OK, "");
    /* The file itself is sound, so opening it succeeds. It is the request for black and white rows
       that cannot be met without a threshold. */
    BAD("pgm, grey without a threshold", copy_of(&pgm->file, pgm->file.size), 0, -1, RLIMAGE_OK,
        RLIMAGE_NOT_BILEVEL, "row");
    BAD("pbm, a threshold of 256", copy_of(&pbm->file, pbm->file.size), 0, 256, RLIMAGE_BAD_REQUEST, RLIMAGE_OK,
        "threshold");
    /* The options count pages from 0 and the messages from 1, so index 2 is reported as page 3. */
    BAD("pbm, page 3 of 2", copy_of(&pbm->file, pbm->file.size), 2, -1, RLIMAGE_NO_SUCH_PAGE, RLIMAGE_OK,
        "page 3");
    BAD("pbm, page -1", copy_of(&pbm->file, pbm->file.size), -1, -1, RLIMAGE_NO_SUCH_PAGE, RLIMAGE_OK, "");
    if (png) {
        /* IDAT's length word says more than the file holds. */
        BAD("png, cut in its data", copy_of(&png->file, png->file.size - 60), 0, -1, RLIMAGE_OK,
            RLIMAGE_INPUT_DAMAGED, "row");
        /* The file has 528 bytes and its pixel data starts at 48, so byte 486 lies among the
           pixels of the 22nd row. A changed pixel in a stored block is still valid deflate, so it
           is the checksums that give it away. */
        BAD("png, a row damaged", damaged(&png->file, png->file.size - 42, 1, 0x5A), 0, -1, RLIMAGE_OK,
            RLIMAGE_INPUT_DAMAGED, "");
    }
    if (tiff) {
        /* Byte 6 belongs to the first directory's offset, which lies at 4 to 7 with the lowest
           byte first. It turns 474 into more than 8 million in a file of 702 bytes. */
        BAD("tiff, its first directory beyond the end", damaged(&tiff->file, 6, 1, 0x7F), 0, -1,
            RLIMAGE_INPUT_DAMAGED, RLIMAGE_OK, "");
        /* Keeps the 8 bytes of the header and 40 of the first strip. The directories come after
           the strips, so they are gone as well and the failure comes at opening, not at a row. */
        BAD("tiff, its strips cut", copy_of(&tiff->file, 8 + 40), 0, -1, RLIMAGE_INPUT_DAMAGED, RLIMAGE_OK, "");
    }
#undef BAD
    for (i = 0; i < n; i++) {
        /* All cases use the same file name, each overwriting the one before, and run_bad_case
           looks for this path in every message. */
        run_bad_case(context, &cases[i], in_scratch("bad"));
        free(cases[i].file.data);
    }
    remove(in_scratch("bad"));
}

/* A stream that fails: at once, after some bytes, or by giving more than asked. */
static int64_t read_too_much(void* user, void* buffer, size_t size)
{
    (void)user;
    (void)buffer;
    /* Claims one byte more than the buffer holds and writes none. The library has to compare the
       answer with what it asked for before using it. */
    return (int64_t)size + 1;
}

static void test_bad_streams(rlimage_context* context)
{
    const input* pbm = input_named("in.pbm");
    /* For the first two rounds: failing at 0 gives no byte at all, and failing at 100 breaks off
       inside the 482 bytes of in.pbm after ten calls of 10 bytes. */
    static const size_t fail_after[] = {0, 100};
    chunks c;
    rlimage_stream stream;
    rlimage_image* image;
    char message[512];
    size_t i;
    for (i = 0; i < 3; i++) {
        c.data = pbm->file.data;
        c.size = pbm->file.size;
        c.at = 0;
        c.chunk = 10;
        c.fail_after = i < 2 ? fail_after[i] : (size_t)-1;
        stream.user = &c;
        stream.read = i < 2 ? read_chunks : read_too_much;
        sprintf(about, "a stream that %s", i == 0 ? "fails at once" : i == 1 ? "fails after 100 bytes" : "gives too much");
        message[0] = '\0';
        /* Again a pointer that is not NULL, to see that a failed opening sets it to NULL. */
        image = (rlimage_image*)&c;
        /* A reader that fails is reported as unreadable input, not as damaged input, and the
           message has to carry the name given for the stream, as there is no path. */
        CHECK_STATUS(rlimage_open_stream(context, &stream, "the stream", NULL, &image, message, sizeof message),
                     RLIMAGE_INPUT_UNREADABLE);
        CHECK(image == NULL && strstr(message, "the stream") != NULL);
    }
}

typedef struct reported {
    int failures;
    char message[512];
} reported;

static void on_failure(void* user, const char* file, const char* message)
{
    reported* r = (reported*)user;
    (void)file;
    r->failures++;
    /* At most 500 characters are kept, which fits the 512-byte field with its ending zero. Only
       the latest message stays, while the count covers all since it was last set to 0. */
    sprintf(r->message, "%.500s", message);
}

/* Calls out of order, null handles and null arguments: each refused with its
 * status, a message where there is a handle, and no crash. */
static void test_bad_calls(rlimage_context* context)
{
    const char* in = in_scratch("in.pbm");
    /* Outputs that ought to be refused are named inside the folder that must stay empty, so one
       created by mistake is caught by the later checks on that folder. */
    const char* out = in_scratch("fail/out.pbm");
    const char* inputs_with_null[2];
    rlimage_context* none = NULL;
    rlimage_image* image = NULL;
    rlimage_writer* writer = NULL;
    rlimage_info info;
    rlimage_page page = {8, 2, 0, 0};
    /* A stream without a read function, which must be refused when it is opened and not when it is
       first called. */
    rlimage_stream stream = {NULL, NULL};
    rlimage_reporter reporter;
    rlimage_convert_options bad_type;
    reported r;
    uint8_t row[64];
    char message[512];
    int32_t w = -1, h = -1;
    rlimage_convert_options_init(&bad_type);
    bad_type.to = (rlimage_type)99;
    memset(row, 0, sizeof row);
    reporter.user = &r;
    reporter.warning = NULL;
    reporter.failure = on_failure;
    inputs_with_null[0] = in;
    inputs_with_null[1] = NULL;

    strcpy(about, "null arguments");
    CHECK_STATUS(rlimage_context_new(NULL, NULL, message, sizeof message), RLIMAGE_BAD_REQUEST);
    message[0] = '\0';
    /* An existing file that is no filter. The context has to find that out when it is made, not
       when the first image is opened. */
    CHECK_STATUS(rlimage_context_new(in, &none, message, sizeof message), RLIMAGE_FILTER_FAILED);
    CHECK(none == NULL && message[0] != '\0');
    CHECK(strcmp(rlimage_context_filter_path(context), rlimage_default_filter_path()) == 0);
    CHECK(rlimage_library_folder()[0] != '\0');
    CHECK_STATUS(rlimage_open_path(NULL, in, NULL, &image, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_open_path(context, NULL, NULL, &image, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_open_path(context, in, NULL, NULL, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_open_memory(NULL, row, 1, NULL, NULL, &image, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_open_memory(context, NULL, 5, NULL, NULL, &image, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_open_memory(context, row, 1, NULL, NULL, NULL, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_open_stream(NULL, &stream, NULL, NULL, &image, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_open_stream(context, NULL, NULL, NULL, &image, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_open_stream(context, &stream, NULL, NULL, &image, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK(image == NULL);
    CHECK_STATUS(rlimage_describe(NULL, &info), RLIMAGE_BAD_REQUEST);
    rlimage_convert_options_init(NULL);
    rlimage_preview_options_init(NULL);
    CHECK_STATUS(rlimage_describe_bytes(NULL, row, 8, &info), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_describe_bytes(context, NULL, 8, &info), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_describe_bytes(context, row, 8, NULL), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_read_packed(NULL, row, sizeof row), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_read_grey(NULL, row, sizeof row), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_scale(NULL, 1, 1), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_read_scaled(NULL, row, sizeof row), RLIMAGE_BAD_REQUEST);
    CHECK(strcmp(rlimage_image_message(NULL), "") == 0);
    /* Fitting 10 x 20 into 5 gives a height of 5 and a width of 2.5. The test takes either
       rounding, and it also shows that each result can be left out by passing NULL. */
    rlimage_fit_within(10, 20, 5, NULL, &h);
    CHECK(h == 5);
    rlimage_fit_within(10, 20, 5, &w, NULL);
    CHECK(w >= 2 && w <= 3);
    CHECK_STATUS(rlimage_writer_new(NULL, out, NULL, &page, &writer, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_writer_new(context, NULL, NULL, &page, &writer, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_writer_new(context, out, NULL, NULL, &writer, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_writer_new(context, out, NULL, &page, NULL, NULL, 0), RLIMAGE_BAD_REQUEST);
    CHECK(writer == NULL);
    CHECK_STATUS(rlimage_write_row(NULL, row, sizeof row), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_writer_add_page(NULL, &page), RLIMAGE_BAD_REQUEST);
    CHECK_STATUS(rlimage_writer_finish(NULL), RLIMAGE_BAD_REQUEST);
    CHECK(strcmp(rlimage_writer_message(NULL), "") == 0);
    rlimage_writer_abort(NULL);
    rlimage_writer_free(NULL);
    rlimage_image_free(NULL);
    rlimage_context_free(NULL);
    CHECK(strcmp(rlimage_context_filter_path(NULL), "") == 0);
    CHECK(rlimage_type_from_name(NULL) == RLIMAGE_TYPE_NONE && rlimage_type_from_file_name(NULL) == RLIMAGE_TYPE_NONE);
    /* Numbers outside the enum must still give strings, because callers print them without
       checking. They must count as neither available nor able to hold pages. */
    CHECK(rlimage_type_name((rlimage_type)99) != NULL && rlimage_type_extension((rlimage_type)99) != NULL);
    CHECK(!rlimage_type_available((rlimage_type)99) && !rlimage_type_holds_pages((rlimage_type)99));
    CHECK(rlimage_strerror(12345) != NULL && rlimage_strerror(12345)[0] != '\0');
    CHECK(strcmp(rlimage_preview_extension(NULL), "") == 0);
    /* A job refused reports that once. */
#define CHECK_REFUSED_JOB(call) \
    (r.failures = 0, r.message[0] = '\0', CHECK_STATUS(call, RLIMAGE_BAD_REQUEST), \
     CHECK(r.failures == 1 && r.message[0] != '\0'))
    /* Each use first clears the count and the message, so the expected count of 1 holds for that
       call alone. The reporter must be told even when the context is what is missing. */
    CHECK_REFUSED_JOB(rlimage_convert(NULL, &in, 1, out, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_convert(context, NULL, 1, out, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_convert(context, &in, 0, out, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_convert(context, &in, 1, NULL, NULL, &reporter));
    /* The first input is valid, so the whole list has to be checked for NULL before work starts on
       it. */
    CHECK_REFUSED_JOB(rlimage_convert(context, inputs_with_null, 2, out, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_convert(context, &in, 1, out, &bad_type, &reporter));
    CHECK_REFUSED_JOB(rlimage_preview(NULL, in, out, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_preview(context, NULL, out, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_preview(context, in, NULL, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_tiles_prepare(NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_tiles(NULL, in, scratch, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_tiles(context, NULL, scratch, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_tiles(context, in, NULL, NULL, &reporter));
    CHECK_REFUSED_JOB(rlimage_tiles_index(NULL, NULL, 0, &reporter));
    CHECK_REFUSED_JOB(rlimage_tiles_index(scratch, NULL, 2, &reporter));
#undef CHECK_REFUSED_JOB

    strcpy(about, "rows out of order");
    CHECK_STATUS(rlimage_open_path(context, in, NULL, &image, NULL, 0), RLIMAGE_OK);
    if (image) {
        CHECK_STATUS(rlimage_describe(image, NULL), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_read_packed(image, NULL, sizeof row), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_read_grey(image, NULL, sizeof row), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_read_scaled(image, NULL, sizeof row), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_read_scaled(image, row, sizeof row), RLIMAGE_BAD_REQUEST); /* before rlimage_scale */
        CHECK_STATUS(rlimage_scale(image, 0, 1), RLIMAGE_BAD_REQUEST);
        /* Scaling only makes a picture smaller: one column more than the page has is refused. */
        CHECK_STATUS(rlimage_scale(image, PAGE_A.width + 1, 1), RLIMAGE_BAD_REQUEST);
        /* Buffers one byte short of a row must be refused rather than filled in part: 149 for the
           150 grey pixels, and 18 for the 19 packed bytes on the next line. */
        CHECK_STATUS(rlimage_read_grey(image, row, (size_t)PAGE_A.width - 1), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_read_packed(image, row, row_bytes(PAGE_A.width) - 1), RLIMAGE_BAD_REQUEST);
        CHECK(rlimage_image_message(image)[0] != '\0');
        /* Refused calls take no row: the first one read is still row 0. */
        CHECK(packed_rows_match(image, &PAGE_A));
        /* All rows are used up now, so another form of reading gets none either, and it is too
           late to ask for scaling. */
        CHECK_STATUS(rlimage_read_grey(image, row, sizeof row), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_scale(image, 1, 1), RLIMAGE_BAD_REQUEST);
        rlimage_image_free(image);
    }
    CHECK_STATUS(rlimage_open_path(context, in, NULL, &image, NULL, 0), RLIMAGE_OK);
    if (image) {
        CHECK_STATUS(rlimage_scale(image, 5, 5), RLIMAGE_OK);
        /* Scaling can be set once per image. After that only scaled rows can be read, and they
           need a byte for each output pixel, so 4 bytes for a width of 5 fail. The rows must still
           match from the first one on after these refusals. */
        CHECK_STATUS(rlimage_scale(image, 5, 5), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_read_scaled(image, row, 4), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_read_packed(image, row, sizeof row), RLIMAGE_BAD_REQUEST);
        CHECK(scaled_rows_match(image, &PAGE_A, 5, 5));
        rlimage_image_free(image);
    }
}

/* Writers that fail or are given up: the named status, a message, and
 * nothing left in the folder (nor beside it). */
/* ---- JBIG2 in PDF ---- */

static int notes;

static void on_note(void* user, const char* file, const char* message)
{
    (void)user;
    /* Counts a note only if it names jbig2.pdf and speaks of Group 4. The checked conversion
       writes to jbig2-checked.pdf, a name that does not contain the other, so its notes would not
       be counted. */
    notes += strstr(file, "jbig2.pdf") != NULL && strstr(message, "Group 4") != NULL;
}

/* Compares at every position and so works on binary data with zero bytes, where strstr would stop
   early. The loop condition adds to i instead of subtracting from the size, so data shorter than
   the text gives 0 and no wraparound. */
static size_t count_text(const bytes* b, const char* text)
{
    size_t n = 0, i, length = strlen(text);
    for (i = 0; i + length <= b->size; i++) n += memcmp(b->data + i, text, length) == 0;
    return n;
}

/* rlimage_convert_with: each page JBIG2, or Group 4 with a note; a record of
 * an older size (no check, no note) still works; a checked one is the same bytes; bad settings are refused. */
static void test_convert_with(rlimage_context* context)
{
    const char* pages[2];
    const char* out = in_scratch("jbig2.pdf");
    rlimage_convert_more more;
    rlimage_reporter reporter;
    reported r;
    bytes pdf;
    pages[0] = in_scratch("in.pbm");
    pages[1] = in_scratch("in-g4.rl");
    /* Leaves the warning callback NULL. Only failures are of interest here, and notes come through
       the separate record. */
    memset(&reporter, 0, sizeof reporter);
    reporter.user = &r;
    reporter.failure = on_failure;
    strcpy(about, "rlimage_convert_with");
    rlimage_convert_more_init(&more);
    CHECK(more.size == sizeof more && more.compression == RLIMAGE_COMPRESSION_GROUP4 && more.note == NULL);
    more.compression = RLIMAGE_COMPRESSION_JBIG2;
    more.note = on_note;
    /* Set to 0 right before the conversion, and compared before the next one that writes to the
       same name and could add to it. */
    notes = 0;
    CHECK_STATUS(rlimage_convert_with(context, pages, 2, out, NULL, &more, &reporter), RLIMAGE_OK);
    pdf = read_file(out);
    /* in.pbm holds two pages. */
    CHECK(count_text(&pdf, "/Type /Page ") == 3);
    /* Every page is either JBIG2 or has a note and is Group 4. If one page fell back, there would
       be two JBIG2 streams, one note and one Group 4 stream. */
    CHECK(count_text(&pdf, "/JBIG2Decode") + (size_t)notes == 3);
    CHECK(count_text(&pdf, "/CCITTFaxDecode") == (size_t)notes);
    free(pdf.data);
    /* Checked: the same document. */
    more.check = 1;
    CHECK_STATUS(rlimage_convert_with(context, pages, 2, in_scratch("jbig2-checked.pdf"), NULL, &more, &reporter),
                 RLIMAGE_OK);
    {
        bytes checked = read_file(in_scratch("jbig2-checked.pdf"));
        pdf = read_file(out);
        CHECK(same_bytes(&checked, &pdf));
        free(checked.data);
        free(pdf.data);
    }
    more.check = 0;

    /* The size field tells the library how much of the record the caller knows. Ending it just
       before check imitates a program built against a shorter record, which must still be served. */
    more.size = offsetof(rlimage_convert_more, check);
    CHECK_STATUS(rlimage_convert_with(context, pages, 2, out, NULL, &more, &reporter), RLIMAGE_OK);
    /* The count starts here, after the conversions that succeed, and the three refusals below must
       each report once. They are a size too small to hold the settings, a compression number that
       is not known, and JBIG2 for an output whose name says PBM. */
    r.failures = 0;
    more.size = 1;
    CHECK_STATUS(rlimage_convert_with(context, pages, 2, out, NULL, &more, &reporter), RLIMAGE_BAD_REQUEST);
    more.size = sizeof more;
    more.compression = (rlimage_compression)7;
    CHECK_STATUS(rlimage_convert_with(context, pages, 2, out, NULL, &more, &reporter), RLIMAGE_BAD_REQUEST);
    more.compression = RLIMAGE_COMPRESSION_JBIG2;
    CHECK_STATUS(rlimage_convert_with(context, pages, 1, in_scratch("fail/jbig2.pbm"), NULL, &more, &reporter),
                 RLIMAGE_BAD_REQUEST);
    CHECK(r.failures == 3);
}

static void test_bad_writes(rlimage_context* context)
{
    static const struct {
        const char* what;
        const char* name;
        rlimage_type type;
        int32_t width, height;
        rlimage_status status;
    } refused[] = {
        {"no type, nor one the name says", "out.xyz", RLIMAGE_TYPE_NONE, 8, 2, RLIMAGE_BAD_REQUEST},
        {"a type out of range", "out.pbm", (rlimage_type)99, 8, 2, RLIMAGE_BAD_REQUEST},
        {"a negative width", "out.pbm", RLIMAGE_TYPE_PBM, -1, 2, RLIMAGE_TOO_LARGE},
        {"rows wider than taken", "out.rl", RLIMAGE_TYPE_RL, (1 << 24) + 1, 2, RLIMAGE_TOO_LARGE},
        {"a folder that is not there", "missing/out.pbm", RLIMAGE_TYPE_PBM, 8, 2, RLIMAGE_OUTPUT_FAILED},
        {"a name that is a folder", "", RLIMAGE_TYPE_PBM, 8, 2, RLIMAGE_OUTPUT_FAILED},
        {"PNG in a build without it", "out.png", RLIMAGE_TYPE_PNG, 8, 2, RLIMAGE_UNSUPPORTED},
    };
    static const rlimage_type types[] = {RLIMAGE_TYPE_RL, RLIMAGE_TYPE_RL_G4, RLIMAGE_TYPE_PBM,
                                         RLIMAGE_TYPE_PNG, RLIMAGE_TYPE_TIFF, RLIMAGE_TYPE_PDF};
    const char* fail = in_scratch("fail");
    rlimage_writer_options options = {RLIMAGE_TYPE_NONE, 0, NULL};
    rlimage_page page = {8, 2, 0, 0};
    rlimage_writer* writer;
    rlimage_reporter reporter;
    reported r;
    char path[600], message[512];
    const char* damaged_input = in_scratch("damaged.rl");
    const input* rl = input_named("in.rl");
    bytes cut;
    uint8_t row[64];
    size_t i;
    FILE* f;
    memset(row, 0xA5, sizeof row);
    for (i = 0; i < sizeof refused / sizeof refused[0]; i++) {
        /* The last entry applies only where PNG is missing; elsewhere the writer would be made and
           the expected refusal would not come. */
        if (refused[i].type == RLIMAGE_TYPE_PNG && rlimage_type_available(RLIMAGE_TYPE_PNG)) continue;
        sprintf(about, "a writer for %s", refused[i].what);
        /* The entry with no name stands for the folder itself, and the next line takes off the
           slash that this one would leave at the end. */
        sprintf(path, "%s/%s", fail, refused[i].name);
        if (refused[i].name[0] == '\0') strcpy(path, fail);
        options.type = refused[i].type;
        page.width = refused[i].width;
        page.height = refused[i].height;
        message[0] = '\0';
        writer = (rlimage_writer*)&page;
        CHECK_STATUS(rlimage_writer_new(context, path, &options, &page, &writer, message, sizeof message),
                     refused[i].status);
        CHECK(writer == NULL && message[0] != '\0');
        /* The folder is checked after every refusal, so a leftover is reported under the case that
           made it. */
        CHECK(count_entries(fail) == 0);
    }
    /* Every type: given up half way, by finish, abort or free. */
    page.width = 8;
    page.height = 2;
    for (i = 0; i < sizeof types / sizeof types[0]; i++) {
        int how;
        if (!rlimage_type_available(types[i])) continue;
        options.type = types[i];
        sprintf(path, "%s/out.%s", fail, rlimage_type_extension(types[i]));
        for (how = 0; how < 3; how++) {
            static const char* const hows[] = {"finish", "abort", "free"};
            sprintf(about, "%s given one row of two, then %s", rlimage_type_name(types[i]), hows[how]);
            writer = NULL;
            CHECK_STATUS(rlimage_writer_new(context, path, &options, &page, &writer, NULL, 0), RLIMAGE_OK);
            if (!writer) continue;
            /* A null row and a short one are refused without being counted: the good row after
               them is still the first of two. */
            CHECK_STATUS(rlimage_write_row(writer, NULL, 1), RLIMAGE_BAD_REQUEST);
            CHECK_STATUS(rlimage_write_row(writer, row, 0), RLIMAGE_BAD_REQUEST);
            CHECK_STATUS(rlimage_write_row(writer, row, 1), RLIMAGE_OK);
            CHECK((f = fopen(path, "rb")) == NULL); /* nothing under the name yet */
            if (f) fclose(f);
            if (how == 0) {
                /* Finishing with a row missing must fail and not deliver a short file. The writer
                   still has to be freed afterwards, as in the other two ways. */
                CHECK_STATUS(rlimage_writer_finish(writer), RLIMAGE_BAD_REQUEST);
                CHECK(rlimage_writer_message(writer)[0] != '\0');
            }
            if (how == 1) {
                rlimage_writer_abort(writer);
                CHECK(count_entries(fail) == 0);
                /* After an abort the writer remains a valid handle that refuses all work until it
                   is freed. */
                CHECK_STATUS(rlimage_write_row(writer, row, 1), RLIMAGE_BAD_REQUEST);
                CHECK_STATUS(rlimage_writer_finish(writer), RLIMAGE_BAD_REQUEST);
            }
            rlimage_writer_free(writer);
            CHECK(count_entries(fail) == 0);
        }
        sprintf(about, "%s given rows and pages out of order", rlimage_type_name(types[i]));
        CHECK_STATUS(rlimage_writer_new(context, path, &options, &page, &writer, NULL, 0), RLIMAGE_OK);
        if (!writer) continue;
        CHECK_STATUS(rlimage_writer_add_page(writer, NULL), RLIMAGE_BAD_REQUEST);
        /* Refusals are not fatal to the writer: after this one it still takes its two rows and
           finishes with OK. */
        CHECK_STATUS(rlimage_writer_add_page(writer, &page), RLIMAGE_BAD_REQUEST); /* before the rows */
        CHECK_STATUS(rlimage_write_row(writer, row, 1), RLIMAGE_OK);
        CHECK_STATUS(rlimage_write_row(writer, row, 1), RLIMAGE_OK);
        CHECK_STATUS(rlimage_write_row(writer, row, 1), RLIMAGE_BAD_REQUEST); /* a row too many */
        CHECK(rlimage_writer_message(writer)[0] != '\0');
        /* Tried only for types that hold one page. For the others the call would be valid, and the
           new page would then need rows before the file could be finished. */
        if (!rlimage_type_holds_pages(types[i])) CHECK_STATUS(rlimage_writer_add_page(writer, &page), RLIMAGE_BAD_REQUEST);
        CHECK_STATUS(rlimage_writer_finish(writer), RLIMAGE_OK);
        CHECK_STATUS(rlimage_writer_finish(writer), RLIMAGE_BAD_REQUEST);
        rlimage_writer_free(writer);
        /* The finished file must be the only entry, without a temporary beside it. Removing it
           leaves the folder empty for the next type. */
        CHECK(count_entries(fail) == 1 && remove(path) == 0);
    }
#ifndef _WIN32
    /* What a signal handler calls: the named temporary of an output in
     * progress goes (Windows has the system remove them). */
    strcpy(about, "rlimage_remove_temporaries with an output in progress");
    options.type = RLIMAGE_TYPE_PBM;
    sprintf(path, "%s/out.pbm", fail);
    CHECK_STATUS(rlimage_writer_new(context, path, &options, &page, &writer, NULL, 0), RLIMAGE_OK);
    if (writer) {
        CHECK_STATUS(rlimage_write_row(writer, row, 1), RLIMAGE_OK);
        /* The temporary goes while the writer is still open, so the free below has to cope with
           its file being gone already. */
        rlimage_remove_temporaries();
        CHECK(count_entries(fail) == 0);
        rlimage_writer_free(writer);
    }
    /* A device that takes no bytes: written directly, and the failure said. */
    strcpy(about, "a writer to /dev/full");
    options.type = RLIMAGE_TYPE_PBM;
    /* Rows of 1000 bytes, 100 of them. The loop stops at the first failure, and finish is tried if
       no row failed, since buffered bytes may reach the device only then. The test accepts the
       failure at either point. */
    page.width = 8000;
    page.height = 100;
    CHECK_STATUS(rlimage_writer_new(context, "/dev/full", &options, &page, &writer, NULL, 0), RLIMAGE_OK);
    if (writer) {
        static uint8_t wide[1000];
        rlimage_status status = RLIMAGE_OK;
        int rows;
        for (rows = 0; rows < page.height && status == RLIMAGE_OK; rows++) {
            status = rlimage_write_row(writer, wide, sizeof wide);
        }
        if (status == RLIMAGE_OK) status = rlimage_writer_finish(writer);
        CHECK_STATUS(status, RLIMAGE_OUTPUT_FAILED);
        CHECK(rlimage_writer_message(writer)[0] != '\0');
        rlimage_writer_free(writer);
    }
#endif
    /* A conversion whose input fails half way leaves no output. */
    strcpy(about, "a conversion of a damaged input");
    /* The same cut as in test_bad_inputs: the header is whole, so the conversion starts its output
       before a row fails. That is the situation in which something could be left behind. */
    cut = copy_of(&rl->file, rl->file.size - 60);
    CHECK(write_file(damaged_input, cut.data, cut.size));
    free(cut.data);
    reporter.user = &r;
    reporter.warning = NULL;
    reporter.failure = on_failure;
    /* Each type is tried twice, without a reporter and then with one. The status must be the same
       both times, and the failure reported just once, naming the row. */
    for (i = 0; i < sizeof types / sizeof types[0]; i++) {
        if (!rlimage_type_available(types[i])) continue;
        sprintf(about, "a conversion of a damaged input to %s", rlimage_type_name(types[i]));
        sprintf(path, "%s/out.%s", fail, rlimage_type_extension(types[i]));
        r.failures = 0;
        r.message[0] = '\0';
        CHECK_STATUS(convert_one(context, damaged_input, path, types[i], 0), RLIMAGE_INPUT_DAMAGED);
        CHECK(r.failures == 0); /* convert_one passes no reporter */
        CHECK(count_entries(fail) == 0);
        {
            rlimage_convert_options o;
            rlimage_convert_options_init(&o);
            o.to = types[i];
            CHECK_STATUS(rlimage_convert(context, &damaged_input, 1, path, &o, &reporter), RLIMAGE_INPUT_DAMAGED);
            CHECK(r.failures == 1 && strstr(r.message, "row") != NULL);
            CHECK(count_entries(fail) == 0);
        }
    }
    remove(damaged_input);
}

int main(int argc, char** argv)
{
    rlimage_context* context = NULL;
    char message[512];
    int i;
    /* The process number keeps runs at the same time apart. A folder of that name can only be left
       from an earlier process, so it is cleared first. */
    sprintf(scratch, "capi-scratch-%d", (int)process_id());
    remove_folder(scratch);
    if (make_folder(scratch) != 0) {
        fprintf(stderr, "cannot make %s\n", scratch);
        return 1;
    }
    /* Spooled inputs and failed outputs must leave these empty. A PDF made
     * twice is the same bytes when its date is SOURCE_DATE_EPOCH's. */
    make_folder(in_scratch("fail"));
    /* Made inside the scratch folder and set as the place for temporary files, so that whatever
       the library leaves there can be counted at the end. The variables must be set before the
       context is created. */
    make_folder(in_scratch("tmp"));
#ifdef _WIN32
    sprintf(message, "TMP=%s", in_scratch("tmp"));
    _putenv(message);
    _putenv("SOURCE_DATE_EPOCH=0");
#else
    setenv("TMPDIR", in_scratch("tmp"), 1);
    setenv("SOURCE_DATE_EPOCH", "0", 1);
#endif
    strcpy(about, "the context");
    CHECK_STATUS(rlimage_context_new(NULL, &context, message, sizeof message), RLIMAGE_OK);
    if (!context) {
        fprintf(stderr, "%s\n", message);
        return 1;
    }
    /* The order matters here: the inputs come first because all later tests use them, and
       test_bad_writes expects the fail folder to be empty when it starts. */
    make_inputs(context);
    test_reading(context);
    test_every_split(context);
    test_describe_bytes(context);
    test_writing(context, argc > 1 ? argv[1] : NULL);
    test_bad_inputs(context);
    test_bad_streams(context);
    test_bad_calls(context);
    test_convert_with(context);
    test_bad_writes(context);
    /* Freed before the folders are counted, so that anything the context still held is released by
       then. */
    rlimage_context_free(context);
    for (i = 0; i < input_count; i++) free(inputs[i].file.data);
    strcpy(about, "what is left");
    CHECK(count_entries(in_scratch("fail")) == 0);
    CHECK(count_entries(in_scratch("tmp")) == 0);
    remove_folder(scratch);
    printf("%d passed, %d failed\n", passed, failed);
    /* A run without a single passed check also counts as a failure. */
    return failed == 0 && passed > 0 ? 0 : 1;
}
