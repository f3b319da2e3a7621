// Where each fuzz target reads its modes: byte offsets into the control
// bytes at the end of an input (see splitControls), and the option bits.
// One place, so the seed generator writes what the targets read.
#ifndef RLFILTER_FUZZ_FUZZCONTROLS_H
#define RLFILTER_FUZZ_FUZZCONTROLS_H

// The most pixels a decoding target's image has (see boundedHeight).
enum { CONTROL_MAX_PIXELS = 1 << 18 };

// fuzz_load: the data in front follow a valid header.
enum LoadControl {
    LC_WIDTH = 0,    // u16
    LC_HEIGHT = 2,   // cut to CONTROL_MAX_PIXELS, or one row
    LC_OPTIONS = 3,  // LoadOption bits
    LC_STRIDE = 4,   // bytes per row beyond the width's: value % 8 - 1
    LC_ANSWER_ROW = 5,
    LC_ANSWER_KIND = 6,
    LC_READ_CAP = 7,  // 0: none; up to 128 bytes as it stands, above in steps of 32
    LC_CAP_FROM = 8,  // the cap applies from read 1 + value % 4 (read 1 is the header's)
    LC_FAULT = 9,     // a FaultPlan byte
    LOAD_CONTROLS = 10
};
enum LoadOption { LOAD_ROW_HEADERS = 1, LOAD_GROUP4 = 2, LOAD_SHORT_HEADER = 4 };

// fuzz_rundecoder: the data in front are the stream.
enum DecodeControl {
    DC_WIDTH = 0,    // u16
    DC_HEIGHT = 2,   // cut to CONTROL_MAX_PIXELS, or one row
    DC_OPTIONS = 3,  // DecodeOption bits
    DC_STRIDE = 4,   // bytes per row beyond the width's: value % 8
    DC_ANSWER_ROW = 5,
    DC_ANSWER_KIND = 6,
    DC_CHUNKS = 7,  // four chunk lengths, used in turn
    DECODE_CONTROLS = 11
};
enum DecodeOption { DECODE_ROW_HEADERS = 1, DECODE_FAIL_ALLOCATION = 2, DECODE_FAIL_SECOND = 4 };

// fuzz_save: the data in front, repeated, are the pixels.
enum SaveControl {
    SC_WIDTH = 0,    // u16, plus 65536 with SAVE_WIDE
    SC_HEIGHT = 2,   // cut so the image stays small, or one row
    SC_OPTIONS = 3,  // SaveOption bits
    SC_STRIDE = 4,   // bytes per row beyond the width's: value % 8
    SC_COLOUR0 = 5,  // red, green, blue of pixel value 0
    SC_ANSWER_ROW = 8,
    SC_ANSWER_KIND = 9,
    SC_FAULT = 10,
    SAVE_CONTROLS = 11
};
enum SaveOption {
    SAVE_GROUP4 = 1,     // FORMAT_ID_GROUP4 ...
    SAVE_OTHER_ID = 2,   // ... or, with SAVE_GROUP4, an identifier of no format (also Group 4)
    SAVE_BOTTOM_UP = 4,  // orientation 4: the host turns the rows over first
    SAVE_WIDE = 8,
    SAVE_ZERO_BITS = 16,  // 0 bits per pixel, which is not more than 1
    SAVE_TWO_BITS = 32    // refused
};

// fuzz_t6decode: the data in front are the stream.
enum T6DecodeControl {
    TD_WIDTH = 0,   // u16 (0 is refused)
    TD_HEIGHT = 2,  // cut to CONTROL_MAX_PIXELS, or one row
    TD_CHUNKS = 3,  // four chunk lengths, used in turn
    T6_DECODE_CONTROLS = 7
};

// fuzz_t6roundtrip: the data in front, repeated, are the pixels.
enum T6RoundTripControl {
    TR_WIDTH = 0,         // u16, 1 + 14 bits
    TR_HEIGHT = 2,        // cut so the image stays small, or one row
    TR_FAILING_SINK = 3,  // the sink's call that fails, 0: none (value % 4)
    TR_TRAILER = 4,       // bytes after the stream, which a decoder ignores: value % 8
    TR_CHUNKS = 5,        // four chunk lengths for decoding, used in turn
    T6_ROUND_TRIP_CONTROLS = 9
};

// fuzz_jbig2decode: the data in front are the coded data.
enum Jbig2DecodeControl {
    JD_WIDTH = 0,   // u16 % 4096
    JD_HEIGHT = 2,  // cut to CONTROL_MAX_PIXELS, or one row
    JD_MODE = 3,    // bits 0-1 the template, bit 2 typical prediction
    JD_CHUNKS = 4,  // four chunk lengths, used in turn
    JBIG2_DECODE_CONTROLS = 8
};

