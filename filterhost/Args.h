// The command line:
//   filterhost info [--verbose] FILE...
//   filterhost convert [--to TYPE] [--threshold N] [--resolution DPI[xDPI]] [--page N] [--title TEXT] IN OUT
//   filterhost convert [--to pdf|tiff|pbm] [options] IN... OUT     (one document of every page;
//                                             with %d in OUT, any type: a file per page, numbered through)
//   filterhost convert --to TYPE --out-dir DIR [-j N] [--progress|--quiet] [options] FILE...
//   filterhost preview [--size N] [--page N] [--threshold N] [--to png] IN OUT | --out-dir DIR [...] FILE...
//   filterhost tiles [--page N] [--threshold N] IN DIR | --out-dir DIR [...] FILE...
//   filterhost --help | --version       (any command: --filter PATH)
// Options may stand anywhere after the command; "--" ends them; "-" is a file
// (standard input or output).
#ifndef RLFILTER_CLI_ARGS_H
#define RLFILTER_CLI_ARGS_H

#include <stdint.h>

#include <string>
#include <vector>

#include <rlimage.h>

enum class Command { Info, Convert, Preview, Tiles, Help, Version };
enum class Progress { Auto, Always, Never };

struct Options {
    Command command = Command::Help;
    bool verbose = false;
    rlimage_type to = RLIMAGE_TYPE_NONE;  // convert: from --to, else from OUT's name; preview: --to png
    int threshold = -1;              // -1: none given
    uint32_t dpiX = 0, dpiY = 0;     // --resolution; 0: the input's
    int32_t page = 0;                // --page, from 1; 0: none given
    int size = 1024;                 // preview: the longest side at most
    std::string title;               // --title
    bool jbig2 = false;              // --compress jbig2
    bool check = false;              // --check
    std::string outDir;              // set: batch mode
    int jobs = 0;                    // 0: one per core
    Progress progress = Progress::Auto;
    std::string filterPath;  // empty: the default
    std::vector<std::string> files;
};

// False with *error set on a usage error.
bool parseArgs(const std::vector<std::string>& args, Options* options, std::string* error);

extern const char* const USAGE_TEXT;

#endif
