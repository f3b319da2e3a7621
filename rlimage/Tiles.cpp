#include "rlimage/Tiles.h"

#include <stdio.h>

#include <filesystem>
#include <memory>
#include <system_error>
#include <vector>

#include "rlimage/files/Files.h"
#include "rlimage/files/Layout.h"
#include "rlimage/Images.h"
#include "rlimage/files/Output.h"
#include "rlimage/formats/Png.h"
#include "rlimage/raster/Pyramid.h"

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

// A small file, placed as conversions place theirs.
bool writeText(const std::string& path, const std::string& text, std::string* error)
{
    OutputTarget target;
    if (!target.examine(path, stdout, error) || !target.open(true, error)) return false;
    FILE* file = openFile(target.writePath(), "wb");
    bool written = file && fwrite(text.data(), 1, text.size(), file) == text.size();
    if (file && fclose(file) != 0) written = false;
    if (!written) {
        *error = "write failed: " + systemError();
        return false;
    }
    return target.complete(error);
}

// Tiles as PNG files under one folder: 1-bit for the full size, else 8-bit grey.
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

bool buildTiles(RowReader& reader, const std::string& folder, std::string* error)
{
    const ImageInfo& info = reader.info();
    FileSink sink(folder);
    Pyramid pyramid(info.width, info.height, sink);
    std::vector<uint8_t> row(rowBytesOf(info.width) + 1);
    for (int32_t y = 0; y < info.height; y++) {
        if (!reader.readRow(row.data())) {
            *error = reader.error();
            return false;
        }
        if (!pyramid.addRow(row.data())) {
            *error = pyramid.error();
            return false;
        }
    }
    return true;
}

}  // namespace

bool prepareTilesFolder(const std::string& dir, std::string* error)
{
    if (!makeFolder(dir, error)) return false;  // one level, as mkdir without -p
    std::error_code code;
    const fs::path target = fs::u8path(dir);
    const fs::path from = fs::u8path(viewerFilesDirectory());
    if (!fs::is_regular_file(from / "openseadragon.min.js", code)) {
        *error = "the viewer's files are not installed (looked in " + from.u8string() + ")";
        return false;
    }
    fs::copy(from, target / VIEWER_FOLDER, fs::copy_options::recursive | fs::copy_options::overwrite_existing,
             code);
    if (code) *error = "cannot copy the viewer's files: " + code.message();
    return !code;
}

bool makeTiles(const LoadedFilter& filter, Reporter& reporter, const TilesJob& job, TiledImage* made,
               Problem* problem)
{
    std::string error;
    rlimage_status status = RLIMAGE_OK;
    TempFile spooled;
    std::unique_ptr<RowReader> reader =
        openInput(filter, reporter, job.in, job.page, job.threshold, &spooled, &error, &status);
    if (!reader) return fail(problem, status, job.in, error);
    const ImageInfo info = reader->info();
    if (info.width == 0 || info.height == 0)
        return fail(problem, RLIMAGE_BAD_REQUEST, job.in, "the image is empty: nothing to tile");

    const std::string stem = stemOf(job.in);
    const fs::path target = fs::u8path(joinPath(job.dir, tileFolderName(stem)));
    const fs::path building = fs::u8path(joinPath(job.dir, "." + tileFolderName(stem) + ".tmp"));
    TempFolder built;
    if (!built.create(building.u8string(), &error) ||
        !makeLevelFolders(building, pyramidLevels(info.width, info.height), &error)) {
        return fail(problem, RLIMAGE_OUTPUT_FAILED, job.dir, error);
    }
    if (!buildTiles(*reader, building.u8string(), &error)) return fail(problem, RLIMAGE_INPUT_DAMAGED, job.in, error);
    reader.reset();
    const std::string dzi = joinPath(job.dir, stem + ".dzi");
    const std::string page = joinPath(job.dir, stem + ".html");
    if (!built.place(target.u8string(), &error)) return fail(problem, RLIMAGE_OUTPUT_FAILED, job.dir, error);
    if (!writeText(dzi, dziText(info.width, info.height), &error)) return fail(problem, RLIMAGE_OUTPUT_FAILED, dzi, error);
    if (!writeText(page, viewerPage(stem, info.width, info.height), &error))
        return fail(problem, RLIMAGE_OUTPUT_FAILED, page, error);
    *made = TiledImage{job.in, info.width, info.height};
    return true;
}

bool writeTilesIndex(const std::string& dir, const std::vector<TiledImage>& images, std::string* error)
{
    std::string items;
    for (const TiledImage& image : images) {
        if (image.width == 0) continue;
        const std::string stem = stemOf(image.in);
        const std::string picture = urlEscape(tileFolderName(stem)) + "/" +
                                    std::to_string(oneTileLevel(image.width, image.height)) + "/0_0.png";
        items += "<a href=\"" + urlEscape(stem + ".html") + "\"><img src=\"" + picture +
                 "\" alt=\"\"><span>" + htmlEscape(baseName(image.in)) + "<br>" +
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
    return writeText(joinPath(dir, "index.html"), text, error);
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