// fuzz_jbig2roundtrip: the data in front, repeated, are the pixels.
enum Jbig2RoundTripControl {
    JR_WIDTH = 0,         // u16, 1 + value % 4096
    JR_HEIGHT = 2,        // cut so the image stays small, or one row
    JR_MODE = 3,          // as JD_MODE
    JR_FAILING_SINK = 4,  // the sink's call that fails, 0: none (value % 4)
    JR_CHUNKS = 5,        // four chunk lengths for decoding, used in turn; the first two pick a cut
    JBIG2_ROUND_TRIP_CONTROLS = 9
};

// fuzz_netpbm: the data in front are the whole file.
enum NetpbmControl {
    NC_THRESHOLD = 0,  // 0: none, else value - 1
    NC_PAGE = 1,       // the page read: value % the file's pages
    NETPBM_CONTROLS = 2
};

// fuzz_capi: the data in front are the whole file, opened from memory.
enum CapiControl {
    CC_PAGE = 0,           // the page read: value % the file's pages
    CC_THRESHOLD = 1,      // 0: none, else value - 1
    CC_MODE = 2,           // a CapiForm in the low two bits, CapiOption bits, a message size in the top two
    CC_SCALED_WIDTH = 3,   // u16: 1 + value % the width (CAPI_FIT: the limit, 1 + value % 256)
    CC_SCALED_HEIGHT = 5,  // u16: 1 + value % the height
    CC_CUT = 7,            // u16: a prefix for rlimage_describe_bytes, value % (size + 1) bytes
    CAPI_CONTROLS = 9
};
enum CapiForm { CAPI_PACKED = 0, CAPI_GREY = 1, CAPI_SCALED = 2, CAPI_FIT = 3 };
enum CapiOption {
    CAPI_PAGE_PAST = 4,      // also asks for a page past the last (or before the first)
    CAPI_BAD_THRESHOLD = 8,  // also opens with a threshold out of range
    CAPI_MISUSE = 16         // calls out of order and short buffers around the first row
};
// The open's message buffer: CC_MODE >> CAPI_MESSAGE_SHIFT picks 512, 0, 1 or 7 bytes.
enum { CAPI_MESSAGE_SHIFT = 6 };

// fuzz_pixbuf: the control bytes come first (the module sees the file from
// its first byte), then the file, or the pixels of a save.
enum PixbufControl {
    PC_SIZE_MODE = 0,  // what size_func answers: a PixbufSize (value % 4)
    PC_SIZE_A = 1,     // smaller: width * (value + 1) / 256; larger: width + value
    PC_SIZE_B = 2,     // the same for the height
    PC_PIECES = 3,     // piece lengths, used in turn: 1 + value, or above 127 1 + (value & 127) * 509
    PIXBUF_PIECE_BYTES = 4,
    PC_SAVE_OPTIONS = 7,  // PixbufSave bits
    PC_SAVE_CHOICE = 8,   // which compression, threshold, resolution
    PC_SAVE_WIDTH = 9,    // 1 + value % 64
    PC_SAVE_HEIGHT = 10,
    PIXBUF_CONTROLS = 11
};
enum PixbufSize {
    PIXBUF_SIZE_FULL = 0,
    PIXBUF_SIZE_NONE = 1,
    PIXBUF_SIZE_SMALLER = 2,
    PIXBUF_SIZE_LARGER = 3
};
enum PixbufSave {
    PIXBUF_SAVE = 1,          // save a pixbuf of the data, not load the data
    PIXBUF_SAVE_BILEVEL = 2,  // the data's bits as black and white, else its bytes as they are
    PIXBUF_SAVE_ALPHA = 4,
    PIXBUF_SAVE_COMPRESSION = 8,
    PIXBUF_SAVE_THRESHOLD = 16,
    PIXBUF_SAVE_DPI = 32,
    PIXBUF_SAVE_WRONG = 64  // a threshold or resolution out of range
};

// fuzz_qtplugin: the control bytes come first, then the file, or the pixels of a write.
enum QtControl {
    QC_MODE = 0,          // QtMode bits
    QC_SCALED_WIDTH = 1,  // the scaled size: width * (value + 1) / 128, at least 1
    QC_SCALED_HEIGHT = 2,
    QC_WRITE_WIDTH = 3,  // 1 + value % 64
    QC_WRITE_HEIGHT = 4,
    QC_WRITE_FORMAT = 5,   // Mono, Grayscale8, RGB32, ARGB32, RGB888, Indexed8 (value % 6)
    QC_WRITE_SUBTYPE = 6,  // none, rl, group4, GROUP4, or one not known (value % 5)
    QC_WRITE_DPI = 7,      // dots per metre / 100
    QT_CONTROLS = 8
};
enum QtMode {
    QT_WRITE = 1,       // write an image of the data, not read the data
    QT_SEQUENTIAL = 2,  // read from a device that cannot seek
    QT_BILEVEL = 4      // the data's bits as black and white, else its bytes as they are
};

// A RowAnswer kind byte: value % 8 below ANSWER_FIRST answers nothing,
// else the target's answer table at value % 4.
enum { ANSWER_FIRST = 4 };

#endif
