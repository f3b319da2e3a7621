// UTF-16 <-> UTF-8 for host strings (file names, allocation tags).
//
// POSIX file names are bytes, not always UTF-8. A byte that does not belong
// to a well-formed UTF-8 sequence travels through UTF-16 as the lone
// surrogate U+DC00 + byte (U+DC80..U+DCFF) and comes back as that byte, so
// every name the system can open survives the round trip unchanged. Well-formed
// UTF-8 never encodes a surrogate, so the escape cannot be confused with text.
#ifndef RLFILTER_REFHOST_UTF16_H
#define RLFILTER_REFHOST_UTF16_H

#include <stddef.h>

#include <string>

// Longest host string accepted, in UTF-16 units; also bounds the scan for the
// terminator, so an unterminated string cannot run off.
enum { HOST_STRING_MAX_UNITS = 32767 };

inline void appendUtf8(char32_t c, std::string* out)
{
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

// Converts a terminated UTF-16 string; lone U+DC80..U+DCFF become their byte.
// False for null, other unpaired surrogates or a string longer than
// HOST_STRING_MAX_UNITS.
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
        } else if (c >= 0xDC80 && c <= 0xDCFF) {
            out->push_back(char(c - 0xDC00));
            continue;
        } else if (c >= 0xDC00 && c <= 0xDFFF) {
            return false;
        }
        appendUtf8(c, out);
    }
    return true;
}

// The well-formed UTF-8 sequence at text[i], false when there is none there
// (*c set, *length its bytes).
inline bool decodeUtf8At(const std::string& text, size_t i, char32_t* c, size_t* length)
{
    unsigned char b = (unsigned char)text[i];
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    if (extra < 0 || text.size() - i <= size_t(extra)) return false;
    char32_t value = extra == 0 ? b : b & (0x3F >> extra);
    for (int k = 1; k <= extra; k++) {
        unsigned char next = (unsigned char)text[i + size_t(k)];
        if ((next & 0xC0) != 0x80) return false;
        value = (value << 6) | (next & 0x3F);
    }
    static const char32_t least[4] = {0, 0x80, 0x800, 0x10000};
    if (value < least[extra] || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return false;
    *c = value;
    *length = size_t(extra) + 1;
    return true;
}

// Converts UTF-8 to UTF-16, escaping bytes that are not UTF-8 (see the top).
// False only for a string holding a NUL, which no host string can carry.
inline bool utf8ToUtf16(const std::string& text, std::u16string* out)
{
    out->clear();
    for (size_t i = 0; i < text.size();) {
        char32_t c = 0;
        size_t length = 1;
        if (text[i] == 0) return false;
        if (!decodeUtf8At(text, i, &c, &length)) c = 0xDC00 + (unsigned char)text[i];
        if (c >= 0x10000) {
            out->push_back(char16_t(0xD800 + ((c - 0x10000) >> 10)));
            out->push_back(char16_t(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            out->push_back(char16_t(c));
        }
        i += length;
    }
    return true;
}

#endif
