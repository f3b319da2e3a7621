/*
 * Holds the usage text and turns the argument list into either a filled Options or one error
 * message. parseArgs walks the arguments once, sending words to takeWord and options to
 * takeOption, which looks them up in the OPTIONS table and stores their values through
 * applyOption. Options may stand before the command, so whether they belong to it is decided only
 * after the walk, by checkOptionsFit, from the bits collected in ParseState. A check of the
 * command's file list and of options that depend on each other comes last. A non-empty *error is
 * the failure signal these steps share, so it has to be empty when the walk begins.
 */
#include "filterhost/Args.h"

#include <stdlib.h>

#include "rlimage/files/PageNames.h"

// Ranges, defaults and option names are spelled out here by hand, so a change to OPTIONS or to a
// limit in applyOption needs the same change in this text. It contains literal %d sequences and
// must be printed as plain text, not used as a printf format.
const char* const USAGE_TEXT =
    "usage: filterhost info [--verbose] FILE...\n"
    "       filterhost convert [--to TYPE] [--threshold N] [--resolution DPI[xDPI]]\n"
    "                          [--page N] [--title TEXT] [--compress group4|jbig2 [--check]]\n"
    "                          IN OUT\n"
    "       filterhost convert [--to pdf|tiff|pbm] [-j N] [options] IN... OUT\n"
    "       filterhost convert --to TYPE --out-dir DIR [-j N] [--progress|--quiet]\n"
    "                          [options] FILE...\n"
    "       filterhost preview [--size N] [--page N] [--to png] [--verbose] IN OUT\n"
    "       filterhost preview [--size N] --out-dir DIR [-j N] [--progress|--quiet] FILE...\n"
    "       filterhost tiles [--page N] [--verbose] [-j N] IN DIR\n"
    "       filterhost tiles --out-dir DIR [-j N] [--progress|--quiet] FILE...\n"
    "       filterhost --help | --version\n"
    "\n"
    "Types: rl (run-length data), rl-g4 (Group 4 data), pbm, png, tiff (Group 4 TIFF),\n"
    "pdf (a page per image; written only), jbig2 (lossless JBIG2, one page; written only).\n"
    "The output type is --to, else OUT's extension (.rl .pbm .png .tif .tiff .pdf\n"
    ".jbig2 .jb2);\n"
    "the input type is read from the file. '-' is standard input or output.\n"
    "preview: a grey picture at most N x N (default 1024), every input pixel counted;\n"
    "PNG or PGM by OUT's extension (--to png: PNG whatever OUT is called).\n"
    "tiles: a Deep Zoom pyramid in DIR and a page (DIR/<name>.html) to zoom around\n"
    "it in a browser; with --out-dir, DIR/index.html.\n"
    "Both make pixels that are not square (a fax's 204 x 98 dpi) square; of a file of\n"
    "several pages they take --page N, or %d in OUT or DIR for each page (with\n"
    "--out-dir, DIR/<name>-<page>).\n"
    "A file of several pages (TIFF, netpbm) goes whole into pdf, tiff and pbm; into\n"
    "rl, rl-g4 and png give --page N, or %d in OUT for one file per page.\n"
    "Several inputs make one PDF, TIFF or PBM of all their pages, or with %d in OUT\n"
    "one file per page of any type, numbered through them all; Group 4 data go into\n"
    "PDF and TIFF as they stand.\n"
    "\n"
    "  --verbose        info: one 'key: value' line per field; preview, tiles: what\n"
    "                   each made, and pixels made square; convert: pages left in Group 4\n"
    "  --to TYPE        the output type (preview: png)\n"
    "  --threshold N    turn grey and colour input bilevel: below N (0-255) is black\n"
    "                   (without it only pure black and white are taken)\n"
    "  --resolution R   the output's resolution: DPI, or XxY (1-32767); PDF pages\n"
    "                   without one are 126 dpi\n"
    "  --page N         only page N (from 1) of the input (of each, with several)\n"
    "  --title TEXT     PDF: the document's title (default: the first input's name)\n"
    "  --compress C     PDF: group4 (default; Group 4 data as they stand) or jbig2 (every\n"
    "                   page re-coded, lossless; Group 4 where smaller: --verbose says)\n"
    "  --check          with --compress jbig2: each JBIG2 page decoded again and\n"
    "                   compared with its pixels before it is written\n"
    "  --size N         preview: the longest side at most N pixels (1-16384)\n"
    "  --out-dir DIR    batch: write DIR/<name>.<ext> for each FILE\n"
    "  -j N             batch: N conversions at once (default: one per core); several\n"
    "                   pages into one PDF or TIFF: their Group 4 data checked (with\n"
    "                   --compress jbig2, their pages coded) on N threads; tiles: N\n"
    "                   cores in all, shared among the pyramids made at once\n"
    "  --progress       batch: show the progress line even when not on a terminal\n"
    "  --quiet          batch: no progress line and no summary\n"
    "  --filter PATH    load the filter from PATH instead of beside the program\n"
    "\n"
    "Exit status: 0 all converted, 1 a file failed, 2 usage error.\n";

