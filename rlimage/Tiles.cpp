#include "rlimage/Tiles.h"

#include <errno.h>
#include <stdio.h>
#include <string.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "rlimage/Images.h"
#include "rlimage/files/Files.h"
#include "rlimage/files/Layout.h"
#include "rlimage/files/Output.h"
#include "rlimage/files/PageNames.h"
#include "rlimage/formats/Png.h"
#include "rlimage/raster/AreaAverage.h"
#include "rlimage/raster/Pyramid.h"
#include "rlimage/raster/TileWorkers.h"

namespace rlimage {

namespace fs = std::filesystem;

namespace {

const char* const VIEWER_FOLDER = "openseadragon";

std::string htmlEscape(const std::string& text)
{
    std::string out;
    for (char c : text) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '"':
                out += "&quot;";
                break;
            case '\'':
                out += "&#39;";
                break;
            default:
                out += c;
        }
    }
    return out;
}

// A relative URL's path segment: every byte but the unreserved ones percent-encoded.
std::string urlEscape(const std::string& text)
{
    std::string out;
    for (unsigned char c : text) {
        bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
                     c == '_' || c == '.' || c == '~';
        char hex[4];
        snprintf(hex, sizeof hex, "%%%02X", c);
        out += plain ? std::string(1, char(c)) : std::string(hex);
    }
    return out;
}

std::string tileFolderName(const std::string& stem)
{
    return stem + "_files";
}

// The largest level that is one tile, for index.html's pictures.
int oneTileLevel(int32_t width, int32_t height)
{
    const int top = pyramidLevels(width, height) - 1;
    int level = top;
    while (level > 0 &&
           (tileCount(levelSide(width, top - level)) > 1 || tileCount(levelSide(height, top - level)) > 1))
        level--;
    return level;
}

// A small file written as conversions write theirs, and put under its name
// by place(): the data are all written before anything is placed.
class PendingText {
public:
    bool write(const std::string& path, const std::string& text, std::string* error)
    {
        if (!target_.examine(path, stdout, error) || !target_.open(true, error)) return false;
        FILE* file = openFile(target_.writePath(), "wb");
        if (!file) {
            *error = "cannot create: " + systemError();
            return false;
        }
        bool written = fwrite(text.data(), 1, text.size(), file) == text.size();
        int why = errno;
        if (fclose(file) != 0 && written) {
            written = false;
            why = errno;
        }
        if (!written) *error = "write failed: " + systemErrorOf(why);
        return written;
    }
    bool place(std::string* error) { return target_.complete(error); }

private:
    OutputTarget target_;
};

// A folder made when missing (one level), removed again unless kept, so a
// failure leaves no empty folder behind that was not there.
class NewFolder {
public:
    ~NewFolder()
    {
        std::error_code ignored;
        if (made_ && !kept_) fs::remove(fs::u8path(path_), ignored);  // only while empty
    }
    bool make(const std::string& path, std::string* error)
    {
        path_ = path;
        made_ = !isDirectory(path);
        if (makeFolder(path, error)) return true;
        made_ = false;
        return false;
    }
    void keep() { kept_ = true; }

private:
    std::string path_;
    bool made_ = false;
    bool kept_ = false;
};

// Tiles as PNG files under one folder: 1-bit for the full size, else 8-bit grey;
// from several threads at once (each tile its own writer).
class FileSink : public TileSink {
public:
    explicit FileSink(const std::string& folder) : folder_(folder) {}

    bool tile(int level, int32_t col, int32_t row, bool bilevel, int32_t width, int32_t height,
              const uint8_t* pixels, size_t stride, std::string* error) override
    {
        const std::string path = joinPath(
            folder_, std::to_string(level) + "/" + std::to_string(col) + "_" + std::to_string(row) + ".png");
        bool written = bilevel ? writeBilevel(path, width, height, pixels, stride, error)
                               : writeGrey(path, width, height, pixels, stride, error);
        if (!written) *error = path + ": " + *error;
        return written;
    }

private:
    static bool writeBilevel(const std::string& path, int32_t width, int32_t height, const uint8_t* pixels,
                             size_t stride, std::string* error)
    {
        std::unique_ptr<RowWriter> writer = makePngWriter(true);
        ImageInfo info;
        info.width = width;
        info.height = height;
        bool ok = writer->begin(path, info);
        for (int32_t y = 0; ok && y < height; y++) ok = writer->writeRow(pixels + size_t(y) * stride);
        ok = ok && writer->finish();
        if (!ok) *error = writer->error();
        return ok;
    }

