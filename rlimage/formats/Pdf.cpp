#include "rlimage/formats/Pdf.h"

#include <math.h>

#include <algorithm>

#include "rlimage/RowIo.h"
#include "rlimage/files/Files.h"

namespace rlimage {

namespace {

// Objects written before the pages; their numbers are fixed.
const uint32_t CATALOG_OBJECT = 1;
const uint32_t PAGES_OBJECT = 2;
const uint32_t INFO_OBJECT = 3;
const uint32_t OBJECTS_PER_PAGE = 4;
// A cross-reference entry holds ten digits of offset.
const uint64_t OFFSET_LIMIT = 10000000000ull;

// The image matrix {a b c d e f} of each TIFF orientation, for an image shown
// w by h units. Image space has row 0 at the top (v = 1) and column 0 at the
// left (u = 0); each matrix takes those to where the orientation shows them.
void orientationMatrix(int orientation, double w, double h, double* m)
{
    const double table[8][6] = {
        {w, 0, 0, h, 0, 0},    // 1: row 0 at the top, column 0 at the left
        {-w, 0, 0, h, w, 0},   // 2: mirrored left to right
        {-w, 0, 0, -h, w, h},  // 3: turned half round
        {w, 0, 0, -h, 0, h},   // 4: mirrored top to bottom
        {0, -h, -w, 0, w, h},  // 5: row 0 at the left, column 0 at the top
        {0, -h, w, 0, 0, h},   // 6: row 0 at the right, column 0 at the top
        {0, h, w, 0, 0, 0},    // 7: row 0 at the right, column 0 at the bottom
        {0, h, -w, 0, w, 0},   // 8: row 0 at the left, column 0 at the bottom
    };
    std::copy(table[orientation - 1], table[orientation - 1] + 6, m);
}

std::string decimal(uint64_t value, int digits)
{
    char text[32];
    snprintf(text, sizeof text, "%0*llu", digits, static_cast<unsigned long long>(value));
    return text;
}

// The next code point of UTF-8 text, U+FFFD for a malformed sequence.
char32_t nextCodePoint(const std::string& text, size_t* i)
{
    unsigned char lead = static_cast<unsigned char>(text[(*i)++]);
    if (lead < 0x80) return lead;
    int extra = lead >= 0xF0 && lead < 0xF5 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC2 && lead < 0xE0 ? 1 : -1;
    if (extra < 0 || lead >= 0xF5) return 0xFFFD;
    char32_t c = lead & (0x3F >> extra);
    for (int k = 0; k < extra; k++) {
        if (*i >= text.size() || (static_cast<unsigned char>(text[*i]) & 0xC0) != 0x80) return 0xFFFD;
        c = (c << 6) | (static_cast<unsigned char>(text[(*i)++]) & 0x3F);
    }
    bool overlong = (extra == 2 && c < 0x800) || (extra == 3 && c < 0x10000);
    bool invalid = overlong || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF);
    return invalid ? 0xFFFD : c;
}

void appendUnit(std::string* hex, uint32_t unit)
{
    char text[8];
    snprintf(text, sizeof text, "%04X", unsigned(unit));
    *hex += text;
}

}  // namespace

bool pdfPageGeometry(const PdfPage& page, PdfGeometry* g)
{
    if (page.width <= 0 || page.height <= 0 || !(page.dpiX > 0) || !(page.dpiY > 0)) return false;
    if (page.orientation < 1 || page.orientation > 8) return false;
    double across = page.width * 72.0 / page.dpiX;
    double down = page.height * 72.0 / page.dpiY;
    bool turned = page.orientation >= 5;
    double shownWidth = turned ? down : across;
    double shownHeight = turned ? across : down;
    double largest = std::max(shownWidth, shownHeight);
    // The tolerance keeps a page of exactly 200 inches at unit 1.
    g->userUnit = uint32_t(std::max(1.0, ceil(largest / PDF_PAGE_MAX_UNITS - 1e-9)));
    g->imageWidth = shownWidth / g->userUnit;
    g->imageHeight = shownHeight / g->userUnit;
    g->pageWidth = std::max(g->imageWidth, double(PDF_PAGE_MIN_UNITS));
    g->pageHeight = std::max(g->imageHeight, double(PDF_PAGE_MIN_UNITS));
    orientationMatrix(page.orientation, g->imageWidth, g->imageHeight, g->matrix);
    g->matrix[5] += g->pageHeight - g->imageHeight;  // the top left corner
    return true;
}

