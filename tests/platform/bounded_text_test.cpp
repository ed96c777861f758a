#include "platform/bounded_text.h"

#include <gtest/gtest.h>
#include <string.h>

#include <string>

namespace {

struct Case {
    const char* what;
    size_t capacity;
    const char* start;   // existing text, for append
    const char* source;  // copied, appended, or the "%s" argument of format
    bool fitted;
    const char* expected;
};

// Capacities 0, 1, exact fit and one short; a 0xbd fill shows what is written.
const Case kCases[] = {
    {"capacity 0", 0, "", "abc", false, nullptr},
    {"capacity 1", 1, "", "abc", false, ""},
    {"empty into 1", 1, "", "", true, ""},
    {"exact fit", 4, "", "abc", true, "abc"},
    {"one short", 3, "", "abc", false, "ab"},
    {"far over", 4, "", "abcdefghij", false, "abc"},
};

const Case kAppendCases[] = {
    {"fits", 8, "ab", "cde", true, "abcde"},
    {"exact fit", 6, "ab", "cde", true, "abcde"},
    {"one short", 5, "ab", "cde", false, "abcd"},
    {"full already", 3, "ab", "cde", false, "ab"},
    {"empty addition", 3, "ab", "", true, "ab"},
};

// A buffer of either kind, filled with a value no operation writes.
template <class C>
struct Filled {
    static constexpr C kFill = static_cast<C>(sizeof(C) == 1 ? 0xbd : 0xbdbd);
    C text[16];
    Filled() {
        for (C& c : text) c = kFill;
    }
};

// ASCII test text as either kind of character.
template <class C>
std::basic_string<C> As(const char* ascii) {
    std::basic_string<C> text;
    for (const char* p = ascii; *p != '\0'; ++p) text += static_cast<C>(static_cast<unsigned char>(*p));
    return text;
}

// What a cut leaves: the expected text, and nothing written past the capacity
// (or at all, without room).
template <class C>
void ExpectHolds(const Case& c, const Filled<C>& buffer) {
    if (c.expected == nullptr) {
        EXPECT_EQ(Filled<C>::kFill, buffer.text[0]) << "nothing may be written without room";
    } else {
        EXPECT_EQ(As<C>(c.expected), std::basic_string<C>(buffer.text));
        EXPECT_EQ(Filled<C>::kFill, buffer.text[c.capacity]) << "written past the capacity";
    }
}

// Copy, and an append to an empty text, of the same kind of text or of ASCII.
template <class C, class S>
void ExpectCopyCases() {
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Filled<C> copied;
        EXPECT_EQ(c.fitted, TextCopy(copied.text, c.capacity, As<C>(c.source).c_str()));
        ExpectHolds(c, copied);

        Filled<C> appended;
        if (c.capacity > 0) appended.text[0] = 0;
        EXPECT_EQ(c.fitted, TextAppend(appended.text, c.capacity, As<S>(c.source).c_str()));
        ExpectHolds(c, appended);
    }
}

template <class C, class S>
void ExpectAppendCases() {
    for (const Case& c : kAppendCases) {
        SCOPED_TRACE(c.what);
        Filled<C> buffer;
        ASSERT_TRUE(TextCopy(buffer.text, c.capacity, As<C>(c.start).c_str()));
        EXPECT_EQ(c.fitted, TextAppend(buffer.text, c.capacity, As<S>(c.source).c_str()));
        ExpectHolds(c, buffer);
    }
}

// A buffer without a terminator is cut to capacity - 1 before appending.
template <class C, class S>
void ExpectUnterminatedCut() {
    C raw[4] = {'a', 'b', 'c', 'd'};
    EXPECT_EQ(4u, TextLength(raw, 4));
    EXPECT_FALSE(TextAppend(raw, 4, As<S>("x").c_str()));
    EXPECT_EQ(As<C>("abc"), std::basic_string<C>(raw));
    C unterminated[4] = {'a', 'b', 'c', 'd'};
    EXPECT_FALSE(TextAppend(unterminated, 4, As<S>("").c_str())) << "the cut of the existing text counts";
    EXPECT_EQ(As<C>("abc"), std::basic_string<C>(unterminated));
}

TEST(BoundedText, CopyAndFormatCutAtCapacityMinusOne) {
    ExpectCopyCases<char, char>();
    for (const Case& c : kCases) {
        SCOPED_TRACE(c.what);
        Filled<char> buffer;
        EXPECT_EQ(c.fitted, TextFormat(buffer.text, c.capacity, "%s", c.source));
        ExpectHolds(c, buffer);
    }
}

TEST(BoundedText, AppendKeepsExistingTextAndCutsTheAddition) { ExpectAppendCases<char, char>(); }

TEST(BoundedText, FormatExpandsThenKeepsTheFirstCharacters) {
    BoundedText<8> text;
    EXPECT_FALSE(text.Format("%d-%s", 12345, "abcdef"));
    EXPECT_STREQ("12345-a", text.text);
    EXPECT_EQ(7u, text.Length());
    // Percent signs in arguments are data, never a format.
    EXPECT_TRUE(text.Format("%s", "%s%d%n"));
    EXPECT_STREQ("%s%d%n", text.text);
}

TEST(BoundedText, LengthStopsAtCapacityWithoutTerminator) { ExpectUnterminatedCut<char, char>(); }

// The same rules for UTF-16 text, appended as UTF-16 or as ASCII.
TEST(WideText, CopyAndAppendCutAtCapacityMinusOne) {
    ExpectCopyCases<WCHAR, WCHAR>();
    ExpectCopyCases<WCHAR, char>();
}

TEST(WideText, AppendKeepsExistingTextAndCutsTheAddition) {
    ExpectAppendCases<WCHAR, WCHAR>();
    ExpectAppendCases<WCHAR, char>();
}

TEST(WideText, LengthStopsAtCapacityWithoutTerminator) {
    ExpectUnterminatedCut<WCHAR, WCHAR>();
    ExpectUnterminatedCut<WCHAR, char>();
}

TEST(WideText, WidePathHoldsTwoHundredFiftyNineCharacters) {
    WidePath path;
    std::u16string longest(MAX_PATH - 1, u'p');
    EXPECT_TRUE(path.Copy(longest.c_str()));
    EXPECT_FALSE(path.Append(u"q"));
    EXPECT_FALSE(path.AppendAscii("q"));
    EXPECT_EQ(longest, path.text);
}

TEST(WideText, AsciiIsWidenedWholeWhateverItsLength) {
    // Longer than a path: only the buffer's own capacity limits it.
    WideText<2 * MAX_PATH> line;
    const std::string ascii(MAX_PATH + 40, 'a');
    EXPECT_TRUE(line.AppendAscii(ascii.c_str()));
    EXPECT_EQ(ascii.size(), line.Length());
    // Bytes above 127 widen as the same number, not sign-extended.
    WideText<4> text;
    EXPECT_TRUE(text.AppendAscii("\xe9\x7f"));
    EXPECT_EQ(u"\u00e9\u007f", std::u16string(text.text));
}

}  // namespace