    static bool writeGrey(const std::string& path, int32_t width, int32_t height, const uint8_t* pixels,
                          size_t stride, std::string* error)
    {
        std::unique_ptr<GreyWriter> writer = makeGreyPngWriter(true);
        bool ok = writer->begin(path, width, height, 0, 0);
        for (int32_t y = 0; ok && y < height; y++) ok = writer->writeRow(pixels + size_t(y) * stride);
        ok = ok && writer->finish();
        if (!ok) *error = writer->error();
        return ok;
    }

    std::string folder_;
};

bool makeLevelFolders(const fs::path& folder, int levels, std::string* error)
{
    std::error_code code;
    for (int level = 0; level < levels; level++) {
        if (!fs::create_directory(folder / std::to_string(level), code)) {
            *error = "cannot create a level folder in " + folder.u8string() + ": " + code.message();
            return false;
        }
    }
    return true;
}

// The page's rows into a pyramid of width x height (its pixels made square).
// False with *error set; *readFailed tells the input's failures from the tiles'.
bool buildTiles(RowReader& reader, const std::string& folder, int32_t width, int32_t height, int threads,
                std::string* error, bool* readFailed)
{
    const ImageInfo& info = reader.info();
    FileSink files(folder);
    TileWorkers workers(files, threads);
    Pyramid pyramid(width, height, info.width, info.height, workers);
    std::vector<uint8_t> row(rowBytesOf(info.width) + 1);
    for (int32_t y = 0; y < info.height; y++) {
        *readFailed = !reader.readRow(row.data());
        if (*readFailed) {
            *error = reader.error();
            return false;
        }
        if (!pyramid.addRow(row.data())) {
            *error = pyramid.error();
            return false;
        }
    }
    return workers.finish(error);
}

// The viewer's files as installed.
fs::path viewerSource()
{
    return fs::u8path(viewerFilesDirectory());
}

bool viewerInstalled(std::string* error)
{
    std::error_code code;
    if (fs::is_regular_file(viewerSource() / "openseadragon.min.js", code)) return true;
    *error = "the viewer's files are not installed (looked in " + viewerSource().u8string() + ")";
    return false;
}

bool sameBytes(const fs::path& a, const fs::path& b)
{
    std::error_code codeA, codeB;
    if (!fs::is_regular_file(b, codeB) || fs::file_size(a, codeA) != fs::file_size(b, codeB) || codeA ||
        codeB)
        return false;
    FILE* one = openFile(a.u8string(), "rb");
    FILE* two = openFile(b.u8string(), "rb");
    bool same = one && two;
    char x[1 << 14], y[1 << 14];
    while (same) {
        size_t got = fread(x, 1, sizeof x, one);
        same = fread(y, 1, sizeof y, two) == got && memcmp(x, y, got) == 0;
        if (got < sizeof x) break;
    }
    same = same && !ferror(one) && !ferror(two);
    if (one) fclose(one);
    if (two) fclose(two);
    return same;
}

// True when `folder` holds every installed file of the viewer as it is
// installed: a copy cut short by a full disk, or an older viewer, is not.
bool viewerPresent(const fs::path& folder)
{
    std::error_code code;
    const fs::path from = viewerSource();
    for (fs::recursive_directory_iterator it(from, code), end; !code && it != end; it.increment(code)) {
        if (it->is_regular_file(code) &&
            !sameBytes(it->path(), folder / fs::relative(it->path(), from, code)))
            return false;
    }
    return !code;
}

// One file copied; a failure in the system's own words.
bool copyFile(const fs::path& from, const fs::path& to, std::string* error)
{
    FILE* in = openFile(from.u8string(), "rb");
    if (!in) {
        *error = "cannot read " + from.u8string() + ": " + systemError();
        return false;
    }
    FILE* out = openFile(to.u8string(), "wb");
    int why = errno;
    bool written = out != nullptr;
    char buffer[1 << 16];
    size_t got = 0;
    while (written && (got = fread(buffer, 1, sizeof buffer, in)) > 0) {
        written = fwrite(buffer, 1, got, out) == got;
        why = errno;
    }
    const bool readFailed = written && ferror(in);
    if (readFailed) why = errno;
    if (out && fclose(out) != 0 && written) {
        written = false;
        why = errno;
    }
    fclose(in);
    if (written && !readFailed) return true;
    *error = (readFailed ? "cannot read " + from.u8string() + ": " : std::string()) + systemErrorOf(why);
    return false;
}

// The installed viewer's files into `folder` (empty), which becomes
// dir/openseadragon: failures name the file as it would be there.
bool copyViewer(const fs::path& folder, std::string* error)
{
    std::error_code code;
    const fs::path from = viewerSource();
    for (fs::recursive_directory_iterator it(from, code), end; !code && it != end; it.increment(code)) {
        const fs::path relative = fs::relative(it->path(), from, code);
        if (code) break;
        if (it->is_directory(code)) {
            if (!fs::create_directory(folder / relative, code)) break;
        } else if (!copyFile(it->path(), folder / relative, error)) {
            *error = "cannot copy the viewer's files: " + (fs::path(VIEWER_FOLDER) / relative).u8string() +
                     ": " + *error;
            return false;
        }
    }
    if (code) *error = "cannot copy the viewer's files: " + code.message();
    return !code;
}