std::string pdfNumber(double value)
{
    std::string number = decimalText(value);
    return number == "-0" ? "0" : number;
}

std::string pdfHexText(const std::string& utf8)
{
    std::string hex = "<FEFF";
    for (size_t i = 0; i < utf8.size();) {
        char32_t c = nextCodePoint(utf8, &i);
        if (c < 0x10000) {
            appendUnit(&hex, uint32_t(c));
        } else {
            appendUnit(&hex, uint32_t(0xD800 + ((c - 0x10000) >> 10)));
            appendUnit(&hex, uint32_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        }
    }
    return hex + ">";
}

std::string pdfDate(int64_t seconds)
{
    // Days to a civil date (proleptic Gregorian), so no time_t width matters.
    int64_t days = seconds / 86400, rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days--;
    }
    days += 719468;
    int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    int64_t dayOfEra = days - era * 146097;
    int64_t yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    int64_t dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    int64_t mp = (5 * dayOfYear + 2) / 153;
    int64_t day = dayOfYear - (153 * mp + 2) / 5 + 1;
    int64_t month = mp < 10 ? mp + 3 : mp - 9;
    int64_t year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    char text[64];
    snprintf(text, sizeof text, "D:%04lld%02lld%02lld%02lld%02lld%02lldZ", static_cast<long long>(year),
             static_cast<long long>(month), static_cast<long long>(day), static_cast<long long>(rest / 3600),
             static_cast<long long>(rest / 60 % 60), static_cast<long long>(rest % 60));
    return text;
}

bool PdfWriter::begin(FILE* file, const PdfInfo& info)
{
    file_ = file;
    objectOffsets_.assign(INFO_OBJECT - 1, 0);  // the catalog and the page tree come at the end
    // The second line's bytes above 127 tell transfer programs the file is binary.
    if (!put("%PDF-1.4\n%\xE2\xE3\xCF\xD3\n")) return false;
    startObject();
    std::string dictionary =
        "<< /Producer " + pdfHexText(info.producer) + " /CreationDate (" + pdfDate(info.creationTime) + ")";
    if (!info.title.empty()) dictionary += " /Title " + pdfHexText(info.title);
    return put(dictionary + " >>\nendobj\n");
}

bool PdfWriter::beginPage(const PdfPage& page)
{
    if (inPage_) return fail("a page was begun inside another");
    if (!pdfPageGeometry(page, &geometry_)) return fail("an image of no pixels or no resolution");
    needsUserUnit_ = needsUserUnit_ || geometry_.userUnit > 1;
    imageObject_ = startObject();
    std::string w = std::to_string(page.width), h = std::to_string(page.height);
    std::string filter = page.jbig2 ? std::string(" /Filter /JBIG2Decode")
                                    : " /Filter /CCITTFaxDecode /DecodeParms << /K -1 /Columns " + w + " /Rows " + h +
                                          " /BlackIs1 " + (page.blackIs1 ? "true" : "false") + " >>";
    std::string dictionary = "<< /Type /XObject /Subtype /Image /Width " + w + " /Height " + h +
                             " /ColorSpace /DeviceGray /BitsPerComponent 1" + filter + " /Length " +
                             std::to_string(imageObject_ + 1) + " 0 R >>\nstream\n";
    if (!put(dictionary)) return false;
    streamStart_ = offset_;
    inPage_ = true;
    return true;
}

bool PdfWriter::writeImageData(const uint8_t* data, size_t size)
{
    if (!inPage_) return fail("image data outside a page");
    return putBytes(data, size);
}

