// UTF-16 <-> UTF-8 for host strings (file names, allocation tags).
#ifndef RLFILTER_REFHOST_UTF16_H
#define RLFILTER_REFHOST_UTF16_H

#include <string>

// Longest host string accepted, in UTF-16 units; also bounds the scan for the
// terminator, so an unterminated string cannot run off.
enum { HOST_STRING_MAX_UNITS = 32767 };

// Converts a terminated UTF-16 string; false for null, unpaired surrogates or
// a string longer than HOST_STRING_MAX_UNITS.
inline bool utf16ToUtf8(const char16_t* text, std::string* out)
{
    out->clear();
    if (!text) return false;
    for (int i = 0; text[i] != 0; i++) {
        if (i >= HOST_STRING_MAX_UNITS) return false;
        char32_t c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF) {
            char32_t low = text[i + 1];
            if (low < 0xDC00 || low > 0xDFFF) return false;
            c = 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00);
            i++;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        if (c < 0x80) {
            out->push_back(char(c));
        } else if (c < 0x800) {
            out->push_back(char(0xC0 | (c >> 6)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else if (c < 0x10000) {
            out->push_back(char(0xE0 | (c >> 12)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        } else {
            out->push_back(char(0xF0 | (c >> 18)));
            out->push_back(char(0x80 | ((c >> 12) & 0x3F)));
            out->push_back(char(0x80 | ((c >> 6) & 0x3F)));
            out->push_back(char(0x80 | (c & 0x3F)));
        }
    }
    return true;
}

// Converts UTF-8 to UTF-16; false for malformed input.
inline bool utf8ToUtf16(const std::string& text, std::u16string* out)
{
    out->clear();
    for (size_t i = 0; i < text.size();) {
        unsigned char b = (unsigned char)text[i];
        int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
        if (extra < 0 || i + size_t(extra) >= text.size() + (extra == 0)) return false;
        char32_t c = extra == 0 ? b : b & (0x3F >> extra);
        for (int k = 1; k <= extra; k++) {
            unsigned char next = (unsigned char)text[i + k];
            if ((next & 0xC0) != 0x80) return false;
            c = (c << 6) | (next & 0x3F);
        }
        static const char32_t least[4] = {0, 0x80, 0x800, 0x10000};
        if (c < least[extra] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
        if (c >= 0x10000) {
            out->push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out->push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        i += size_t(extra) + 1;
    }
    return true;
}

#endif