namespace {

// Which commands an option belongs to: convert, preview and tiles each alone
// and in batch mode (--out-dir).
enum {
    // The values are single bits so that a table entry can name several commands. checkOptionsFit
    // shifts a command's bit left by one to reach its batch form, so a new pair must take two
    // neighbouring bits, and FOR_ALL must grow with it.
    FOR_INFO = 1,
    FOR_CONVERT = 2,
    FOR_BATCH = 4,
    FOR_PREVIEW = 8,
    FOR_PREVIEW_BATCH = 16,
    FOR_TILES = 32,
    FOR_TILES_BATCH = 64,
    FOR_ALL = 127,
    FOR_ANY_BATCH = FOR_BATCH | FOR_PREVIEW_BATCH | FOR_TILES_BATCH,
    // Adds up to 126, every bit but FOR_INFO.
    FOR_READERS = FOR_CONVERT | FOR_PREVIEW | FOR_TILES | FOR_ANY_BATCH
};

// One row of the option table: the spelling with its dashes, whether a value must follow, and the
// FOR_ bits of the commands that accept it.
struct OptionSpec {
    const char* name;
    bool takesValue;
    int commands;
};

// An entry's index is its bit number in ParseState::seen, an int, so the table can hold at most 31
// entries. The order also decides which misplaced option is reported first. A new option needs a
// row here and a branch in applyOption, or it is accepted without effect.
const OptionSpec OPTIONS[] = {
    {"--help", false, FOR_ALL},
    {"--version", false, FOR_ALL},
    {"--filter", true, FOR_ALL},
    {"--verbose", false, FOR_INFO | FOR_CONVERT | FOR_BATCH | FOR_PREVIEW | FOR_PREVIEW_BATCH | FOR_TILES | FOR_TILES_BATCH},
    {"--compress", true, FOR_CONVERT | FOR_BATCH},
    {"--check", false, FOR_CONVERT | FOR_BATCH},
    {"--to", true, FOR_CONVERT | FOR_BATCH | FOR_PREVIEW},
    {"--threshold", true, FOR_READERS},
    {"--resolution", true, FOR_CONVERT | FOR_BATCH},
    {"--page", true, FOR_READERS},
    {"--title", true, FOR_CONVERT | FOR_BATCH},
    {"--size", true, FOR_PREVIEW | FOR_PREVIEW_BATCH},
    {"--out-dir", true, FOR_ANY_BATCH},
    {"-j", true, FOR_CONVERT | FOR_ANY_BATCH | FOR_TILES},
    {"--progress", false, FOR_ANY_BATCH},
    {"--quiet", false, FOR_ANY_BATCH},
};

// Matches the whole name, so abbreviations are not found. The result points into OPTIONS itself,
// which takeOption relies on when it subtracts the table's start to get the bit number.
const OptionSpec* findOption(const std::string& name)
{
    for (const OptionSpec& spec : OPTIONS) {
        if (name == spec.name) return &spec;
    }
    return nullptr;
}

// Accepts a decimal number from low to high with nothing behind it, and leaves *value untouched on
// failure, so a default already there survives.
bool parseNumber(const std::string& text, int low, int high, int* value)
{
    // Nine characters at most keep the value within a 32-bit long, so strtol cannot overflow. This
    // also caps --page at 999999999, although the range passed for it is wider.
    if (text.empty() || text.size() > 9) return false;
    char* end = nullptr;
    long number = strtol(text.c_str(), &end, 10);
    // Text without digits fails here too: strtol then leaves end at the start of the text, which
    // is not its terminator.
    if (*end != 0 || number < low || number > high) return false;
    *value = int(number);
    return true;
}

// "300" or "204x98".
bool parseResolution(const std::string& text, Options* options)
{
    size_t x = text.find_first_of("xX");
    int dpiX = 0, dpiY = 0;
    // A single number serves both axes: "300" gives 300 and 300. For "204x98" the x is at index 3,
    // so "204" and "98" are parsed apart. Only the first x splits, so "204x98x1" fails on "98x1",
    // and "x98" fails on its empty first half.
    bool parsed = x == std::string::npos ? parseNumber(text, 1, 32767, &dpiX) && (dpiY = dpiX) > 0
                                         : parseNumber(text.substr(0, x), 1, 32767, &dpiX) &&
                                               parseNumber(text.substr(x + 1), 1, 32767, &dpiY);
    options->dpiX = uint32_t(dpiX);
    options->dpiY = uint32_t(dpiY);
    return parsed;
}

// Runs through independent tests on the name, of which those for other options do nothing. Values
// are parsed inside the conditions, after the name has matched, so the order of the operands
// matters. Success is judged by *error alone, which must therefore be empty on entry.
bool applyOption(const std::string& name, const std::string& value, Options* options, std::string* error)
{
    if (name == "--filter") options->filterPath = value;
    if (name == "--verbose") options->verbose = true;
    if (name == "--check") options->check = true;
    if (name == "--out-dir") options->outDir = value;
    if (name == "--title") options->title = value;
    if (name == "--compress") {
        options->jbig2 = value == "jbig2";
        if (!options->jbig2 && value != "group4") *error = "--compress takes group4 or jbig2";
    }
    if (name == "--progress" || name == "--quiet") {
        Progress wanted = name == "--progress" ? Progress::Always : Progress::Never;
        // Giving the same flag twice is accepted; only the opposite one after it is an error.
        if (options->progress != Progress::Auto && options->progress != wanted) {
            *error = "--progress and --quiet exclude each other";
        }
        options->progress = wanted;
    }
    // The assignment happens only when the name matches, because && stops before it otherwise.
    // Without that, every later option would overwrite the type.
    if (name == "--to" && (options->to = rlimage_type_from_name(value.c_str())) == RLIMAGE_TYPE_NONE) {
        *error = "unknown type '" + value + "' (rl, rl-g4, pbm, png, tiff, pdf, jbig2)";
    }
    if (name == "--resolution" && !parseResolution(value, options)) {
        *error = "--resolution takes DPI or XxY, each from 1 to 32767";
    }
    if (name == "--threshold" && !parseNumber(value, 0, 255, &options->threshold)) {
        *error = "--threshold takes a number from 0 to 255";
    }
    // The message and the usage text state the limit as a number, so they have to follow
    // RLIMAGE_PREVIEW_SIZE_MAX if it changes.
    if (name == "--size" && !parseNumber(value, 1, RLIMAGE_PREVIEW_SIZE_MAX, &options->size)) {
        *error = "--size takes a number from 1 to 16384";
    }
    if (name == "--resolution" && !parseResolution(value, options)) {
        *error = "--resolution takes DPI or XxY, each from 1 to 32767";
    }
    int page = 0;
    if (name == "--page" && !parseNumber(value, 1, INT32_MAX, &page)) {
        *error = "--page takes a page number from 1";
    }
    if (name == "--page") options->page = page;
    if (name == "-j" && !parseNumber(value, 1, 1024, &options->jobs)) {
        *error = "-j takes a number from 1 to 1024";
    }
    return error->empty();
}

// Splits "--name=value" and "-jN"; *value is set only when it was attached.
void splitOption(const std::string& arg, std::string* name, std::string* value, bool* attached)
{
    // The first equals sign splits, so "--title=a=b" gives the value "a=b". The short form takes
    // everything behind "-j": "-j4" gives "4", while "-j=4" gives "=4", which parseNumber then
    // refuses.
    size_t equals = arg.find('=');
    *attached = true;
    if (arg.compare(0, 2, "--") == 0 && equals != std::string::npos) {
        *name = arg.substr(0, equals);
        *value = arg.substr(equals + 1);
    } else if (arg.compare(0, 2, "-j") == 0 && arg.size() > 2) {
        *name = "-j";
        *value = arg.substr(2);
    } else {
        *name = arg;
        *attached = false;
    }
}

// Maps the command to the one bit that stands for it in the table, with --out-dir choosing the
// batch form. An empty directory name counts as no --out-dir.
int commandBit(const Options& options)
{
    const bool batch = !options.outDir.empty();
    switch (options.command) {
        case Command::Info:
            return FOR_INFO;
        case Command::Preview:
            return batch ? FOR_PREVIEW_BATCH : FOR_PREVIEW;
        case Command::Tiles:
            return batch ? FOR_TILES_BATCH : FOR_TILES;
        default:
            return batch ? FOR_BATCH : FOR_CONVERT;
    }
}

// The command's name for error messages; batch and single forms share it.
const char* commandWord(Command command)
{
    switch (command) {
        case Command::Info:
            return "info";
        case Command::Preview:
            return "preview";
        case Command::Tiles:
            return "tiles";
        default:
            return "convert";
    }
}

// What the command line has said so far, besides the options themselves.
struct ParseState {
    bool haveCommand = false;
    bool optionsEnded = false;  // after "--"
    bool wantsHelp = false;
    bool wantsVersion = false;
    int seen = 0;  // bit i: OPTIONS[i] was given
};

// The first word must be a command and all later ones are files, so "info info" asks about a file
// called info. Outputs land in the same list as inputs; the file checks tell them apart by
// position.
bool takeWord(const std::string& arg, Options* options, ParseState* state, std::string* error)
{
    if (state->haveCommand) {
        options->files.push_back(arg);
    } else if (arg == "info" || arg == "convert" || arg == "preview" || arg == "tiles") {
        options->command = arg == "info"      ? Command::Info
                           : arg == "convert" ? Command::Convert
                           : arg == "preview" ? Command::Preview
                                              : Command::Tiles;
        state->haveCommand = true;
    } else {
        *error = "unknown command '" + arg + "' (info, convert, preview, tiles)";
    }
    return error->empty();
}

// The option at args[*i], and its value (the next argument unless attached).
bool takeOption(const std::vector<std::string>& args, size_t* i, Options* options, ParseState* state,
                std::string* error)
{
    std::string name, value;
    bool attached = false;
    splitOption(args[*i], &name, &value, &attached);
    const OptionSpec* spec = findOption(name);
    // A value attached to an option that takes none, such as "--quiet=1", is refused as unknown.
    if (!spec || (attached && !spec->takesValue)) {
        *error = "unknown option '" + args[*i] + "'";
        return false;
    }
    if (spec->takesValue && !attached) {
        if (*i + 1 >= args.size()) {
            *error = name + " needs a value";
            return false;
        }
        // Advancing *i moves the loop in parseArgs past the value. The next argument is taken
        // whatever it looks like, so a value may start with a dash, and even "--" is taken as a
        // value here.
        value = args[++*i];
    }
    state->wantsHelp = state->wantsHelp || name == "--help";
    state->wantsVersion = state->wantsVersion || name == "--version";
    state->seen |= 1 << (spec - OPTIONS);
    return applyOption(name, value, options, error);
}

// Reports the first given option, in table order, that the command does not accept, and then an
// empty file list. It needs the final command and outDir, so it can only run after the whole walk.
bool checkOptionsFit(const Options& options, int seen, std::string* error)
{
    const char* word = commandWord(options.command);
    for (const OptionSpec& spec : OPTIONS) {
        if ((seen & (1 << (&spec - OPTIONS))) && !(spec.commands & commandBit(options))) {
            // Each command's batch bit is the one above its own.
            const int command = commandBit(options);
            // Tells an option that would fit with --out-dir from one that never fits. For a single
            // preview with -j, the option's mask is 118 and the command's bit 8: 118 & 8 is 0 but
            // 118 & 16 is not, so the message is "-j needs --out-dir". The first test keeps info
            // out, whose next bit is convert and not a batch form.
            bool batchOnly =
                (command & (FOR_CONVERT | FOR_PREVIEW | FOR_TILES)) && (spec.commands & (command << 1));
            *error = std::string(spec.name) + (batchOnly ? " needs --out-dir" : " is not an option of ") +
                     (batchOnly ? "" : word);
            return false;
        }
    }
    if (options.files.empty()) *error = std::string("no files given to ") + word;
    return error->empty();
}

// Also fills options->to from OUT's extension when --to was not given, which is why it takes
// options by pointer. The branch order matters: the type must be known before it is asked whether
// it holds several pages, and the later checks run only without an error, when the type is set.
bool checkConvertFiles(Options* options, std::string* error)
{
    if (!options->outDir.empty()) {
        for (const std::string& file : options->files) {
            if (file == "-") *error = "standard input ('-') cannot be used with --out-dir";
        }
        // Batch mode has no OUT whose extension could name the type.
        if (options->to == RLIMAGE_TYPE_NONE) *error = "--out-dir needs --to TYPE";
    } else if (options->files.size() < 2) {
        *error = "convert takes IN and OUT (or --out-dir DIR for several files)";
    } else if (options->to == RLIMAGE_TYPE_NONE &&
               (options->to = rlimage_type_from_file_name(options->files.back().c_str())) == RLIMAGE_TYPE_NONE) {
        *error = "cannot tell the output type from '" + options->files.back() + "'; give --to TYPE";
    } else if (!rlimage::pagePattern(options->files.back(), error) && error->empty() &&
               options->files.size() > 2 && !rlimage_type_holds_pages(options->to)) {
        // With a page number in OUT every page gets a file of its own, so any type takes several inputs.
        *error = std::string(
                     "several inputs go only into a type that holds several pages (pdf, tiff, pbm), "
                     "not ") +
                 rlimage_type_name(options->to) + "; or give %d in OUT (one file per page) or --out-dir DIR";
    }
    if (error->empty() && !options->title.empty() && options->to != RLIMAGE_TYPE_PDF) {
        *error = "--title is for PDF output";
    }
    if (error->empty() && options->jbig2 && options->to != RLIMAGE_TYPE_PDF) {
        *error = "--compress is for PDF output";
    }
    if (error->empty() && options->check && !options->jbig2) {
        *error = "--check is for --compress jbig2";
    }
    if (error->empty() && !rlimage_type_available(options->to)) {
        *error = std::string("this build of filterhost cannot write ") + rlimage_type_name(options->to);
    }
    return error->empty();
}

// The size test comes first because the later uses of files[1] outside batch mode depend on it. A
// --to value implies a single preview, since checkOptionsFit has already refused --to in batch
// mode.
bool checkPreviewFiles(const Options& options, std::string* error)
{
    if (options.outDir.empty() && options.files.size() != 2) {
        *error = "preview takes IN and OUT (or --out-dir DIR for several files)";
    } else if (options.to != RLIMAGE_TYPE_NONE && options.to != RLIMAGE_TYPE_PNG) {
        *error = "preview --to takes png (a PGM preview is named .pgm)";
    } else if (options.to == RLIMAGE_TYPE_PNG) {
        // OUT is then a plain name: neither its extension nor a %d in it counts.
        if (!rlimage_type_available(RLIMAGE_TYPE_PNG)) *error = "this build of filterhost cannot write png";
    } else if (options.outDir.empty() && *rlimage_preview_extension(options.files[1].c_str()) == '\0') {
        *error = "cannot tell the preview's type from '" + options.files[1] + "'; name it " +
                 (rlimage_type_available(RLIMAGE_TYPE_PNG) ? ".png or .pgm" : ".pgm (this build has no PNG)");
    } else if (!options.outDir.empty()) {
        for (const std::string& file : options.files) {
            if (file == "-") *error = "standard input ('-') cannot be used with --out-dir";
        }
    } else {
        // Called only for the error it may report about the pattern in OUT; the result itself is
        // not needed here.
        rlimage::pagePattern(options.files[1], error);
    }
    return error->empty();
}

bool checkTilesFiles(const Options& options, std::string* error)
{
    if (!rlimage_type_available(RLIMAGE_TYPE_PNG)) {
        *error = "this build of filterhost has no PNG, which tiles are made of";
    } else if (options.outDir.empty() && options.files.size() != 2) {
        *error = "tiles takes IN and DIR (or --out-dir DIR for several files)";
    } else {
        // Without --out-dir the second entry is the output directory, so only the first is checked
        // as an input.
        size_t inputs = options.outDir.empty() ? 1 : options.files.size();
        for (size_t i = 0; i < inputs; i++) {
            if (options.files[i] == "-") *error = "tiles needs its input as a file, not standard input";
        }
        if (error->empty() && options.outDir.empty()) rlimage::pagePattern(options.files[1], error);
    }
    return error->empty();
}

}  // namespace

