/*
 * Reads a PDF held in memory by plain text search and keeps going past many faults, noting them
 * for the test to inspect. The cross-reference table leads to the objects, whose bodies are cut
 * out as text; stream data are cut in a second pass, and the page tree is walked last. That order
 * matters, because a stream's length may stand in a later object and a page view copies its
 * streams. The lookups all rest on one scanner that finds where a value ends. Objects are fetched
 * with the map's operator[], so a reference to a missing object yields an empty one instead of a
 * failure.
 */
#include "tests/cli/PdfParse.h"

#include <stdlib.h>
#include <string.h>

namespace {

// strchr also finds the terminating zero of its list, so a zero byte counts as a delimiter here,
// and as white space in skipSpace.
bool isDelimiter(char c)
{
    return strchr(" \t\r\n/<>[]()%", c) != nullptr;
}

// Returns text.size() when nothing but white space is left, so callers compare the result with the
// size before they index.
size_t skipSpace(const std::string& text, size_t at)
{
    while (at < text.size() && strchr(" \t\r\n", text[at])) at++;
    return at;
}

// The end of the value that starts at `at` (nested << >> and [ ] counted).
size_t valueEnd(const std::string& text, size_t at)
{
    if (at >= text.size()) return at;
    if (text.compare(at, 2, "<<") == 0 || text[at] == '[') {
        // Dictionaries and arrays share one depth counter. "<< /A [1 2] >>" goes 1, 2, 1, 0 and
        // ends just past the last ">>". The double marks advance by two characters, so that "<<"
        // is not counted twice.
        int depth = 0;
        for (size_t i = at; i < text.size();) {
            bool open = text.compare(i, 2, "<<") == 0 || text[i] == '[';
            bool close = text.compare(i, 2, ">>") == 0 || text[i] == ']';
            i += (open || close) && text[i] != '[' && text[i] != ']' ? 2 : 1;
            depth += open ? 1 : close ? -1 : 0;
            if (close && depth == 0) return i;
        }
        return text.size();
    }
    // A backslash skips the character after it, so "\)" does not end the string. The closing
    // parenthesis belongs to the value.
    if (text[at] == '(') {
        for (size_t i = at + 1; i < text.size(); i++) {
            if (text[i] == '\\')
                i++;
            else if (text[i] == ')')
                return i + 1;
        }
        return text.size();
    }
    // "<<" was taken above, so a single "<" here opens a hex string.
    if (text[at] == '<') return text.find('>', at) + 1;
    // Starts one further on, because the "/" of a name is itself a delimiter and would end the
    // value at once.
    size_t end = at + 1;
    while (end < text.size() && !isDelimiter(text[end])) end++;
    if (text[at] == '/') return end;
    // A reference: "N G R".
    size_t second = skipSpace(text, end);
    // Looks ahead for a second number and an R. "12 0 R" is taken whole, while in "612 792" no R
    // follows, so the value ends after 612.
    size_t secondEnd = second;
    while (secondEnd < text.size() && isdigit(static_cast<unsigned char>(text[secondEnd]))) secondEnd++;
    size_t r = skipSpace(text, secondEnd);
    if (secondEnd > second && r < text.size() && text[r] == 'R') return r + 1;
    return end;
}

// Both ends are clamped to the file, so an offset from a damaged table gives a short or empty
// string, which then fails the caller's comparison.
std::string text(const Bytes& file, size_t from, size_t to)
{
    return std::string(file.begin() + std::min(from, file.size()), file.begin() + std::min(to, file.size()));
}

// strtoul stops at the first space, so "12 0 R" gives 12. An empty string gives 0, a number
// parsePdf never reads an object for.
uint32_t referenced(const std::string& reference)
{
    return uint32_t(strtoul(reference.c_str(), nullptr, 10));
}

// The object at `offset`, which must start "number 0 obj".
bool readObject(const Bytes& file, uint32_t number, size_t offset, ParsedPdf* pdf,
                std::vector<size_t>* lengthsAt)
{
    std::string head = std::to_string(number) + " 0 obj";
    if (text(file, offset, offset + head.size()) != head) {
        pdf->problems.push_back("object " + std::to_string(number) + " is not at its cross-reference offset");
        return false;
    }
    // Positions from here on are relative to the end of "N 0 obj"; the stream position below adds
    // that back to get a file offset. It points just past the word "stream", before its line end.
    std::string rest = text(file, offset + head.size(), file.size());
    size_t start = skipSpace(rest, 0);
    size_t end = valueEnd(rest, start);
    PdfObject object;
    object.dictionary = rest.substr(start, end - start);
    size_t after = skipSpace(rest, end);
    object.hasStream = rest.compare(after, 6, "stream") == 0;
    if (object.hasStream) lengthsAt->push_back(offset + head.size() + after + 6);
    pdf->objects[number] = object;
    return true;
}

void readStreams(const Bytes& file, ParsedPdf* pdf, const std::vector<size_t>& starts)
{
    // Starts and objects are paired by order alone. parsePdf reads objects by ascending number and
    // the map iterates the same way, so the nth object with a stream owns the nth start.
    size_t next = 0;
    for (auto& entry : pdf->objects) {
        PdfObject& object = entry.second;
        if (!object.hasStream) continue;
        size_t at = starts[next++];
        at += file[at] == '\r' ? 2 : 1;  // stream's end of line
        std::string length = pdfValue(object.dictionary, "Length");
        // An indirect length is an object whose whole body is the number. Should the lookup insert
        // a missing object, the map's iterators stay valid, and the new entry has no stream to
        // upset the pairing.
        if (length.find('R') != std::string::npos) length = pdf->objects[referenced(length)].dictionary;
        size_t size = size_t(strtoull(length.c_str(), nullptr, 10));
        object.stream.assign(file.begin() + std::min(at, file.size()),
                             file.begin() + std::min(at + size, file.size()));
        // The ten bytes after the data must be a newline and "endstream", so a length that is off
        // by even one is noticed.
        if (text(file, at + size, at + size + 10) != "\nendstream") {
            pdf->problems.push_back("object " + std::to_string(entry.first) +
                                    ": no endstream after /Length bytes");
        }
    }
}

void findPages(ParsedPdf* pdf)
{
    std::string root = pdfValue(pdf->trailer, "Root");
    std::string pages = pdfValue(pdf->objects[referenced(root)].dictionary, "Pages");
    std::string kids = pdfValue(pdf->objects[referenced(pages)].dictionary, "Kids");
    // Begins at 1 to step over the "[". Each entry of the array is taken as a page itself, not as
    // a further node of the tree.
    for (size_t at = 1; at < kids.size();) {
        at = skipSpace(kids, at);
        if (at >= kids.size() || kids[at] == ']') break;
        size_t end = valueEnd(kids, at);
        PdfPageView view;
        view.page = pdf->objects[referenced(kids.substr(at, end - at))].dictionary;
        std::string xobjects = pdfValue(pdfValue(view.page, "Resources"), "XObject");
        view.image = pdf->objects[referenced(pdfValue(xobjects, "Im0"))];
        const Bytes& content = pdf->objects[referenced(pdfValue(view.page, "Contents"))].stream;
        view.content.assign(content.begin(), content.end());
        pdf->pages.push_back(view);
        at = end;
    }
    // Compared as text, so a missing /Count, which reads as "", is also reported.
    if (std::to_string(pdf->pages.size()) != pdfValue(pdf->objects[referenced(pages)].dictionary, "Count")) {
        pdf->problems.push_back("/Count is not the number of /Kids");
    }
}

}  // namespace

