// Host strings are UTF-16 whatever wchar_t is here (32 bits on Linux), so the
// filter keeps its own bounded copy.
#ifndef RLFILTER_FILTER_HOSTSTRING_H
#define RLFILTER_FILTER_HOSTSTRING_H

#include <stddef.h>

// Copies src into dest of `capacity` units, always terminated (when capacity
// is not 0), truncating what does not fit.
inline void copyHostString(char16_t* dest, size_t capacity, const char16_t* src)
{
    if (capacity == 0) return;
    size_t i = 0;
    for (; i + 1 < capacity && src[i] != 0; i++) dest[i] = src[i];
    dest[i] = 0;
}

#endif
