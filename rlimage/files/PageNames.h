// Output names that hold a page number: OUT with %d writes one file per page.
#ifndef RLIMAGE_FILES_PAGENAMES_H
#define RLIMAGE_FILES_PAGENAMES_H

#include <stdint.h>

#include <string>

namespace rlimage {

// True when `name` holds one page number (%d, or with a width: %3d, %03d).
// False when it holds none: '%' that starts no directive is then an
// ordinary character. *error is set when a name with a page number also
// holds another directive or a second number.
bool pagePattern(const std::string& name, std::string* error);
// The name with the page number in place and %% as %.
std::string pageFileName(const std::string& pattern, int32_t page);

}  // namespace rlimage

#endif