std::string pdfValue(const std::string& dictionary, const std::string& key)
{
    std::string name = "/" + key;
    // A hit is passed over when the name goes on: "/Decode" must not match "/DecodeParms". The
    // search runs through nested dictionaries too, and the first full match wins at whatever
    // depth.
    for (size_t at = dictionary.find(name); at != std::string::npos; at = dictionary.find(name, at + 1)) {
        size_t end = at + name.size();
        if (end < dictionary.size() && !isDelimiter(dictionary[end])) continue;
        size_t start = skipSpace(dictionary, end);
        return dictionary.substr(start, valueEnd(dictionary, start) - start);
    }
    return std::string();
}

// Where strtod finds no number it leaves end at the start, and the loop steps one character on.
// Brackets and operators are skipped that way: "[0 0 612 792]" gives four numbers.
std::vector<double> pdfNumbers(const std::string& text)
{
    std::vector<double> numbers;
    const char* at = text.c_str();
    while (*at) {
        char* end = nullptr;
        double value = strtod(at, &end);
        if (end != at) {
            numbers.push_back(value);
            at = end;
        } else {
            at++;
        }
    }
    return numbers;
}

ParsedPdf parsePdf(const Bytes& file)
{
    ParsedPdf pdf;
    std::string whole(file.begin(), file.end());
    // Searches from the back, so the last startxref in the file counts.
    size_t startxref = whole.rfind("startxref");
    if (whole.compare(0, 5, "%PDF-") != 0 || startxref == std::string::npos) {
        pdf.problems.push_back("no PDF header or no startxref");
        return pdf;
    }
    size_t table = size_t(strtoull(whole.c_str() + startxref + 9, nullptr, 10));
    if (whole.compare(table, 5, "xref\n") != 0) {
        pdf.problems.push_back("startxref does not point at the table");
        return pdf;
    }
    char* at = nullptr;
    // The first number of the "0 N" line is read only to get past it. The second counts the
    // entries, number 0 included, and the + 1 below steps over the newline to the first entry.
    strtoul(whole.c_str() + table + 5, &at, 10);
    unsigned long count = strtoul(at, &at, 10);
    size_t entries = size_t(at - whole.c_str()) + 1;
    std::vector<size_t> streamStarts;
    // Entry 0 is the head of the free list and has no object, so reading starts at 1.
    for (unsigned long n = 1; n < count; n++) {
        // Each entry is exactly 20 bytes: 10 digits, space, 5 digits, space, n or f, space, newline.
        std::string entry = whole.substr(entries + 20 * n, 20);
        if (entry.size() != 20 || entry[17] != 'n' || entry.substr(18) != " \n") {
            pdf.problems.push_back("cross-reference entry " + std::to_string(n) + " is malformed");
            return pdf;
        }
        // The result is not needed: a wrong offset is already in problems, and the remaining
        // objects are still read.
        readObject(file, uint32_t(n), size_t(strtoull(entry.c_str(), nullptr, 10)), &pdf, &streamStarts);
    }
    size_t trailer = whole.find("trailer", entries + 20 * count);
    if (trailer == std::string::npos) {
        pdf.problems.push_back("no trailer after the table");
        return pdf;
    }
    size_t dictionary = skipSpace(whole, trailer + 7);
    pdf.trailer = whole.substr(dictionary, valueEnd(whole, dictionary) - dictionary);
    if (pdfValue(pdf.trailer, "Size") != std::to_string(count))
        pdf.problems.push_back("/Size is not the table's");
    // Runs after the whole table is read, since a length may refer to an object with a higher
    // number. findPages comes last because it copies the stream data into the views.
    readStreams(file, &pdf, streamStarts);
    findPages(&pdf);
    return pdf;
}