// Returns false with a message in *error, and *options may then be partly filled. On success the
// command's file list has been checked, except for help and version, which return before that.
bool parseArgs(const std::vector<std::string>& args, Options* options, std::string* error)
{
    *options = Options{};
    error->clear();
    ParseState state;
    for (size_t i = 0; i < args.size(); i++) {
        const std::string& arg = args[i];
        // A lone dash is a word because it stands for standard input or output, and after "--"
        // even names starting with a dash are words.
        bool word = state.optionsEnded || arg == "-" || arg.empty() || arg[0] != '-';
        if (!word && arg == "--") {
            state.optionsEnded = true;
            continue;
        }
        bool taken =
            word ? takeWord(arg, options, &state, error) : takeOption(args, &i, options, &state, error);
        if (!taken) return false;
    }
    // Tested before the command and files, so "--help" works alone. An error anywhere on the line
    // still wins, because the walk has to finish first, and help goes before version when both are
    // given.
    if (state.wantsHelp || state.wantsVersion) {
        options->command = state.wantsHelp ? Command::Help : Command::Version;
        return true;
    }
    if (!state.haveCommand) {
        *error = "no command given";
        return false;
    }
    if (!checkOptionsFit(*options, state.seen, error)) return false;
    switch (options->command) {
        case Command::Convert:
            return checkConvertFiles(options, error);
        case Command::Preview:
            return checkPreviewFiles(*options, error);
        case Command::Tiles:
            return checkTilesFiles(*options, error);
        // Info has no output to check, and checkOptionsFit has already made sure that it has a
        // file.
        default:
            return true;
    }
}