bool PdfWriter::endPage()
{
    if (!inPage_) return fail("a page ended that was not begun");
    inPage_ = false;
    uint64_t length = offset_ - streamStart_;
    if (!put("\nendstream\nendobj\n")) return false;
    startObject();
    if (!put(std::to_string(length) + "\nendobj\n")) return false;

    const PdfGeometry& g = geometry_;
    std::string content = "q";
    for (double entry : g.matrix) content += " " + pdfNumber(entry);
    content += " cm /Im0 Do Q";
    uint32_t contents = startObject();
    if (!put("<< /Length " + std::to_string(content.size()) + " >>\nstream\n" + content +
             "\nendstream\nendobj\n")) {
        return false;
    }
    pageObjects_.push_back(startObject());
    std::string unit = g.userUnit > 1 ? " /UserUnit " + std::to_string(g.userUnit) : std::string();
    return put("<< /Type /Page /Parent " + std::to_string(PAGES_OBJECT) + " 0 R /MediaBox [0 0 " +
               pdfNumber(g.pageWidth) + " " + pdfNumber(g.pageHeight) + "]" + unit +
               " /Resources << /XObject << /Im0 " + std::to_string(imageObject_) + " 0 R >> >> /Contents " +
               std::to_string(contents) + " 0 R >>\nendobj\n");
}

bool PdfWriter::finish()
{
    if (inPage_) return fail("the document ended inside a page");
    if (pageObjects_.empty()) return fail("a document of no pages");
    objectOffsets_[PAGES_OBJECT - 1] = offset_;
    std::string kids;
    for (uint32_t page : pageObjects_) kids += (kids.empty() ? "" : " ") + std::to_string(page) + " 0 R";
    if (!put(std::to_string(PAGES_OBJECT) + " 0 obj\n<< /Type /Pages /Kids [" + kids + "] /Count " +
             std::to_string(pageObjects_.size()) + " >>\nendobj\n")) {
        return false;
    }
    objectOffsets_[CATALOG_OBJECT - 1] = offset_;
    // /UserUnit came with PDF 1.6; the catalog's /Version raises the header's.
    std::string version = needsUserUnit_ ? " /Version /1.6" : "";
    if (!put(std::to_string(CATALOG_OBJECT) + " 0 obj\n<< /Type /Catalog /Pages " +
             std::to_string(PAGES_OBJECT) + " 0 R" + version + " >>\nendobj\n")) {
        return false;
    }
    uint64_t table = offset_;
    size_t objects = objectOffsets_.size() + 1;
    if (!put("xref\n0 " + std::to_string(objects) + "\n0000000000 65535 f \n")) return false;
    for (uint64_t at : objectOffsets_) {
        if (!put(decimal(at, 10) + " 00000 n \n")) return false;
    }
    return put("trailer\n<< /Size " + std::to_string(objects) + " /Root " + std::to_string(CATALOG_OBJECT) +
               " 0 R /Info " + std::to_string(INFO_OBJECT) + " 0 R >>\nstartxref\n" + std::to_string(table) +
               "\n%%EOF\n");
}

bool PdfWriter::put(const std::string& text)
{
    return putBytes(text.data(), text.size());
}

bool PdfWriter::putBytes(const void* data, size_t size)
{
    if (!error_.empty()) return false;
    if (offset_ + size >= OFFSET_LIMIT) return fail("the PDF would pass 10 GB, more than its table can hold");
    if (size != 0 && fwrite(data, 1, size, file_) != size) return fail("write failed: " + systemError());
    offset_ += size;
    return true;
}

// Numbers the next object, notes where it starts, and writes "N 0 obj".
uint32_t PdfWriter::startObject()
{
    objectOffsets_.push_back(offset_);
    uint32_t number = uint32_t(objectOffsets_.size());
    put(std::to_string(number) + " 0 obj\n");
    return number;
}

bool PdfWriter::fail(const std::string& message)
{
    if (error_.empty()) error_ = message;
    return false;
}

}  // namespace rlimage
