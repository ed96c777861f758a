#include "platform/bounded_text.h"

#include <stdio.h>

template <class C>
static size_t LengthOf(const C* buffer, size_t capacity) {
    size_t length = 0;
    while (length < capacity && buffer[length] != 0) ++length;
    return length;
}

// A byte widens to the UTF-16 unit of the same number (above 127, Latin-1).
static char Unit(char c, char) { return c; }
static WCHAR Unit(WCHAR c, WCHAR) { return c; }
static WCHAR Unit(char c, WCHAR) { return static_cast<unsigned char>(c); }

template <class C, class S>
static bool AppendAt(C* buffer, size_t capacity, size_t start, const S* source) {
    size_t at = start;
    while (*source != 0 && at + 1 < capacity) buffer[at++] = Unit(*source++, C());
    buffer[at] = 0;
    return *source == 0;
}

template <class C>
static bool CopyOf(C* buffer, size_t capacity, const C* source) {
    static const C kEmpty[1] = {0};
    if (capacity == 0) return false;
    return AppendAt(buffer, capacity, 0, source ? source : kEmpty);
}

template <class C, class S>
static bool AppendOf(C* buffer, size_t capacity, const S* source) {
    static const S kEmpty[1] = {0};
    if (capacity == 0) return false;
    size_t length = LengthOf(buffer, capacity);
    // A buffer without a terminator is cut to capacity - 1 before appending,
    // and that cut is reported like any other.
    bool cut = length == capacity;
    if (cut) length = capacity - 1;
    return AppendAt(buffer, capacity, length, source ? source : kEmpty) && !cut;
}

size_t TextLength(const char* buffer, size_t capacity) { return LengthOf(buffer, capacity); }
size_t TextLength(const WCHAR* buffer, size_t capacity) { return LengthOf(buffer, capacity); }
bool TextCopy(char* buffer, size_t capacity, const char* source) { return CopyOf(buffer, capacity, source); }
bool TextCopy(WCHAR* buffer, size_t capacity, const WCHAR* source) { return CopyOf(buffer, capacity, source); }
bool TextAppend(char* buffer, size_t capacity, const char* source) { return AppendOf(buffer, capacity, source); }
bool TextAppend(WCHAR* buffer, size_t capacity, const WCHAR* source) { return AppendOf(buffer, capacity, source); }

bool TextAppend(WCHAR* buffer, size_t capacity, const char* ascii) { return AppendOf(buffer, capacity, ascii); }

bool TextFormatV(char* buffer, size_t capacity, const char* format, va_list args) {
    if (capacity == 0) return false;
    buffer[0] = '\0';
#if defined(_WIN32)
    // The system C run-time's own bounded call: the C99 vsnprintf of the
    // compiler's library is a wrapper around it that only adds the length a
    // cut text would have had, which is not used here.
    int needed = _vsnprintf(buffer, capacity, format, args);
#else
    int needed = vsnprintf(buffer, capacity, format, args);
#endif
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
