/*
 * Checks output names for a page number and builds each page's name. pagePattern and pageFileName
 * both rely on directiveEnd, so they agree on what a directive is, and a pattern should pass the
 * first before it goes to the second.
 */
#include "rlimage/files/PageNames.h"

#include <stdio.h>

namespace rlimage {

namespace {

// Where a page-number directive ends (the index of its 'd'), or npos when
// `at` (a '%') starts none.
size_t directiveEnd(const std::string& name, size_t at)
{
    // At most two digits may stand before the 'd': "%03d" ends at index 3, "%100d" is refused.
    size_t i = at + 1;
    while (i < name.size() && i - at <= 3 && name[i] >= '0' && name[i] <= '9') i++;
    return i < name.size() && name[i] == 'd' && i - at <= 3 ? i : std::string::npos;
}

}  // namespace

bool pagePattern(const std::string& name, std::string* error)
{
    int numbers = 0, others = 0;
    for (size_t i = 0; i < name.size(); i++) {
        if (name[i] != '%') continue;
        size_t end = directiveEnd(name, i);
        if (end != std::string::npos) {
            numbers++;
            i = end;
        } else if (i + 1 < name.size() && name[i + 1] == '%') {
            // Skipping the second % keeps the "%d" inside "%%d" from counting as a number.
            i++;
        } else {
            others++;
        }
    }
    // "100%.png" ends here, with *error untouched.
    if (numbers == 0) return false;
    if (numbers > 1 || others > 0) {
        *error = "'" + name + "' holds a page number (%d) and another % directive; write a % sign as %%";
    }
    return numbers == 1 && others == 0;
}

// For page 7, "p%03d%%.png" gives "p007%.png".
std::string pageFileName(const std::string& pattern, int32_t page)
{
    std::string name;
    for (size_t i = 0; i < pattern.size(); i++) {
        size_t end = pattern[i] == '%' ? directiveEnd(pattern, i) : std::string::npos;
        if (end != std::string::npos) {
            char number[32];
            std::string format = pattern.substr(i, end + 1 - i);  // checked above: %, digits, d
            snprintf(number, sizeof number, format.c_str(), int(page));
            name += number;
            i = end;
        } else {
            name += pattern[i];
            if (pattern[i] == '%' && i + 1 < pattern.size() && pattern[i + 1] == '%') i++;
        }
    }
    return name;
}

}  // namespace rlimage
