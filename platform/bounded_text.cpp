#include "platform/bounded_text.h"

#include <stdio.h>

size_t TextLength(const char* buffer, size_t capacity) {
    size_t length = 0;
    while (length < capacity && buffer[length] != '\0') ++length;
    return length;
}

static bool AppendAt(char* buffer, size_t capacity, size_t start, const char* source) {
    size_t at = start;
    while (*source != '\0' && at + 1 < capacity) buffer[at++] = *source++;
    buffer[at] = '\0';
    return *source == '\0';
}

bool TextCopy(char* buffer, size_t capacity, const char* source) {
    if (capacity == 0) return false;
    return AppendAt(buffer, capacity, 0, source ? source : "");
}

bool TextAppend(char* buffer, size_t capacity, const char* source) {
    if (capacity == 0) return false;
    size_t length = TextLength(buffer, capacity);
    // A buffer without a terminator is cut to capacity - 1 before appending,
    // and that cut is reported like any other.
    bool cut = length == capacity;
    if (cut) length = capacity - 1;
    return AppendAt(buffer, capacity, length, source ? source : "") && !cut;
}

bool TextFormatV(char* buffer, size_t capacity, const char* format, va_list args) {
    if (capacity == 0) return false;
    buffer[0] = '\0';
    int needed = vsnprintf(buffer, capacity, format, args);
    // Some C runtimes leave a cut result unterminated and return -1.
    buffer[capacity - 1] = '\0';
    return needed >= 0 && static_cast<size_t>(needed) < capacity;
}

bool TextFormat(char* buffer, size_t capacity, const char* format, ...) {
    va_list args;
    va_start(args, format);
    bool fitted = TextFormatV(buffer, capacity, format, args);
    va_end(args);
    return fitted;
}
