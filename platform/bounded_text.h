// Fixed-capacity, always-terminated text. Every operation writes at most
// capacity - 1 characters, cuts what does not fit from the end and reports
// whether the whole text fitted, so a caller can refuse a cut path. The
// report must be read: where a text cannot be cut, the caller says why.
#pragma once

#include <stdarg.h>
#include <stddef.h>

#include "platform/win32.h"

[[nodiscard]] bool TextCopy(char* buffer, size_t capacity, const char* source);
[[nodiscard]] bool TextAppend(char* buffer, size_t capacity, const char* source);
[[nodiscard]] bool TextFormatV(char* buffer, size_t capacity, const char* format, va_list args);
[[nodiscard]] bool TextFormat(char* buffer, size_t capacity, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
size_t TextLength(const char* buffer, size_t capacity);

// The same for UTF-16 names, which the file-system calls take as they are.
[[nodiscard]] bool TextCopy(WCHAR* buffer, size_t capacity, const WCHAR* source);
[[nodiscard]] bool TextAppend(WCHAR* buffer, size_t capacity, const WCHAR* source);
// Appends ASCII text (fixed names such as installer properties) widened,
// one character for each byte.
[[nodiscard]] bool TextAppend(WCHAR* buffer, size_t capacity, const char* ascii);
size_t TextLength(const WCHAR* buffer, size_t capacity);

// The operations both kinds of text share.
template <class C, size_t N>
struct TextBuffer {
    static_assert(N > 0, "a bounded text needs room for its terminator");
    static constexpr size_t kCapacity = N;
    C text[N] = {};

    [[nodiscard]] bool Copy(const C* source) { return TextCopy(text, N, source); }
    [[nodiscard]] bool Append(const C* source) { return TextAppend(text, N, source); }
    // From a buffer no larger than this one: its text always fits.
    template <size_t M>
    void CopyFrom(const TextBuffer<C, M>& source) {
        static_assert(M <= N, "a larger buffer's text may not fit");
        (void)TextCopy(text, N, source.text);
    }
    void Clear() { text[0] = 0; }
    size_t Length() const { return TextLength(text, N); }
};

template <size_t N>
struct BoundedText : TextBuffer<char, N> {
    [[nodiscard]] bool Format(const char* format, ...) __attribute__((format(printf, 2, 3))) {
        va_list args;
        va_start(args, format);
        bool fitted = TextFormatV(this->text, N, format, args);
        va_end(args);
        return fitted;
    }
};

template <size_t N>
struct WideText : TextBuffer<WCHAR, N> {
    [[nodiscard]] bool AppendAscii(const char* ascii) { return TextAppend(this->text, N, ascii); }
};

// Paths and command lines as the file system and CreateProcessW take them.
typedef WideText<MAX_PATH> WidePath;