std::string pageNote(const PagedInput& input, int32_t page)
{
    return input.first.pages > 1 ? "page " + std::to_string(page + 1) + ": " : std::string();
}

// One page's pyramid, viewer page and viewer in `dir`.
bool tilePage(const LoadedFilter& filter, const TilesJob& job, const PagedInput& input, int32_t page,
              const std::string& dir, Problem* problem)
{
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    const std::string note = pageNote(input, page);
    std::unique_ptr<RowReader> reader =
        openDescribed(filter, input.path, input.first, page, job.threshold, &error, &status);
    if (!reader) return fail(problem, status, job.in, note + error);
    const ImageInfo info = reader->info();
    if (info.width == 0 || info.height == 0)
        return fail(problem, RLIMAGE_BAD_REQUEST, job.in, note + "the image is empty: nothing to tile");
    const SquarePixels square = squarePixels(info.width, info.height, info.dpiX, info.dpiY);
    if (square.width > IMAGE_WIDTH_MAX || square.height > INT32_MAX) {
        return fail(problem, RLIMAGE_TOO_LARGE, job.in,
                    note + "with its pixels made square at " + decimalText(square.dpi) + " dpi the page is " +
                        std::to_string(square.width) + " x " + std::to_string(square.height) +
                        " pixels, more than a pyramid takes (" + std::to_string(int(IMAGE_WIDTH_MAX)) +
                        " wide)");
    }
    const int32_t width = int32_t(square.width), height = int32_t(square.height);
    const std::string name = job.name.empty() ? stemOf(job.in) : job.name;
    const std::string tiles = joinPath(dir, tileFolderName(name));
    const std::string dzi = joinPath(dir, name + ".dzi"), html = joinPath(dir, name + ".html");

    // Declared first, so gone last: what is built inside it goes before it.
    NewFolder folder;
    if (!folder.make(dir, &error)) return fail(problem, RLIMAGE_OUTPUT_FAILED, dir, error);
    TempFolder built;
    if (!built.create(joinPath(dir, "." + tileFolderName(name) + ".tmp"), &error) ||
        !makeLevelFolders(fs::u8path(built.path()), pyramidLevels(width, height), &error)) {
        return fail(problem, RLIMAGE_OUTPUT_FAILED, dir, error);
    }
    bool readFailed = false;
    if (!buildTiles(*reader, built.path(), width, height, job.threads, &error, &readFailed)) {
        return readFailed ? fail(problem, reader->status(), job.in, note + error)
                          : fail(problem, RLIMAGE_OUTPUT_FAILED, dir, error);
    }
    reader.reset();

    const fs::path viewerTarget = fs::u8path(dir) / VIEWER_FOLDER;
    TempFolder viewer;
    const bool copyingViewer = !viewerPresent(viewerTarget);
    if (copyingViewer &&
        (!viewer.createIn(dir, VIEWER_FOLDER, &error) || !copyViewer(fs::u8path(viewer.path()), &error))) {
        return fail(problem, RLIMAGE_OUTPUT_FAILED, dir, error);
    }
    PendingText description, viewerHtml;
    if (!description.write(dzi, dziText(width, height), &error))
        return fail(problem, RLIMAGE_OUTPUT_FAILED, dzi, error);
    if (!viewerHtml.write(html, viewerPage(name, width, height), &error))
        return fail(problem, RLIMAGE_OUTPUT_FAILED, html, error);

    if ((copyingViewer && !viewer.place(viewerTarget.u8string(), &error)) || !built.place(tiles, &error))
        return fail(problem, RLIMAGE_OUTPUT_FAILED, dir, error);
    if (!description.place(&error)) return fail(problem, RLIMAGE_OUTPUT_FAILED, dzi, error);
    if (!viewerHtml.place(&error)) return fail(problem, RLIMAGE_OUTPUT_FAILED, html, error);
    folder.keep();
    if (job.made) {
        job.made(Made{job.in, html, name, page, input.first.pages, width, height, info.width, info.height,
                      info.dpiX, info.dpiY, square.dpi});
    }
    return true;
}

}  // namespace

bool prepareTilesFolder(const std::string& dir, std::string* error)
{
    return viewerInstalled(error) && makeFolder(dir, error);  // one level, as mkdir without -p
}

