// Shared by the fuzz targets: a property check that aborts (libFuzzer keeps
// the input that broke it), and the small reference models that more than
// one target compares the logic with.
#pragma once

#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#define FUZZ_CHECK(condition, ...)                                        \
    do {                                                                  \
        if (!(condition)) {                                               \
            fprintf(stderr, "\nproperty violated: %s\n  ", #condition);   \
            fprintf(stderr, __VA_ARGS__);                                 \
            fputc('\n', stderr);                                          \
            abort();                                                      \
        }                                                                 \
    } while (0)

namespace fuzz {

// Bytes as C text, for the report of a violated property.
inline std::string Shown(const std::string& bytes) {
    std::string text = "\"";
    for (unsigned char c : bytes) {
        if (c >= 32 && c < 127 && c != '"' && c != '\\') {
            text += static_cast<char>(c);
        } else {
            char escape[8];
            snprintf(escape, sizeof escape, "\\x%02x", c);
            text += escape;
        }
    }
    return text + "\"";
}

// Code page 932: the bytes that lead a double-byte character.
inline bool LeadByte932(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

// The printf subset of the program's messages: %s, %d, %X and %%.
struct Argument {
    const char* text;
    int32_t number;
};

inline std::string Expand(const std::string& format, const Argument* arguments) {
    std::string out;
    for (size_t i = 0; i < format.size(); ++i) {
        if (format[i] != '%') {
            out += format[i];
            continue;
        }
        char conversion = format[++i];
        char digits[16];
        switch (conversion) {
            case '%':
                out += '%';
                break;
            case 's':
                out += (arguments++)->text;
                break;
            case 'd': {
                int64_t value = (arguments++)->number;
                bool negative = value < 0;
                uint64_t magnitude = static_cast<uint64_t>(negative ? -value : value);
                int n = 0;
                do {
                    digits[n++] = static_cast<char>('0' + magnitude % 10);
                    magnitude /= 10;
                } while (magnitude != 0);
                if (negative) out += '-';
                while (n > 0) out += digits[--n];
                break;
            }
            case 'u': {
                uint32_t value = static_cast<uint32_t>((arguments++)->number);
                int n = 0;
                do {
                    digits[n++] = static_cast<char>('0' + value % 10);
                    value /= 10;
                } while (value != 0);
                while (n > 0) out += digits[--n];
                break;
            }
            case 'X': {
                uint32_t value = static_cast<uint32_t>((arguments++)->number);
                int n = 0;
                do {
                    digits[n++] = "0123456789ABCDEF"[value & 15];
                    value >>= 4;
                } while (value != 0);
                while (n > 0) out += digits[--n];
                break;
            }
            default:
                abort();  // a format the model does not know
        }
    }
    return out;
}

// A message as the log writes it: at most 255 characters, and one that had
// to be cut keeps its first 253 and ends in "\r\n".
inline std::string Logged(const std::string& message) {
    return message.size() <= 255 ? message : message.substr(0, 253) + "\r\n";
}

}  // namespace fuzz
