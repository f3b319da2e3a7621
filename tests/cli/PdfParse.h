// Just enough of a PDF reader for the tests: the cross-reference table is
// followed to every object (so a wrong offset fails), each stream's data are
// cut by its /Length (direct or indirect, so a wrong length fails), and the
// pages are found through the page tree. Not a general reader: it takes the
// files filterhost writes, and records anything unexpected in `problems`.
#ifndef RLFILTER_TESTS_PDFPARSE_H
#define RLFILTER_TESTS_PDFPARSE_H

#include <stdint.h>

#include <map>
#include <string>
#include <vector>

#include "tests/cli/CliTest.h"

struct PdfObject {
    std::string dictionary;  // "<< ... >>", or the whole body of an object that is not a dictionary
    Bytes stream;            // the stream's data, when it has one
    bool hasStream = false;
};

struct PdfPageView {
    std::string page;  // the page's dictionary
    PdfObject image;   // the one image it shows
    std::string content;
};

struct ParsedPdf {
    std::map<uint32_t, PdfObject> objects;
    std::string trailer;
    std::vector<PdfPageView> pages;
    std::vector<std::string> problems;  // empty when the file is sound as far as this reads
};

ParsedPdf parsePdf(const Bytes& file);

// The value after /Key in a dictionary's text ("" when absent): a name, a
// number, a reference "N 0 R", a string, an array or a dictionary.
std::string pdfValue(const std::string& dictionary, const std::string& key);
// The numbers of an array such as a /MediaBox or of a content stream's cm.
std::vector<double> pdfNumbers(const std::string& text);

#endif