bool makeTiles(const LoadedFilter& filter, Reporter& reporter, const TilesJob& job, Problem* problem)
{
    std::string error;
    if (!viewerInstalled(&error)) return fail(problem, RLIMAGE_OUTPUT_FAILED, job.dir, error);
    const bool perPage = pagePattern(job.dir, &error);
    if (!error.empty()) return fail(problem, RLIMAGE_BAD_REQUEST, job.dir, error);
    PagedInput input;
    if (!readyPages(filter, reporter, job.in, job.page, perPage, "make one pyramid per page with %d in DIR",
                    &input, problem)) {
        return false;
    }
    for (int32_t page : input.pages) {
        if (!tilePage(filter, job, input, page, perPage ? pageFileName(job.dir, page + 1) : job.dir, problem))
            return false;
    }
    return true;
}

bool writeTilesIndex(const std::string& dir, const std::vector<TiledImage>& images, std::string* error)
{
    std::string items;
    for (const TiledImage& image : images) {
        if (image.width == 0) continue;
        const std::string name = image.name.empty() ? stemOf(image.in) : image.name;
        const std::string picture = urlEscape(tileFolderName(name)) + "/" +
                                    std::to_string(oneTileLevel(image.width, image.height)) + "/0_0.png";
        const std::string page = image.pages > 1 ? ", page " + std::to_string(image.page + 1) + " of " +
                                                       std::to_string(image.pages)
                                                 : std::string();
        items += "<a href=\"" + urlEscape(name + ".html") + "\"><img src=\"" + picture +
                 "\" alt=\"\"><span>" + htmlEscape(baseName(image.in)) + page + "<br>" +
                 std::to_string(image.width) + " x " + std::to_string(image.height) + "</span></a>\n";
    }
    const std::string text =
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>Drawings</title>\n"
        "<style>\nbody { font-family: sans-serif; margin: 1em; }\n"
        "a { display: inline-block; width: 280px; margin: 0 1em 1em 0; vertical-align: top; "
        "text-align: center; color: #222; text-decoration: none; }\n"
        "img { display: block; margin: 0 auto 0.3em; max-width: 256px; max-height: 256px; "
        "border: 1px solid #ccc; image-rendering: pixelated; }\n</style>\n</head>\n<body>\n" +
        items + "</body>\n</html>\n";
    PendingText index;
    return index.write(joinPath(dir, "index.html"), text, error) && index.place(error);
}

std::string dziText(int32_t width, int32_t height)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<Image xmlns=\"http://schemas.microsoft.com/deepzoom/2008\" Format=\"png\" Overlap=\"" +
           std::to_string(int(TILE_OVERLAP)) + "\" TileSize=\"" + std::to_string(int(TILE_SIZE)) +
           "\">\n  <Size Width=\"" + std::to_string(width) + "\" Height=\"" + std::to_string(height) +
           "\"/>\n</Image>\n";
}

std::string viewerPage(const std::string& stem, int32_t width, int32_t height)
{
    // The URL goes into a JavaScript string: percent-encoding leaves no quote, backslash or '<' in it.
    const std::string url = urlEscape(tileFolderName(stem)) + "/";
    return "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n<title>" +
           htmlEscape(stem) +
           "</title>\n<style>html, body { margin: 0; height: 100%; background: #fff; }"
           " #viewer { width: 100%; height: 100%; }</style>\n"
           "<script src=\"openseadragon/openseadragon.min.js\"></script>\n</head>\n<body>\n"
           "<div id=\"viewer\"></div>\n<script>\n"
           "// The tile source is written here: a page opened from the file system may not fetch the .dzi.\n"
           "// The canvas drawer, since WebGL refuses tiles from file:// pages; no smoothing, so single\n"
           "// pixels stay sharp when zoomed in.\n"
           "var viewer = OpenSeadragon({\n"
           "    id: \"viewer\",\n"
           "    prefixUrl: \"openseadragon/images/\",\n"
           "    drawer: \"canvas\",\n"
           "    imageSmoothingEnabled: false,\n"
           "    maxZoomPixelRatio: 16,\n"
           "    tileSources: {\n"
           "        Image: {\n"
           "            xmlns: \"http://schemas.microsoft.com/deepzoom/2008\",\n"
           "            Url: \"" +
           url +
           "\",\n"
           "            Format: \"png\",\n"
           "            Overlap: \"" +
           std::to_string(int(TILE_OVERLAP)) +
           "\",\n"
           "            TileSize: \"" +
           std::to_string(int(TILE_SIZE)) +
           "\",\n"
           "            Size: {Width: \"" +
           std::to_string(width) + "\", Height: \"" + std::to_string(height) +
           "\"}\n"
           "        }\n"
           "    }\n"
           "});\n</script>\n</body>\n</html>\n";
}

}  // namespace rlimage
